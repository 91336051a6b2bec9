#pragma once

// The rulings of a page from its vector objects, clipping of vector objects to the page, and the line and block
// orders of the block builder.

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

namespace varno::doclayer {

// One vector path of the page as the PDF reader gives it.
struct VectorObject {
  std::vector<LineSegment> segments;
  bool has_fill = false;
  std::array<float, 3> fill_rgb{};
  bool has_stroke = false;
  std::array<float, 3> stroke_rgb{};
  CornersF bounds; // x1 <= x2, y1 <= y2
};

struct FillRect {
  CornersF box;
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};

// Horizontal: from x = start to x = end at y = position. Vertical: from y = start to y = end at x = position.
struct Ruling {
  float start = 0.0f;
  float end = 0.0f;
  float position = 0.0f;
};

struct PageRulings {
  std::vector<FillRect> fills;
  std::vector<Ruling> horizontal;
  std::vector<Ruling> vertical;
};

// One text line of the block builder: its text, copies of its pieces and its box.
struct TextLayerLine {
  std::string text;
  std::vector<TextBox> pieces;
  CornersF box;
};

PageRulings collect_page_rulings(const std::vector<VectorObject> &objects);
[[nodiscard]] std::expected<std::vector<VectorObject>, std::string>
clip_vector_objects(const std::vector<VectorObject> &objects, float left, float right, float top, float bottom,
                    float width, float height);
// Member indices outside the list are passed over.
std::vector<TextLine> block_text_lines(const std::vector<TextLayerLine> &lines,
                                       const std::vector<std::size_t> &members);

} // namespace varno::doclayer
