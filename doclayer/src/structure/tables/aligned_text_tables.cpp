// The detector of tables set as runs of aligned text rows, with no lines or shades to go by.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/structure/tables/cells.hpp"
#include "doclayer/src/structure/tables/detect.hpp"

namespace varno::doclayer {

using base::median_f32;
using base::nan_max;
using base::nan_min;
using base::round_to_i32;
using base::total_less;
using table_cells::centre_y;
using table_cells::CentreIndex;
using table_cells::finish_table_candidates;
using table_cells::make_table_candidate;
using table_cells::nan_f;
using table_cells::overlaps_known_table;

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

// A run of consecutive rows [first, last] that may hold an aligned table.
struct RowRun {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t count() const { return last - first + 1; }
};

// The boxes in rows of one line each (centres within 0.6 units of the previous box's), top to bottom; within a
// row the boxes go left to right and those closer than 1.5 units join one segment, its text space-separated.
std::vector<TextRow> rows_of_boxes(std::span<const TextBox> boxes, float unit) {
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
  return rows;
}

// The inner column boundaries of a run, ascending: the mean start of every cluster of non-first segment starts
// (neighbours within `column_gap`) that at least `support` segments share. Empty when no cluster has that
// support, when a supported cluster spreads wider than 1.2 units, or when fewer than `support` rows have a
// segment starting at the leftmost boundary.
std::vector<float> column_boundaries(const std::vector<TextRow> &rows, RowRun run, std::size_t support,
                                     float column_gap, float unit) {
  std::vector<float> starts;
  for (std::size_t r = run.first; r <= run.last; ++r)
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
    return {};
  std::stable_sort(boundaries.begin(), boundaries.end(), [](float a, float b) { return total_less(a, b); });

  std::size_t supporting_rows = 0;
  for (std::size_t r = run.first; r <= run.last; ++r) {
    const auto &segments = rows[r].segments;
    for (std::size_t s = 1; s < segments.size(); ++s)
      if (std::fabs(segments[s].start - boundaries.front()) <= column_gap) {
        ++supporting_rows;
        break;
      }
  }
  if (supporting_rows < support)
    return {};
  return boundaries;
}

// The union of the run's boxes as left, top, right, bottom (NaN-skipping).
std::array<float, 4> run_extent(const std::vector<TextRow> &rows, RowRun run) {
  float left = nan_f, top = nan_f, right = nan_f, bottom = nan_f;
  for (std::size_t r = run.first; r <= run.last; ++r)
    for (const TextBox *box : rows[r].boxes) {
      left = nan_min(left, box->box.x);
      top = nan_min(top, box->box.y);
      right = nan_max(right, box->box.right());
      bottom = nan_max(bottom, box->box.bottom());
    }
  return {left, top, right, bottom};
}

// True when the run's median segment is longer than 32 characters: running text, not table cells.
bool run_reads_as_prose(const std::vector<TextRow> &rows, RowRun run) {
  std::vector<std::size_t> lengths;
  for (std::size_t r = run.first; r <= run.last; ++r)
    for (const Segment &segment : rows[r].segments)
      lengths.push_back(base::scalar_count(segment.text));
  std::sort(lengths.begin(), lengths.end());
  return !lengths.empty() && lengths[lengths.size() / 2] > 32;
}

// One cell per segment of positive width, in row order: row index within the run, the column whose edge is
// nearest the segment's start (the first such on ties), the segment's box spanning the row's height, its text,
// and the dominant font of the boxes inside it.
std::vector<TableCell> run_cells(const std::vector<TextRow> &rows, RowRun run, const std::vector<float> &edges,
                                 const CentreIndex &box_index, float left, float right) {
  const std::size_t column_count = edges.size() - 1;
  std::vector<TableCell> cells;
  for (std::size_t r = run.first; r <= run.last; ++r) {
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
      cell.r = r - run.first;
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
  return cells;
}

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
  const std::vector<TextRow> rows = rows_of_boxes(boxes, unit);

  const float column_gap = 0.9f * unit;
  const CentreIndex box_index(boxes);
  std::size_t at = 0;
  while (at < rows.size()) {
    if (rows[at].segments.size() < min_pieces) {
      ++at;
      continue;
    }
    // A run: consecutive rows of at least `min_pieces` segments, each within 1.6 units below the previous.
    RowRun run{at, at};
    while (run.last + 1 < rows.size() && rows[run.last + 1].segments.size() >= min_pieces &&
           rows[run.last + 1].top - rows[run.last].bottom <= 1.6f * unit)
      ++run.last;
    at = run.last + 1;

    const std::size_t row_count = run.count();
    if (row_count < min_rows)
      continue;

    const std::size_t support = std::max((3 * row_count + 4) / 5, min_pieces);
    const std::vector<float> boundaries = column_boundaries(rows, run, support, column_gap, unit);
    if (boundaries.empty())
      continue;

    const auto [left, top, right, bottom] = run_extent(rows, run);
    if (row_count <= 7 && top > 0.86f * page_height)
      continue;
    if (run_reads_as_prose(rows, run))
      continue;
    if (overlaps_known_table(CornersF{left, top, right, bottom}, known_tables))
      continue;

    std::vector<float> edges;
    edges.push_back(left);
    edges.insert(edges.end(), boundaries.begin(), boundaries.end());
    edges.push_back(right + 1.0f);
    const std::size_t column_count = boundaries.size() + 1;

    std::vector<TableCell> cells = run_cells(rows, run, edges, box_index, left, right);
    if (cells.size() < row_count)
      continue;

    tables.push_back(
        make_table_candidate(std::move(cells), row_count, column_count, left, top, right - left, bottom - top, false));
  }

  return finish_table_candidates(std::move(tables));
}

} // namespace varno::doclayer
