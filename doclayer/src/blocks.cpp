/*
 * Turns page blocks and layout boxes into JSON and offers Unicode-aware text helpers.
 * serialize_block_record builds the nested cells, lines and fonts through the local helpers; an
 * empty optional leaves its key out altogether, whereas a non-finite float keeps its key with a
 * null. trim and scalar_count share one strict UTF-8 decoder and treat a byte that does not decode
 * as one unit of text, so malformed input neither throws nor stalls them.
 */
#include "doclayer/src/blocks.hpp"

#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Widened so the written decimal is that of the stored 32-bit value; non-finite values become null.
json float_value(float v) {
  if (!std::isfinite(v))
    return json(nullptr);
  // For example, 0.1f is written as 0.10000000149011612.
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
    out["fill"] = json::array({float_value((*cell.fill)[0]), float_value((*cell.fill)[1]), float_value((*cell.fill)[2])});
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

// Decodes one UTF-8 scalar at text[i]; returns its length, or 0 when the bytes there are not valid UTF-8.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t &out) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  // min is the smallest code point that needs this length. It rejects overlong forms: C0 80 would
  // decode to 0, which is below 0x80.
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (80 to BF) or a lead byte from F8 up.
    return 0;
  }
  if (i + len > text.size())
    return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80)
      return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogates are not scalar values, so their three-byte encodings are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  out = cp;
  return len;
}

bool is_white(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

} // namespace

// Only an exact zero means no colour, so plain black yields nothing. Bits above the low 24 are
// masked off: 0x010000FF gives "#0000ff".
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
  // A table with an empty cell list gets "cells": [], while a block without the list gets no such
  // key.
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

namespace blocktext {

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t len = decode_utf8(text, begin, c);
    // An invalid byte counts as text, so trimming stops in front of it.
    if (len == 0 || !is_white(c))
      break;
    begin += len;
  }
  // Scan forward to find the end of the last non-white scalar, so invalid bytes are never split.
  std::size_t end = begin;
  // For " a b " begin is 1; end moves to 2 after "a", stays there over the inner space, moves to 4
  // after "b" and ignores the last space, giving "a b". If all is white, begin is already at the
  // end and the result is empty.
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8(text, i, c);
    const bool white = len != 0 && is_white(c);
    // Without a step of one here, an invalid byte would keep the loop in place forever.
    if (len == 0)
      len = 1;
    i += len;
    if (!white)
      end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = decode_utf8(text, i, c);
    // Each undecodable byte counts as one: a cut-off E2 82 at the end of the text adds 2.
    i += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

} // namespace blocktext

} // namespace varno::doclayer
