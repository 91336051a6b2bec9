/*
 * Checks the JSON form of blocks, tables and layout boxes, and the order blocks are sorted into.
 * Records are filled in by hand, serialized and compared as text, since number forms such as 1 and
 * 1.0 matter here. Other tests read the text back and write it again, which must give the same
 * bytes, also for foreign or badly typed input. The sorting tests label blocks with letters and
 * compare the resulting word.
 */
#include "doclayer/src/model/blocks.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varno::doclayer {
namespace {

using nlohmann::json;

// The JSON object iterates in sorted key order, so expected lists are alphabetical, whatever order
// the serializer adds members in.
std::vector<std::string> keys_of(const json &obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    keys.push_back(it.key());
  return keys;
}

// A complete text block with no table members, used below as it is or as a base for variants. The
// font size 10.3f has no exact binary form, which makes widening visible.
BlockRecord text_block() {
  BlockRecord b;
  b.type = "text";
  b.label = "text";
  b.box.x = 1;
  b.box.y = 2;
  b.box.w = 3;
  b.box.h = 4;
  b.fs = 10;
  b.text = "a";
  b.score = 1.0f;
  b.lines = std::vector<TextLine>{{1, 2, 3, 4, "a", std::nullopt}};
  b.font = BlockFont{"Arial", false, 10.3f, std::nullopt};
  return b;
}

TEST(BlockJson, TextBlockKeysAndWidenedFloats) {
  const json j = serialize_block_record(text_block());
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"font", "fs", "h", "label", "lines", "score", "text", "type", "w", "x", "y"}));
  // A float is widened to double before it is written, so 10.3f appears as 10.300000190734863
  // rather than 10.3.
  EXPECT_EQ(j["font"].dump(), R"({"bold":false,"family":"Arial","size":10.300000190734863})");
  // The line has no corners, so "poly" is left out instead of being written as null.
  EXPECT_EQ(j["lines"].dump(), R"([{"h":4,"text":"a","w":3,"x":1,"y":2}])");
  EXPECT_EQ(j["score"].dump(), "1.0");
}

TEST(BlockJson, TableBlockKeysCellsAndNonFiniteValues) {
  BlockRecord b;
  b.type = b.label = "table";
  b.fs = 11;
  // JSON has no NaN or infinity. Both are written as null, here for the score and below inside a
  // fill colour.
  b.score = std::numeric_limits<float>::quiet_NaN();
  b.grid = std::vector<std::vector<std::string>>{{"a", "b"}};
  TableCell plain;
  plain.text = "a";
  TableCell filled;
  filled.c = 1;
  filled.text = "b";
  filled.fill = std::array<float, 3>{0.9f, 1.0f, std::numeric_limits<float>::infinity()};
  filled.font = TextSpan{12.5f, "Times", true, false, color_hex(0x333333)};
  b.cells = std::vector<TableCell>{plain, filled};
  b.ncols = 2;
  b.nrows = 1;
  b.bordered = false;
  const json j = serialize_block_record(b);
  // No "font" or "lines" here: optional members that were never set do not appear.
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"bordered", "cells", "fs", "grid", "h", "label", "ncols", "nrows",
                                                  "score", "text", "type", "w", "x", "y"}));
  EXPECT_EQ(j["bordered"], false);
  EXPECT_TRUE(j["score"].is_null());
  // An untouched cell spans one row and one column, and has neither "fill" nor "font".
  EXPECT_EQ(j["cells"][0].dump(), R"({"c":0,"cs":1,"h":0,"r":0,"rs":1,"text":"a","w":0,"x":0,"y":0})");
  EXPECT_EQ(j["cells"][1]["fill"].dump(), "[0.8999999761581421,1.0,null]");
  EXPECT_EQ(j["cells"][1]["font"].dump(),
            R"({"bold":true,"color":"#333333","family":"Times","italic":false,"size":12.5})");
  EXPECT_TRUE(j["ncols"].is_number_unsigned());
}

TEST(BlockJson, ColoursAndLayoutBoxes) {
  // Zero gives no colour at all, not "#000000", so black text carries no colour member.
  EXPECT_EQ(color_hex(0), std::nullopt);
  EXPECT_EQ(color_hex(0x333333), "#333333");
  // The lowest byte is blue and the highest red, in lower-case digits padded to six.
  EXPECT_EQ(color_hex(0x0000FF), "#0000ff");
  EXPECT_EQ(color_hex(0xFF0000), "#ff0000");
  // The record takes its corners as x1, y1, x2, y2, while the output sorts the keys and puts x2
  // before y1.
  const json box = serialize_layout_box(LayoutBox{"seal", 0.9f, 1.0f, 2.5f, 10.3f, 4.0f});
  EXPECT_EQ(box.dump(),
            R"({"label":"seal","score":0.8999999761581421,"x1":1.0,"x2":10.300000190734863,"y1":2.5,"y2":4.0})");
  EXPECT_EQ(serialize_layout_boxes({}).dump(), "[]");
  EXPECT_EQ(serialize_block_records({text_block()}).size(), 1u);
}

// Writes, reads and writes each record again, and compares the two texts. Comparing records
// directly would not work, because NaN is unequal to itself and infinities come back from null.
TEST(BlockJson, WrittenRecordsReadBackToTheSameBytes) {
  BlockRecord table;
  table.type = table.label = "table";
  table.box.x = -3;
  // The largest 32-bit integer, together with a negative x, covers the edge of whole-pixel boxes.
  table.box.w = 2147483647;
  table.fs = 11;
  table.score = std::numeric_limits<float>::quiet_NaN();
  table.grid = std::vector<std::vector<std::string>>{{"a", ""}, {"ç", "d"}};
  TableCell cell;
  cell.r = 1;
  cell.cs = 2;
  cell.text = "ç";
  cell.fill = std::array<float, 3>{0.9f, 1.0f, -std::numeric_limits<float>::infinity()};
  cell.font = TextSpan{12.5f, "Times", true, true, color_hex(0x0a0b0c)};
  table.cells = std::vector<TableCell>{TableCell{}, cell};
  table.ncols = 2;
  table.nrows = 2;
  table.bordered = true;
  // What the recognised-line layout writes: a double score, cells saying "fill": null and "full", a line's corners.
  BlockRecord recognised = table;
  recognised.score = 0.923;
  recognised.bordered = false;
  recognised.ocr_table = true;
  TableCell laid_out;
  laid_out.full = true;
  laid_out.null_fill = true;
  laid_out.font = TextSpan{12.8, "", false, false, std::nullopt};
  recognised.cells = std::vector<TableCell>{laid_out};
  BlockRecord rotated = text_block();
  rotated.lines = std::vector<TextLine>{{1, 2, 3, 4, "a", std::vector<Point>{{1, 2}, {3.5, -4}}}};
  // Blocks made from zones: a code block with a scaled outline, and a learned one whose mark is null.
  BlockRecord code = text_block();
  code.type = code.label = "qr";
  code.code_text = "https://x";
  code.ocr_text = "okunan";
  code.poly = std::vector<Point>{{72, 144.5}, {108, 144.5}, {108, 180}};
  code.poly_form = CoordinateForm::Floating;
  code.box = Box{72, 144.5, 36, 35.5};
  code.box_form = CoordinateForm::Floating;
  code.learned = LearnedMark{"k3", "figure"};
  BlockRecord unmarked = text_block();
  unmarked.null_learned = true;
  unmarked.poly = std::vector<Point>{{1, 2}, {3.5, 4}, {5, 6}};
  // The default record is included so that members that are absent also stay absent after reading.
  const BlockRecord records[] = {text_block(), table, recognised, rotated, code, unmarked, BlockRecord{}};
  for (const BlockRecord &record : records) {
    const json written = serialize_block_record(record);
    EXPECT_EQ(serialize_block_record(parse_block_record(written)).dump(), written.dump());
  }
  const json list = serialize_block_records({text_block(), table});
  EXPECT_EQ(serialize_block_records(parse_block_records(list)).dump(), list.dump());

  // Layout boxes get the same check, with a NaN corner that is stored as null.
  const LayoutBox box{"seal", 0.9f, 1.0f, 2.5f, 10.3f, std::numeric_limits<float>::quiet_NaN()};
  const json boxes = serialize_layout_boxes({box, LayoutBox{}});
  EXPECT_EQ(serialize_layout_boxes(parse_layout_boxes(boxes)).dump(), boxes.dump());
}

// Scores and sizes given as doubles keep their short decimals, 0.923 and 12.8, unlike the widened
// floats above.
TEST(BlockJson, RecognisedTableKeysAndExactDecimals) {
  BlockRecord b;
  b.score = 0.923;
  b.ocr_table = true;
  TableCell cell;
  // Set to false, not left unset: the member must then be written, just as null_fill asks for an
  // explicit "fill": null.
  cell.full = false;
  cell.null_fill = true;
  cell.font = TextSpan{12.8, "", false, false, std::nullopt};
  b.cells = std::vector<TableCell>{cell};
  b.lines = std::vector<TextLine>{{1, 2, 3, 4, "a", std::vector<Point>{{1, 2}, {3.5, 4}}}};
  const json j = serialize_block_record(b);
  EXPECT_EQ(j["score"].dump(), "0.923");
  EXPECT_EQ(j["ocr_table"], true);
  EXPECT_EQ(
      j["cells"][0].dump(),
      R"({"c":0,"cs":1,"fill":null,"font":{"bold":false,"family":"","italic":false,"size":12.8},"full":false,"h":0,"r":0,"rs":1,"text":"","w":0,"x":0,"y":0})");
  // Whole coordinates are written as integers and only 3.5 keeps a fraction, because the line's
  // corners have no floating form.
  EXPECT_EQ(j["lines"][0].dump(), R"({"h":4,"poly":[[1,2],[3.5,4]],"text":"a","w":3,"x":1,"y":2})");
}

TEST(BlockJson, ZoneMembersInTheFormTheZoneHadThem) {
  BlockRecord b;
  b.code_text = "Q";
  b.poly = std::vector<Point>{{72, 144.5}, {108, 144}};
  b.poly_form = CoordinateForm::Floating;
  b.learned = LearnedMark{"k3", "figure"};
  json j = serialize_block_record(b);
  // In the floating form a whole value such as 72 is written as 72.0.
  EXPECT_EQ(j["poly"].dump(), "[[72.0,144.5],[108.0,144.0]]");
  EXPECT_EQ(j["learned"].dump(), R"({"rule":"k3","was":"figure"})");
  EXPECT_EQ(j["code_text"], "Q");
  EXPECT_FALSE(j.contains("ocr_text"));
  b.box = Box{72, 144.5, -0.0, std::numeric_limits<double>::quiet_NaN()};
  b.box_form = CoordinateForm::Floating;
  j = serialize_block_record(b);
  // The four values are joined without a separator: 72.0, 144.5, -0.0 and null. The floating form
  // keeps the sign of zero.
  EXPECT_EQ(j["x"].dump() + j["y"].dump() + j["w"].dump() + j["h"].dump(), "72.0144.5-0.0null");
  b.box = Box{72, -0.0, 3, 4};
  b.box_form = CoordinateForm::Whole;
  j = serialize_block_record(b);
  // This reads as 72 followed by 0: in the whole form negative zero loses its sign.
  EXPECT_EQ(j["x"].dump() + j["y"].dump(), "720");
  b.poly_form = CoordinateForm::Whole;
  b.learned.reset();
  b.null_learned = true;
  j = serialize_block_record(b);
  // The whole form does not round: 144.5 keeps its fraction while 72 becomes a plain integer.
  EXPECT_EQ(j["poly"].dump(), "[[72,144.5],[108,144]]");
  // A null mark and a missing mark are different states, and the flag tells them apart once the
  // mark itself is cleared.
  EXPECT_TRUE(j.contains("learned") && j["learned"].is_null());
  EXPECT_FALSE(serialize_block_record(BlockRecord{}).contains("learned"));
}

TEST(BlockJson, ForeignShapesReadAsDefaults) {
  // Input that is not an object at all reads as a default record instead of failing.
  EXPECT_EQ(serialize_block_record(parse_block_record(json("metin"))).dump(),
            serialize_block_record(BlockRecord{}).dump());
  // Nearly every member has the wrong type or an impossible value. Each is judged by itself, so
  // one bad member does not spoil the others.
  const BlockRecord odd = parse_block_record(
      json::parse(R"({"type":7,"x":12.9,"y":-1e300,"w":"3","h":4294967296,"ncols":-2,"cells":{},"lines":[{"x":1},5],)"
                  R"("font":[],"grid":[["a",1],"b"],"bordered":"evet","poly":[[1,2]]})"));
  EXPECT_EQ(odd.type, "");
  // A coordinate written as a floating number makes the box a floating one, read as written.
  EXPECT_EQ(odd.box_form, CoordinateForm::Floating);
  EXPECT_EQ(odd.box, (Box{12.9, -1e300, 0, 4294967296.0}));
  // A box of integers is one in whole pixels, saturated to 32 bits.
  const BlockRecord whole = parse_block_record(json::parse(R"({"x":12,"y":-3000000000,"w":"3","h":4294967296})"));
  EXPECT_EQ(whole.box_form, CoordinateForm::Whole);
  EXPECT_EQ(whole.box.x, 12);
  // -3000000000 lies below the 32-bit range and 4294967296 above it, so they stop at the lowest
  // and highest value. The width is a string and reads as 0.
  EXPECT_EQ(whole.box.y, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(whole.box.w, 0);
  EXPECT_EQ(whole.box.h, std::numeric_limits<std::int32_t>::max());
  // A negative count reads as 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(odd.ncols, 0u);
  EXPECT_FALSE(odd.cells.has_value());
  ASSERT_TRUE(odd.lines.has_value());
  // The entry 5 is no line, yet it still takes a place as a default one.
  ASSERT_EQ(odd.lines->size(), 2u);
  EXPECT_EQ((*odd.lines)[0].box.x, 1);
  EXPECT_FALSE(odd.font.has_value());
  // The number in the first row becomes an empty string and the row that is no list becomes an
  // empty row, so positions do not shift.
  EXPECT_EQ(odd.grid, (std::vector<std::vector<std::string>>{{"a", ""}, {}}));
  EXPECT_FALSE(odd.bordered.has_value());
  EXPECT_TRUE(parse_block_records(json::object()).empty());
}

// A stored block read back keeps what its typed members do not hold: members it does not know, values of another
// JSON type or number form, and nested lists it would write otherwise; a write gives every member back as it was.
TEST(BlockJson, MembersTheRecordDoesNotHoldComeBackAsTheyWere) {
  // The first text has members the record does not know. The second has known ones in another
  // form, such as a string height, a numeric label or a width of 3.0 beside an integer x.
  for (const char *text :
       {R"({"edited":true,"fs":12,"h":4,"label":"text","note":{"by":"k"},"score":0.5,"text":"a","type":"text","w":3,)"
        R"("x":1,"y":2})",
        R"({"cells":[{"r":-1}],"fs":12.5,"h":"4","label":7,"learned":false,"lines":[{"x":1.5}],"score":null,)"
        R"("text":["a"],"type":"text","w":3.0,"x":1,"y":-0.0})"}) {
    const json stored = json::parse(text);
    EXPECT_EQ(serialize_block_record(parse_block_record(stored)).dump(), stored.dump());
  }
  // Given members win over the typed ones; a member the record always writes stays written.
  BlockRecord line;
  line.text = "okunan";
  // Only the null x is kept. The text and score equal what the record would write anyway, so
  // storing them would add nothing.
  keep_given_members(line, json{{"x", nullptr}, {"text", "okunan"}, {"score", 0.0}});
  EXPECT_EQ(line.extra, (json{{"x", nullptr}}));
  EXPECT_EQ(serialize_block_record(line).dump(),
            R"({"fs":0,"h":0,"label":"","score":0.0,"text":"okunan","type":"","w":0,"x":null,"y":0})");
}

// The negative top comes first even though its block lies far to the right. The other two share a
// position and must keep their input order.
TEST(BlockOrder, BlocksByTopThenLeftAndStable) {
  std::vector<BlockRecord> blocks(3);
  blocks[0].box.y = 10, blocks[0].box.x = 5, blocks[0].text = "first";
  blocks[1].box.y = 10, blocks[1].box.x = 5, blocks[1].text = "second";
  blocks[2].box.y = -1, blocks[2].box.x = 99, blocks[2].text = "top";
  sort_blocks_by_position(blocks);
  EXPECT_EQ(blocks[0].text, "top");
  EXPECT_EQ(blocks[1].text, "first");
  EXPECT_EQ(blocks[2].text, "second");
}

// By top edge, f (-1) and c (3) lead. The four blocks at 10 follow by x: e (-4), then b and d
// (both 1, in input order), then a (5).
TEST(BlockOrder, TopToBottomThenLeftToRightStable) {
  std::vector<BlockRecord> blocks;
  for (const auto &[id, x, y] : std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>{
           {"a", 5, 10}, {"b", 1, 10}, {"c", 0, 3}, {"d", 1, 10}, {"e", -4, 10}, {"f", 0, -1}}) {
    BlockRecord b;
    b.text = id;
    b.box.x = x;
    b.box.y = y;
    blocks.push_back(b);
  }
  sort_blocks_by_position(blocks);
  std::string order;
  for (const auto &b : blocks)
    order += b.text;
  EXPECT_EQ(order, "fcebda");
}

// The tops are 10 for c and f, 10.5 for e, d and b, and 11 for a, so the half pixel counts. c and
// f tie at x 0 and keep their input order.
TEST(BlockOrder, FloatingBoxesTakeTheirFractionsAndSignedZero) {
  std::vector<BlockRecord> blocks;
  for (const auto &[id, x, y, form] :
       std::vector<std::tuple<std::string, double, double, CoordinateForm>>{{"a", 0, 11, CoordinateForm::Whole},
                                                                            {"b", 3, 10.5, CoordinateForm::Floating},
                                                                            {"c", 0, 10, CoordinateForm::Whole},
                                                                            {"d", 0.0, 10.5, CoordinateForm::Floating},
                                                                            {"e", -0.0, 10.5, CoordinateForm::Floating},
                                                                            {"f", -0.0, 10, CoordinateForm::Whole}}) {
    BlockRecord b;
    b.text = id;
    b.box.x = x;
    b.box.y = y;
    b.box_form = form;
    blocks.push_back(b);
  }
  sort_blocks_by_position(blocks);
  std::string order;
  for (const auto &b : blocks)
    order += b.text;
  // A whole box's -0 is written as 0 and sorts with it; a floating one's stays before +0.
  EXPECT_EQ(order, "cfedba");
}

} // namespace
} // namespace varno::doclayer
