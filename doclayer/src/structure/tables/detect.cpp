// The three table detectors of a text-layer page: shaded cell backgrounds, frames of ruling lines, and runs of
// aligned text rows.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "base/src/textutil.hpp"
#include "doclayer/src/structure/tables/detect.hpp"

namespace varno::doclayer {

using base::median_f32;
using base::nan_max;
using base::nan_min;
using base::round_to_i32;
using base::total_less;
using base::total_order_key;

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

float centre_x(const TextBox &box) { return box.box.x + box.box.w * 0.5f; }
float centre_y(const TextBox &box) { return box.box.y + box.box.h * 0.5f; }

bool overlaps_known_table(float x1, float y1, float x2, float y2, std::span<const BoxF> known) {
  const float area = std::max((x2 - x1) * (y2 - y1), 1.0f);
  for (const BoxF &k : known) {
    const float ow = nan_min(x2, k.right()) - nan_max(x1, k.x);
    const float oh = nan_min(y2, k.bottom()) - nan_max(y1, k.y);
    if (ow > 0.0f && oh > 0.0f && ow * oh / area > 0.25f)
      return true;
  }
  return false;
}

// Rulings of one direction ordered by position, for range look-ups that give the matches in list order.
class RulingIndex {
public:
  explicit RulingIndex(const std::vector<Ruling> &rulings) : rulings_(rulings), order_(rulings.size()) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return total_less(rulings[a].position, rulings[b].position);
    });
    keys_.reserve(order_.size());
    for (const std::size_t i : order_)
      keys_.push_back(total_order_key(rulings[i].position));
  }

  // Indices of the rulings whose position p satisfies lo <= p <= hi, by position, or in list order when asked.
  std::vector<std::size_t> in_range(float lo, float hi, bool list_order = false) const {
    std::vector<std::size_t> found;
    if (std::isnan(lo) || std::isnan(hi) || hi < lo)
      return found;
    // One step outwards so that -0 and +0 are both found whichever bound they sit on.
    const float wide_lo = std::nextafter(lo, -std::numeric_limits<float>::infinity());
    const float wide_hi = std::nextafter(hi, std::numeric_limits<float>::infinity());
    const auto first = std::lower_bound(keys_.begin(), keys_.end(), total_order_key(wide_lo));
    const auto last = std::upper_bound(keys_.begin(), keys_.end(), total_order_key(wide_hi));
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
    std::stable_sort(by_y_.begin(), by_y_.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(centre_y(boxes[a]), centre_y(boxes[b])); });
    y_keys_.reserve(by_y_.size());
    for (const std::size_t i : by_y_)
      y_keys_.push_back(total_order_key(centre_y(boxes[i])));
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
      const auto first = std::lower_bound(y_keys_.begin(), y_keys_.end(), total_order_key(wide_lo));
      const auto last = std::upper_bound(y_keys_.begin(), y_keys_.end(), total_order_key(wide_hi));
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

struct Bounds {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

// Boxes touch when they meet after one of them grows by 4 on every side. Worked in double, so the test reads the
// same whichever box is grown.
bool boxes_touch(const Bounds &a, const Bounds &b) {
  return double{a.x1} - 4.0 <= double{b.x2} && double{a.y1} - 4.0 <= double{b.y2} &&
         double{b.x1} <= double{a.x2} + 4.0 && double{b.y1} <= double{a.y2} + 4.0;
}

Bounds box_union(const Bounds &a, const Bounds &b) {
  return Bounds{nan_min(a.x1, b.x1), nan_min(a.y1, b.y1), nan_max(a.x2, b.x2), nan_max(a.y2, b.y2)};
}

struct DisjointSets {
  std::vector<std::size_t> parent;
  explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t find(std::size_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  bool unite(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b)
      return false;
    if (b < a)
      std::swap(a, b);
    parent[b] = a;
    return true;
  }
};

// Groups the thickened rulings into clusters of touching boxes. Clusters merge whenever their boxes touch, and a
// grown box only touches more, so the final grouping does not depend on the order of the merges: it is the
// coarsest grouping reached by merging touching groups until none touch. It is found here in rounds over a
// coarse grid (each round merges every touching pair of the current groups) instead of by pairwise rescans,
// which a page of hatching or a map would make cubic. Clusters come out in the order of their first ruling.
std::vector<std::pair<Bounds, RulingCluster>> cluster_rulings(const PageRulings &rulings) {
  std::vector<Bounds> items;
  std::vector<bool> is_horizontal;
  items.reserve(rulings.horizontal.size() + rulings.vertical.size());
  for (const Ruling &r : rulings.horizontal) {
    items.push_back(Bounds{r.start, r.position - 1.0f, r.end, r.position + 1.0f});
    is_horizontal.push_back(true);
  }
  for (const Ruling &r : rulings.vertical) {
    items.push_back(Bounds{r.position - 1.0f, r.start, r.position + 1.0f, r.end});
    is_horizontal.push_back(false);
  }
  const std::size_t n = items.size();
  DisjointSets sets(n);

  const auto finite_box = [](const Bounds &b) {
    return !std::isnan(b.x1) && !std::isnan(b.y1) && !std::isnan(b.x2) && !std::isnan(b.y2);
  };

  constexpr double cell = 32.0;
  constexpr double grow = 2.5; // half the touch distance, and a little more: the exact test decides
  constexpr std::int64_t cell_limit = std::int64_t{1} << 40;
  constexpr std::int64_t most_cells = 4096;
  const auto cell_of = [&](double v) {
    return static_cast<std::int64_t>(
        std::clamp(std::floor(v / cell), -static_cast<double>(cell_limit), static_cast<double>(cell_limit)));
  };

  // Current groups: a representative item and the union box of its members.
  std::vector<std::size_t> group_ids;
  std::vector<Bounds> group_boxes;
  for (std::size_t i = 0; i < n; ++i)
    if (finite_box(items[i])) {
      group_ids.push_back(i);
      group_boxes.push_back(items[i]);
    }

  bool merged = true;
  while (merged && group_ids.size() > 1) {
    merged = false;
    // (cell, group) pairs sorted by cell: the groups sharing a cell are one run of the list.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> grid;
    grid.reserve(group_ids.size() * 4);
    std::vector<std::size_t> wide;
    for (std::size_t g = 0; g < group_ids.size(); ++g) {
      const Bounds &b = group_boxes[g];
      const std::int64_t cx1 = cell_of(double{b.x1} - grow), cx2 = cell_of(double{b.x2} + grow);
      const std::int64_t cy1 = cell_of(double{b.y1} - grow), cy2 = cell_of(double{b.y2} + grow);
      if (cx2 < cx1 || cy2 < cy1 || (cx2 - cx1 + 1) > most_cells || (cy2 - cy1 + 1) > most_cells ||
          (cx2 - cx1 + 1) * (cy2 - cy1 + 1) > most_cells) {
        wide.push_back(g);
        continue;
      }
      for (std::int64_t cx = cx1; cx <= cx2; ++cx)
        for (std::int64_t cy = cy1; cy <= cy2; ++cy)
          grid.emplace_back((static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint64_t>(cy & 0xFFFFFFFF),
                            static_cast<std::uint32_t>(g));
    }
    std::sort(grid.begin(), grid.end());
    const auto try_pair = [&](std::size_t a, std::size_t b) {
      if (sets.find(group_ids[a]) == sets.find(group_ids[b]))
        return;
      if (boxes_touch(group_boxes[a], group_boxes[b]) || boxes_touch(group_boxes[b], group_boxes[a]))
        merged |= sets.unite(group_ids[a], group_ids[b]);
    };
    // Within a cell the groups are gathered first-fit into local clusters whose boxes grow as groups join: a
    // group that touches a local cluster's box touches the merged set's box too, so the merge is one the
    // grouping would make anyway, and a dense cell costs its size times its few local clusters instead of the
    // square of its size. A round without a merge has compared every pair that shares a cell.
    std::vector<std::pair<std::size_t, Bounds>> local; // (representative item, box)
    for (std::size_t run = 0; run < grid.size();) {
      std::size_t end = run + 1;
      while (end < grid.size() && grid[end].first == grid[run].first)
        ++end;
      local.clear();
      for (std::size_t i = run; i < end; ++i) {
        const std::size_t g = grid[i].second;
        std::size_t home = local.size();
        for (std::size_t l = 0; l < local.size(); ++l) {
          if (!boxes_touch(local[l].second, group_boxes[g]) && !boxes_touch(group_boxes[g], local[l].second))
            continue;
          merged |= sets.unite(local[l].first, group_ids[g]);
          if (home == local.size()) {
            home = l;
            local[l].second = box_union(local[l].second, group_boxes[g]);
          } else {
            // The group bridges two local clusters: fold the later one into the first.
            local[home].second = box_union(local[home].second, local[l].second);
            local.erase(local.begin() + static_cast<std::ptrdiff_t>(l));
            --l;
          }
        }
        if (home == local.size())
          local.emplace_back(group_ids[g], group_boxes[g]);
      }
      run = end;
    }
    for (const std::size_t w : wide)
      for (std::size_t g = 0; g < group_ids.size(); ++g)
        if (g != w)
          try_pair(w, g);
    if (!merged)
      break;
    // Rebuild the groups from the merged sets, boxes as unions of their members' boxes.
    std::unordered_map<std::size_t, std::size_t> slot_of_root;
    std::vector<std::size_t> next_ids;
    std::vector<Bounds> next_boxes;
    for (std::size_t g = 0; g < group_ids.size(); ++g) {
      const std::size_t root = sets.find(group_ids[g]);
      const auto [it, inserted] = slot_of_root.emplace(root, next_ids.size());
      if (inserted) {
        next_ids.push_back(root);
        next_boxes.push_back(group_boxes[g]);
      } else {
        next_boxes[it->second] = box_union(next_boxes[it->second], group_boxes[g]);
      }
    }
    group_ids = std::move(next_ids);
    group_boxes = std::move(next_boxes);
  }

  std::vector<std::pair<Bounds, RulingCluster>> clusters;
  std::unordered_map<std::size_t, std::size_t> cluster_of_root;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = sets.find(i);
    const auto [it, inserted] = cluster_of_root.emplace(root, clusters.size());
    if (inserted)
      clusters.push_back({items[i], RulingCluster{}});
    else
      clusters[it->second].first = box_union(clusters[it->second].first, items[i]);
    auto &cluster = clusters[it->second].second;
    if (is_horizontal[i])
      ++cluster.horizontal;
    else
      ++cluster.vertical;
  }
  return clusters;
}

// Length of the union of spans, as the walk over the spans sorted by start measures it.
float covered_length(std::vector<std::pair<float, float>> spans) {
  if (spans.empty())
    return 0.0f;
  std::stable_sort(spans.begin(), spans.end(),
                   [](const auto &a, const auto &b) { return total_less(a.first, b.first); });
  float total = 0.0f;
  float run_start = spans[0].first;
  float run_end = spans[0].second;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (!(spans[i].first > run_end)) {
      run_end = nan_max(run_end, spans[i].second);
    } else {
      total += run_end - run_start;
      run_start = spans[i].first;
      run_end = spans[i].second;
    }
  }
  total += run_end - run_start;
  return total;
}

// One detected table: its grid is laid out from the cells before they move into the record. The box is
// given in page units (widths already worked out in f32) and rounded here.
TableCandidate make_table_candidate(std::vector<TableCell> cells, std::uint64_t nrows, std::uint64_t ncols, float x,
                                    float y, float w, float h, bool bordered) {
  TableCandidate table;
  table.ncols = ncols;
  table.nrows = nrows;
  table.grid = cells_to_grid(cells, table.nrows, table.ncols);
  table.cells = std::move(cells);
  table.box = {round_to_i32(x), round_to_i32(y), round_to_i32(w), round_to_i32(h)};
  table.bordered = bordered;
  return table;
}

// Every detector ends the same way: empty columns dropped, then the page order of the tables.
std::vector<TableCandidate> finish_table_candidates(std::vector<TableCandidate> tables) {
  for (TableCandidate &table : tables)
    drop_empty_columns(table);
  sort_table_candidates(tables);
  return tables;
}

} // namespace

std::vector<TableCell> assign_table_cells(const std::vector<std::pair<float, float>> &bands,
                                          const std::vector<float> &boundaries,
                                          const std::vector<const TextBox *> &lines,
                                          const std::vector<FillRect> &fills) {
  std::vector<TableCell> cells;
  if (boundaries.size() < 2)
    return cells;
  const std::size_t n = boundaries.size() - 1;

  struct CellGroup {
    std::size_t column = 0;
    float right = 0.0f;
    std::vector<const TextBox *> lines;
  };

  for (std::size_t r = 0; r < bands.size(); ++r) {
    const float top = bands[r].first;
    const float bottom = bands[r].second;
    std::vector<const TextBox *> row_lines;
    for (const TextBox *line : lines) {
      const float cy = centre_y(*line);
      if (cy >= top - 2.0f && cy <= bottom + 2.0f)
        row_lines.push_back(line);
    }
    if (row_lines.empty())
      continue;

    // Column groups keep the row's line order; a map keeps them in ascending column order.
    std::map<std::size_t, std::vector<const TextBox *>> by_column;
    std::vector<float> sizes;
    for (const TextBox *line : row_lines) {
      std::size_t best = 0;
      float best_distance = std::fabs(line->box.x - boundaries[0]);
      for (std::size_t k = 1; k < n; ++k) {
        const float distance = std::fabs(line->box.x - boundaries[k]);
        if (distance < best_distance) {
          best = k;
          best_distance = distance;
        }
      }
      by_column[best].push_back(line);
      if (line->size > 0.0f)
        sizes.push_back(line->size);
    }
    const float gap = std::max(0.2f * median_f32(std::move(sizes), 10.0f), 2.0f);

    std::vector<CellGroup> groups;
    for (auto &[column, members] : by_column) {
      float left = std::numeric_limits<float>::quiet_NaN();
      float right = std::numeric_limits<float>::quiet_NaN();
      for (const TextBox *line : members) {
        left = nan_min(left, line->box.x);
        right = nan_max(right, line->box.right());
      }
      if (!groups.empty() && left - groups.back().right < gap) {
        auto &previous = groups.back();
        previous.lines.insert(previous.lines.end(), members.begin(), members.end());
        previous.right = nan_max(previous.right, right);
        continue;
      }
      groups.push_back(CellGroup{column, right, members});
    }

    for (std::size_t g = 0; g < groups.size(); ++g) {
      const CellGroup &group = groups[g];
      const std::size_t next = g + 1 < groups.size() ? groups[g + 1].column : n;
      const std::size_t span = std::max<std::size_t>(next - group.column, 1);
      const float left = boundaries[group.column];
      const float right = boundaries[std::min(group.column + span, n)];

      TableCell cell;
      cell.r = r;
      cell.c = group.column;
      cell.rs = 1;
      cell.cs = span;
      cell.box = PixelBox{round_to_i32(left), round_to_i32(top), std::max(round_to_i32(right - left), 1),
                          std::max(round_to_i32(bottom - top), 1)};

      const float px = (left + right) * 0.5f;
      const float py = (top + bottom) * 0.5f;
      for (const FillRect &fill : fills) {
        if (fill.x1 - 1.0f <= px && px <= fill.x2 + 1.0f && fill.y1 - 1.0f <= py && py <= fill.y2 + 1.0f) {
          if (nan_max(nan_max(fill.r, fill.g), fill.b) >= 0.25f)
            cell.fill = std::array<float, 3>{fill.r, fill.g, fill.b};
          break;
        }
      }

      std::vector<const TextBox *> ordered = group.lines;
      std::stable_sort(ordered.begin(), ordered.end(), [](const TextBox *a, const TextBox *b) {
        const std::int32_t band_a = round_to_i32(a->box.y * 0.25f);
        const std::int32_t band_b = round_to_i32(b->box.y * 0.25f);
        if (band_a != band_b)
          return band_a < band_b;
        return total_less(a->box.x, b->box.x);
      });
      std::string text;
      for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0)
          text += ' ';
        text += ordered[i]->text;
      }
      cell.text = base::trim_unicode_space(text);

      if (auto font = dominant_font_family(group.lines))
        cell.font = TextSpan{font->size, font->family, font->bold, false, font->color};
      cells.push_back(std::move(cell));
    }
  }
  return cells;
}

std::vector<RulingCluster> group_ruling_clusters(const PageRulings &rulings) {
  std::vector<RulingCluster> out;
  for (auto &[box, cluster] : cluster_rulings(rulings)) {
    cluster.x1 = box.x1;
    cluster.y1 = box.y1;
    cluster.x2 = box.x2;
    cluster.y2 = box.y2;
    out.push_back(cluster);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------

std::vector<FillClusterInfo> group_fill_clusters(const std::vector<FillRect> &fills) {
  if (fills.empty())
    return {};
  std::vector<float> heights;
  heights.reserve(fills.size());
  for (const FillRect &f : fills)
    heights.push_back(f.y2 - f.y1);
  const float fill_height = median_f32(std::move(heights), 20.0f);
  const float reach = nan_max(1.6f * fill_height, 20.0f);

  std::vector<std::size_t> order(fills.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t ia, std::size_t ib) {
    const FillRect *a = &fills[ia];
    const FillRect *b = &fills[ib];
    if (total_less(a->y1, b->y1))
      return true;
    if (total_less(b->y1, a->y1))
      return false;
    return total_less(a->x1, b->x1);
  });

  struct FillCluster {
    Bounds box;
    std::vector<std::size_t> fills;
    // Cells of the search grid the cluster is listed in (inclusive ranges), or none when it is on the wide list.
    std::int64_t cx1 = 0, cy1 = 0, cx2 = -1, cy2 = -1;
    bool wide = false;
  };
  std::vector<FillCluster> clusters;

  // Each fill joins the first cluster, in the order they were made, that it reaches. A grid lists every
  // cluster in the cells its box covers once grown by the reach (and a little more, for rounding), so a fill
  // looks only at the clusters listed in its own cells and takes the first of those that it reaches: a page
  // of many separate shaded areas does not cost fills times clusters.
  const double cell = std::max(64.0, std::isfinite(reach) ? static_cast<double>(reach) : 64.0);
  constexpr std::int64_t most_cells = 4096;
  const auto cell_of = [&](double v) {
    return static_cast<std::int64_t>(std::clamp(std::floor(v / cell), -1.0e12, 1.0e12));
  };
  const auto slack = [](float v) { return 1.0 + std::fabs(static_cast<double>(v)) * 1e-6; };
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> grid;
  std::vector<std::size_t> wide_clusters;
  const auto cell_key = [](std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(cy);
  };
  // Lists cluster k in the cells of its current grown box that it is not listed in yet.
  const auto enlist = [&](std::size_t k) {
    FillCluster &c = clusters[k];
    if (c.wide)
      return;
    const Bounds &b = c.box;
    const bool finite = std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2) &&
                        std::isfinite(reach);
    if (std::isnan(b.x1) || std::isnan(b.y1) || std::isnan(b.x2) || std::isnan(b.y2))
      return; // a NaN edge fails every reach test, so nothing can join this cluster
    const std::int64_t nx1 = finite ? cell_of(b.x1 - 4.0 - slack(b.x1)) : 0;
    const std::int64_t nx2 = finite ? cell_of(b.x2 + 4.0 + slack(b.x2)) : -1;
    const std::int64_t ny1 = finite ? cell_of(b.y1 - double{reach} - slack(b.y1)) : 0;
    const std::int64_t ny2 = finite ? cell_of(b.y2 + double{reach} + slack(b.y2)) : -1;
    if (!finite || nx2 < nx1 || ny2 < ny1 || (nx2 - nx1 + 1) > most_cells || (ny2 - ny1 + 1) > most_cells ||
        (nx2 - nx1 + 1) * (ny2 - ny1 + 1) > most_cells) {
      c.wide = true;
      wide_clusters.push_back(k);
      return;
    }
    for (std::int64_t x = nx1; x <= nx2; ++x)
      for (std::int64_t y = ny1; y <= ny2; ++y)
        if (!(x >= c.cx1 && x <= c.cx2 && y >= c.cy1 && y <= c.cy2))
          grid[cell_key(x, y)].push_back(k);
    c.cx1 = nx1, c.cx2 = nx2, c.cy1 = ny1, c.cy2 = ny2;
  };
  const auto reaches = [&](const FillRect *f, const FillCluster &c) {
    return f->x1 <= c.box.x2 + 4.0f && f->y1 <= c.box.y2 + reach && f->x2 >= c.box.x1 - 4.0f &&
           f->y2 >= c.box.y1 - reach;
  };

  for (const std::size_t index : order) {
    const FillRect *f = &fills[index];
    std::size_t home = clusters.size();
    const auto consider = [&](std::size_t k) {
      if (k < home && reaches(f, clusters[k]))
        home = k;
    };
    for (const std::size_t k : wide_clusters)
      consider(k);
    const bool finite = std::isfinite(f->x1) && std::isfinite(f->y1) && std::isfinite(f->x2) && std::isfinite(f->y2);
    const std::int64_t fx1 = finite ? cell_of(f->x1) : 0, fx2 = finite ? cell_of(f->x2) : -1;
    const std::int64_t fy1 = finite ? cell_of(f->y1) : 0, fy2 = finite ? cell_of(f->y2) : -1;
    if (finite && fx2 >= fx1 && fy2 >= fy1 && (fx2 - fx1 + 1) <= most_cells && (fy2 - fy1 + 1) <= most_cells &&
        (fx2 - fx1 + 1) * (fy2 - fy1 + 1) <= most_cells) {
      for (std::int64_t x = fx1; x <= fx2; ++x)
        for (std::int64_t y = fy1; y <= fy2; ++y)
          if (const auto it = grid.find(cell_key(x, y)); it != grid.end())
            for (const std::size_t k : it->second)
              consider(k);
    } else {
      // A fill too large (or too odd) for the grid is compared with every cluster.
      for (std::size_t k = 0; k < clusters.size(); ++k)
        consider(k);
    }
    const Bounds fill_box{f->x1, f->y1, f->x2, f->y2};
    if (home == clusters.size()) {
      clusters.push_back(FillCluster{fill_box, {index}});
    } else {
      clusters[home].box = box_union(clusters[home].box, fill_box);
      clusters[home].fills.push_back(index);
    }
    enlist(home);
  }

  std::vector<FillClusterInfo> result;
  result.reserve(clusters.size());
  for (FillCluster &c : clusters)
    result.push_back(FillClusterInfo{c.box.x1, c.box.y1, c.box.x2, c.box.y2, std::move(c.fills)});
  return result;
}

std::vector<TableCandidate> table_grid_from_lines(const PageRulings &rulings, std::span<const TextBox> lines,
                                                  std::size_t min_rows, std::size_t min_cols) {
  std::vector<TableCandidate> tables;
  const std::vector<FillRect> &fills = rulings.fills;
  if (fills.empty())
    return tables;
  std::vector<float> heights;
  heights.reserve(fills.size());
  for (const FillRect &f : fills)
    heights.push_back(f.y2 - f.y1);
  const float fill_height = median_f32(std::move(heights), 20.0f);
  const std::vector<FillClusterInfo> clusters = group_fill_clusters(fills);

  const RulingIndex vertical_index(rulings.vertical);
  const RulingIndex horizontal_index(rulings.horizontal);
  const CentreIndex line_index(lines);
  for (const FillClusterInfo &cluster : clusters) {
    const float cx1 = cluster.x1, cy1 = cluster.y1, cx2 = cluster.x2, cy2 = cluster.y2;
    const float width = cx2 - cx1;
    const float height = cy2 - cy1;
    if (cluster.fills.size() < 2 || width < 60.0f || height < 20.0f)
      continue;

    std::vector<float> positions;
    for (const std::size_t i : cluster.fills)
      if (fills[i].x2 - fills[i].x1 < 0.85f * width) {
        positions.push_back(fills[i].x1);
        positions.push_back(fills[i].x2);
      }
    // Column positions are sorted by value and the rulings only counted, so their list order does not matter.
    std::size_t column_rulings = 0;
    for (const std::size_t i : vertical_index.in_range(cx1 - 2.0f, cx2 + 2.0f)) {
      const Ruling &v = rulings.vertical[i];
      if (v.end >= cy1 - 2.0f && v.start <= cy2 + 2.0f) {
        positions.push_back(v.position);
        ++column_rulings;
      }
    }
    positions.push_back(cx1);
    positions.push_back(cx2);
    const std::vector<float> boundaries = cluster_positions(std::move(positions), nan_max(0.012f * width, 3.0f));
    if (boundaries.size() < min_cols + 1)
      continue;

    std::size_t inner_rulings = 0;
    for (const std::size_t i : horizontal_index.in_range(cy1 - 2.0f, cy2 + 2.0f)) {
      const Ruling &h = rulings.horizontal[i];
      if (h.start >= cx1 - 2.0f && h.end <= cx2 + 2.0f)
        ++inner_rulings;
    }

    const std::vector<const TextBox *> table_lines = line_index.in_rect(cx1 - 4.0f, cx2 + 4.0f, cy1 - 6.0f, cy2 + 6.0f);
    std::vector<float> line_heights;
    for (const TextBox *line : table_lines)
      if (line->box.h > 0.0f)
        line_heights.push_back(line->box.h);
    const float line_height = median_f32(std::move(line_heights), nan_max(0.3f * fill_height, 8.0f));
    const auto rows = group_lines_into_rows(table_lines, nan_max(1.35f * line_height, 4.0f));
    if (rows.size() < min_rows)
      continue;
    std::vector<TableCell> cells = assign_table_cells(rows, boundaries, table_lines, fills);
    if (cells.size() < min_rows)
      continue;

    tables.push_back(make_table_candidate(std::move(cells), rows.size(), boundaries.size() - 1, cx1, cy1, width, height,
                                          inner_rulings + column_rulings >= 4));
  }

  return finish_table_candidates(std::move(tables));
}

// ---------------------------------------------------------------------------------------------------------

namespace {

// The union length of spans clipped to [lo, hi].
float covered_within(const std::vector<std::pair<float, float>> &spans, float lo, float hi) {
  std::vector<std::pair<float, float>> clipped;
  for (const auto &[a, b] : spans) {
    const float start = nan_max(a, lo), end = nan_min(b, hi);
    if (end > start)
      clipped.emplace_back(start, end);
  }
  return covered_length(std::move(clipped));
}

// One drawn row line of a frame: its position and the pieces drawn there (a word processor draws the border of
// every cell as a piece of its own).
struct RowLine {
  float position = 0.0f;
  std::vector<std::pair<float, float>> spans;
};

// The row lines inside a frame: the horizontal rulings strictly inside it (2 units from its edges), those within 2
// units of each other taken as one line, kept when their pieces together cross 0.6 of the frame's width.
std::vector<RowLine> frame_row_lines(const PageRulings &rulings, const RulingIndex &horizontal_index, float x1,
                                     float y1, float x2, float y2) {
  std::vector<RowLine> groups;
  float last = nan_f;
  for (const std::size_t i : horizontal_index.in_range(y1 + 2.0f, y2 - 2.0f)) {
    const Ruling &h = rulings.horizontal[i];
    if (!(h.position > y1 + 2.0f && h.position < y2 - 2.0f))
      continue;
    if (groups.empty() || !(h.position - last <= 2.0f))
      groups.push_back(RowLine{h.position, {}});
    groups.back().spans.emplace_back(h.start, h.end);
    last = h.position;
  }
  std::vector<RowLine> lines;
  for (RowLine &g : groups)
    if (covered_within(g.spans, x1, x2) >= 0.6f * (x2 - x1))
      lines.push_back(std::move(g));
  return lines;
}

// The spans of the vertical rulings drawn along each inner column position (index 0 and the last stay empty).
std::vector<std::vector<std::pair<float, float>>> column_line_spans(const PageRulings &rulings,
                                                                    const RulingIndex &vertical_index,
                                                                    const std::vector<float> &columns,
                                                                    float tolerance) {
  std::vector<std::vector<std::pair<float, float>>> spans(columns.size());
  for (std::size_t k = 1; k + 1 < columns.size(); ++k) {
    const float p = columns[k];
    const float slack = nan_max(1.0f, std::fabs(p) * 1e-5f);
    for (const std::size_t i : vertical_index.in_range(p - tolerance - slack, p + tolerance + slack)) {
      const Ruling &v = rulings.vertical[i];
      if (std::fabs(v.position - p) <= tolerance)
        spans[k].emplace_back(v.start, v.end);
    }
  }
  return spans;
}

bool span_covers(const std::vector<std::pair<float, float>> &spans, float at) {
  return std::any_of(spans.begin(), spans.end(), [&](const auto &s) { return s.first <= at && at <= s.second; });
}

// The indices k, from `first` up to the last but one, of the ascending positions that lie strictly between lo and hi.
std::pair<std::size_t, std::size_t> positions_between(const std::vector<float> &positions, float lo, float hi) {
  const auto from =
      std::upper_bound(positions.begin(), positions.end(), lo, [](float v, float p) { return total_less(v, p); });
  const auto to =
      std::lower_bound(positions.begin(), positions.end(), hi, [](float p, float v) { return total_less(p, v); });
  const auto a = static_cast<std::size_t>(from - positions.begin());
  const auto b = static_cast<std::size_t>(std::max(to, from) - positions.begin());
  return {a, b};
}

// A word that a drawn column line runs through: the table's columns do not hold its text.
bool crosses_column_line(const TextBox &box, const std::vector<float> &columns,
                         const std::vector<std::vector<std::pair<float, float>>> &spans) {
  const float cy = centre_y(box);
  const auto [from, to] = positions_between(columns, box.box.x + 1.0f, box.box.right() - 1.0f);
  for (std::size_t k = std::max<std::size_t>(from, 1); k < to && k + 1 < columns.size(); ++k)
    if (span_covers(spans[k], cy))
      return true;
  return false;
}

// The texts of a cell in reading order: its words grouped into lines from the top, each line from the left.
std::string reading_order_text(std::vector<const TextBox *> words) {
  std::stable_sort(words.begin(), words.end(),
                   [](const TextBox *a, const TextBox *b) { return total_less(centre_y(*a), centre_y(*b)); });
  std::vector<std::vector<const TextBox *>> lines;
  for (const TextBox *w : words) {
    if (!lines.empty()) {
      const TextBox &first = *lines.back().front();
      if (std::fabs(centre_y(*w) - centre_y(first)) <= 0.5f * nan_max(first.box.h, w->box.h)) {
        lines.back().push_back(w);
        continue;
      }
    }
    lines.push_back({w});
  }
  std::string text;
  for (auto &line : lines) {
    std::stable_sort(line.begin(), line.end(),
                     [](const TextBox *a, const TextBox *b) { return total_less(a->box.x, b->box.x); });
    for (const TextBox *w : line) {
      if (!text.empty())
        text += ' ';
      text += w->text;
    }
  }
  return base::trim_unicode_space(text);
}

std::optional<std::array<float, 3>> cell_fill(const std::vector<FillRect> &fills, float px, float py) {
  for (const FillRect &fill : fills)
    if (fill.x1 - 1.0f <= px && px <= fill.x2 + 1.0f && fill.y1 - 1.0f <= py && py <= fill.y2 + 1.0f) {
      if (nan_max(nan_max(fill.r, fill.g), fill.b) >= 0.25f)
        return std::array<float, 3>{fill.r, fill.g, fill.b};
      return std::nullopt;
    }
  return std::nullopt;
}

// The index of the interval [edges[i], edges[i + 1]) holding `at`, edges ascending; the first and the last
// interval reach outwards.
std::size_t interval_of(const std::vector<float> &edges, float at) {
  const auto it =
      std::upper_bound(edges.begin() + 1, edges.end() - 1, at, [](float v, float e) { return total_less(v, e); });
  return static_cast<std::size_t>(it - edges.begin()) - 1;
}

struct RuledGrid {
  bool trusted = true;
  std::size_t rows = 0;
  std::size_t text_rows = 0;
  std::vector<TableCell> cells;
};

// The cells of a frame whose rows are drawn: every word goes to the slot of row lines and column lines that holds
// its centre, the words of a slot read in their lines from the top, and slots whose column line is not drawn
// along their row join into one cell across the columns. A word that a row line or a column line runs through
// makes the grid untrusted.
RuledGrid ruled_grid_cells(const std::vector<RowLine> &row_lines, const std::vector<float> &columns,
                           const std::vector<std::vector<std::pair<float, float>>> &column_spans, float y1, float y2,
                           const std::vector<const TextBox *> &boxes, float median_height,
                           const std::vector<FillRect> &fills) {
  RuledGrid grid;
  const std::size_t n = columns.size() - 1;
  std::vector<float> edges{y1};
  for (const RowLine &line : row_lines)
    edges.push_back(line.position);
  edges.push_back(y2);

  for (const TextBox *box : boxes) {
    if (crosses_column_line(*box, columns, column_spans)) {
      grid.trusted = false;
      return grid;
    }
    const float cx = centre_x(*box);
    const float margin = 0.25f * box->box.h;
    const auto [from, to] = positions_between(edges, box->box.y + margin, box->box.bottom() - margin);
    for (std::size_t k = std::max<std::size_t>(from, 1); k < to && k + 1 < edges.size(); ++k)
      if (span_covers(row_lines[k - 1].spans, cx)) {
        grid.trusted = false;
        return grid;
      }
  }

  // The words by slot (band, column), only the slots that hold some.
  std::map<std::pair<std::size_t, std::size_t>, std::vector<const TextBox *>> slots;
  for (const TextBox *box : boxes)
    slots[{interval_of(edges, centre_y(*box)), interval_of(columns, centre_x(*box))}].push_back(box);

  // Whether the column line left of column k is drawn along most of a band.
  const auto separated = [&](std::size_t k, float top, float bottom) {
    return covered_within(column_spans[k], top, bottom) >= 0.5f * (bottom - top);
  };
  std::vector<const TextBox *> words; // of the cell last made
  const auto finish_cell = [&] {
    if (words.empty())
      return;
    TableCell &cell = grid.cells.back();
    cell.text = reading_order_text(words);
    if (auto font = dominant_font_family(words))
      cell.font = TextSpan{font->size, font->family, font->bold, false, font->color};
    words.clear();
  };
  auto slot = slots.begin();
  for (std::size_t b = 0; b + 1 < edges.size(); ++b) {
    const float top = edges[b], bottom = edges[b + 1];
    const bool empty = slot == slots.end() || slot->first.first != b;
    // Two lines drawn close together (a double rule) leave a sliver between them, no row.
    if (empty && bottom - top < 0.5f * median_height)
      continue;
    const std::size_t r = grid.rows++;
    if (!empty)
      ++grid.text_rows;
    std::size_t done = 0; // the columns before this one belong to cells already made
    for (; slot != slots.end() && slot->first.first == b; ++slot) {
      const std::size_t column = slot->first.second;
      if (column >= done) {
        finish_cell();
        std::size_t left = column;
        while (left > done && !separated(left, top, bottom))
          --left;
        std::size_t right = column + 1;
        while (right < n && !separated(right, top, bottom))
          ++right;
        done = right;
        TableCell cell;
        cell.r = r;
        cell.c = left;
        cell.rs = 1;
        cell.cs = right - left;
        cell.box = PixelBox{round_to_i32(columns[left]), round_to_i32(top),
                            std::max(round_to_i32(columns[right] - columns[left]), 1),
                            std::max(round_to_i32(bottom - top), 1)};
        cell.fill = cell_fill(fills, (columns[left] + columns[right]) * 0.5f, (top + bottom) * 0.5f);
        grid.cells.push_back(std::move(cell));
      }
      words.insert(words.end(), slot->second.begin(), slot->second.end());
    }
    finish_cell();
  }
  return grid;
}

} // namespace

std::vector<TableCandidate> detect_ruled_tables(const PageRulings &rulings, std::span<const TextBox> boxes,
                                                std::span<const BoxF> known_tables, float page_width, float page_height,
                                                std::vector<BoxF> *untrusted_frames) {
  std::vector<TableCandidate> tables;
  if (rulings.horizontal.size() < 2 || rulings.vertical.size() < 2)
    return tables;

  const std::vector<RulingCluster> clusters = group_ruling_clusters(rulings);
  const RulingIndex vertical_index(rulings.vertical);
  const RulingIndex horizontal_index(rulings.horizontal);
  const CentreIndex box_index(boxes);

  for (const RulingCluster &cluster : clusters) {
    const float x1 = cluster.x1, y1 = cluster.y1, x2 = cluster.x2, y2 = cluster.y2;
    const float width = x2 - x1;
    const float height = y2 - y1;
    if (cluster.horizontal < 2 || cluster.vertical < 2 || width < 60.0f || height < 20.0f)
      continue;
    if (overlaps_known_table(x1, y1, x2, y2, known_tables))
      continue;

    const float tolerance = nan_max(0.012f * width, 3.0f);
    std::vector<float> positions;
    for (const std::size_t i : vertical_index.in_range(x1 - 2.0f, x2 + 2.0f))
      positions.push_back(rulings.vertical[i].position);
    positions.push_back(x1);
    positions.push_back(x2);
    const std::vector<float> columns = cluster_positions(std::move(positions), tolerance);
    if (columns.size() < 3)
      continue;

    bool has_column_line = false;
    for (std::size_t k = 1; k + 1 < columns.size() && !has_column_line; ++k) {
      const float p = columns[k];
      std::vector<std::pair<float, float>> spans;
      // The look-up range is a little wider than the test, which is made on the difference as written.
      const float slack = nan_max(1.0f, std::fabs(p) * 1e-5f);
      for (const std::size_t i : vertical_index.in_range(p - tolerance - slack, p + tolerance + slack)) {
        const Ruling &v = rulings.vertical[i];
        if (std::fabs(v.position - p) <= tolerance && v.end > y1 && v.start < y2)
          spans.emplace_back(nan_max(v.start, y1), nan_min(v.end, y2));
      }
      if (covered_length(std::move(spans)) / std::max(height, 1.0f) >= 0.6f)
        has_column_line = true;
    }
    if (!has_column_line)
      continue;

    const std::vector<const TextBox *> frame_boxes = box_index.in_rect(x1 - 2.0f, x2 + 2.0f, y1 - 2.0f, y2 + 2.0f);
    std::vector<float> box_heights;
    for (const TextBox *box : frame_boxes)
      if (box->box.h > 0.0f)
        box_heights.push_back(box->box.h);
    if (frame_boxes.empty())
      continue;
    const float median_height = median_f32(std::move(box_heights), 10.0f);
    const auto rows = group_lines_into_rows(frame_boxes, nan_max(1.35f * median_height, 4.0f));
    if (rows.size() < 2)
      continue;

    std::size_t inner_rules = 0;
    for (const std::size_t i : horizontal_index.in_range(y1 + 2.0f, y2 - 2.0f)) {
      const Ruling &h = rulings.horizontal[i];
      if (h.position > y1 + 2.0f && h.position < y2 - 2.0f && nan_min(h.end, x2) - nan_max(h.start, x1) >= 0.6f * width)
        ++inner_rules;
    }
    const std::vector<RowLine> row_lines = frame_row_lines(rulings, horizontal_index, x1, y1, x2, y2);
    inner_rules = std::max(inner_rules, row_lines.size());
    if (width * height > 0.55f * page_width * page_height && rows.size() > inner_rules + 2)
      continue;

    const auto column_spans = column_line_spans(rulings, vertical_index, columns, tolerance);
    const auto untrusted = [&] {
      if (untrusted_frames != nullptr)
        untrusted_frames->push_back(BoxF{x1, y1, width, height});
    };
    if (!row_lines.empty()) {
      RuledGrid grid =
          ruled_grid_cells(row_lines, columns, column_spans, y1, y2, frame_boxes, median_height, rulings.fills);
      if (!grid.trusted) {
        untrusted();
        continue;
      }
      if (grid.text_rows < 2 || grid.cells.empty())
        continue;
      tables.push_back(
          make_table_candidate(std::move(grid.cells), grid.rows, columns.size() - 1, x1, y1, width, height, true));
      continue;
    }
    if (std::any_of(frame_boxes.begin(), frame_boxes.end(),
                    [&](const TextBox *box) { return crosses_column_line(*box, columns, column_spans); })) {
      untrusted();
      continue;
    }

    std::vector<TableCell> cells = assign_table_cells(rows, columns, frame_boxes, rulings.fills);
    if (cells.empty())
      continue;

    tables.push_back(
        make_table_candidate(std::move(cells), rows.size(), columns.size() - 1, x1, y1, width, height, true));
  }

  return finish_table_candidates(std::move(tables));
}

// ---------------------------------------------------------------------------------------------------------

namespace {

struct Segment {
  float start = 0.0f;
  float end = 0.0f;
  std::string text;
};

struct TextRow {
  std::vector<const TextBox *> boxes; // by x
  std::vector<Segment> segments;      // by x
  float top = nan_f;
  float bottom = nan_f;
};

} // namespace

std::vector<TableCandidate> recognize_table(std::span<const TextBox> boxes, float page_height,
                                            std::span<const BoxF> known_tables, std::size_t min_rows,
                                            std::size_t min_pieces) {
  std::vector<TableCandidate> tables;
  if (boxes.size() < 12)
    return tables;

  std::vector<float> heights;
  for (const TextBox &box : boxes)
    if (box.box.h > 0.0f)
      heights.push_back(box.box.h);
  const float unit = median_f32(std::move(heights), 10.0f);

  std::vector<const TextBox *> sorted;
  sorted.reserve(boxes.size());
  for (const TextBox &box : boxes)
    sorted.push_back(&box);
  std::stable_sort(sorted.begin(), sorted.end(), [](const TextBox *a, const TextBox *b) {
    const float ya = centre_y(*a), yb = centre_y(*b);
    if (total_less(ya, yb))
      return true;
    if (total_less(yb, ya))
      return false;
    return total_less(a->box.x, b->box.x);
  });

  std::vector<TextRow> rows;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || !(std::fabs(centre_y(*sorted[i]) - centre_y(*sorted[i - 1])) <= 0.6f * unit))
      rows.emplace_back();
    rows.back().boxes.push_back(sorted[i]);
  }
  for (TextRow &row : rows) {
    std::stable_sort(row.boxes.begin(), row.boxes.end(),
                     [](const TextBox *a, const TextBox *b) { return total_less(a->box.x, b->box.x); });
    for (const TextBox *box : row.boxes) {
      row.top = nan_min(row.top, box->box.y);
      row.bottom = nan_max(row.bottom, box->box.bottom());
      if (!row.segments.empty() && !(box->box.x - row.segments.back().end > 1.5f * unit)) {
        Segment &segment = row.segments.back();
        segment.text += ' ';
        segment.text += box->text;
        segment.end = nan_max(segment.end, box->box.right());
        continue;
      }
      row.segments.push_back(Segment{box->box.x, box->box.right(), box->text});
    }
  }

  const float column_gap = 0.9f * unit;
  const CentreIndex box_index(boxes);
  std::size_t at = 0;
  while (at < rows.size()) {
    if (rows[at].segments.size() < min_pieces) {
      ++at;
      continue;
    }
    const std::size_t first = at;
    std::size_t last = at;
    while (last + 1 < rows.size() && rows[last + 1].segments.size() >= min_pieces &&
           rows[last + 1].top - rows[last].bottom <= 1.6f * unit)
      ++last;
    at = last + 1;

    const std::size_t row_count = last - first + 1;
    if (row_count < min_rows)
      continue;

    std::vector<float> starts;
    for (std::size_t r = first; r <= last; ++r)
      for (std::size_t s = 1; s < rows[r].segments.size(); ++s)
        starts.push_back(rows[r].segments[s].start);
    std::stable_sort(starts.begin(), starts.end(), [](float a, float b) { return total_less(a, b); });
    std::vector<std::vector<float>> column_clusters;
    for (const float value : starts) {
      if (!column_clusters.empty() && value - column_clusters.back().back() <= column_gap)
        column_clusters.back().push_back(value);
      else
        column_clusters.push_back({value});
    }
    const std::size_t support = std::max((3 * row_count + 4) / 5, min_pieces);
    std::vector<float> boundaries;
    bool too_wide = false;
    for (const auto &cluster : column_clusters) {
      if (cluster.size() < support)
        continue;
      if (cluster.back() - cluster.front() > 1.2f * unit)
        too_wide = true;
      float sum = 0.0f;
      for (const float v : cluster)
        sum += v;
      boundaries.push_back(sum / static_cast<float>(cluster.size()));
    }
    if (boundaries.empty() || too_wide)
      continue;
    std::stable_sort(boundaries.begin(), boundaries.end(), [](float a, float b) { return total_less(a, b); });

    std::size_t supporting_rows = 0;
    for (std::size_t r = first; r <= last; ++r) {
      const auto &segments = rows[r].segments;
      for (std::size_t s = 1; s < segments.size(); ++s)
        if (std::fabs(segments[s].start - boundaries.front()) <= column_gap) {
          ++supporting_rows;
          break;
        }
    }
    if (supporting_rows < support)
      continue;

    float left = nan_f, top = nan_f, right = nan_f, bottom = nan_f;
    for (std::size_t r = first; r <= last; ++r)
      for (const TextBox *box : rows[r].boxes) {
        left = nan_min(left, box->box.x);
        top = nan_min(top, box->box.y);
        right = nan_max(right, box->box.right());
        bottom = nan_max(bottom, box->box.bottom());
      }
    if (row_count <= 7 && top > 0.86f * page_height)
      continue;

    std::vector<std::size_t> lengths;
    for (std::size_t r = first; r <= last; ++r)
      for (const Segment &segment : rows[r].segments)
        lengths.push_back(base::scalar_count(segment.text));
    std::sort(lengths.begin(), lengths.end());
    if (!lengths.empty() && lengths[lengths.size() / 2] > 32)
      continue;

    if (overlaps_known_table(left, top, right, bottom, known_tables))
      continue;

    std::vector<float> edges;
    edges.push_back(left);
    edges.insert(edges.end(), boundaries.begin(), boundaries.end());
    edges.push_back(right + 1.0f);
    const std::size_t column_count = boundaries.size() + 1;

    std::vector<TableCell> cells;
    for (std::size_t r = first; r <= last; ++r) {
      const TextRow &row = rows[r];
      // The boxes of the table (centre inside the block's box) whose centre lies in the row's band: the row's
      // band lies inside the block's, so one look-up gives both tests.
      const std::vector<const TextBox *> row_boxes =
          box_index.in_rect(left - 2.0f, right + 2.0f, row.top - 2.0f, row.bottom + 2.0f);
      for (const Segment &segment : row.segments) {
        const std::int32_t width = round_to_i32(segment.end - segment.start);
        if (width <= 0)
          continue;
        std::size_t column = 0;
        float best = std::fabs(segment.start - edges[0]);
        for (std::size_t k = 1; k < column_count; ++k) {
          const float distance = std::fabs(segment.start - edges[k]);
          if (distance < best) {
            best = distance;
            column = k;
          }
        }
        std::vector<const TextBox *> members;
        for (const TextBox *box : row_boxes)
          if (box->box.x >= segment.start - 2.0f && box->box.right() <= segment.end + 2.0f)
            members.push_back(box);
        TableCell cell;
        cell.r = r - first;
        cell.c = column;
        cell.rs = 1;
        cell.cs = 1;
        cell.box =
            PixelBox{round_to_i32(segment.start), round_to_i32(row.top), width, round_to_i32(row.bottom - row.top)};
        cell.text = segment.text;
        if (auto font = dominant_font_family(members))
          cell.font = TextSpan{font->size, font->family, font->bold, false, font->color};
        cells.push_back(std::move(cell));
      }
    }
    if (cells.size() < row_count)
      continue;

    tables.push_back(
        make_table_candidate(std::move(cells), row_count, column_count, left, top, right - left, bottom - top, false));
  }

  return finish_table_candidates(std::move(tables));
}

} // namespace varno::doclayer
