/*
 * Converts blocks, table cells, text lines and layout boxes to JSON and back, and sorts blocks by
 * position. For a block, parsing fills the typed fields first, then writes them out again and
 * compares the result with the input; members that differ or are unknown go to `extra`, and notes
 * on the input's form go to `stored_form`. Serializing reverses this: typed members, then `extra`,
 * then the stored form. A new typed field therefore has to be added to both the writer and the
 * parser. Layout boxes have no such leftovers and keep only their typed members.
 */
#include "doclayer/src/model/blocks.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "doclayer/src/model/json_fields.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

using base::json_string;

using nlohmann::json;

namespace {

// Widened so the written decimal is that of the stored 32-bit value; non-finite values become null.
json float_value(float v) {
  // The widening shows in the output: a float of 0.1 is written as 0.10000000149011612.
  if (!std::isfinite(v))
    return json(nullptr);
  return json(static_cast<double>(v));
}

void write_pixel_box(json &out, const PixelBox &box) {
  out["x"] = box.x;
  out["y"] = box.y;
  out["w"] = box.w;
  out["h"] = box.h;
}

// A whole value of a whole-pixel box is held as an integer, which has no negative zero; everything else as it is.
bool held_as_integer(double value, CoordinateForm form) {
  // Up to this bound, 2^53, a double holds every whole number exactly, so the cast to a 64-bit
  // integer loses nothing. In a whole box 12.0 is held as 12 and 12.5 stays a double; in a
  // floating box 12.0 stays 12.0.
  return form == CoordinateForm::Whole && std::isfinite(value) && value == std::trunc(value) &&
         std::fabs(value) <= 9007199254740992.0;
}

json block_coordinate(double value, CoordinateForm form) {
  if (held_as_integer(value, form))
    return json(static_cast<std::int64_t>(value));
  // A non-finite value stays a floating number in memory and turns into `null` only when dumped.
  return json(value);
}

// The coordinate as its JSON value holds it.
double held_coordinate(double value, CoordinateForm form) {
  // Going through the integer turns -0.0 of a whole box into 0.0, matching what `block_coordinate`
  // writes.
  return held_as_integer(value, form) ? static_cast<double>(static_cast<std::int64_t>(value)) : value;
}

void write_block_box(json &out, const Box &box, CoordinateForm form) {
  out["x"] = block_coordinate(box.x, form);
  out["y"] = block_coordinate(box.y, form);
  out["w"] = block_coordinate(box.w, form);
  out["h"] = block_coordinate(box.h, form);
}

json span_json(const TextSpan &span) {
  json out = json::object();
  out["size"] = finite_number(span.size);
  out["family"] = span.family;
  out["bold"] = span.bold;
  out["italic"] = span.italic;
  if (span.color)
    out["color"] = *span.color;
  return out;
}

json cell_json(const TableCell &cell) {
  json out = json::object();
  out["r"] = cell.r;
  out["c"] = cell.c;
  out["rs"] = cell.rs;
  out["cs"] = cell.cs;
  write_pixel_box(out, cell.box);
  out["text"] = cell.text;
  // The member has three states: three channels, an explicit `null`, or absent. `null_fill` exists
  // to tell the last two apart, and a set `fill` takes precedence over it.
  if (cell.fill)
    out["fill"] =
        json::array({float_value((*cell.fill)[0]), float_value((*cell.fill)[1]), float_value((*cell.fill)[2])});
  else if (cell.null_fill)
    out["fill"] = nullptr;
  if (cell.font)
    out["font"] = span_json(*cell.font);
  if (cell.full)
    out["full"] = *cell.full;
  return out;
}

json line_json(const TextLine &line) {
  json out = json::object();
  write_pixel_box(out, line.box);
  out["text"] = line.text;
  if (line.poly)
    out["poly"] = poly_json(*line.poly, CoordinateForm::Whole);
  return out;
}

json font_json(const BlockFont &font) {
  json out = json::object();
  out["family"] = font.family;
  out["bold"] = font.bold;
  out["size"] = float_value(font.size);
  if (font.color)
    out["color"] = *font.color;
  return out;
}

} // namespace

std::optional<std::string> color_hex(std::int32_t rgb) {
  // Zero means no colour, so black gives no value. Otherwise the low 24 bits are printed: 255
  // gives `#0000ff` and -1 gives `#ffffff`.
  if (rgb == 0)
    return std::nullopt;
  return fmt::format("#{:06x}", static_cast<std::uint32_t>(rgb) & 0xFFFFFFu);
}

void sort_blocks_by_position(std::vector<BlockRecord> &blocks) {
  // Orders by y and then x, and blocks at the same place keep their order. `strong_order` ranks
  // NaN too, where a plain `<` would break the ordering `stable_sort` requires. Comparing held
  // coordinates makes the order the same before writing and after reading back, as -0.0 and 0.0 in
  // whole boxes count as equal.
  std::stable_sort(blocks.begin(), blocks.end(), [](const BlockRecord &a, const BlockRecord &b) {
    const auto y = std::strong_order(held_coordinate(a.box.y, a.box_form), held_coordinate(b.box.y, b.box_form));
    if (y != 0)
      return y < 0;
    return std::strong_order(held_coordinate(a.box.x, a.box_form), held_coordinate(b.box.x, b.box_form)) < 0;
  });
}

namespace {

// The members the record's typed fields write, without `extra`.
json typed_block_json(const BlockRecord &block) {
  // Optional members are written only when set, so an absent one stays absent. `keep_given`
  // compares input against this result, which makes any change here also change what lands in
  // `extra`. The JSON object sorts its keys, so the order of these assignments does not show in
  // the output.
  json out = json::object();
  out["type"] = block.type;
  out["label"] = block.label;
  write_block_box(out, block.box, block.box_form);
  out["fs"] = block.fs;
  out["text"] = block.text;
  out["score"] = finite_number(block.score);
  if (block.grid)
    out["grid"] = *block.grid;
  if (block.cells)
    out["cells"] = serialize_table_cells(*block.cells);
  if (block.ncols)
    out["ncols"] = *block.ncols;
  if (block.nrows)
    out["nrows"] = *block.nrows;
  if (block.bordered)
    out["bordered"] = *block.bordered;
  if (block.ocr_table)
    out["ocr_table"] = *block.ocr_table;
  if (block.lines) {
    json lines = json::array();
    for (const auto &line : *block.lines)
      lines.push_back(line_json(line));
    out["lines"] = std::move(lines);
  }
  if (block.font)
    out["font"] = font_json(*block.font);
  if (block.poly)
    out["poly"] = poly_json(*block.poly, block.poly_form);
  // As with a cell's fill, an explicit `null` is kept apart from an absent member, and a real mark
  // wins over it.
  if (block.learned)
    out["learned"] = learned_mark_json(*block.learned);
  else if (block.null_learned)
    out["learned"] = nullptr;
  if (block.code_text)
    out["code_text"] = *block.code_text;
  if (block.ocr_text)
    out["ocr_text"] = *block.ocr_text;
  return out;
}

} // namespace

bool block_writes_typed(const BlockRecord &block) {
  // Both must be empty objects: a record whose `extra` holds a non-object element gives false,
  // even if that element is an empty array.
  return block.extra.is_object() && block.extra.empty() && block.stored_form.is_object() && block.stored_form.empty();
}

json serialize_block_record(const BlockRecord &block) {
  json out = typed_block_json(block);
  // Members of `extra` replace typed ones of the same name, since they hold the input where the
  // typed field could not reproduce it. Keys named in `stored_form` are left to
  // `apply_stored_form`, which must run after this loop.
  if (block.extra.is_object())
    for (const auto &[key, value] : block.extra.items())
      if (!block.stored_form.contains(key))
        out[key] = value;
  apply_stored_form(out, block.stored_form);
  // A record made from a non-object element gives that element back, but only if no member is left
  // in `out`. If one is left, the object is returned instead.
  if (!block.extra.is_object() && out.empty())
    return block.extra;
  return out;
}

namespace {

void keep_given(BlockRecord &block, const json &given, bool absent_too) {
  if (!given.is_object())
    return;
  // A non-object `extra` is discarded here, because members can only be added to an object.
  if (!block.extra.is_object())
    block.extra = json::object();
  // Built from the typed fields as they stand now, so these must be filled before the call; one
  // set later would not be part of the comparison.
  const json written = typed_block_json(block);
  for (const auto &[key, value] : given.items()) {
    // Compared as written: 1 and 1.0 are equal JSON numbers but different bytes.
    const auto it = written.find(key);
    // The comparison covers whole top-level members: one differing value inside one cell keeps the
    // entire given `cells` array. A NaN coordinate and a given `null` both print as `null`, so
    // they match and nothing is kept.
    if (it == written.end() || it->dump() != value.dump())
      block.extra[key] = value;
  }
  note_stored_form(written, given, absent_too, block.stored_form);
}

} // namespace

// Adds to what `extra` already holds, and a later value for the same key replaces the earlier one.
// Unlike parsing, it passes false for `absent_too`.
void keep_given_members(BlockRecord &block, const json &given) { keep_given(block, given, false); }

json serialize_layout_box(const LayoutBox &box) {
  // Non-finite floats are written as `null`, which `float_at` turns back into NaN, so such a box
  // survives a round trip.
  json out = json::object();
  out["label"] = box.label;
  out["score"] = float_value(box.score);
  out["x1"] = float_value(box.box.x1);
  out["y1"] = float_value(box.box.y1);
  out["x2"] = float_value(box.box.x2);
  out["y2"] = float_value(box.box.y2);
  return out;
}

json serialize_block_records(const std::vector<BlockRecord> &blocks) {
  json out = json::array();
  for (const auto &block : blocks)
    out.push_back(serialize_block_record(block));
  return out;
}

json serialize_table_cells(const std::vector<TableCell> &cells) {
  json out = json::array();
  for (const auto &cell : cells)
    out.push_back(cell_json(cell));
  return out;
}

json serialize_layout_boxes(const std::vector<LayoutBox> &boxes) {
  json out = json::array();
  for (const auto &box : boxes)
    out.push_back(serialize_layout_box(box));
  return out;
}

namespace {

// A null number is what the writer made of a non-finite value, so it reads back as NaN.
double number_at(const json &object, const char *key) {
  const json *value = json_member(object, key);
  // Only an explicit `null` becomes NaN; an absent member takes the ordinary path through
  // `json_number`.
  if (value && value->is_null())
    return std::numeric_limits<double>::quiet_NaN();
  return base::json_number(object, key);
}

float float_at(const json &object, const char *key) { return static_cast<float>(number_at(object, key)); }

std::uint64_t count_at(const json &object, const char *key) {
  const json *value = json_member(object, key);
  // Unsigned values are taken directly, so counts above the signed 64-bit maximum are not lost. On
  // the other path a negative result is raised to 0, because casting -1 would give a huge count.
  if (value && value->is_number_unsigned())
    return value->get<std::uint64_t>();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, base::json_integer(object, key)));
}

bool bool_at(const json &object, const char *key) {
  const json *value = json_member(object, key);
  // Anything but a JSON boolean reads as false, including the number 1.
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<bool> optional_bool(const json &object, const char *key) {
  const json *value = json_member(object, key);
  // Absent and false stay distinct. In a block, `"bordered": 1` leaves the field unset, so the
  // typed output lacks it and `keep_given` stores the 1 in `extra`.
  if (!value || !value->is_boolean())
    return std::nullopt;
  return value->get<bool>();
}

PixelBox read_pixel_box(const json &object) {
  return PixelBox{int32_member(object, "x"), int32_member(object, "y"), int32_member(object, "w"),
                  int32_member(object, "h")};
}

// A coordinate written as a floating number, or as null (a non-finite one), marks a floating box.
CoordinateForm block_box_form(const json &object) {
  // One such member is enough for the whole box. With x 10 and y 20.5 the box is floating, x would
  // be written as 10.0, and the given 10 is therefore kept in `extra`.
  for (const char *key : {"x", "y", "w", "h"})
    if (const json *value = json_member(object, key); value && (value->is_number_float() || value->is_null()))
      return CoordinateForm::Floating;
  return CoordinateForm::Whole;
}

TextSpan parse_span(const json &value) {
  TextSpan span;
  span.size = number_at(value, "size");
  span.family = json_string(value, "family");
  span.bold = bool_at(value, "bold");
  span.italic = bool_at(value, "italic");
  span.color = optional_string(value, "color");
  return span;
}

TableCell parse_cell(const json &value) {
  TableCell cell;
  cell.r = count_at(value, "r");
  cell.c = count_at(value, "c");
  cell.rs = count_at(value, "rs");
  cell.cs = count_at(value, "cs");
  cell.box = read_pixel_box(value);
  cell.text = json_string(value, "text");
  const json *fill = json_member(value, "fill");
  // An array of any other length leaves `fill` unset. For a cell inside a block the difference is
  // then noticed in `keep_given`, which keeps the given `cells`.
  if (fill && fill->is_array() && fill->size() == 3) {
    std::array<float, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
      const json &channel = (*fill)[i];
      // A channel that is not a number, such as the `null` written for a non-finite one, becomes
      // NaN and is written as `null` again.
      rgb[i] =
          channel.is_number() ? static_cast<float>(channel.get<double>()) : std::numeric_limits<float>::quiet_NaN();
    }
    cell.fill = rgb;
  }
  cell.null_fill = fill && fill->is_null();
  if (const json *font = json_member(value, "font"); font && font->is_object())
    cell.font = parse_span(*font);
  cell.full = optional_bool(value, "full");
  return cell;
}

TextLine parse_line(const json &value) {
  TextLine line;
  line.box = read_pixel_box(value);
  line.text = json_string(value, "text");
  line.poly = read_poly(value);
  return line;
}

BlockFont parse_font(const json &value) {
  BlockFont font;
  font.family = json_string(value, "family");
  font.bold = bool_at(value, "bold");
  font.size = float_at(value, "size");
  font.color = optional_string(value, "color");
  return font;
}

template <class T, class Parse> std::vector<T> parse_list(const json &value, Parse parse) {
  std::vector<T> out;
  // Input that is not an array gives an empty list. Otherwise each element yields one entry, so
  // positions in the result match those in the input.
  if (!value.is_array())
    return out;
  out.reserve(value.size());
  for (const json &element : value)
    out.push_back(parse(element));
  return out;
}

} // namespace

BlockRecord parse_block_record(const json &value) {
  BlockRecord block;
  block.type = json_string(value, "type");
  block.label = json_string(value, "label");
  block.box_form = block_box_form(value);
  // `box_form` has to be set before this line, as it decides how the numbers are read: as doubles
  // for a floating box, as 32-bit integers for a whole one.
  block.box = block.box_form == CoordinateForm::Floating
                  ? Box{number_at(value, "x"), number_at(value, "y"), number_at(value, "w"), number_at(value, "h")}
                  : to_box(read_pixel_box(value));
  block.fs = int32_member(value, "fs");
  block.text = json_string(value, "text");
  block.score = number_at(value, "score");
  if (const json *grid = json_member(value, "grid"); grid && grid->is_array()) {
    std::vector<std::vector<std::string>> rows;
    // A cell that is not a string becomes an empty string and a row that is not an array becomes
    // an empty row, so later rows and columns do not shift.
    for (const json &row : *grid)
      rows.push_back(parse_list<std::string>(
          row, [](const json &cell) { return cell.is_string() ? cell.get<std::string>() : std::string(); }));
    block.grid = std::move(rows);
  }
  // An empty array sets the field to an empty list, which is written back as `[]`; without an
  // array the field stays unset and is not written.
  if (const json *cells = json_member(value, "cells"); cells && cells->is_array())
    block.cells = parse_list<TableCell>(*cells, parse_cell);
  // The test keeps an absent or non-numeric count unset, because `count_at` alone cannot report
  // that no number was given.
  if (const json *ncols = json_member(value, "ncols"); ncols && ncols->is_number())
    block.ncols = count_at(value, "ncols");
  if (const json *nrows = json_member(value, "nrows"); nrows && nrows->is_number())
    block.nrows = count_at(value, "nrows");
  block.bordered = optional_bool(value, "bordered");
  block.ocr_table = optional_bool(value, "ocr_table");
  if (const json *lines = json_member(value, "lines"); lines && lines->is_array())
    block.lines = parse_list<TextLine>(*lines, parse_line);
  if (const json *font = json_member(value, "font"); font && font->is_object())
    block.font = parse_font(*font);
  block.poly = read_poly(value);
  block.poly_form = poly_form_of(value);
  if (const json *learned = json_member(value, "learned"); learned && learned->is_object())
    block.learned = parse_learned_mark(*learned);
  else
    block.null_learned = learned && learned->is_null();
  block.code_text = optional_string(value, "code_text");
  block.ocr_text = optional_string(value, "ocr_text");
  // Must come last: it writes out the fields read above, and any field filled after it would be
  // taken for one that failed to reproduce its input.
  keep_given(block, value, true);
  return block;
}

LayoutBox parse_layout_box(const json &value) {
  // Members other than the ones read here are dropped, as a layout box has no `extra` to hold
  // them.
  LayoutBox box;
  box.label = json_string(value, "label");
  box.score = float_at(value, "score");
  box.box.x1 = float_at(value, "x1");
  box.box.y1 = float_at(value, "y1");
  box.box.x2 = float_at(value, "x2");
  box.box.y2 = float_at(value, "y2");
  return box;
}

std::vector<BlockRecord> parse_block_records(const json &value) {
  return parse_list<BlockRecord>(value, [](const json &element) {
    if (element.is_object())
      return parse_block_record(element);
    // An element that is not an object still becomes a record, so the list keeps its length and
    // order. The raw element sits in `extra`, from where `serialize_block_record` can return it.
    BlockRecord kept;
    note_stored_non_object(typed_block_json(kept), kept.stored_form);
    kept.extra = element;
    return kept;
  });
}

std::vector<LayoutBox> parse_layout_boxes(const json &value) { return parse_list<LayoutBox>(value, parse_layout_box); }

} // namespace varno::doclayer
