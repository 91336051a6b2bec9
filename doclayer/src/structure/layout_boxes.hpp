#pragma once

// The layout model's raw detections read into rows, and the rows turned into the page's layout boxes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doclayer/src/model/blocks.hpp"

namespace varno::doclayer {

struct LayoutRow {
  float class_id = 0.0f;
  float score = 0.0f;
  CornersF box;
};

// The layout model's labels; a class id is the index here. The training code (models/train) keeps the same list
// and a test holds the two together.
inline constexpr std::array<std::string_view, 23> layout_labels = {
    "paragraph_title", "image",          "text",         "number",       "abstract",  "content",
    "figure_title",    "formula",        "table",        "table_title",  "reference", "doc_title",
    "footnote",        "header",         "algorithm",    "footer",       "seal",      "chart_title",
    "chart",           "formula_number", "header_image", "footer_image", "aside_text"};

// The label of a class index of the layout model; indices beyond the table give "text".
std::string_view layout_label(std::int64_t class_index);
[[nodiscard]] std::expected<std::vector<LayoutRow>, std::string>
read_layout_rows(std::span<const float> values, std::size_t row_width, std::size_t row_limit);
std::vector<LayoutBox> postprocess_layout_boxes(const std::vector<LayoutRow> &rows, float width, float height,
                                                float score_threshold);

} // namespace varno::doclayer
