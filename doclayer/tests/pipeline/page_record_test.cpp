/*
 * Checks how a page record is closed from its blocks: its score, reading order, joined text,
 * Markdown prefixes and recognition size. Most tests build blocks as JSON, parse them, call
 * finish_page_record and look at the record through page_record_json, so the parsing and writing
 * of records are tested along the way. Others compare the typed and the stored reading of a block,
 * sort boxes directly, or stamp a document's records with its name, kind and page numbers.
 */
#include "doclayer/src/pipeline/page_record.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doclayer/src/pipeline/records.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

// Without a score the member is left out altogether, which is a different input from the stored
// null used further down.
json block(double x, double y, const std::string &text, std::optional<double> score = std::nullopt) {
  json b{{"type", "text"}, {"label", "text"}, {"x", x}, {"y", y}, {"w", 10}, {"h", 10}, {"text", text}};
  if (score)
    b["score"] = *score;
  return b;
}

std::vector<BlockRecord> records_of(const std::vector<json> &blocks) { return parse_block_records(json(blocks)); }

TEST(FinishPageRecord, ScoreIsTheRoundedMeanOfNonZeroScoresOrTheKindDefault) {
  struct Case {
    std::vector<std::optional<double>> scores;
    std::optional<std::string> source;
    double expected;
  };
  // Missing and zero scores do not count in the mean: 0.9 and 0.8 give 1.7 / 2 = 0.85, and 0.0
  // with 0.6 gives 0.6, not 0.3. With no score left the source decides: karma gives 1.0, while ocr
  // or no source gives 0.0.
  const std::vector<Case> cases = {
      {{0.9, 0.8, std::nullopt}, std::nullopt, 0.85},
      {{0.8125}, std::nullopt, 0.812}, // 812.5 is a tie, 812 is even
      {{0.8135}, std::nullopt, 0.814},
      {{0.0, 0.6}, std::string("ocr"), 0.6},
      {{}, std::string("karma"), 1.0},
      {{}, std::string("ocr"), 0.0},
      {{}, std::nullopt, 0.0},
  };
  for (const auto &c : cases) {
    PageRecord record;
    if (c.source)
      record.source = EnumText<PageSource>::from_text(*c.source);
    std::vector<json> blocks;
    for (std::size_t i = 0; i < c.scores.size(); ++i)
      blocks.push_back(block(0, static_cast<double>(i), "t", c.scores[i]));
    finish_page_record(record, records_of(blocks), std::nullopt);
    const json page = page_record_json(record);
    // The score must be written as a floating number even when it is 0 or 1; comparing values
    // alone would let an integer pass.
    EXPECT_TRUE(page["score"].is_number_float());
    EXPECT_DOUBLE_EQ(page["score"].get<double>(), c.expected) << page.dump();
    EXPECT_EQ(page["needs_review"], false);
  }
}

// A recognised page set in two columns under its heading (blocks of 30-pixel lines): its left column comes first,
// though the right column's second paragraph starts above the left column's second one.
TEST(FinishPageRecord, TwoColumnPageInReadingOrder) {
  const auto paragraph = [](double x, double y, double h, const char *text) {
    json b = block(x, y, text);
    b["w"] = 460;
    b["h"] = h;
    b["fs"] = 30;
    return b;
  };
  PageRecord record;
  finish_page_record(record,
                     records_of({paragraph(100, 50, 40, "başlık"), paragraph(100, 120, 300, "sol 1"),
                                 paragraph(620, 120, 150, "sağ 1"), paragraph(620, 290, 400, "sağ 2"),
                                 paragraph(100, 440, 200, "sol 2")}),
                     std::nullopt);
  // Sorting by y and then x would give sol 1, sağ 1, sağ 2, sol 2 below the heading, since sağ 2
  // starts at 290 and sol 2 at 440. The right order depends on finding the gap between the
  // columns, from 560 to 620.
  EXPECT_EQ(page_record_json(record)["text"], "başlık\nsol 1\nsol 2\nsağ 1\nsağ 2");
}

TEST(FinishPageRecord, OrdersBlocksAndJoinsNonEmptyTexts) {
  PageRecord record;
  // Two blocks share y 10, so x decides between them and "a" comes first. The empty block keeps
  // its place among the blocks but adds no line to the text.
  finish_page_record(record, records_of({block(0, 30, "b"), block(5, 10, ""), block(0, 10, "a")}), std::nullopt);
  const json page = page_record_json(record);
  EXPECT_EQ(page["text"], "a\nb");
  ASSERT_EQ(page["blocks"].size(), 3u);
  EXPECT_EQ(page["blocks"][0]["text"], "a");
  EXPECT_EQ(page["blocks"][2]["text"], "b");
  // The first "a" must also be the first of either letter, which checks the order in the Markdown
  // without fixing its exact wording.
  EXPECT_EQ(page["md"].get<std::string>().find("a"), page["md"].get<std::string>().find_first_of("ab"));

  // With no blocks, text and blocks are still written, as an empty string and an empty array, so a
  // reader finds both members.
  PageRecord empty_record;
  finish_page_record(empty_record, {}, std::nullopt);
  const json empty = page_record_json(empty_record);
  EXPECT_EQ(empty["text"], "");
  EXPECT_TRUE(empty["blocks"].is_array() && empty["blocks"].empty());
}

TEST(FinishPageRecord, WarningAndAttachmentPrefixes) {
  // The label is already in the record before closing; finish_page_record takes it from there and
  // not from its arguments.
  PageRecord record = parse_page_record(json{{"att_label", "ek-1.pdf"}});
  finish_page_record(record, records_of({block(0, 0, "gövde")}), std::nullopt);
  const json page = page_record_json(record);
  EXPECT_TRUE(page["md"].get<std::string>().starts_with("\n*(EK: ek-1.pdf)*\n\n")) << page["md"];

  PageRecord both_record = parse_page_record(json{{"att_label", "ek"}, {"render_error", "bozuk"}});
  finish_page_record(both_record, {}, std::nullopt);
  // With both prefixes the warning comes first and the attachment line after it, and the stored
  // error itself stays in the record.
  const json both = page_record_json(both_record);
  EXPECT_TRUE(both["md"].get<std::string>().starts_with("> ⛔ **Bu sayfanın içeriği tam okunamadı** — bozuk\n> "
                                                        "(Aşağıdaki metin eksik olabilir; sayfa raporda yer alsın diye "
                                                        "kaydedildi.)\n\n\n*(EK: ek)*\n\n"))
      << both["md"];
  EXPECT_EQ(both["render_error"], "bozuk");

  // An empty render_error counts as no error, so no warning is put before the text.
  PageRecord blank_error = parse_page_record(json{{"render_error", ""}});
  finish_page_record(blank_error, records_of({block(0, 0, "x")}), std::nullopt);
  EXPECT_EQ(page_record_json(blank_error)["md"].get<std::string>().find("⛔"), std::string::npos);
}

TEST(FinishPageRecord, RecognitionSizeWritesOnlyNonZeroSides) {
  // The width of 0 leaves the stored 800 and its integer form alone, while the height is replaced
  // by 1200 and becomes a floating number.
  PageRecord record = parse_page_record(json{{"ocr_w", 800u}, {"ocr_h", 600u}});
  finish_page_record(record, {}, RecognitionSize{0, 1200});
  const json page = page_record_json(record);
  EXPECT_TRUE(page["ocr_w"].is_number_integer());
  EXPECT_EQ(page["ocr_w"], 800u);
  EXPECT_TRUE(page["ocr_h"].is_number_float());
  EXPECT_DOUBLE_EQ(page["ocr_h"].get<double>(), 1200.0);

  PageRecord unchanged = parse_page_record(json{{"ocr_w", 800u}, {"ocr_h", 600u}});
  finish_page_record(unchanged, {}, std::nullopt);
  // Comparing the dumped text tells 600 from 600.0, which a comparison of values would not.
  EXPECT_EQ(page_record_json(unchanged)["ocr_h"].dump(), "600");
}

// A block read from a stored session with members in another form than its typed ones reads as those stored
// members always read: a whole number too large for the typed box, a fractional font size, a score that is a text.
TEST(FinishPageRecord, StoredBlocksReadAsTheyAreWritten) {
  const json stored = json::parse(R"([{"text":"alt","x":0,"y":5000000000,"w":10,"h":10,"fs":12.5,"score":"iyi"},)"
                                  R"({"text":"üst","x":0,"y":100,"w":10,"h":10,"fs":12.5,"score":0.5},)"
                                  R"({"text":7,"x":0,"y":200,"score":null},)"
                                  R"(null])");
  PageRecord record;
  finish_page_record(record, parse_block_records(stored), std::nullopt);
  const json page = page_record_json(record);
  // The y of 5000000000 must keep its size for "alt" to sort last; cut to 32 bits it would change
  // its place. The numeric text 7 adds no line, and the scores "iyi" and null are left out of the
  // mean, which leaves 0.5.
  EXPECT_EQ(page["text"], "üst\nalt");
  EXPECT_EQ(page["score"], 0.5);
  ASSERT_EQ(page["blocks"].size(), 4u);
  // Each block comes back as it was stored, in reading order.
  EXPECT_EQ(page["blocks"][0].dump(), "null");
  EXPECT_EQ(page["blocks"][1].dump(), stored[1].dump());
  EXPECT_EQ(page["blocks"][2].dump(), stored[2].dump());
  EXPECT_EQ(page["blocks"][3].dump(), stored[0].dump());

  const std::vector<BlockRecord> blocks = parse_block_records(stored);
  EXPECT_EQ(nonzero_scores(blocks), std::vector<double>{0.5});
  // The texts are collected in stored order, so "alt" comes first here although it is last in
  // reading order.
  EXPECT_EQ(collect_item_texts(blocks), (std::vector<std::string>{"alt", "üst"}));
  EXPECT_EQ(written_block_fields(blocks[0]).box.y, 5000000000.0);
  EXPECT_EQ(written_block_fields(blocks[0]).fs, 12.5);
}

// Blocks the program made read from their typed members as their JSON reads: whole pixels have no negative zero, a
// score that is no finite number is written as null and reads 0.
TEST(FinishPageRecord, MadeBlocksReadAsTheirJson) {
  // This block and its floating copy differ in coordinate form. In whole form the x of -0.0 should
  // read as plain zero, and in floating form it keeps its sign.
  BlockRecord whole;
  whole.box = Box{-0.0, 3, 4, 5};
  whole.score = std::numeric_limits<double>::quiet_NaN();
  whole.fs = 11;
  whole.text = "a";
  BlockRecord floating = whole;
  floating.box_form = CoordinateForm::Floating;
  floating.score = 0.25;
  for (const BlockRecord &block : {whole, floating}) {
    ASSERT_TRUE(block_writes_typed(block));
    const WrittenBlockFields typed = written_block_fields(block);
    BlockRecord stored = parse_block_record(serialize_block_record(block));
    // The second reading goes through JSON and carries one more member, which must not change any
    // of the fields compared below.
    stored.extra["sonra"] = true;
    const WrittenBlockFields written = written_block_fields(stored);
    EXPECT_EQ(typed.box, written.box);
    // The box comparison above cannot see the sign, because -0.0 == 0.0 holds. The score needs no
    // such help: a NaN left in place would fail its own EXPECT_EQ.
    EXPECT_EQ(std::signbit(typed.box.x), std::signbit(written.box.x));
    EXPECT_EQ(typed.fs, written.fs);
    EXPECT_EQ(typed.score, written.score);
    EXPECT_EQ(typed.text, written.text);
  }
}

TEST(ReadingOrder, TotalOrderOfYThenX) {
  std::vector<json> boxes = {
      {{"x", 10}, {"y", 10.5}, {"id", "right-lower"}},   {{"x", 50}, {"y", 10}, {"id", "right-upper"}},
      {{"x", 0}, {"y", 0.0}, {"id", "plus-zero"}},       {{"x", 0}, {"y", -0.0}, {"id", "minus-zero"}},
      {{"x", 0}, {"y", "7"}, {"id", "string-y"}},        {{"x", 5}, {"y", -3}, {"id", "negative"}},
      {{"x", 50}, {"y", 10.0}, {"id", "same-as-upper"}},
  };
  sort_by_y_then_x(boxes);
  std::vector<std::string> ids;
  for (const auto &b : boxes)
    ids.push_back(b["id"]);
  // minus-zero comes before plus-zero although it was given after it, so the two zeros are told
  // apart. The integer 10 and the floating 10.0 are equal, as are their x values, so those two
  // boxes keep their input order. right-lower has the smaller x but comes last, because y 10.5 is
  // compared first.
  EXPECT_EQ(ids, (std::vector<std::string>{"negative", "minus-zero", "plus-zero", "string-y", "right-upper",
                                           "same-as-upper", "right-lower"}));
}

TEST(DocumentStamp, NumbersRecordsAndWritesDuplicatesOnlyWhenThereAreSome) {
  std::vector<PageRecord> records(3);
  // The page number is the record's index plus one, so index 2 gives page 3. pages_total comes
  // from the stamp: 40, although there are three records.
  duplicates_record(records, DocumentStamp{"a.pdf", "klasör\\a.pdf", DocumentKind::Pdf, {}, 40});
  EXPECT_EQ(page_record_json(records[2]).dump(),
            R"({"doc":"a.pdf","doc_rel":"klasör\\a.pdf","file":"a.pdf","kind":"pdf","page":3,"pages_total":40})");
  EXPECT_FALSE(records[0].duplicates.has_value());
  // Stamping the same records again replaces the earlier values and now adds the duplicates.
  duplicates_record(records, DocumentStamp{"a.pdf", "a.pdf", DocumentKind::Pdf, {"b\\a.pdf"}, 3});
  EXPECT_EQ(records[1].duplicates, json::array({"b\\a.pdf"}));

  // page_file_key takes a zero-based index and adds one, while numbered_folder writes its number
  // as given. The widths of four and three digits are minimums, so larger numbers are written in
  // full.
  EXPECT_EQ(page_file_key(0), "0001");
  EXPECT_EQ(page_file_key(12344), "12345");
  EXPECT_EQ(numbered_folder("doc", 10), "doc010");
  EXPECT_EQ(numbered_folder("doc", 1000), "doc1000");
}

} // namespace
} // namespace varno::doclayer
