/*
 * Pins the JSON that page, block and zone records turn into, mostly by comparing dumped text, so
 * that missing keys and the integer or floating form of a number count as much as its value. Input
 * usually goes through a parse function into typed records, then through a builder or a sort, and
 * back to JSON for the check. Further tests cover the notes that stand in for unreadable documents
 * and failed pages, and the share of a text layer that layout blocks leave uncovered. The tests
 * share small helpers but no state.
 */
#include "doclayer/src/pipeline/records.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doclayer/src/engine/reply.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

// The dumps list keys alphabetically, because nlohmann::json stores objects in a sorted map. They
// also tell 0 from 0.0, which a comparison of json values would treat as equal: sizes and page
// numbers are integers here, scores are floating.
TEST(RecordsBuilders, FixedShapesAndNumberKinds) {
  EXPECT_EQ(ocr_page_result_json(empty_ocr_result()).dump(), R"({"h":0,"regions":[],"score":0.0,"text":"","w":0})");
  // An empty error text still writes the ocr_error key, so a failed result stays distinct from an
  // empty one, which lacks the key.
  EXPECT_EQ(ocr_page_result_json(failed_ocr_result("")).dump(),
            R"({"h":0,"ocr_error":"","regions":[],"score":0.0,"text":"","w":0})");
  EXPECT_EQ(page_record_json(process_page_record("a.docx", "", PageSource::Office)).dump(),
            R"({"blocks":[],"doc":"a.docx","img":"","md":"","ocr_h":0,"ocr_w":0,"page":0,"pages_total":0,)"
            R"("score":1.0,"source":"office","text":""})");
}

TEST(RecordsBuilders, PageEntryNumbersAndRenumbers) {
  EXPECT_TRUE(page_entry_json({}, "x").empty());
  std::vector<PageRecord> records =
      parse_page_records(json::array({json{{"page", 7}, {"keep", 1}}, json{{"page", 9}}, json{{"doc", "eski"}}}));
  // Applying the function twice shows that numbering depends on position and not on what a record
  // already holds: pages 7, 9 and none become 1, 2 and 3 of 3, and the second pass leaves them so.
  // The old doc value is replaced as well.
  const json numbered = page_records_json(page_entry_json(page_entry_json(records, "d.pdf"), "d.pdf"));
  ASSERT_EQ(numbered.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(numbered[i]["doc"], "d.pdf");
    EXPECT_EQ(numbered[i]["page"].dump(), std::to_string(i + 1));
    EXPECT_EQ(numbered[i]["pages_total"].dump(), "3");
  }
  // Members the record type has no field for survive parsing, numbering and writing.
  EXPECT_EQ(numbered[0]["keep"], 1);
}

std::vector<json> written(const std::vector<BlockRecord> &blocks) {
  std::vector<json> out;
  for (const auto &block : blocks)
    out.push_back(serialize_block_record(block));
  return out;
}

TEST(RecordsBuilders, OcrLinesBecomeTextBlocks) {
  // The three lines are a full one with an extra member, one with most members absent, and one
  // that is not an object.
  std::vector<json> lines = {
      json{{"x", 10}, {"y", 20}, {"w", 100}, {"h", 30}, {"text", "Dava"}, {"score", 0.97}, {"poly", {1, 2}}},
      json{{"x", 1.5}, {"text", "x"}},
      json("not an object"),
  };
  auto blocks = written(page_ocr_line_blocks(parse_ocr_regions(lines)));
  // The line that is not an object still gives a block, so blocks and input lines stay matched by
  // position.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].dump(),
            R"({"fs":30,"h":30,"label":"text","score":0.97,"text":"Dava","type":"text","w":100,"x":10,"y":20})");
  // Without a LineFields argument the members are copied, so an absent score becomes null instead
  // of 0.
  EXPECT_TRUE(blocks[1]["score"].is_null());
  EXPECT_EQ(blocks[1]["x"].dump(), "1.5");
  EXPECT_TRUE(blocks[2]["text"].is_null());
  EXPECT_TRUE(page_ocr_line_blocks({}).empty());

  // Read as numbers and text, as the recognition job builds them: what a line lacks reads as 0 or "".
  auto read = written(page_ocr_line_blocks(parse_ocr_regions(lines), LineFields::Read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(
      read[0].dump(),
      R"({"fs":30,"h":30.0,"label":"text","score":0.97,"text":"Dava","type":"text","w":100.0,"x":10.0,"y":20.0})");
  EXPECT_EQ(read[1]["score"].dump(), "0.0");
  EXPECT_EQ(read[2]["text"], "");
}

// The quick job writes a line's box, text and score exactly as the engine gave them, whatever their JSON form, and
// null for what it left out; the recognition job reads them as numbers and text.
TEST(RecordsBuilders, LineBlocksKeepTheEngineMembersAsTheyCame) {
  // Each case holds the engine's line, the block expected when members are copied, and the block
  // expected when they are read. The inputs are JSON text so that the parser settles whether a
  // number is an integer or floating, which the copied form has to preserve.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({})",
       R"({"fs":30,"h":null,"label":"text","score":null,"text":null,"type":"text","w":null,"x":null,"y":null})",
       R"({"fs":30,"h":0.0,"label":"text","score":0.0,"text":"","type":"text","w":0.0,"x":0.0,"y":0.0})"},
      {R"({"x":10.0,"y":-0.0,"w":-3,"h":18446744073709551615,"text":"a","score":1})",
       R"({"fs":30,"h":18446744073709551615,"label":"text","score":1,"text":"a","type":"text","w":-3,"x":10.0,"y":-0.0})",
       R"({"fs":30,"h":1.8446744073709552e+19,"label":"text","score":1.0,"text":"a","type":"text","w":-3.0,"x":10.0,"y":-0.0})"},
      {R"({"x":"3","y":true,"w":[1],"h":{"v":2},"text":7,"score":"0.9","fs":12,"label":"title","extra":1})",
       R"({"fs":30,"h":{"v":2},"label":"text","score":"0.9","text":7,"type":"text","w":[1],"x":"3","y":true})",
       R"({"fs":30,"h":0.0,"label":"text","score":0.0,"text":"","type":"text","w":0.0,"x":0.0,"y":0.0})"},
      {R"({"x":2.5,"y":9007199254740993,"w":0,"h":1e300,"text":"","score":null})",
       R"({"fs":30,"h":1e+300,"label":"text","score":null,"text":"","type":"text","w":0,"x":2.5,"y":9007199254740993})",
       R"({"fs":30,"h":1e+300,"label":"text","score":0.0,"text":"","type":"text","w":0.0,"x":2.5,"y":9.007199254740992e+15})"},
  };
  for (const auto &[line, copied, read] : cases) {
    const std::vector<json> lines = {json::parse(line)};
    EXPECT_EQ(written(page_ocr_line_blocks(parse_ocr_regions(lines), LineFields::Copied)).at(0).dump(), copied) << line;
    EXPECT_EQ(written(page_ocr_line_blocks(parse_ocr_regions(lines), LineFields::Read)).at(0).dump(), read) << line;
  }
}

TEST(RecordsOrder, TopToBottomThenLeftToRightStable) {
  std::vector<json> items = {
      json{{"y", 10}, {"x", 0}, {"id", "y10"}},
      json{{"y", 5}, {"x", 99}, {"id", "y5"}},
      json{{"y", 0.5}, {"id", "y0.5"}},
      json{{"x", 3}, {"id", "noy"}},
      json{{"y", -1}, {"id", "neg"}},
      json{{"y", 7}, {"x", 2}, {"id", "i7x2"}},
      json{{"y", 7.0}, {"x", 1}, {"id", "f7x1"}},
      json{{"y", 7}, {"x", 1}, {"id", "i7x1"}},
      json{{"y", -0.0}, {"x", 3}, {"id", "negzero"}},
  };
  // A missing y counts as 0, and -0.0 ranks below it, so negzero passes noy although it came
  // later. Among the items at y 7, x decides first; f7x1 and i7x1 tie on both and keep their input
  // order.
  sort_by_y_then_x(items);
  std::vector<std::string> ids;
  for (const auto &item : items) {
    ids.push_back(item["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"neg", "negzero", "noy", "y0.5", "y5", "f7x1", "i7x1", "i7x2", "y10"}));
  // Integer 7 and floating 7.0 are equal for the comparison, so neither sorts before the other.
  EXPECT_FALSE(compare_by_y_then_x(json{{"y", 7}}, json{{"y", 7.0}}));
}

// The id goes into the type field because that is written to JSON too, which lets the typed and
// the written zones be matched by name after sorting.
ZoneRecord placed_zone(std::string id, double x, double y, CoordinateForm form) {
  ZoneRecord zone;
  zone.type = std::move(id);
  zone.box = Box{x, y, 1, 1};
  zone.box_form = form;
  return zone;
}

TEST(RecordsOrder, TypedZonesSortAsTheirJson) {
  // Whole pixels are written as integers, so a negative zero there sorts as zero; in the floating form it stays below.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<ZoneRecord> zones = {
      placed_zone("whole -0", 5, -0.0, CoordinateForm::Whole),
      placed_zone("whole 0", 1, 0.0, CoordinateForm::Whole),
      placed_zone("floating -0", 9, -0.0, CoordinateForm::Floating),
      placed_zone("nan", 0, nan, CoordinateForm::Floating),
      placed_zone("fraction", 0, 0.5, CoordinateForm::Whole),
      placed_zone("x -0", -0.0, 7, CoordinateForm::Whole),
      placed_zone("x 0", 0, 7, CoordinateForm::Floating),
      placed_zone("x -0 floating", -0.0, 7, CoordinateForm::Floating),
      placed_zone("negative", 3, -2, CoordinateForm::Whole),
  };
  // The JSON has to be written before the zones are sorted, so that both sorts start from the same
  // order and settle ties alike.
  std::vector<json> written = zone_records_json(zones);
  sort_by_y_then_x(written);
  sort_by_y_then_x(zones);
  std::vector<std::string> typed_order, json_order;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    typed_order.push_back(zones[i].type);
    json_order.push_back(written[i]["type"]);
  }
  EXPECT_EQ(typed_order, json_order);
  // At y 0 the floating -0 comes first; the whole -0 has become plain 0, so x decides and 1 goes
  // before 5. At y 7 the floating x of -0 leads, while "x -0" and "x 0" tie and stay in input
  // order. NaN sorts last.
  EXPECT_EQ(typed_order, (std::vector<std::string>{"negative", "floating -0", "whole 0", "whole -0", "fraction",
                                                   "x -0 floating", "x -0", "x 0", "nan"}));
}

// The note is a single record with no doc, page or pages_total, and the reason appears both in the
// visible md text and in read_error.
TEST(RecordsNotes, UnreadableDocumentNote) {
  const json note = page_records_json(unreadable_document_note("bozuk dosya"));
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].dump(), R"({"blocks":[],"img":"","md":"> ⛔ **Bu belge okunamadı** — bozuk dosya\n>\n)"
                            R"(> Dosya raporda yer alsın diye kaydedildi; içeriği çıkarılamadı.","needs_review":false,)"
                            R"("ocr_h":0,"ocr_w":0,"orient":0,"read_error":"bozuk dosya","score":0.0,"source":"hata",)"
                            R"("text":"","zones":[]})");
  // An empty reason leaves the sentence and its dash in place, and read_error is still written.
  const json empty = page_record_json(unreadable_document_note("")[0]);
  EXPECT_TRUE(empty["md"].get<std::string>().starts_with("> ⛔ **Bu belge okunamadı** — \n>\n"));
  EXPECT_EQ(empty["read_error"], "");
}

TEST(RecordsNotes, MarkPageFailedAndOfficeSource) {
  const PageRecord a = parse_page_record(json{{"n", 1}}), b = parse_page_record(json{{"n", 3}});
  auto failed = failed_page_record("sayfa işlenemedi (iç hata) — ayrıntı iş günlüğünde");
  EXPECT_EQ(failed.md, "> ⛔ **Bu sayfa işlenemedi** — sayfa işlenemedi (iç hata) — ayrıntı iş günlüğünde");
  // The second argument is the number of pages expected. An empty slot within it gets the failed
  // record, slots beyond it are dropped instead of marked, and 0 gives an empty list.
  EXPECT_EQ(mark_page_failed({a, std::nullopt, b}, 3), (std::vector<PageRecord>{a, failed, b}));
  EXPECT_EQ(mark_page_failed({a, std::nullopt, std::nullopt}, 1), (std::vector<PageRecord>{a}));
  EXPECT_TRUE(mark_page_failed({std::nullopt, std::nullopt}, 0).empty());

  EXPECT_TRUE(set_source_office({}).empty());
  auto office =
      set_source_office(parse_page_records(json::array({json{{"source", "dijital"}, {"page", 1}}, json{{"page", 2}}})));
  // The source is overwritten where present and added where absent; no other member is filled in.
  EXPECT_EQ(page_record_json(office[0]).dump(), R"({"page":1,"source":"office"})");
  EXPECT_EQ(page_record_json(office[1]).dump(), R"({"page":2,"source":"office"})");
}

PdfTextRun item(float x, float y, float w, float h) {
  PdfTextRun run;
  run.box = {x, y, w, h};
  return run;
}

BlockRecord block(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  BlockRecord b;
  b.box = to_box(PixelBox{x, y, w, h});
  return b;
}

TEST(RecordsCoverage, UncoveredShareOfTheTextLayer) {
  // Without text there is nothing to measure, so the result is null and not a ratio of 0. With
  // text but no blocks the whole layer is uncovered.
  EXPECT_TRUE(compute_layout_warn({block(0, 0, 9, 9)}, {}).is_null());
  EXPECT_EQ(compute_layout_warn({}, {item(10, 10, 100, 20)}).dump(), R"({"ratio":1.0,"warn":true})");
  EXPECT_EQ(compute_layout_warn({block(10, 10, 100, 20)}, {item(10, 10, 100, 20)}).dump(),
            R"({"ratio":0.0,"warn":false})");
  // The two-unit margin closes the border a block drawn just inside the text leaves.
  EXPECT_EQ(compute_layout_warn({block(2, 2, 396, 396)}, {item(0, 0, 400, 400)}).dump(),
            R"({"ratio":0.0,"warn":false})");
  // 320 of 400 columns covered (margin included): exactly a fifth uncovered is no warning yet.
  auto left = compute_layout_warn({block(0, 0, 318, 10)}, {item(0, 0, 400, 10)});
  EXPECT_EQ(left.dump(), R"({"ratio":0.2,"warn":false})");
  // One column less leaves 81 of 400 uncovered. That is 0.2025, above the limit of a fifth, and is
  // reported as 0.202.
  auto more = compute_layout_warn({block(0, 0, 317, 10)}, {item(0, 0, 400, 10)});
  EXPECT_EQ(more.dump(), R"({"ratio":0.202,"warn":true})");
  // A block without size covers the 4 x 4 units around its corner.
  auto corner = compute_layout_warn({block(0, 0, 0, 0)}, {item(0, 0, 400, 400)});
  EXPECT_EQ(corner.dump(), R"({"ratio":1.0,"warn":true})");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A run with a NaN coordinate must not spoil the sum: the ratio stays that of the other run,
  // which is fully covered.
  EXPECT_EQ(compute_layout_warn({block(0, 0, 100, 10)}, {item(0, 0, 100, 10), item(nan, 0, 5, 5)}).dump(),
            R"({"ratio":0.0,"warn":false})");
}

TEST(RecordsCoverage, ScoresRoundTiesToEven) {
  // 12.5 thousandths goes to the even 12 and 13.5 to the even 14, while 12.51 is past the tie and
  // rounds up. Since 0.0125 has no exact binary form, this also requires that it still be treated
  // as a tie.
  EXPECT_DOUBLE_EQ(round_score3(0.0125), 0.012);
  EXPECT_DOUBLE_EQ(round_score3(0.0135), 0.014);
  EXPECT_DOUBLE_EQ(round_score3(0.01251), 0.013);
}

} // namespace
} // namespace varno::doclayer
