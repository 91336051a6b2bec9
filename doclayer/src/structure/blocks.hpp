#pragma once

// Typed block records of a page (paragraphs, headings, tables), the layout model's boxes, their JSON form, and
// the block builder of pages whose text layer is used.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varno::doclayer {

// Text style of a table cell, as the tables module reads it from the text layer.
struct TextSpan {
  float size = 0.0f;
  std::string family;
  bool bold = false;
  bool italic = false;
  std::optional<std::string> color; // "#rrggbb"; absent for black
};

struct TableCell {
  std::uint64_t r = 0;
  std::uint64_t c = 0;
  std::uint64_t rs = 1;
  std::uint64_t cs = 1;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::string text;
  std::optional<std::array<float, 3>> fill; // red, green, blue
  std::optional<TextSpan> font;
};

struct TextLine {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::string text;
};

struct BlockFont {
  std::string family;
  bool bold = false;
  float size = 0.0f;
  std::optional<std::string> color; // "#rrggbb"; absent for black
};

struct BlockRecord {
  std::string type;
  std::string label;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::int32_t fs = 0;
  std::string text;
  float score = 0.0f;
  std::optional<std::vector<std::vector<std::string>>> grid;
  std::optional<std::vector<TableCell>> cells;
  std::optional<std::uint64_t> ncols;
  std::optional<std::uint64_t> nrows;
  std::optional<bool> bordered;
  std::optional<std::vector<TextLine>> lines;
  std::optional<BlockFont> font;
};

// One box of the document-layout model, in pixels of the image it ran on.
struct LayoutBox {
  std::string label;
  float score = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

struct PdfTextRun;
struct VectorPath;
struct TableCandidate;

// The blocks of one page whose text layer is used: tables, headings and paragraphs in reading order. Items and
// shapes are in page points (top-left origin); width and height are the page's size in points.
std::vector<BlockRecord> build_text_layer_blocks(const std::vector<PdfTextRun> &items,
                                                 const std::vector<VectorPath> &shapes, float page_width,
                                                 float page_height);
BlockRecord table_block_from_grid(const TableCandidate &table);

// A 0xRRGGBB colour as "#rrggbb", or nothing for black (0), which is the colour every reader assumes.
std::optional<std::string> color_hex(std::int32_t rgb);

nlohmann::json serialize_block_record(const BlockRecord &block);
nlohmann::json serialize_layout_box(const LayoutBox &box);
nlohmann::json serialize_block_records(const std::vector<BlockRecord> &blocks);
nlohmann::json serialize_layout_boxes(const std::vector<LayoutBox> &boxes);

// Unicode text helpers shared by the block, Markdown and OCR-block modules.
namespace blocktext {
// Removes Unicode white space at both ends; bytes that are not valid UTF-8 count as non-white.
std::string trim(std::string_view text);
// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t scalar_count(std::string_view text);
} // namespace blocktext

} // namespace varno::doclayer
