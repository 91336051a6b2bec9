// The detector of tables drawn as frames of ruling lines, and the clusters of touching rulings it starts from.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/structure/tables/cells.hpp"
#include "doclayer/src/structure/tables/detect.hpp"

namespace varno::doclayer {

using base::median_f32;
using base::nan_max;
using base::nan_min;
using base::round_to_i32;
using base::total_less;
using table_cells::box_union;
using table_cells::cell_fill;
using table_cells::centre_x;
using table_cells::centre_y;
using table_cells::CentreIndex;
using table_cells::covered_length;
using table_cells::finish_table_candidates;
using table_cells::make_table_candidate;
using table_cells::nan_f;
using table_cells::overlaps_known_table;
using table_cells::RulingIndex;

namespace {

// Boxes touch when they meet after one of them grows by 4 on every side. Worked in double, so the test reads the
// same whichever box is grown.
bool boxes_touch(const CornersF &a, const CornersF &b) {
  return double{a.x1} - 4.0 <= double{b.x2} && double{a.y1} - 4.0 <= double{b.y2} &&
         double{b.x1} <= double{a.x2} + 4.0 && double{b.y1} <= double{a.y2} + 4.0;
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

// The rulings thickened to boxes 2 across (horizontal ones first, then vertical, each in list order), and which
// of them are horizontal.
struct ThickRulings {
  std::vector<CornersF> items;
  std::vector<bool> is_horizontal;
};

ThickRulings thicken_rulings(const PageRulings &rulings) {
  ThickRulings thick;
  thick.items.reserve(rulings.horizontal.size() + rulings.vertical.size());
  for (const Ruling &r : rulings.horizontal) {
    thick.items.push_back(CornersF{r.start, r.position - 1.0f, r.end, r.position + 1.0f});
    thick.is_horizontal.push_back(true);
  }
  for (const Ruling &r : rulings.vertical) {
    thick.items.push_back(CornersF{r.position - 1.0f, r.start, r.position + 1.0f, r.end});
    thick.is_horizontal.push_back(false);
  }
  return thick;
}

// The current groups of a clustering round: a representative item and the union box of its members.
struct RulingGroups {
  std::vector<std::size_t> ids;
  std::vector<CornersF> boxes;
};

// The coarse grid of a round: (cell, group) pairs sorted by cell, so the groups sharing a cell are one run of the
// list; `wide` lists the groups whose grown box spans too many cells (or has no finite extent) to be entered.
struct GroupGrid {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> cells;
  std::vector<std::size_t> wide;
};

GroupGrid grid_of_groups(const RulingGroups &groups) {
  constexpr double cell = 32.0;
  constexpr double grow = 2.5; // half the touch distance, and a little more: the exact test decides
  constexpr std::int64_t cell_limit = std::int64_t{1} << 40;
  constexpr std::int64_t most_cells = 4096;
  const auto cell_of = [&](double v) {
    return static_cast<std::int64_t>(
        std::clamp(std::floor(v / cell), -static_cast<double>(cell_limit), static_cast<double>(cell_limit)));
  };
  GroupGrid grid;
  grid.cells.reserve(groups.ids.size() * 4);
  for (std::size_t g = 0; g < groups.ids.size(); ++g) {
    const CornersF &b = groups.boxes[g];
    const std::int64_t cx1 = cell_of(double{b.x1} - grow), cx2 = cell_of(double{b.x2} + grow);
    const std::int64_t cy1 = cell_of(double{b.y1} - grow), cy2 = cell_of(double{b.y2} + grow);
    if (cx2 < cx1 || cy2 < cy1 || (cx2 - cx1 + 1) > most_cells || (cy2 - cy1 + 1) > most_cells ||
        (cx2 - cx1 + 1) * (cy2 - cy1 + 1) > most_cells) {
      grid.wide.push_back(g);
      continue;
    }
    for (std::int64_t cx = cx1; cx <= cx2; ++cx)
      for (std::int64_t cy = cy1; cy <= cy2; ++cy)
        grid.cells.emplace_back((static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint64_t>(cy & 0xFFFFFFFF),
                                static_cast<std::uint32_t>(g));
  }
  std::sort(grid.cells.begin(), grid.cells.end());
  return grid;
}

// Merges the touching groups that share a cell; true when any merge was made.
//
// Within a cell the groups are gathered first-fit into local clusters whose boxes grow as groups join: a group
// that touches a local cluster's box touches the merged set's box too, so the merge is one the grouping would
// make anyway, and a dense cell costs its size times its few local clusters instead of the square of its size.
// A round without a merge has compared every pair that shares a cell.
bool merge_within_cells(const GroupGrid &grid, const RulingGroups &groups, DisjointSets &sets) {
  bool merged = false;
  std::vector<std::pair<std::size_t, CornersF>> local; // (representative item, box)
  for (std::size_t run = 0; run < grid.cells.size();) {
    std::size_t end = run + 1;
    while (end < grid.cells.size() && grid.cells[end].first == grid.cells[run].first)
      ++end;
    local.clear();
    for (std::size_t i = run; i < end; ++i) {
      const std::size_t g = grid.cells[i].second;
      const CornersF &box = groups.boxes[g];
      std::size_t home = local.size();
      for (std::size_t l = 0; l < local.size(); ++l) {
        if (!boxes_touch(local[l].second, box) && !boxes_touch(box, local[l].second))
          continue;
        merged |= sets.unite(local[l].first, groups.ids[g]);
        if (home == local.size()) {
          home = l;
          local[l].second = box_union(local[l].second, box);
        } else {
          // The group bridges two local clusters: fold the later one into the first.
          local[home].second = box_union(local[home].second, local[l].second);
          local.erase(local.begin() + static_cast<std::ptrdiff_t>(l));
          --l;
        }
      }
      if (home == local.size())
        local.emplace_back(groups.ids[g], box);
    }
    run = end;
  }
  return merged;
}

// Merges every wide group with each other group it touches; true when any merge was made.
bool merge_wide_groups(const std::vector<std::size_t> &wide, const RulingGroups &groups, DisjointSets &sets) {
  bool merged = false;
  for (const std::size_t w : wide)
    for (std::size_t g = 0; g < groups.ids.size(); ++g) {
      if (g == w || sets.find(groups.ids[w]) == sets.find(groups.ids[g]))
        continue;
      if (boxes_touch(groups.boxes[w], groups.boxes[g]) || boxes_touch(groups.boxes[g], groups.boxes[w]))
        merged |= sets.unite(groups.ids[w], groups.ids[g]);
    }
  return merged;
}

// The groups rebuilt from the merged sets, in the order of their first old group, boxes as unions of their
// members' boxes.
RulingGroups regroup(const RulingGroups &groups, DisjointSets &sets) {
  std::unordered_map<std::size_t, std::size_t> slot_of_root;
  RulingGroups next;
  for (std::size_t g = 0; g < groups.ids.size(); ++g) {
    const std::size_t root = sets.find(groups.ids[g]);
    const auto [it, inserted] = slot_of_root.emplace(root, next.ids.size());
    if (inserted) {
      next.ids.push_back(root);
      next.boxes.push_back(groups.boxes[g]);
    } else {
      next.boxes[it->second] = box_union(next.boxes[it->second], groups.boxes[g]);
    }
  }
  return next;
}

// Groups the thickened rulings into clusters of touching boxes. Clusters merge whenever their boxes touch, and a
// grown box only touches more, so the final grouping does not depend on the order of the merges: it is the
// coarsest grouping reached by merging touching groups until none touch. It is found here in rounds over a
// coarse grid (each round merges every touching pair of the current groups) instead of by pairwise rescans,
// which a page of hatching or a map would make cubic. Clusters come out in the order of their first ruling.
std::vector<std::pair<CornersF, RulingCluster>> cluster_rulings(const PageRulings &rulings) {
  const ThickRulings thick = thicken_rulings(rulings);
  const std::vector<CornersF> &items = thick.items;
  const std::size_t n = items.size();
  DisjointSets sets(n);

  const auto finite_box = [](const CornersF &b) {
    return !std::isnan(b.x1) && !std::isnan(b.y1) && !std::isnan(b.x2) && !std::isnan(b.y2);
  };
  RulingGroups groups;
  for (std::size_t i = 0; i < n; ++i)
    if (finite_box(items[i])) {
      groups.ids.push_back(i);
      groups.boxes.push_back(items[i]);
    }

  while (groups.ids.size() > 1) {
    const GroupGrid grid = grid_of_groups(groups);
    bool merged = merge_within_cells(grid, groups, sets);
    merged |= merge_wide_groups(grid.wide, groups, sets);
    if (!merged)
      break;
    groups = regroup(groups, sets);
  }

  std::vector<std::pair<CornersF, RulingCluster>> clusters;
  std::unordered_map<std::size_t, std::size_t> cluster_of_root;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = sets.find(i);
    const auto [it, inserted] = cluster_of_root.emplace(root, clusters.size());
    if (inserted)
      clusters.push_back({items[i], RulingCluster{}});
    else
      clusters[it->second].first = box_union(clusters[it->second].first, items[i]);
    auto &cluster = clusters[it->second].second;
    if (thick.is_horizontal[i])
      ++cluster.horizontal;
    else
      ++cluster.vertical;
  }
  return clusters;
}

} // namespace

std::vector<RulingCluster> group_ruling_clusters(const PageRulings &rulings) {
  std::vector<RulingCluster> out;
  for (auto &[box, cluster] : cluster_rulings(rulings)) {
    cluster.box = box;
    out.push_back(cluster);
  }
  return out;
}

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

namespace {

// True when one inner column position has vertical rulings (within `tolerance` of it) covering at least 0.6 of
// the frame's height between `y1` and `y2`.
bool has_long_column_line(const PageRulings &rulings, const RulingIndex &vertical_index,
                          const std::vector<float> &columns, float tolerance, float y1, float y2) {
  const float height = y2 - y1;
  for (std::size_t k = 1; k + 1 < columns.size(); ++k) {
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
      return true;
  }
  return false;
}

// The horizontal rulings strictly inside the frame (2 from its top and bottom) that cross at least 0.6 of its
// width.
std::size_t inner_rule_count(const PageRulings &rulings, const RulingIndex &horizontal_index, float x1, float y1,
                             float x2, float y2) {
  const float width = x2 - x1;
  std::size_t inner_rules = 0;
  for (const std::size_t i : horizontal_index.in_range(y1 + 2.0f, y2 - 2.0f)) {
    const Ruling &h = rulings.horizontal[i];
    if (h.position > y1 + 2.0f && h.position < y2 - 2.0f && nan_min(h.end, x2) - nan_max(h.start, x1) >= 0.6f * width)
      ++inner_rules;
  }
  return inner_rules;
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
    const auto [x1, y1, x2, y2] = cluster.box;
    const float width = x2 - x1;
    const float height = y2 - y1;
    if (cluster.horizontal < 2 || cluster.vertical < 2 || width < 60.0f || height < 20.0f)
      continue;
    if (overlaps_known_table(cluster.box, known_tables))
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

    if (!has_long_column_line(rulings, vertical_index, columns, tolerance, y1, y2))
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

    const std::vector<RowLine> row_lines = frame_row_lines(rulings, horizontal_index, x1, y1, x2, y2);
    const std::size_t inner_rules =
        std::max(inner_rule_count(rulings, horizontal_index, x1, y1, x2, y2), row_lines.size());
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

} // namespace varno::doclayer
