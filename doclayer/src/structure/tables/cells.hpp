#pragma once

// The work the three table detectors share, private to them: rulings and text boxes looked up by position, the
// box of a cluster, covered lengths, the shade behind a cell, and the making and finishing of a table. The cell
// assignment every detector ends with is public (`assign_table_cells`, detect.hpp).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/src/numeric.hpp"
#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

namespace varno::doclayer::table_cells {

inline constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

inline float centre_x(const TextBox &box) { return box.box.x + box.box.w * 0.5f; }
inline float centre_y(const TextBox &box) { return box.box.y + box.box.h * 0.5f; }

// Whether the box covers more than a quarter of its own area (at least 1) with one of the known tables.
bool overlaps_known_table(const CornersF &box, std::span<const BoxF> known);

// Rulings of one direction ordered by position, for range look-ups that give the matches in list order.
class RulingIndex {
public:
  explicit RulingIndex(const std::vector<Ruling> &rulings) : rulings_(rulings), order_(rulings.size()) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return base::total_less(rulings[a].position, rulings[b].position);
    });
    keys_.reserve(order_.size());
    for (const std::size_t i : order_)
      keys_.push_back(base::total_order_key(rulings[i].position));
  }

  // Indices of the rulings whose position p satisfies lo <= p <= hi, by position, or in list order when asked.
  std::vector<std::size_t> in_range(float lo, float hi, bool list_order = false) const {
    std::vector<std::size_t> found;
    if (std::isnan(lo) || std::isnan(hi) || hi < lo)
      return found;
    // One step outwards so that -0 and +0 are both found whichever bound they sit on.
    const float wide_lo = std::nextafter(lo, -std::numeric_limits<float>::infinity());
    const float wide_hi = std::nextafter(hi, std::numeric_limits<float>::infinity());
    const auto first = std::lower_bound(keys_.begin(), keys_.end(), base::total_order_key(wide_lo));
    const auto last = std::upper_bound(keys_.begin(), keys_.end(), base::total_order_key(wide_hi));
    for (auto it = first; it < last; ++it) {
      const std::size_t index = order_[static_cast<std::size_t>(it - keys_.begin())];
      const float p = rulings_[index].position;
      if (p >= lo && p <= hi)
        found.push_back(index);
    }
    if (list_order)
      std::sort(found.begin(), found.end());
    return found;
  }

private:
  const std::vector<Ruling> &rulings_;
  std::vector<std::size_t> order_;
  std::vector<std::int32_t> keys_;
};

// Text boxes by the cell of a coarse grid that holds their centre, for the boxes whose centre lies in a
// rectangle, in page order. A rectangle over many cells is answered from the boxes ordered by centre y instead.
class CentreIndex {
public:
  explicit CentreIndex(std::span<const TextBox> boxes) : boxes_(boxes), by_y_(boxes.size()) {
    std::iota(by_y_.begin(), by_y_.end(), std::size_t{0});
    std::stable_sort(by_y_.begin(), by_y_.end(), [&](std::size_t a, std::size_t b) {
      return base::total_less(centre_y(boxes[a]), centre_y(boxes[b]));
    });
    y_keys_.reserve(by_y_.size());
    for (const std::size_t i : by_y_)
      y_keys_.push_back(base::total_order_key(centre_y(boxes[i])));
    cells_.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const float mx = centre_x(boxes[i]), my = centre_y(boxes[i]);
      if (std::isfinite(mx) && std::isfinite(my))
        cells_.emplace_back(key(cell_of(mx), cell_of(my)), i);
    }
    std::sort(cells_.begin(), cells_.end());
  }

  std::vector<const TextBox *> in_rect(float x_lo, float x_hi, float y_lo, float y_hi) const {
    std::vector<std::size_t> found;
    const auto take = [&](std::size_t index) {
      const float mx = centre_x(boxes_[index]), my = centre_y(boxes_[index]);
      if (mx >= x_lo && mx <= x_hi && my >= y_lo && my <= y_hi)
        found.push_back(index);
    };
    if (!std::isnan(y_lo) && !std::isnan(y_hi) && !(y_hi < y_lo) && !std::isnan(x_lo) && !std::isnan(x_hi) &&
        !(x_hi < x_lo)) {
      const float wide_lo = std::nextafter(y_lo, -std::numeric_limits<float>::infinity());
      const float wide_hi = std::nextafter(y_hi, std::numeric_limits<float>::infinity());
      const auto first = std::lower_bound(y_keys_.begin(), y_keys_.end(), base::total_order_key(wide_lo));
      const auto last = std::upper_bound(y_keys_.begin(), y_keys_.end(), base::total_order_key(wide_hi));
      const auto in_band = static_cast<std::size_t>(last - first);
      const bool finite = std::isfinite(x_lo) && std::isfinite(x_hi) && std::isfinite(y_lo) && std::isfinite(y_hi);
      const std::int64_t cx1 = finite ? cell_of(x_lo) : 0, cx2 = finite ? cell_of(x_hi) : -1;
      const std::int64_t cy1 = finite ? cell_of(y_lo) : 0, cy2 = finite ? cell_of(y_hi) : -1;
      const double cell_count = static_cast<double>(cx2 - cx1 + 1) * static_cast<double>(cy2 - cy1 + 1);
      if (finite && cell_count * 8.0 < static_cast<double>(in_band)) {
        // Only finite centres are in the grid, and only a finite centre can lie in a finite rectangle.
        for (std::int64_t cx = cx1; cx <= cx2; ++cx)
          for (std::int64_t cy = cy1; cy <= cy2; ++cy) {
            const std::uint64_t k = key(cx, cy);
            auto it = std::lower_bound(cells_.begin(), cells_.end(), std::pair<std::uint64_t, std::size_t>{k, 0});
            for (; it != cells_.end() && it->first == k; ++it)
              take(it->second);
          }
      } else {
        for (auto it = first; it < last; ++it)
          take(by_y_[static_cast<std::size_t>(it - y_keys_.begin())]);
      }
    }
    std::sort(found.begin(), found.end());
    std::vector<const TextBox *> out;
    out.reserve(found.size());
    for (const std::size_t i : found)
      out.push_back(&boxes_[i]);
    return out;
  }

private:
  static std::int64_t cell_of(float v) {
    return static_cast<std::int64_t>(std::clamp(std::floor(static_cast<double>(v) / 64.0), -1.0e9, 1.0e9));
  }
  static std::uint64_t key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(cx + (std::int64_t{1} << 31)) << 32) |
           static_cast<std::uint64_t>(cy + (std::int64_t{1} << 31));
  }

  std::span<const TextBox> boxes_;
  std::vector<std::size_t> by_y_;
  std::vector<std::int32_t> y_keys_;
  std::vector<std::pair<std::uint64_t, std::size_t>> cells_;
};

CornersF box_union(const CornersF &a, const CornersF &b);

// Length of the union of spans, as the walk over the spans sorted by start measures it.
float covered_length(std::vector<std::pair<float, float>> spans);

// One detected table: its grid is laid out from the cells before they move into the record. The box is
// given in page units (widths already worked out in f32) and rounded here.
TableCandidate make_table_candidate(std::vector<TableCell> cells, std::uint64_t nrows, std::uint64_t ncols, float x,
                                    float y, float w, float h, bool bordered);

// Every detector ends the same way: empty columns dropped, then the page order of the tables.
std::vector<TableCandidate> finish_table_candidates(std::vector<TableCandidate> tables);

// The shade of the first fill whose box (grown by 1) holds the point, when it is bright enough to read as a cell
// background (a channel at 0.25 or more); none otherwise.
std::optional<std::array<float, 3>> cell_fill(const std::vector<FillRect> &fills, float px, float py);

} // namespace varno::doclayer::table_cells
