#pragma once

// Typed block records of a page (paragraphs, headings, tables) and the layout model's boxes, with their JSON
// form. Records become JSON only where they leave a computation (page records, files, HTTP replies), and JSON read
// back from those places becomes records again through the parse functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/learned_mark.hpp"

namespace varno::doclayer {

// Text style of a table cell, as the tables module reads it from the text layer.
struct TextSpan {
  double size = 0.0;
  std::string family;
  bool bold = false;
  bool italic = false;
  std::optional<std::string> color; // "#rrggbb"; absent for black
  friend bool operator==(const TextSpan &, const TextSpan &) = default;
};

struct TableCell {
  std::uint64_t r = 0;
  std::uint64_t c = 0;
  std::uint64_t rs = 1;
  std::uint64_t cs = 1;
  PixelBox box;
  std::string text;
  std::optional<std::array<float, 3>> fill; // red, green, blue
  // Cells laid out from recognised lines write "fill": null where text-layer cells leave the key out.
  bool null_fill = false;
  std::optional<TextSpan> font;
  std::optional<bool> full; // set on cells laid out from recognised lines: the row has no column split
  friend bool operator==(const TableCell &, const TableCell &) = default;
};

struct TextLine {
  PixelBox box;
  std::string text;
  std::optional<std::vector<Point>> poly; // corners of a rotated line only
  friend bool operator==(const TextLine &, const TextLine &) = default;
};

struct BlockFont {
  std::string family;
  bool bold = false;
  float size = 0.0f;
  std::optional<std::string> color; // "#rrggbb"; absent for black
  friend bool operator==(const BlockFont &, const BlockFont &) = default;
};

struct BlockRecord {
  std::string type;
  std::string label;
  // Whole pixels for every block built from a page image or a text layer; a code found on a text-layer page keeps
  // the fractions of a point its box was scaled to and is written in the floating form.
  Box box;
  CoordinateForm box_form = CoordinateForm::Whole;
  std::int32_t fs = 0;
  std::string text;
  double score = 0.0;
  std::optional<std::vector<std::vector<std::string>>> grid;
  std::optional<std::vector<TableCell>> cells;
  std::optional<std::uint64_t> ncols;
  std::optional<std::uint64_t> nrows;
  std::optional<bool> bordered;
  std::optional<bool> ocr_table; // a table laid out from recognised lines
  std::optional<std::vector<TextLine>> lines;
  std::optional<BlockFont> font;
  // Members of a block made from a zone: the zone's outline in the form it came in, the mark of the learned rule
  // that retyped it ("learned": null comes through as null), and of a qr or barcode zone its decoded code and what
  // the engine read in it.
  std::optional<std::vector<Point>> poly;
  CoordinateForm poly_form = CoordinateForm::Whole;
  std::optional<LearnedMark> learned;
  bool null_learned = false;
  std::optional<std::string> code_text;
  std::optional<std::string> ocr_text;
  // Members kept as they came, written over the members above: members this record does not know, and values
  // the members above do not write back byte for byte (a member of another JSON type, a number in another form,
  // null where a recognised line had nothing). See `keep_given_members`. A block read from a stored list element
  // that is no object holds that value here and writes it back while its typed members are as read.
  nlohmann::json extra = nlohmann::json::object();
  // Of a block read from a stored object: the members its typed fields write otherwise than the object held them,
  // or hold that the object lacked, each with both forms (`note_stored_form`). While such a member keeps the
  // value it was read with, it is written as stored; once the program sets it, as set.
  nlohmann::json stored_form = nlohmann::json::object();

  friend bool operator==(const BlockRecord &, const BlockRecord &) = default;
};

// One box of the document-layout model, in pixels of the image it ran on.
struct LayoutBox {
  std::string label;
  float score = 0.0f;
  CornersF box;
};

// A 0xRRGGBB colour as "#rrggbb", or nothing for black (0), which is the colour every reader assumes.
std::optional<std::string> color_hex(std::int32_t rgb);

// Reading order: top to bottom, then left to right, each coordinate as its JSON form reads back (a non-finite one as
// 0) in the IEEE total order; blocks at the same place keep their order.
void sort_blocks_by_position(std::vector<BlockRecord> &blocks);

// Whether the block writes its typed members and nothing else: nothing kept in `extra`, no stored form. Readers of
// blocks read such a block from its members, any other from the JSON it writes, so that a block read from a stored
// session reads as its stored members always read.
bool block_writes_typed(const BlockRecord &block);

nlohmann::json serialize_block_record(const BlockRecord &block);
// Puts into the record's `extra` every member of `given` (an object) that the record would not write as it stands
// there, so that the record then writes each of those members exactly as given while its typed value stays. A
// member the record writes and `given` lacks is still written.
void keep_given_members(BlockRecord &block, const nlohmann::json &given);
nlohmann::json serialize_layout_box(const LayoutBox &box);
nlohmann::json serialize_block_records(const std::vector<BlockRecord> &blocks);
nlohmann::json serialize_table_cells(const std::vector<TableCell> &cells);
nlohmann::json serialize_layout_boxes(const std::vector<LayoutBox> &boxes);

// The reverse of the conversions above, as lenient as every reader of page records: a member that is missing or of
// the wrong JSON type reads as its default (0, empty, false, absent), a null number as NaN (which the writer wrote
// for a non-finite value), and a value that is not an object as a default record. A block box with a coordinate
// written as a floating number reads in the floating form, as written; any other box in whole pixels, a fraction
// truncated and a value saturated to 32 bits. Whatever the record would not write back as it came (members it does
// not know, values of another type or form) is kept in `extra`, so a read and a write give back every member.
BlockRecord parse_block_record(const nlohmann::json &value);
LayoutBox parse_layout_box(const nlohmann::json &value);
// Elements of a value that is not an array: none. An element that is no object reads as a default record that
// lacks every member and writes the element back as it was while nothing is set on it.
std::vector<BlockRecord> parse_block_records(const nlohmann::json &value);
std::vector<LayoutBox> parse_layout_boxes(const nlohmann::json &value);

} // namespace varno::doclayer
