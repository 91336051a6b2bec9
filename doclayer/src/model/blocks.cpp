#include "doclayer/src/model/blocks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Widened so the written decimal is that of the stored 32-bit value; non-finite values become null.
json float_value(float v) {
  if (!std::isfinite(v))
    return json(nullptr);
  return json(static_cast<double>(v));
}

json span_json(const TextSpan &span) {
  json out = json::object();
  out["size"] = float_value(span.size);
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
  out["x"] = cell.x;
  out["y"] = cell.y;
  out["w"] = cell.w;
  out["h"] = cell.h;
  out["text"] = cell.text;
  if (cell.fill)
    out["fill"] =
        json::array({float_value((*cell.fill)[0]), float_value((*cell.fill)[1]), float_value((*cell.fill)[2])});
  if (cell.font)
    out["font"] = span_json(*cell.font);
  return out;
}

json line_json(const TextLine &line) {
  json out = json::object();
  out["x"] = line.x;
  out["y"] = line.y;
  out["w"] = line.w;
  out["h"] = line.h;
  out["text"] = line.text;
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
  if (rgb == 0)
    return std::nullopt;
  return fmt::format("#{:06x}", static_cast<std::uint32_t>(rgb) & 0xFFFFFFu);
}

json serialize_block_record(const BlockRecord &block) {
  json out = json::object();
  out["type"] = block.type;
  out["label"] = block.label;
  out["x"] = block.x;
  out["y"] = block.y;
  out["w"] = block.w;
  out["h"] = block.h;
  out["fs"] = block.fs;
  out["text"] = block.text;
  out["score"] = float_value(block.score);
  if (block.grid)
    out["grid"] = *block.grid;
  if (block.cells) {
    json cells = json::array();
    for (const auto &cell : *block.cells)
      cells.push_back(cell_json(cell));
    out["cells"] = std::move(cells);
  }
  if (block.ncols)
    out["ncols"] = *block.ncols;
  if (block.nrows)
    out["nrows"] = *block.nrows;
  if (block.bordered)
    out["bordered"] = *block.bordered;
  if (block.lines) {
    json lines = json::array();
    for (const auto &line : *block.lines)
      lines.push_back(line_json(line));
    out["lines"] = std::move(lines);
  }
  if (block.font)
    out["font"] = font_json(*block.font);
  return out;
}

json serialize_layout_box(const LayoutBox &box) {
  json out = json::object();
  out["label"] = box.label;
  out["score"] = float_value(box.score);
  out["x1"] = float_value(box.x1);
  out["y1"] = float_value(box.y1);
  out["x2"] = float_value(box.x2);
  out["y2"] = float_value(box.y2);
  return out;
}

json serialize_block_records(const std::vector<BlockRecord> &blocks) {
  json out = json::array();
  for (const auto &block : blocks)
    out.push_back(serialize_block_record(block));
  return out;
}

json serialize_layout_boxes(const std::vector<LayoutBox> &boxes) {
  json out = json::array();
  for (const auto &box : boxes)
    out.push_back(serialize_layout_box(box));
  return out;
}

namespace {

const json *member(const json &object, const char *key) {
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A null number is what the writer made of a non-finite value, so it reads back as NaN.
float float_at(const json &object, const char *key) {
  const json *value = member(object, key);
  if (value && value->is_null())
    return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(json_number(object, key));
}

std::int32_t int32_at(const json &object, const char *key) {
  const json *value = member(object, key);
  if (!value || !value->is_number())
    return 0;
  const std::int64_t whole =
      value->is_number_float() ? trunc_i64(value->get<double>()) : json_int64(*value).value_or(0);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(whole, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t count_at(const json &object, const char *key) {
  const json *value = member(object, key);
  if (value && value->is_number_unsigned())
    return value->get<std::uint64_t>();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, json_integer(object, key)));
}

bool bool_at(const json &object, const char *key) {
  const json *value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<std::string> optional_string_at(const json &object, const char *key) {
  const json *value = member(object, key);
  if (!value || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

TextSpan parse_span(const json &value) {
  TextSpan span;
  span.size = float_at(value, "size");
  span.family = json_string(value, "family");
  span.bold = bool_at(value, "bold");
  span.italic = bool_at(value, "italic");
  span.color = optional_string_at(value, "color");
  return span;
}

TableCell parse_cell(const json &value) {
  TableCell cell;
  cell.r = count_at(value, "r");
  cell.c = count_at(value, "c");
  cell.rs = count_at(value, "rs");
  cell.cs = count_at(value, "cs");
  cell.x = int32_at(value, "x");
  cell.y = int32_at(value, "y");
  cell.w = int32_at(value, "w");
  cell.h = int32_at(value, "h");
  cell.text = json_string(value, "text");
  if (const json *fill = member(value, "fill"); fill && fill->is_array() && fill->size() == 3) {
    std::array<float, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
      const json &channel = (*fill)[i];
      rgb[i] =
          channel.is_number() ? static_cast<float>(channel.get<double>()) : std::numeric_limits<float>::quiet_NaN();
    }
    cell.fill = rgb;
  }
  if (const json *font = member(value, "font"); font && font->is_object())
    cell.font = parse_span(*font);
  return cell;
}

TextLine parse_line(const json &value) {
  TextLine line;
  line.x = int32_at(value, "x");
  line.y = int32_at(value, "y");
  line.w = int32_at(value, "w");
  line.h = int32_at(value, "h");
  line.text = json_string(value, "text");
  return line;
}

BlockFont parse_font(const json &value) {
  BlockFont font;
  font.family = json_string(value, "family");
  font.bold = bool_at(value, "bold");
  font.size = float_at(value, "size");
  font.color = optional_string_at(value, "color");
  return font;
}

template <class T, class Parse> std::vector<T> parse_list(const json &value, Parse parse) {
  std::vector<T> out;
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
  block.x = int32_at(value, "x");
  block.y = int32_at(value, "y");
  block.w = int32_at(value, "w");
  block.h = int32_at(value, "h");
  block.fs = int32_at(value, "fs");
  block.text = json_string(value, "text");
  block.score = float_at(value, "score");
  if (const json *grid = member(value, "grid"); grid && grid->is_array()) {
    std::vector<std::vector<std::string>> rows;
    for (const json &row : *grid)
      rows.push_back(parse_list<std::string>(
          row, [](const json &cell) { return cell.is_string() ? cell.get<std::string>() : std::string(); }));
    block.grid = std::move(rows);
  }
  if (const json *cells = member(value, "cells"); cells && cells->is_array())
    block.cells = parse_list<TableCell>(*cells, parse_cell);
  if (const json *ncols = member(value, "ncols"); ncols && ncols->is_number())
    block.ncols = count_at(value, "ncols");
  if (const json *nrows = member(value, "nrows"); nrows && nrows->is_number())
    block.nrows = count_at(value, "nrows");
  if (const json *bordered = member(value, "bordered"); bordered && bordered->is_boolean())
    block.bordered = bordered->get<bool>();
  if (const json *lines = member(value, "lines"); lines && lines->is_array())
    block.lines = parse_list<TextLine>(*lines, parse_line);
  if (const json *font = member(value, "font"); font && font->is_object())
    block.font = parse_font(*font);
  return block;
}

LayoutBox parse_layout_box(const json &value) {
  LayoutBox box;
  box.label = json_string(value, "label");
  box.score = float_at(value, "score");
  box.x1 = float_at(value, "x1");
  box.y1 = float_at(value, "y1");
  box.x2 = float_at(value, "x2");
  box.y2 = float_at(value, "y2");
  return box;
}

std::vector<BlockRecord> parse_block_records(const json &value) {
  return parse_list<BlockRecord>(value, parse_block_record);
}

std::vector<LayoutBox> parse_layout_boxes(const json &value) { return parse_list<LayoutBox>(value, parse_layout_box); }

} // namespace varno::doclayer
