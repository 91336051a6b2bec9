
/*
 * Turns the layout model's flat float output into labelled boxes clipped to the page, in two
 * steps. read_layout_rows cuts the values into rows or returns an error text;
 * postprocess_layout_boxes then filters those rows, clips them and keeps their order. Both the
 * label lookup and the picture test go through class_index, so they agree on what a fractional id
 * means.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/src/numeric.hpp"
#include "doclayer/src/structure/layout_boxes.hpp"

namespace varno::doclayer {

namespace {

using json = nlohmann::json;

// Class ids are floats in the model's output; the index is the id truncated toward zero, saturating.
std::int64_t class_index(float class_id) { return base::trunc_i64(static_cast<double>(class_id)); }

// The row as a box within the image: a NaN lower edge falls to 0 and a NaN upper edge to the image edge.
LayoutBox clip_row(const LayoutRow &row, float width, float height) {
  return LayoutBox{std::string(layout_label(class_index(row.class_id))),
                   row.score,
                   base::nan_max(row.box.x1, 0.0f),
                   base::nan_max(row.box.y1, 0.0f),
                   base::nan_min(row.box.x2, width),
                   base::nan_min(row.box.y2, height)};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

std::string_view layout_label(std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(layout_labels.size()))
    return "text";
  return layout_labels[static_cast<std::size_t>(index)];
}

[[nodiscard]] std::expected<std::vector<LayoutRow>, std::string>
read_layout_rows(std::span<const float> values, std::size_t row_width, std::size_t row_limit) {
  // Checked first because row_width is a divisor below; columns after the sixth are skipped.
  if (row_width < 6)
    return std::unexpected(
        fmt::format("düzen modelinin çıktısı geçersiz: satır {} değerli, en az 6 değer gerekir", row_width));
  // Rounds up, so a partial last row counts: 13 values at width 6 give 3 chunks, and the third
  // fails for holding 1 value unless row_limit stops before it. At width 7 the second chunk holds
  // 6 values and passes.
  const std::size_t chunks = values.size() / row_width + (values.size() % row_width != 0 ? 1 : 0);
  const std::size_t taken = std::min(chunks, row_limit);
  std::vector<LayoutRow> rows;
  rows.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    const std::size_t start = i * row_width;
    if (values.size() - start < 6)
      return std::unexpected(fmt::format("düzen modelinin çıktısı geçersiz: {}. satırda {} değer var, 6 gerekir", i + 1,
                                         values.size() - start));
    const float *v = values.data() + start;
    rows.push_back(LayoutRow{v[0], v[1], v[2], v[3], v[4], v[5]});
  }
  return rows;
}

std::vector<LayoutBox> postprocess_layout_boxes(const std::vector<LayoutRow> &rows, float width, float height,
                                                float score_threshold) {
  // Pointers into the caller's rows. The comparisons also drop NaN scores and ids; an id of -0.5
  // passes and truncates to index 0.
  std::vector<const LayoutRow *> kept;
  for (const LayoutRow &row : rows)
    if (row.score > score_threshold && row.class_id > -1.0f)
      kept.push_back(&row);

  if (kept.size() > 1) {
    // On a 1000 by 800 page the limit is 0.82 * 800000 = 656000, so a 900 by 750 picture (675000)
    // is dropped when other rows remain.
    const float ratio = width > height ? 0.82f : 0.93f;
    const float page_area = width * height;
    std::vector<const LayoutRow *> without_pictures;
    for (const LayoutRow *row : kept) {
      if (class_index(row->class_id) == 1) {
        const LayoutBox c = clip_row(*row, width, height);
        if ((c.box.x2 - c.box.x1) * (c.box.y2 - c.box.y1) > ratio * page_area)
          continue;
      }
      without_pictures.push_back(row);
    }
    // A page made only of page-sized pictures keeps them: they are all it has.
    if (!without_pictures.empty())
      kept = std::move(without_pictures);
  }

  std::vector<LayoutBox> boxes;
  for (const LayoutRow *row : kept) {
    LayoutBox box = clip_row(*row, width, height);
    // Clipping can invert a box lying wholly outside the page: x1 = 1200 with x2 cut to 1000 fails
    // here.
    if (box.box.x1 < box.box.x2 && box.box.y1 < box.box.y2)
      boxes.push_back(std::move(box));
  }
  return boxes;
}

} // namespace varno::doclayer
