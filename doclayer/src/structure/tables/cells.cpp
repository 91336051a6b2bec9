// The work the three table detectors share: the look-ups and table making of cells.hpp, and the cell assignment
// (`assign_table_cells`) that reads a table's rows and columns into cells.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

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

namespace table_cells {

bool overlaps_known_table(const CornersF &box, std::span<const BoxF> known) {
  const auto [x1, y1, x2, y2] = box;
  const float area = std::max((x2 - x1) * (y2 - y1), 1.0f);
  for (const BoxF &k : known) {
    const float ow = nan_min(x2, k.right()) - nan_max(x1, k.x);
    const float oh = nan_min(y2, k.bottom()) - nan_max(y1, k.y);
    if (ow > 0.0f && oh > 0.0f && ow * oh / area > 0.25f)
      return true;
  }
  return false;
}

CornersF box_union(const CornersF &a, const CornersF &b) {
  return CornersF{nan_min(a.x1, b.x1), nan_min(a.y1, b.y1), nan_max(a.x2, b.x2), nan_max(a.y2, b.y2)};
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

// The shade of the first fill whose box (grown by 1) holds the point, when it is bright enough to read as a cell
// background (a channel at 0.25 or more); none otherwise.
std::optional<std::array<float, 3>> cell_fill(const std::vector<FillRect> &fills, float px, float py) {
  for (const FillRect &fill : fills)
    if (fill.box.x1 - 1.0f <= px && px <= fill.box.x2 + 1.0f && fill.box.y1 - 1.0f <= py && py <= fill.box.y2 + 1.0f) {
      if (nan_max(nan_max(fill.r, fill.g), fill.b) >= 0.25f)
        return std::array<float, 3>{fill.r, fill.g, fill.b};
      return std::nullopt;
    }
  return std::nullopt;
}

} // namespace table_cells

using table_cells::cell_fill;
using table_cells::centre_y;

namespace {

// The lines of one table row gathered by column: a line belongs to the column boundary nearest its left edge (the
// first of equals), and neighbouring columns whose lines stand closer than `gap` form one group, which takes the
// first column. Groups come in column order, each group's lines in the row's order.
struct CellGroup {
  std::size_t column = 0;
  float right = 0.0f;
  std::vector<const TextBox *> lines;
};

std::vector<CellGroup> row_cell_groups(const std::vector<const TextBox *> &row_lines,
                                       const std::vector<float> &boundaries) {
  const std::size_t n = boundaries.size() - 1;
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
  return groups;
}

// The group's text: its lines in bands of 4 units of height (rounded), left to right within a band, joined by
// spaces and trimmed.
std::string cell_group_text(std::vector<const TextBox *> ordered) {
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
  return base::trim_unicode_space(text);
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

    const std::vector<CellGroup> groups = row_cell_groups(row_lines, boundaries);
    // Each group spans the columns up to the next group's (at least one); its box is the row's band over them.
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
      cell.fill = cell_fill(fills, (left + right) * 0.5f, (top + bottom) * 0.5f);
      cell.text = cell_group_text(group.lines);
      if (auto font = dominant_font_family(group.lines))
        cell.font = TextSpan{font->size, font->family, font->bold, false, font->color};
      cells.push_back(std::move(cell));
    }
  }
  return cells;
}

} // namespace varno::doclayer
