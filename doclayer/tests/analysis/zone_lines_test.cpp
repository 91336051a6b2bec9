#include "doclayer/src/analysis/zone_lines.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/analysis/analysis_fakes.hpp"
#include "doclayer/tests/support/numbered_items.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/turned_labels.hpp"
#include "doclayer/tests/support/two_row_zone.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

OcrRegion line(double x, double y, double w, double h, const std::string &text, double score = 0.95) {
  return parse_ocr_region(json{{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"text", text}, {"score", score}});
}

// The block as the page record holds it.
json page_block(const json &zone, const LineRefs &lines) {
  return serialize_block_record(build_page_blocks(parse_zone_record(zone), lines));
}

TEST(PageBlocks, CommonKeysAndTextHeight) {
  const json title{{"type", "title"}, {"x", 10.7}, {"y", 20}, {"w", 300}, {"h", 40}};
  const json b = page_block(title, {});
  EXPECT_EQ(b["x"], 10);
  EXPECT_EQ(b["fs"], 16);
  EXPECT_EQ(b["text"], "");
  EXPECT_DOUBLE_EQ(b["score"].get<double>(), 0.0);
  EXPECT_EQ(b["label"], "title");
  EXPECT_FALSE(b.contains("lines"));

  const json tall{{"x", 0}, {"y", 0}, {"w", 100}, {"h", 500}};
  EXPECT_EQ(page_block(tall, {})["fs"], 25);
  const std::vector<OcrRegion> three = {line(0, 0, 10, 18, "a"), line(0, 30, 10, 22, "b"), line(0, 60, 10, 30, "c")};
  EXPECT_EQ(page_block(tall, refs_of(three))["fs"], 22);
  const std::vector<OcrRegion> two = {line(0, 0, 10, 18, "a"), line(0, 30, 10, 30, "b")};
  const json typed = page_block(tall, refs_of(two));
  EXPECT_EQ(typed["fs"], 30);
  EXPECT_EQ(typed["type"], "text");
  EXPECT_EQ(typed["label"], "text");
  ASSERT_EQ(typed["lines"].size(), 2u);
  EXPECT_FALSE(typed["lines"][0].contains("score"));

  const json seal{{"type", "seal"}, {"poly", nullptr}, {"learned", nullptr}, {"h", 10}};
  const json s = page_block(seal, {});
  EXPECT_EQ(s["label"], "seal");
  EXPECT_FALSE(s.contains("poly"));
  EXPECT_TRUE(s.contains("learned") && s["learned"].is_null());
}

TEST(PageBlocks, ZoneOutlineAndLearnedMarkKeepTheirBytes) {
  // Zones as the page records hold them: outlines drawn in the editor (whole pixels), code outlines scaled into page
  // points (floating, whole values too) and fractions; learned marks as the learned rules write them.
  const std::vector<std::string> zones = {
      R"({"type":"figure","label":"figure","x":10,"y":20,"w":30,"h":40,"poly":[[10,20],[40,20],[25,60]]})",
      R"({"type":"qr","label":"qr","x":72.0,"y":144.5,"w":36.0,"h":36.0,"code_text":"Q",)"
      R"("poly":[[72.0,144.5],[108.0,144.5],[108.0,180.5],[72.0,180.5]]})",
      R"({"type":"text","label":"text","x":1.5,"y":2,"w":3,"h":4,"poly":[[1.5,2],[4.5,2],[4.5,6]],)"
      R"("learned":{"rule":"k3","was":"figure"}})",
      R"({"type":"seal","x":0,"y":0,"w":5,"h":5,"learned":null,"poly":null})",
  };
  for (const std::string &text : zones) {
    const json zone = json::parse(text);
    const json block = page_block(zone, {});
    for (const char *key : {"poly", "learned"}) {
      const bool carried = zone.contains(key) && !(key == std::string("poly") && zone[key].is_null());
      ASSERT_EQ(block.contains(key), carried) << key << " " << text;
      if (carried) {
        EXPECT_EQ(block[key].dump(), zone[key].dump()) << text;
      }
    }
  }
}

TEST(PageBlocks, CodeAndTableZones) {
  const json qr{{"type", "qr"}, {"code_text", "  https://x  "}, {"w", 50}, {"h", 50}};
  const std::vector<OcrRegion> lines = {line(0, 0, 10, 10, "okunan", 0.95), line(0, 20, 10, 10, "zayıf", 0.5)};
  const json q = page_block(qr, refs_of(lines));
  EXPECT_EQ(q["code_text"], "https://x");
  EXPECT_EQ(q["text"], "https://x");
  EXPECT_EQ(q["ocr_text"], "okunan");

  const json barcode = page_block(json{{"type", "barcode"}}, refs_of({line(0, 0, 1, 1, "x", 0.7)}));
  EXPECT_EQ(barcode["code_text"], "");
  EXPECT_FALSE(barcode.contains("ocr_text"));

  const json empty_table = page_block(json{{"type", "table"}}, {});
  EXPECT_EQ(empty_table["grid"], json::array());
  EXPECT_FALSE(empty_table.contains("cells"));
  EXPECT_FALSE(empty_table.contains("ocr_table"));
}

TEST(LinesText, RowsByNearnessThenLeftToRight) {
  EXPECT_EQ(lines_text({}), "");
  const std::vector<OcrRegion> one_row = {line(200, 106, 50, 20, "sağ"), line(10, 100, 50, 20, "sol")};
  EXPECT_EQ(lines_text(refs_of(one_row)), "sol sağ");
  const std::vector<OcrRegion> two_rows = {line(200, 112, 50, 20, "sağ"), line(10, 100, 50, 20, "sol")};
  EXPECT_EQ(lines_text(refs_of(two_rows)), "sol\nsağ");
  // Zero heights: tolerance 10.
  const std::vector<OcrRegion> flat = {line(0, 100, 5, 0, "a"), line(10, 110, 5, 0, "b"), line(0, 121, 5, 0, "c")};
  EXPECT_EQ(lines_text(refs_of(flat)), "a b\nc");
}

TEST(TextBlockFromLines, SpansItsLines) {
  std::vector<BlockRecord> blocks;
  text_block_from_lines({}, blocks);
  EXPECT_TRUE(blocks.empty());
  const std::vector<OcrRegion> lines = {line(10, 50, 100, 20, "a"), line(5, 80, 50, 20, "b")};
  text_block_from_lines(refs_of(lines), blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].box, (Box{5, 50, 105, 50}));
}

TEST(LineFilters, SealAndFigureLines) {
  struct Case {
    std::vector<OcrRegion> lines;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {{line(0, 0, 1, 1, "AB", 0.95), line(0, 0, 1, 1, "12", 0.95)}, {"12"}},
      {{line(0, 0, 1, 1, "T.C. Ankara", 0.95), line(0, 0, 1, 1, "T.C. Ankara", 0.89)}, {"T.C. Ankara"}},
      {{line(0, 0, 1, 1, "AB", 0.6), line(0, 0, 1, 1, "  ", 0.99), line(0, 0, 1, 1, "CD", 0.59),
        line(0, 0, 1, 1, "EF", 0.7)},
       {"AB", "EF"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> kept;
    for (const OcrRegion *l : filter_seal_figure_lines(refs_of(c.lines)))
      kept.push_back(l->text);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(LineFilters, TextHeavyFiguresBecomeText) {
  auto lines_of = [](int n, double h) {
    std::vector<OcrRegion> lines;
    for (int i = 0; i < n; ++i)
      lines.push_back(line(0, i * 10, 20, h, "x"));
    return lines;
  };
  const ZoneRecord figure = parse_zone_record(json{{"type", "figure"}, {"w", 100}, {"h", 100}});
  ZoneRecord eight = figure;
  const auto l8 = lines_of(8, 10);
  retype_text_heavy_zone(eight, refs_of(l8));
  EXPECT_EQ(eight.type, "text");
  EXPECT_EQ(eight.label, "belge-foto");
  ZoneRecord seven = figure;
  const auto l7 = lines_of(7, 10);
  retype_text_heavy_zone(seven, refs_of(l7));
  EXPECT_EQ(seven.type, "figure");
  ZoneRecord thin = figure;
  const auto l8thin = lines_of(8, 9);
  retype_text_heavy_zone(thin, refs_of(l8thin));
  EXPECT_EQ(thin.type, "figure");
  ZoneRecord table = parse_zone_record(json{{"type", "table"}, {"w", 100}, {"h", 100}});
  retype_text_heavy_zone(table, refs_of(l8));
  EXPECT_EQ(table.type, "table");
}

TEST(LineFilters, NormalisedTextAndRepeats) {
  EXPECT_EQ(normalized_text("Dosya No: 2023/15"), U"dosyano202315");
  const std::vector<BlockRecord> blocks =
      parse_block_records(json::array({{{"x", 0}, {"y", 0}, {"w", 100}, {"h", 100}, {"text", "KARAR VE HÜKÜM"}}}));
  EXPECT_TRUE(line_repeats_block_text(blocks, line(10, 10, 20, 10, "Karar")));
  EXPECT_FALSE(line_repeats_block_text(blocks, line(10, 10, 20, 10, "Kar")));
  EXPECT_FALSE(line_repeats_block_text(blocks, line(200, 10, 20, 10, "Karar")));
}

TEST(LineFilters, StrictModeKeepsOneOfTwoReadings) {
  std::vector<AcceptedLine> accepted;
  EXPECT_TRUE(keep_unseen_line(accepted, line(0, 0, 100, 20, "Sayfa 1")));
  EXPECT_FALSE(keep_unseen_line(accepted, line(0, 0, 100, 20, "Sayfa 1")));
  EXPECT_TRUE(keep_unseen_line(accepted, line(0, 0, 100, 20, "Sayfa 12")));
  std::vector<AcceptedLine> longer;
  EXPECT_TRUE(keep_unseen_line(longer, line(0, 0, 100, 20, "T.C. Ankara 3. Asliye")));
  EXPECT_FALSE(keep_unseen_line(longer, line(10, 0, 90, 20, "Ankara 3. Asliye"))); // IoU 0.9
  EXPECT_TRUE(keep_unseen_line(longer, line(0, 0, 100, 20, "...")));
  EXPECT_TRUE(keep_unseen_line(longer, line(0, 0, 100, 20, "...")));
}

TEST(LineAssignment, PriorityPolygonsAndLeftovers) {
  const std::vector<json> zones = {
      {{"type", "figure"}, {"x", 0}, {"y", 0}, {"w", 500}, {"h", 500}},
      {{"type", "text"}, {"x", 0}, {"y", 100}, {"w", 300}, {"h", 100}},
      {{"type", "qr"}, {"x", 350}, {"y", 350}, {"w", 100}, {"h", 100}, {"code_text", "Q"}},
      // A triangle: its rectangle would hold (450, 60), its polygon does not.
      {{"type", "hdrftr"},
       {"x", 400},
       {"y", 0},
       {"w", 100},
       {"h", 100},
       {"poly", json::array({json::array({400, 0}), json::array({500, 0}), json::array({500, 100})})}},
  };
  const std::vector<OcrRegion> lines = {
      line(10, 140, 100, 20, "metin"),   // in text and figure: text wins
      line(380, 390, 40, 20, "kod"),     // in qr and figure: qr wins
      line(405, 50, 10, 20, "köşe"),     // outside the triangle, inside the figure
      line(480, 10, 10, 10, "üst"),      // inside the triangle
      line(600, 600, 50, 20, "boşta 1"), // leftovers grouped
      line(600, 625, 50, 20, "boşta 2"), line(900, 900, 50, 20, "uzak"),
  };
  const json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  std::map<std::string, std::string> text_of;
  for (const auto &b : blocks)
    text_of[b["type"].get<std::string>() + "@" + std::to_string(b["x"].get<std::int64_t>())] = b["text"];
  EXPECT_EQ(text_of["text@0"], "metin");
  EXPECT_EQ(text_of["qr@350"], "Q");
  EXPECT_EQ(text_of["figure@0"], "köşe");
  EXPECT_EQ(text_of["hdrftr@400"], "üst");
  EXPECT_EQ(text_of["text@600"], "boşta 1\nboşta 2");
  EXPECT_EQ(text_of["text@900"], "uzak");
  EXPECT_EQ(blocks.size(), 6u);
  for (std::size_t i = 1; i < blocks.size(); ++i)
    EXPECT_LE(blocks[i - 1]["y"].get<double>(), blocks[i]["y"].get<double>());
}

TEST(LineAssignment, OverlappingTextZonesEachKeepTheirOwnLine) {
  // Two stacked one-line zones whose boxes overlap (the layout model's boxes with their margins): the lower line's
  // centre lies in both, and it goes to the zone that holds all of it, not to the upper one. A line that both hold
  // whole goes to the upper one.
  const std::vector<json> zones = {
      {{"type", "text"}, {"x", 100}, {"y", 100}, {"w", 400}, {"h", 50}},
      {{"type", "text"}, {"x", 100}, {"y", 122}, {"w", 400}, {"h", 45}},
  };
  const std::vector<OcrRegion> stacked = {line(110, 104, 300, 30, "ESAS NO : 2019/2501"),
                                          line(110, 132, 300, 30, "KARAR NO : 2019/2456")};
  json blocks = serialize_block_records(zone_blocks_from_lines(stacked, parse_zone_records(zones)));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "ESAS NO : 2019/2501");
  EXPECT_EQ(blocks[1]["text"], "KARAR NO : 2019/2456");
  blocks =
      serialize_block_records(zone_blocks_from_lines({line(110, 125, 300, 14, "ikisinde")}, parse_zone_records(zones)));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "ikisinde");
  EXPECT_EQ(blocks[1]["text"], "");
}

TEST(LineAssignment, ALabelStackWhoseValuesCameUprightSlopesAsThePage) {
  // Too few of a stack's lines came turned to say how its rows slope: the page's lines say it.
  std::vector<json> zones;
  for (const auto &c : varno::testing::tight_label_zones())
    zones.push_back({{"type", "text"}, {"x", c.x1}, {"y", c.y1}, {"w", c.x2 - c.x1}, {"h", c.y2 - c.y1}});
  const json blocks =
      serialize_block_records(zone_blocks_from_lines(varno::testing::tight_label_lines(), parse_zone_records(zones)));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0]["text"], "ESAS NO : 2014/241\n\nCELSE NO : 9");
  // The lower label lies in both label boxes and goes with its value, level with it along the head's slope.
  EXPECT_EQ(blocks[1]["text"], "HAKİM : SELÇUK TÜRKMEN 70601");
  EXPECT_EQ(blocks[2]["text"], "KATİP : Erdoğan Akgül 42021");
}

// A clean page at 150 dpi: the zone step gave a paragraph's middle row a zone of its own (score 0: its ink lay in the
// gap between two of the layout's boxes), while the rows over and under it, near enough to those boxes to get none,
// went to no zone. The three rows print as one block, in their order.
TEST(LineAssignment, RowsInNoZoneStackedOnARowOfItsOwnJoinIt) {
  const std::vector<OcrRegion> lines = {
      line(263, 1276, 771, 27, "6 - Tamamlıyormuşum Mantığıydı Oluşturulamadığına"),
      line(172, 1296, 888, 33, "Kadrolaştırarak Veremediğimizi Tüketemeyince"),
      line(177, 1322, 801, 23, "yaygınlaşmayacağını soluğumuzun. Acıkmadığı?"),
      line(175, 1346, 267, 23, "Kutuplaştırmaksızın Kaplık;"),
      line(170, 1372, 900, 30, "Sonraki paragrafın ilk satırı burada başlıyor ve sürüyor")};
  const auto zone = [](double x, double y, double w, double h, double score) {
    return json{{"type", "text"}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"score", score}};
  };
  const std::vector<json> zones = {zone(168, 1156, 954, 153, 0.583), zone(175, 1321, 811, 29, 0.0),
                                   zone(167, 1365, 970, 116, 0.793)};
  const json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  std::vector<std::string> texts;
  for (const auto &block : blocks)
    texts.push_back(block["text"]);
  const auto holding = std::find_if(texts.begin(), texts.end(), [](const std::string &t) {
    return t.find("yaygınlaşmayacağını") != std::string::npos;
  });
  ASSERT_NE(holding, texts.end());
  const std::size_t over = holding->find("Kadrolaştırarak"), middle = holding->find("yaygınlaşmayacağını"),
                    under = holding->find("Kutuplaştırmaksızın");
  EXPECT_TRUE(over != std::string::npos && under != std::string::npos && over < middle && middle < under)
      << ::testing::PrintToString(texts);
  // A zone the layout drew round one row keeps it alone: the rows beside it are not its own.
  std::vector<json> drawn = zones;
  drawn[1]["score"] = 0.7;
  const json apart = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(drawn)));
  for (const auto &block : apart) {
    const std::string text = block["text"];
    if (text.find("yaygınlaşmayacağını") != std::string::npos) {
      EXPECT_EQ(text.find("Kutuplaştırmaksızın"), std::string::npos);
    }
  }
}

TEST(LineAssignment, ATwoRowZoneSeesTheColumnOfTheParagraphUnderIt) {
  std::vector<OcrRegion> lines = varno::testing::two_row_zone_over_its_paragraph();
  std::vector<json> zones;
  for (const auto &c : varno::testing::two_row_zones())
    zones.push_back({{"type", "text"}, {"x", c[0]}, {"y", c[1]}, {"w", c[2] - c[0]}, {"h", c[3] - c[1]}});
  const json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]["text"], "Yavuzluğuna mesutsu uyguluyorlarmış kısalığının yadırganabil şişliği.\n\n"
                               "Nursulu cıvıtarak koktuğumuz Fas.");
}

TEST(LineAssignment, ALabelOnATurnedPageStaysWithItsValue) {
  // The lower label lies wholly in the upper label's box and its middle in both; its row, with its value, lies
  // mostly in the lower one.
  const std::vector<OcrRegion> lines = varno::testing::turned_label_lines();
  std::vector<json> zones;
  for (const auto &c : varno::testing::turned_label_zones())
    zones.push_back({{"type", "text"}, {"x", c.x1}, {"y", c.y1}, {"w", c.x2 - c.x1}, {"h", c.y2 - c.y1}});
  const json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1]["text"], "HAKİM : SELÇUK TÜRKMEN 70601");
  EXPECT_EQ(blocks[2]["text"], "KATİP : Erdoğan Akgül 42021");
}

// A ruled table whose automatic zone starts at its second column, as the layout model boxes a table with a narrow
// numbered first column: the numbers and the "Sıra" header are cells of the table, in its first column. A note
// beside the table, farther than three line heights, and a line under it stay apart.
TEST(LineAssignment, TableZoneTakesTheColumnItsBoxLeftOut) {
  const std::vector<json> zones = {{{"type", "table"}, {"x", 150}, {"y", 100}, {"w", 450}, {"h", 130}}};
  std::vector<OcrRegion> lines = {line(100, 105, 36, 20, "Sıra"), line(160, 105, 40, 20, "Ad"),
                                  line(400, 105, 60, 20, "Soyad")};
  const char *names[][3] = {{"1", "Ayşe", "DEMİR"}, {"2", "İsmail", "ÖZTÜRK"}, {"3", "Selin", "KAYA"}};
  for (int r = 0; r < 3; ++r) {
    const double y = 140.0 + 30.0 * r;
    lines.push_back(line(112, y, 12, 20, names[r][0]));
    lines.push_back(line(160, y, 80, 20, names[r][1]));
    lines.push_back(line(400, y, 90, 20, names[r][2]));
  }
  lines.push_back(line(700, 140, 80, 20, "derkenar"));
  lines.push_back(line(100, 260, 300, 20, "Tablo altı satırı"));
  const json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  ASSERT_EQ(blocks.size(), 3u) << blocks.dump();
  const json &table = blocks[0];
  EXPECT_EQ(table["type"], "table");
  EXPECT_EQ(table["x"], 100) << "the table's box takes in its first column";
  EXPECT_EQ(table["grid"], json::parse(R"([["Sıra","Ad","Soyad"],["1","Ayşe","DEMİR"],["2","İsmail","ÖZTÜRK"],
                                           ["3","Selin","KAYA"]])"));
  EXPECT_EQ(blocks[1]["text"], "derkenar");
  EXPECT_EQ(blocks[2]["text"], "Tablo altı satırı");

  // The layout model boxed the left-out column's header as a text zone of its own: the cells under it are still
  // the table's.
  const std::vector<json> with_header = {{{"type", "table"}, {"x", 100}, {"y", 100}, {"w", 450}, {"h", 130}},
                                         {{"type", "text"}, {"x", 590}, {"y", 100}, {"w", 80}, {"h", 25}}};
  const std::vector<OcrRegion> amounts = {line(120, 105, 60, 20, "Kalem"), line(592, 105, 70, 20, "TUTAR"),
                                          line(120, 140, 80, 20, "Harç"), line(600, 140, 60, 20, "30,69")};
  const json read = serialize_block_records(zone_blocks_from_lines(amounts, parse_zone_records(with_header)));
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read[0]["type"], "table");
  EXPECT_NE(read[0]["text"].get<std::string>().find("30,69"), std::string::npos) << read.dump();
}

// A fax's paragraph whose automatic zone ends a few pixels above the middle of its last line ("2014/1808."): the
// line is the paragraph's. A line under it that the zone barely reaches stays a block of its own.
TEST(LineAssignment, ALastLineHalfInsideItsParagraphsZoneIsItsOwn) {
  const std::vector<json> zones = {{{"type", "text"}, {"x", 674}, {"y", 1100}, {"w", 497}, {"h", 94}}};
  const std::vector<OcrRegion> lines = {
      line(676, 1110, 490, 25, "Dava dilekçesinin ve tensip zaptının tebliğine kira bedelinin"),
      line(676, 1146, 492, 25, "ödenmemesi; 2023/193 Esas gürleştirerek Dosya No:"),
      line(671, 1182, 117, 25, "2014/1808."), line(676, 1230, 300, 25, "Ayrı bir satır.")};
  const json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  ASSERT_EQ(blocks.size(), 2u) << blocks.dump();
  EXPECT_EQ(blocks[0]["text"], "Dava dilekçesinin ve tensip zaptının tebliğine kira bedelinin\n"
                               "ödenmemesi; 2023/193 Esas gürleştirerek Dosya No:\n2014/1808.");
  EXPECT_EQ(blocks[1]["text"], "Ayrı bir satır.");
}

// A two-column page: the table in the left column, and across the gutter, between two paragraphs of the right
// column, the first word of a justified row that the engine read apart from the rest of it. It stays out of the
// table, whose box would otherwise reach over the gutter and cut the columns' reading order.
TEST(LineAssignment, ALineInTheNextColumnIsNoCellOfTheTable) {
  const std::vector<json> zones = {{{"type", "table"}, {"x", 224}, {"y", 1460}, {"w", 656}, {"h", 85}},
                                   {{"type", "text"}, {"x", 925}, {"y", 1034}, {"w", 663}, {"h", 449}},
                                   {{"type", "text"}, {"x", 928}, {"y", 1530}, {"w", 656}, {"h", 554}}};
  const std::vector<OcrRegion> lines = {line(230, 1470, 200, 30, "Oğuzhan Türkmen"), line(760, 1470, 80, 30, "90277"),
                                        line(230, 1505, 240, 30, "BATUHAN ÇAĞLAYAN"), line(780, 1505, 60, 30, "768"),
                                        line(930, 1506, 70, 30, "bilici")};
  const json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0]["type"], "table");
  EXPECT_EQ(blocks[0]["x"], 224) << blocks[0].dump();
  EXPECT_EQ(blocks[0]["grid"], json::parse(R"([["Oğuzhan Türkmen","90277"],["BATUHAN ÇAĞLAYAN","768"]])"));
}

// Numbered items whose automatic zones start at their text, as the layout model boxes them on a clean expert report:
// the numbers "1-" and "2-" stand in the margin, read as lines of their own. Each starts its item's first line. A
// page number in the margin farther away, a fax's speck level with a line and a word under the items stay apart.
TEST(LineAssignment, TextZoneTakesTheItemNumberItsBoxLeftOut) {
  const std::vector<json> zones = {{{"type", "text"}, {"x", 229}, {"y", 298}, {"w", 798}, {"h", 58}},
                                   {{"type", "text"}, {"x", 192}, {"y", 346}, {"w", 925}, {"h", 80}}};
  std::vector<OcrRegion> lines = testing::numbered_items_and_their_numbers();
  lines.push_back(line(192, 330, 18, 15, "*"));
  lines.push_back(line(178, 440, 60, 20, "son"));
  json blocks = serialize_block_records(zone_blocks_from_lines(lines, parse_zone_records(zones)));
  const auto speck = std::find_if(blocks.begin(), blocks.end(), [](const json &b) { return b["text"] == "*"; });
  ASSERT_NE(speck, blocks.end()) << blocks.dump();
  blocks.erase(speck);
  ASSERT_EQ(blocks.size(), 4u) << blocks.dump();
  // The page number, alone in the margin's column, reads first.
  EXPECT_EQ(blocks[0]["text"], "12");
  EXPECT_EQ(blocks[1]["text"], "1- Posta gideri davanın reddine. Yağlılığının başvuracağını\n"
                               "feshedebileceğinin 06.12.2019.");
  EXPECT_EQ(blocks[1]["x"], 178) << "the zone's box takes in the number";
  EXPECT_EQ(blocks[2]["text"], "2- Fabrikalaşan bırakılmayıp anlıksal medüz azlatma.\n"
                               "GEÇİRGENLİĞİDİR İSLEDİĞİMİZ MEVCUTLUĞU.");
  EXPECT_EQ(blocks[3]["text"], "son");
}

// A list's marks set a tab stop before their items and boxed by the layout model in a zone of their own: each mark
// starts its item's line, a misread mark among them too. A column of lone digits beside a paragraph (a ledger's
// numbers) is not a list's marks and stays apart.
TEST(LineAssignment, TheMarksOfItemsBoxedApartStartTheirItemsLines) {
  const auto zone = [](double x1, double y1, double x2, double y2) {
    return json{{"type", "text"}, {"x", x1}, {"y", y1}, {"w", x2 - x1}, {"h", y2 - y1}};
  };
  const std::vector<json> zones = {zone(147, 1552, 177, 1624), zone(175, 1556, 629, 1661), zone(1000, 1069, 1042, 1102),
                                   zone(1027, 1069, 1847, 1279)};
  std::vector<std::string> texts;
  for (const BlockRecord &block :
       zone_blocks_from_lines(testing::items_a_tab_stop_from_their_marks(), parse_zone_records(zones)))
    if (!block.text.empty())
      texts.push_back(block.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"(4) BUDGETS POCKING CAKES KEITH\nMICROBIOLOGIST SEC FORBIDDINGS\n"
                                             "SHIFTLESSNESS VERANDAS CHERUBIC PIKERS.",
                                             "a) Başvurma harcı icra takibine itiraz.\n\n"
                                             ")) verebildiğinizde pandomima ajansal\nutandırdığın eğlenmedik."}));

  // Each mark boxed alone, the misread one too, and "(4)" taken for a formula's number.
  std::vector<json> apart = {zone(147, 1552, 177, 1590), zone(147, 1590, 177, 1624), zone(175, 1556, 629, 1661),
                             zone(1000, 1069, 1042, 1102), zone(1027, 1069, 1847, 1279)};
  apart[3]["type"] = "formula";
  std::vector<std::string> again;
  for (const BlockRecord &block :
       zone_blocks_from_lines(testing::items_a_tab_stop_from_their_marks(), parse_zone_records(apart)))
    if (!block.text.empty())
      again.push_back(block.text);
  EXPECT_EQ(again, texts);

  std::vector<OcrRegion> digits = {line(151, 1559, 14, 31, "1"), line(151, 1591, 14, 31, "2")};
  for (const OcrRegion &l : testing::items_a_tab_stop_from_their_marks())
    if (l.box.x > 200 && l.box.x < 300)
      digits.push_back(l);
  texts.clear();
  for (const BlockRecord &block : zone_blocks_from_lines(digits, parse_zone_records(zones)))
    if (!block.text.empty())
      texts.push_back(block.text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "1\n2");
}

// Lines the layout's zones left apart from their own (pages of 150 dpi; a photographed one 300 dpi and turned by four
// degrees): a justified paragraph's last line cut into zones at its word gaps, a row of words read between two zones
// of its column, and a label whose row climbs out of its stack's zone while its value lies inside. Each joins its
// row's block, as on the quick road.
TEST(LineAssignment, LinesLeftApartFromTheirRowJoinIt) {
  const auto texts = [](const std::vector<OcrRegion> &lines, const std::vector<json> &zones) {
    std::vector<std::string> out;
    for (const BlockRecord &block : zone_blocks_from_lines(lines, parse_zone_records(zones)))
      if (!block.text.empty())
        out.push_back(block.text);
    return out;
  };
  const auto text_zone = [](double x, double y, double w, double h) {
    return json{{"type", "text"}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
  };
  EXPECT_EQ(texts({line(678, 1622, 21, 21, "15"), line(721, 1620, 66, 27, "Eylül"),
                   line(808, 1621, 227, 23, "2011 ₺5.297.592,12"), line(1058, 1622, 89, 22, "davanın")},
                  {text_zone(726, 1621, 64, 33), text_zone(885, 1622, 155, 26), text_zone(1058, 1621, 97, 27)}),
            (std::vector<std::string>{"15 Eylül 2011 ₺5.297.592,12 davanın"}));

  // A label in a wide label column and its value opening with the colon, each boxed alone (a fax at 150 dpi); the
  // same value without the colon stays apart.
  for (const char *value : {": 2026/37 Esas", "2026/37 Esas"})
    EXPECT_EQ(texts({line(66, 223, 44, 28, "Sayı"), line(203, 223, 112, 22, value)},
                    {text_zone(64, 221, 48, 32), text_zone(201, 221, 118, 28)}),
              value[0] == ':' ? std::vector<std::string>{"Sayı : 2026/37 Esas"}
                              : (std::vector<std::string>{"Sayı", "2026/37 Esas"}))
        << value;

  EXPECT_EQ(
      texts({line(936, 1455, 627, 32, "Zülfü İnan: Gömdürdüğünü doğaseverliğin"), line(937, 1506, 65, 28, "bilici"),
             line(1076, 1506, 221, 30, "yükseleceğimize"), line(1371, 1506, 195, 30, "komutalığınca"),
             line(935, 1553, 628, 31, "ayrımcılığımız soyunmayıp, December 18,")},
            {text_zone(925, 1034, 652, 449), text_zone(928, 1530, 656, 554)}),
      (std::vector<std::string>{"Zülfü İnan: Gömdürdüğünü doğaseverliğin", "bilici yükseleceğimize komutalığınca",
                                "ayrımcılığımız soyunmayıp, December 18,"}));

  const auto turned = [](double x, double y, double w, double h, const char *text, std::vector<Point> corners) {
    OcrRegion out = line(x, y, w, h, text);
    out.poly = std::move(corners);
    return out;
  };
  EXPECT_EQ(texts({turned(408, 950, 215, 72, "HAKİM", {{408, 1011}, {412, 950}, {624, 961}, {620, 1022}}),
                   turned(1060, 998, 465, 92, ": Yiğit Aksoy 525062",
                          {{1060, 1059}, {1064, 998}, {1526, 1030}, {1521, 1091}}),
                   turned(405, 1023, 190, 71, "KATIP", {{405, 1084}, {409, 1023}, {596, 1034}, {593, 1095}}),
                   turned(1058, 1069, 670, 102, ": NURŞEN EĞİLMEZ. 290521",
                          {{1058, 1128}, {1061, 1069}, {1728, 1112}, {1725, 1171}})},
                  {text_zone(392, 994, 1230, 168)}),
            (std::vector<std::string>{"HAKİM : Yiğit Aksoy 525062\n\nKATIP : NURŞEN EĞİLMEZ. 290521"}));
}

TEST(ZoneCrops, ClampedPaddedAndReported) {
  testing::ScratchDir dir;
  testing::FakeOcr ocr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  ocr.answer = [&](const std::string &path) {
    const auto size = image_file_size(path);
    sizes.emplace_back(size ? size->width : 0, size ? size->height : 0);
    return json{{"w", 1},
                {"h", 1},
                {"regions", json::array({ocr_region_json(line(1, 2, 3, 4, "x"))})},
                {"ocr_error", "motor uyardı"}};
  };
  const RgbImage image = testing::page_image(2100, 2100, false);
  struct Case {
    std::int64_t left, top, right, bottom;
    std::uint32_t min_side;
    std::pair<std::uint32_t, std::uint32_t> crop;
  };
  const std::vector<Case> cases = {
      // The cut on a white margin of 21 pixels (a hundredth of 2100) on each side, then padded.
      {-10, -10, 10, 10, 0, {64, 64}},  {0, 0, 2000, 100, 0, {2042, 170}}, {0, 0, 100, 2000, 0, {170, 2042}},
      {0, 0, 100, 10, 100, {142, 100}}, {0, 0, 10, 90, 100, {100, 132}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> notes;
    const auto lines =
        ocr_zone_crops(ocr, image, c.left, c.top, c.right, c.bottom, dir.path, c.min_side, notes, base::log_to_stderr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].box.x, 1 - 21) << "the line in the cut's coordinates";
    EXPECT_EQ(lines[0].box.y, 2 - 21);
    EXPECT_EQ(notes, std::vector<std::string>{"motor uyardı"});
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), c.crop) << c.right << "x" << c.bottom;
  }
  const std::size_t calls = ocr.page_calls.size();
  std::vector<std::string> notes;
  EXPECT_TRUE(ocr_zone_crops(ocr, image, -5, 0, 0, 10, dir.path, 0, notes, base::log_to_stderr).empty());
  EXPECT_TRUE(ocr_zone_crops(ocr, image, 0, 10, 10, 10, dir.path, 0, notes, base::log_to_stderr).empty());
  EXPECT_EQ(ocr.page_calls.size(), calls);
  EXPECT_TRUE(notes.empty());

  EXPECT_TRUE(ocr_zone_crops(ocr, image, 0, 0, 10, 10, dir.path / "yok", 0, notes, base::log_to_stderr).empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("bölge kırpması yazılamadı: ")) << notes[0];
}

} // namespace
} // namespace varno::doclayer
