// The detector of tables whose cells are shaded backgrounds, and the clusters of neighbouring fills it starts
// from.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "base/src/numeric.hpp"
#include "doclayer/src/structure/tables/cells.hpp"
#include "doclayer/src/structure/tables/detect.hpp"

namespace varno::doclayer {

using base::median_f32;
using base::nan_max;
using base::total_less;
using table_cells::box_union;
using table_cells::CentreIndex;
using table_cells::finish_table_candidates;
using table_cells::make_table_candidate;
using table_cells::RulingIndex;

namespace {

// The fills' indices ordered top to bottom, then left to right (stable, total order on floats).
std::vector<std::size_t> fills_in_reading_order(const std::vector<FillRect> &fills) {
  std::vector<std::size_t> order(fills.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t ia, std::size_t ib) {
    const FillRect *a = &fills[ia];
    const FillRect *b = &fills[ib];
    if (total_less(a->box.y1, b->box.y1))
      return true;
    if (total_less(b->box.y1, a->box.y1))
      return false;
    return total_less(a->box.x1, b->box.x1);
  });
  return order;
}

// The clusters of the shaded-table detector as they grow. A fill joins the first cluster, in the order they were
// made, that it reaches: within 4 across and `reach` up or down. A grid lists every cluster in the cells its box
// covers once grown by the reach (and a little more, for rounding), so a fill looks only at the clusters listed in
// its own cells and takes the first of those that it reaches: a page of many separate shaded areas does not cost
// fills times clusters.
class FillClustering {
public:
  struct Cluster {
    CornersF box;
    std::vector<std::size_t> fills;
    // Cells of the search grid the cluster is listed in (inclusive ranges), or none when it is on the wide list.
    std::int64_t cx1 = 0, cy1 = 0, cx2 = -1, cy2 = -1;
    bool wide = false;
  };

  explicit FillClustering(float reach)
      : reach_(reach), cell_(std::max(64.0, std::isfinite(reach) ? static_cast<double>(reach) : 64.0)) {}

  // Adds the fill at `index` to the first cluster it reaches, or to a new cluster after the others.
  void add(std::size_t index, const FillRect &fill) {
    const std::size_t home = home_of(fill);
    if (home == clusters_.size()) {
      clusters_.push_back(Cluster{fill.box, {index}});
    } else {
      clusters_[home].box = box_union(clusters_[home].box, fill.box);
      clusters_[home].fills.push_back(index);
    }
    enlist(home);
  }

  std::vector<Cluster> take_clusters() { return std::move(clusters_); }

private:
  static constexpr std::int64_t most_cells = 4096;

  std::int64_t cell_of(double v) const {
    return static_cast<std::int64_t>(std::clamp(std::floor(v / cell_), -1.0e12, 1.0e12));
  }
  static double slack(float v) { return 1.0 + std::fabs(static_cast<double>(v)) * 1e-6; }
  static std::uint64_t cell_key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(cy);
  }

  bool reaches(const FillRect &f, const Cluster &c) const {
    return f.box.x1 <= c.box.x2 + 4.0f && f.box.y1 <= c.box.y2 + reach_ && f.box.x2 >= c.box.x1 - 4.0f &&
           f.box.y2 >= c.box.y1 - reach_;
  }

  // The first cluster the fill reaches; the cluster count when it reaches none.
  std::size_t home_of(const FillRect &f) const {
    std::size_t home = clusters_.size();
    const auto consider = [&](std::size_t k) {
      if (k < home && reaches(f, clusters_[k]))
        home = k;
    };
    for (const std::size_t k : wide_clusters_)
      consider(k);
    const bool finite =
        std::isfinite(f.box.x1) && std::isfinite(f.box.y1) && std::isfinite(f.box.x2) && std::isfinite(f.box.y2);
    const std::int64_t fx1 = finite ? cell_of(f.box.x1) : 0, fx2 = finite ? cell_of(f.box.x2) : -1;
    const std::int64_t fy1 = finite ? cell_of(f.box.y1) : 0, fy2 = finite ? cell_of(f.box.y2) : -1;
    if (finite && fx2 >= fx1 && fy2 >= fy1 && (fx2 - fx1 + 1) <= most_cells && (fy2 - fy1 + 1) <= most_cells &&
        (fx2 - fx1 + 1) * (fy2 - fy1 + 1) <= most_cells) {
      for (std::int64_t x = fx1; x <= fx2; ++x)
        for (std::int64_t y = fy1; y <= fy2; ++y)
          if (const auto it = grid_.find(cell_key(x, y)); it != grid_.end())
            for (const std::size_t k : it->second)
              consider(k);
    } else {
      // A fill too large (or too odd) for the grid is compared with every cluster.
      for (std::size_t k = 0; k < clusters_.size(); ++k)
        consider(k);
    }
    return home;
  }

  // Lists cluster k in the cells of its current grown box that it is not listed in yet.
  void enlist(std::size_t k) {
    Cluster &c = clusters_[k];
    if (c.wide)
      return;
    const CornersF &b = c.box;
    const bool finite = std::isfinite(b.x1) && std::isfinite(b.y1) && std::isfinite(b.x2) && std::isfinite(b.y2) &&
                        std::isfinite(reach_);
    if (std::isnan(b.x1) || std::isnan(b.y1) || std::isnan(b.x2) || std::isnan(b.y2))
      return; // a NaN edge fails every reach test, so nothing can join this cluster
    const std::int64_t nx1 = finite ? cell_of(b.x1 - 4.0 - slack(b.x1)) : 0;
    const std::int64_t nx2 = finite ? cell_of(b.x2 + 4.0 + slack(b.x2)) : -1;
    const std::int64_t ny1 = finite ? cell_of(b.y1 - double{reach_} - slack(b.y1)) : 0;
    const std::int64_t ny2 = finite ? cell_of(b.y2 + double{reach_} + slack(b.y2)) : -1;
    if (!finite || nx2 < nx1 || ny2 < ny1 || (nx2 - nx1 + 1) > most_cells || (ny2 - ny1 + 1) > most_cells ||
        (nx2 - nx1 + 1) * (ny2 - ny1 + 1) > most_cells) {
      c.wide = true;
      wide_clusters_.push_back(k);
      return;
    }
    for (std::int64_t x = nx1; x <= nx2; ++x)
      for (std::int64_t y = ny1; y <= ny2; ++y)
        if (!(x >= c.cx1 && x <= c.cx2 && y >= c.cy1 && y <= c.cy2))
          grid_[cell_key(x, y)].push_back(k);
    c.cx1 = nx1, c.cx2 = nx2, c.cy1 = ny1, c.cy2 = ny2;
  }

  float reach_;
  double cell_;
  std::vector<Cluster> clusters_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> grid_;
  std::vector<std::size_t> wide_clusters_;
};

} // namespace

std::vector<FillClusterInfo> group_fill_clusters(const std::vector<FillRect> &fills) {
  if (fills.empty())
    return {};
  std::vector<float> heights;
  heights.reserve(fills.size());
  for (const FillRect &f : fills)
    heights.push_back(f.box.y2 - f.box.y1);
  const float fill_height = median_f32(std::move(heights), 20.0f);
  const float reach = nan_max(1.6f * fill_height, 20.0f);

  FillClustering clustering(reach);
  for (const std::size_t index : fills_in_reading_order(fills))
    clustering.add(index, fills[index]);

  std::vector<FillClusterInfo> result;
  std::vector<FillClustering::Cluster> clusters = clustering.take_clusters();
  result.reserve(clusters.size());
  for (FillClustering::Cluster &c : clusters)
    result.push_back(FillClusterInfo{c.box, std::move(c.fills)});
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
    heights.push_back(f.box.y2 - f.box.y1);
  const float fill_height = median_f32(std::move(heights), 20.0f);
  const std::vector<FillClusterInfo> clusters = group_fill_clusters(fills);

  const RulingIndex vertical_index(rulings.vertical);
  const RulingIndex horizontal_index(rulings.horizontal);
  const CentreIndex line_index(lines);
  for (const FillClusterInfo &cluster : clusters) {
    const auto [cx1, cy1, cx2, cy2] = cluster.box;
    const float width = cx2 - cx1;
    const float height = cy2 - cy1;
    if (cluster.fills.size() < 2 || width < 60.0f || height < 20.0f)
      continue;

    std::vector<float> positions;
    for (const std::size_t i : cluster.fills)
      if (fills[i].box.x2 - fills[i].box.x1 < 0.85f * width) {
        positions.push_back(fills[i].box.x1);
        positions.push_back(fills[i].box.x2);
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

} // namespace varno::doclayer
