#pragma once

// The layout model's raw detections read into rows, and the rows turned into the page's layout boxes.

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
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

// The label of a class index of the layout model; indices beyond the table give "text".
std::string_view layout_label(std::int64_t class_index);
[[nodiscard]] std::expected<std::vector<LayoutRow>, std::string>
read_layout_rows(std::span<const float> values, std::size_t row_width, std::size_t row_limit);
std::vector<LayoutBox> postprocess_layout_boxes(const std::vector<LayoutRow> &rows, float width, float height,
                                                float score_threshold);

} // namespace varno::doclayer
