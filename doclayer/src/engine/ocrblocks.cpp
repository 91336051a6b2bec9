/*
 * Turns recognised text lines and layout zones, both given as JSON objects, into page blocks in
 * reading order. Each line goes to the smallest zone around its centre, each zone that received
 * lines becomes one block, and the lines left over are gathered into text blocks of their own.
 * Tables are shaped from line positions alone: lines are chained into rows by y, split into
 * segments at wide gaps, and matched to column anchors averaged from nearby left edges. Many
 * thresholds scale with the median line height, so they follow the size of the text. The functions
 * keep no state between calls.
 */
#include "doclayer/src/engine/ocrblocks.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

#include "doclayer/src/structure/tables/tables.hpp"
#include "doclayer/src/util/numeric.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Stable reading order: ascending y, then x, doubles in IEEE total order.
void sort_yx(std::vector<json> &items) {
  // A total order is needed because a NaN coordinate would break the strict weak ordering that the
  // sort requires. Items with equal y and x keep their input order.
  std::stable_sort(items.begin(), items.end(), [](const json &a, const json &b) {
    const auto oy = std::strong_order(json_number(a, "y"), json_number(b, "y"));
    if (oy != 0)
      return oy < 0;
    return total_less(json_number(a, "x"), json_number(b, "x"));
  });
}

void sort_x(std::vector<json> &items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const json &a, const json &b) { return total_less(json_number(a, "x"), json_number(b, "x")); });
}

// Ties within 1e-9 go to the even neighbour, everything else rounds half away from zero.
std::int64_t round_even_tie(double v) {
  const double fl = std::floor(v);
  if (std::fabs(v - fl - 0.5) < 1e-9) {
    std::int64_t n = trunc_i64(fl);
    if (n % 2 != 0)
      n += 1;
    return n;
  }
  return trunc_i64(std::round(v));
}

// The first text is stored as it is; later ones are added after a space and the whole is trimmed,
// so an added blank text leaves no trailing space.
void append_to_cell(std::string &cell, const std::string &text) {
  if (cell.empty())
    cell = text;
  else
    cell = trim_unicode_space(cell + " " + text);
}

std::string join_texts_by_x(std::vector<json> row) {
  sort_x(row);
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i)
      out += ' ';
    out += json_string(row[i], "text");
  }
  return trim_unicode_space(out);
}

struct Layout {
  double mh = 20.0;
  std::vector<std::vector<json>> rows;
};

// Gives the median line height `mh` and the rows built with it. A median of 0 is replaced by 20,
// so the gaps derived from it do not collapse. The row tolerance is 0.6 of the height but at least
// 8: height 30 gives 18, height 10 gives 8.
Layout typical_rows(const std::vector<json> &lines) {
  std::vector<double> heights;
  for (const auto &l : lines)
    heights.push_back(json_number(l, "h"));
  Layout out;
  out.mh = median_f64(heights, 0.0);
  if (out.mh == 0.0)
    out.mh = 20.0;
  out.rows = group_lines_into_rows(lines, std::max(0.6 * out.mh, 8.0));
  return out;
}

// Clusters x positions and returns the mean of each cluster, in ascending order. A position is
// compared with the one before it, not with the mean, so a chain of small steps can make a cluster
// wider than the gap. With mh 30 the gap is 54, and 100, 110, 300 give the anchors 105 and 300.
// With mh 20 the product is 36, so the minimum of 40 applies.
std::vector<double> column_anchors(std::vector<double> positions, double mh) {
  std::int64_t gap = trunc_i64(mh * 1.8);
  if (gap < 40)
    gap = 40;
  std::sort(positions.begin(), positions.end(), [](double a, double b) { return total_less(a, b); });
  std::vector<double> anchors;
  double sum = 0.0;
  std::size_t count = 0;
  double last = 0.0;
  for (double p : positions) {
    // Written as "not within the gap" so a position that cannot be compared opens a cluster of its own.
    if (count > 0 && !(p - last <= static_cast<double>(gap))) {
      anchors.push_back(sum / static_cast<double>(count));
      sum = 0.0;
      count = 0;
    }
    sum += p;
    ++count;
    last = p;
  }
  if (count > 0)
    anchors.push_back(sum / static_cast<double>(count));
  return anchors;
}

// At equal distance the left-hand anchor wins, because a later one must be strictly nearer. An
// empty list gives 0, so callers that index with the result need at least one anchor.
std::size_t nearest_anchor(const std::vector<double> &anchors, double v) {
  std::size_t best = 0;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const double d = std::fabs(anchors[i] - v);
    if (i == 0 || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

struct Segment {
  double left = 0, top = 0, bottom = 0, height = 0;
  std::string text;
};

// Reduces the lines of one segment to their common left, top and bottom, the median height and the
// text joined by x. No right edge is kept, because cell widths come from the column bounds. A
// median height of 0 falls back to the row layout's `mh`.
Segment summarize_segment(const std::vector<json> &seg, double mh) {
  Segment s;
  std::vector<double> heights;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    const double x = json_number(seg[i], "x"), y = json_number(seg[i], "y"), h = json_number(seg[i], "h");
    if (i == 0 || x < s.left)
      s.left = x;
    if (i == 0 || y < s.top)
      s.top = y;
    if (i == 0 || y + h > s.bottom)
      s.bottom = y + h;
    heights.push_back(h);
  }
  s.height = median_f64(heights, 0.0);
  if (s.height == 0.0)
    s.height = mh;
  s.text = join_texts_by_x(seg);
  return s;
}

// The cell's width comes from the column bounds x0 and x1, its vertical extent from the segment.
// Width and height are at least 1, even for a degenerate box.
json make_cell_record(std::uint64_t r, std::uint64_t c, std::uint64_t cs, bool full, double x0, double x1,
                      const Segment &s) {
  json cell = json::object();
  cell["r"] = r;
  cell["c"] = c;
  cell["rs"] = std::uint64_t{1};
  cell["cs"] = cs;
  cell["full"] = full;
  cell["x"] = round_even_tie(x0);
  cell["y"] = round_even_tie(s.top);
  cell["w"] = std::max<std::int64_t>(round_even_tie(x1 - x0), 1);
  cell["h"] = std::max<std::int64_t>(round_even_tie(s.bottom - s.top), 1);
  cell["text"] = s.text;
  cell["fill"] = nullptr;
  json font = json::object();
  // The size is 0.8 of the line height, rounded to one decimal by scaling to tenths: height 30.3
  // gives 24.24, then 242, then 24.2.
  font["size"] = static_cast<double>(round_even_tie(s.height * 0.8 * 10.0)) / 10.0;
  font["family"] = "";
  font["bold"] = false;
  font["italic"] = false;
  cell["font"] = std::move(font);
  return cell;
}

// Rounds to three decimals with the same tie rule as round_even_tie, but stays in double. For
// example 0.0625 becomes 62.5 and then 0.062, while 0.1875 becomes 187.5 and then 0.188.
double round_score3(double mean) {
  const double v = 1000.0 * mean;
  const double fl = std::floor(v);
  double n = 0.0;
  if (std::fabs(v - fl - 0.5) < 1e-9)
    n = std::fmod(fl, 2.0) != 0.0 ? fl + 1.0 : fl;
  else
    n = std::round(v);
  return n / 1000.0;
}

// The five basic keys are present in the copy, as null where the line lacks them, while "poly"
// appears only when it has a value. Other fields of the line, such as its score, are left out.
json copy_line(const json &line) {
  json out = json::object();
  for (const char *key : {"x", "y", "w", "h", "text"}) {
    if (line.is_object() && line.contains(key))
      out[key] = line[key];
    else
      out[key] = nullptr;
  }
  if (line.is_object() && line.contains("poly") && !line["poly"].is_null())
    out["poly"] = line["poly"];
  return out;
}

// An empty array passes, as do empty rows; a single cell that is not a string rejects the whole
// grid.
bool is_string_grid(const json &grid) {
  if (!grid.is_array())
    return false;
  for (const auto &row : grid) {
    if (!row.is_array())
      return false;
    for (const auto &cell : row)
      if (!cell.is_string())
        return false;
  }
  return true;
}

// Stands for a zone that received no lines. The corners are cut to whole pixels and widened by
// one: x from 10.6 to 200.2 gives left 9 and right 201. They are then clipped to the page, where a
// page size of 0 means no clipping on that side.
json empty_zone_block(const json &zone, const std::string &zone_class, const std::string &label, double page_width,
                      double page_height) {
  const double x1 = json_number(zone, "x1"), y1 = json_number(zone, "y1"), x2 = json_number(zone, "x2"),
               y2 = json_number(zone, "y2");
  const std::int64_t left = std::max<std::int64_t>(trunc_i64(x1) - 1, 0);
  const std::int64_t top = std::max<std::int64_t>(trunc_i64(y1) - 1, 0);
  std::int64_t right = trunc_i64(x2) + 1;
  std::int64_t bottom = trunc_i64(y2) + 1;
  if (page_width != 0.0)
    right = std::min(right, trunc_i64(page_width));
  if (page_height != 0.0)
    bottom = std::min(bottom, trunc_i64(page_height));
  json block = json::object();
  block["type"] = zone_class;
  block["label"] = label;
  block["x"] = left;
  block["y"] = top;
  block["w"] = right - left;
  block["h"] = bottom - top;
  // With no lines to measure, the font size is taken as 0.3 of the zone's height, at least 20: a
  // zone 50 high gives 15 and so ends at 20.
  block["fs"] = std::max<std::int64_t>(trunc_i64(0.3 * (y2 - y1)), 20);
  block["text"] = "";
  block["score"] = 0.0;
  return block;
}

} // namespace

// Matching is exact and case-sensitive. An empty or unknown label falls through to "text", so its
// zone is still handled.
std::string normalize_zone_label(std::string_view label) {
  static constexpr std::string_view titles[] = {"title",          "doc_title",     "paragraph_title", "table_title",
                                                "chart_title",    "figure_title",  "table_caption",   "chart_caption",
                                                "figure_caption", "abstract_title"};
  static constexpr std::string_view hdrftr[] = {"header", "footer", "page_number", "header_image", "footer_image"};
  for (auto t : titles)
    if (label == t)
      return "title";
  if (label == "table")
    return "table";
  if (label == "image" || label == "chart" || label == "figure")
    return "figure";
  if (label == "seal")
    return "seal";
  if (label == "formula" || label == "formula_number")
    return "formula";
  for (auto t : hdrftr)
    if (label == t)
      return "hdrftr";
  return "text";
}

// Each line is compared with the y of the line before it, so a slightly slanting row stays
// together. With tolerance 18, y values 100, 112, 125 and 160 give one row of three and one of a
// single line. Inside a row the lines stay in y order, so callers that need left to right sort by
// x themselves.
std::vector<std::vector<json>> group_lines_into_rows(const std::vector<json> &lines, double tolerance) {
  std::vector<json> sorted = lines;
  sort_yx(sorted);
  std::vector<std::vector<json>> rows;
  double prev_y = 0.0;
  for (auto &line : sorted) {
    const double y = json_number(line, "y");
    // Written as a negation so that a y which cannot be compared starts a new row instead of
    // joining the last one.
    if (rows.empty() || !(std::fabs(y - prev_y) <= tolerance))
      rows.emplace_back();
    rows.back().push_back(std::move(line));
    prev_y = y;
  }
  return rows;
}

// Builds a plain text grid by sending each line to the column anchor nearest its left edge.
// Columns filled in fewer than 30% of the rows are then dissolved into their nearest remaining
// neighbour, so a few indented lines do not create a column. Each returned row has the same number
// of cells.
std::vector<std::vector<std::string>> group_lines_into_blocks(const std::vector<json> &lines) {
  if (lines.empty())
    return {};
  const Layout layout = typical_rows(lines);
  std::vector<double> xs;
  for (const auto &l : lines)
    xs.push_back(json_number(l, "x"));
  const std::vector<double> anchors = column_anchors(xs, layout.mh);
  const std::size_t ncols = anchors.size();

  std::vector<std::vector<std::string>> grid;
  for (auto row : layout.rows) {
    std::vector<std::string> cells(ncols);
    sort_x(row);
    for (const auto &line : row)
      append_to_cell(cells[nearest_anchor(anchors, json_number(line, "x"))], json_string(line, "text"));
    grid.push_back(std::move(cells));
  }

  const double nrows = grid.empty() ? 1.0 : static_cast<double>(grid.size());
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < ncols; ++c) {
    std::size_t filled = 0;
    for (const auto &row : grid)
      if (!trim_unicode_space(row[c]).empty())
        ++filled;
    const double fill = static_cast<double>(filled) / nrows;
    // In a grid of 10 rows a column with 3 filled cells is kept and one with 2 is dissolved.
    if (fill >= 0.3)
      kept.push_back(c);
  }
  // If no column reaches the limit there is no anchor left to move text to, so the grid is
  // returned unchanged.
  if (kept.empty() || kept.size() == ncols)
    return grid;

  std::vector<double> kept_anchors;
  for (auto c : kept)
    kept_anchors.push_back(anchors[c]);
  std::vector<std::vector<std::string>> out;
  for (const auto &row : grid) {
    std::vector<std::string> cells(kept.size());
    // Going through the old columns from left to right keeps merged texts in reading order, and no
    // text is lost when its column goes.
    for (std::size_t c = 0; c < ncols; ++c) {
      if (trim_unicode_space(row[c]).empty())
        continue;
      append_to_cell(cells[nearest_anchor(kept_anchors, anchors[c])], row[c]);
    }
    out.push_back(std::move(cells));
  }
  return out;
}

// Builds the full table: cell records with geometry and a matching text grid. Unlike
// group_lines_into_blocks, it first merges close neighbours in a row into segments, so a cell made
// of several lines of text counts once. Returns nothing only for empty input.
std::optional<json> group_lines_into_columns(const std::vector<json> &lines) {
  if (lines.empty())
    return std::nullopt;
  const Layout layout = typical_rows(lines);
  const double mh = layout.mh;

  double xmin = 0.0, xmax = 0.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double x = json_number(lines[i], "x"), r = x + json_number(lines[i], "w");
    if (i == 0 || x < xmin)
      xmin = x;
    if (i == 0 || r > xmax)
      xmax = r;
  }
  // The gap that separates two cells grows with both text height and table width: mh 30 and a
  // width of 1000 give max(48, 50) = 50.
  const double seg_gap = std::max(1.6 * mh, 0.05 * std::max(xmax - xmin, 1.0));

  std::vector<std::vector<Segment>> row_segments;
  for (auto row : layout.rows) {
    sort_x(row);
    std::vector<std::vector<json>> segs;
    for (auto &line : row) {
      if (!segs.empty()) {
        const json &p = segs.back().back();
        if (json_number(line, "x") - (json_number(p, "x") + json_number(p, "w")) <= seg_gap) {
          segs.back().push_back(std::move(line));
          continue;
        }
      }
      segs.emplace_back();
      segs.back().push_back(std::move(line));
    }
    std::vector<Segment> summary;
    for (const auto &s : segs)
      summary.push_back(summarize_segment(s, mh));
    row_segments.push_back(std::move(summary));
  }

  // Only rows with two or more segments help to place the columns; a heading or a full-width
  // sentence would otherwise add an anchor of its own. If there is no such row, the table has one
  // column starting at xmin.
  std::vector<double> lefts;
  for (const auto &row : row_segments)
    if (row.size() >= 2)
      for (const auto &s : row)
        lefts.push_back(s.left);
  const std::vector<double> anchors = lefts.empty() ? std::vector<double>{xmin} : column_anchors(lefts, mh);
  const std::size_t ncols = anchors.size();
  // Holds ncols + 1 edges, so column m runs from bounds[m] to bounds[m + 1]. With xmin 90, xmax
  // 900 and anchors 100 and 500 the edges are 90, 300 and 900.
  std::vector<double> bounds{xmin};
  for (std::size_t i = 0; i + 1 < ncols; ++i)
    bounds.push_back((anchors[i] + anchors[i + 1]) * 0.5);
  bounds.push_back(xmax);

  json cells = json::array();
  json grid = json::array();
  for (std::size_t r = 0; r < row_segments.size(); ++r) {
    std::vector<std::string> grid_row(ncols);
    const auto &segs = row_segments[r];
    // A lone segment near the first column is taken as a line across the whole table and spans all
    // columns. Near a later column it is an ordinary cell whose neighbours are empty.
    if (segs.size() == 1) {
      const Segment &s = segs[0];
      const std::size_t m = ncols >= 2 ? nearest_anchor(anchors, s.left) : 0;
      if (ncols == 1 || m == 0) {
        cells.push_back(make_cell_record(r, 0, ncols, true, xmin, xmax, s));
        append_to_cell(grid_row[0], s.text);
      } else {
        cells.push_back(make_cell_record(r, m, 1, false, bounds[m], bounds[m + 1], s));
        append_to_cell(grid_row[m], s.text);
      }
    } else {
      for (const auto &s : segs) {
        const std::size_t e = ncols == 1 ? 0 : nearest_anchor(anchors, s.left);
        cells.push_back(make_cell_record(r, e, 1, false, bounds[e], bounds[e + 1], s));
        append_to_cell(grid_row[e], s.text);
      }
    }
    grid.push_back(grid_row);
  }
  json out = json::object();
  out["cells"] = std::move(cells);
  out["grid"] = std::move(grid);
  out["ncols"] = static_cast<std::uint64_t>(ncols);
  out["nrows"] = static_cast<std::uint64_t>(row_segments.size());
  return out;
}

// Makes one block from lines that belong together: box, font size, joined text, mean score, and
// then either a grid or the list of lines. `zone_class` may change from "text" to "table" on the
// evidence of the lines, but `label` is passed through untouched.
json build_ocr_blocks(double page_width, double page_height, const std::vector<json> &lines,
                      const std::string &zone_class, const std::string &label) {
  std::vector<double> scores;
  std::vector<double> heights;
  double min_x = 0, min_y = 0, max_r = 0, max_b = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json &l = lines[i];
    if (l.is_object() && l.contains("score") && l["score"].is_number())
      scores.push_back(l["score"].get<double>());
    const double x = json_number(l, "x"), y = json_number(l, "y"), w = json_number(l, "w"), h = json_number(l, "h");
    heights.push_back(h);
    if (i == 0 || x < min_x)
      min_x = x;
    if (i == 0 || y < min_y)
      min_y = y;
    if (i == 0 || x + w > max_r)
      max_r = x + w;
    if (i == 0 || y + h > max_b)
      max_b = y + h;
  }
  // The median line height sets the padding and the font size; 30 is the fallback value.
  const double g = median_f64(heights, 30.0);

  const std::int64_t left = std::max<std::int64_t>(trunc_i64(min_x) - 1, 0);
  std::int64_t right = trunc_i64(max_r) + 1;
  if (page_width != 0.0)
    right = std::min(right, trunc_i64(page_width));
  // More room is added below than above the lines. With g 30, a top of 100 becomes 97.6 and then
  // 96, and a bottom of 200 becomes 206.6 and then 207. A page size of 0 switches off the clipping
  // on that side.
  const std::int64_t top = std::max<std::int64_t>(trunc_i64(min_y - 0.08 * g) - 1, 0);
  std::int64_t bottom = trunc_i64(max_b + 0.22 * g) + 1;
  if (page_height != 0.0)
    bottom = std::min(bottom, trunc_i64(page_height));

  std::string type = zone_class;
  std::optional<json> columns;
  std::optional<json> grid;
  if (zone_class == "text") {
    const auto rows = group_lines_into_blocks(lines);
    std::size_t width = 0;
    std::size_t multi = 0;
    for (const auto &row : rows) {
      width = std::max(width, row.size());
      std::size_t nonempty = 0;
      for (const auto &cell : row)
        if (!trim_unicode_space(cell).empty())
          ++nonempty;
      if (nonempty >= 2)
        ++multi;
    }
    // A text zone is treated as a table only with at least 3 rows, 2 columns, and two filled cells
    // in 60% of the rows. With 5 rows, 3 such rows are enough and 2 are not.
    if (rows.size() >= 3 && width >= 2 && static_cast<double>(multi) / static_cast<double>(rows.size()) >= 0.6) {
      type = "table";
      columns = group_lines_into_columns(lines);
      if (columns)
        grid = is_string_grid((*columns)["grid"]) ? (*columns)["grid"] : json::array();
      else
        grid = json(rows);
    }
  } else if (zone_class == "table") {
    columns = group_lines_into_columns(lines);
    if (columns)
      grid = is_string_grid((*columns)["grid"]) ? (*columns)["grid"] : json::array();
    else
      grid = json(group_lines_into_blocks(lines));
  }

  const double h_med = median_f64(heights, 0.0);
  // The rows for the plain text use a tighter tolerance than the table layout, 0.5 of the median
  // height instead of 0.6, again with a minimum of 8. A median of 0 gives 10.
  const double tolerance = h_med == 0.0 ? 10.0 : std::max(0.5 * h_med, 8.0);
  std::string text;
  const auto row_texts = join_cell_texts(group_lines_into_rows(lines, tolerance));
  for (std::size_t i = 0; i < row_texts.size(); ++i) {
    if (i)
      text += '\n';
    text += row_texts[i];
  }

  // Lines without a numeric score are left out of the mean instead of counting as 0; if none has a
  // score, the block gets 0.
  double score = 0.0;
  if (!scores.empty()) {
    double sum = 0.0;
    for (double s : scores)
      sum += s;
    score = round_score3(sum / static_cast<double>(scores.size()));
  }

  json block = json::object();
  block["type"] = type;
  block["label"] = label;
  block["x"] = left;
  block["y"] = top;
  block["w"] = right - left;
  block["h"] = bottom - top;
  block["fs"] = trunc_i64(g);
  block["text"] = text;
  block["score"] = score;
  // A block carries either "grid" or "lines". The cell records and the two table flags are added
  // only when there is at least one cell.
  if (grid) {
    block["grid"] = *grid;
    if (columns && (*columns)["cells"].is_array() && !(*columns)["cells"].empty()) {
      for (const char *key : {"cells", "ncols", "nrows"})
        block[key] = columns->contains(key) ? (*columns)[key] : json(nullptr);
      block["bordered"] = false;
      block["ocr_table"] = true;
    }
  } else {
    std::vector<json> sorted = lines;
    sort_yx(sorted);
    json out_lines = json::array();
    for (const auto &l : sorted)
      out_lines.push_back(copy_line(l));
    block["lines"] = std::move(out_lines);
  }
  return block;
}

// The page-level entry point. `assigned`, `classes` and `labels` run parallel to `zones`, so one
// index serves all four. Zone blocks and free-line blocks are built separately and merged by the
// final sort.
std::vector<json> assign_ocr_to_zones(const std::vector<json> &lines, const std::vector<json> &zones, double page_width,
                                      double page_height) {
  std::vector<std::vector<json>> assigned(zones.size());
  std::vector<json> free_lines;
  std::vector<std::string> classes;
  std::vector<std::string> labels;
  for (const auto &zone : zones) {
    std::string label;
    if (zone.is_object() && zone.contains("label") && zone["label"].is_string())
      label = zone["label"].get<std::string>();
    classes.push_back(normalize_zone_label(label));
    labels.push_back(std::move(label));
  }

  for (const auto &line : lines) {
    const double cx = json_number(line, "x") + 0.5 * json_number(line, "w");
    const double cy = json_number(line, "y") + 0.5 * json_number(line, "h");
    std::optional<std::size_t> chosen;
    double best_area = 1e18;
    for (std::size_t z = 0; z < zones.size(); ++z) {
      const double x1 = json_number(zones[z], "x1"), y1 = json_number(zones[z], "y1");
      const double x2 = json_number(zones[z], "x2"), y2 = json_number(zones[z], "y2");
      // Zone edges count as inside. Where zones are nested the smaller area wins, so a line in a
      // table inside a larger text zone goes to the table; with equal areas the earlier zone wins.
      if (!(x1 <= cx && cx <= x2 && y1 <= cy && cy <= y2))
        continue;
      const double area = (x2 - x1) * (y2 - y1);
      if (area < best_area) {
        best_area = area;
        chosen = z;
      }
    }
    if (!chosen) {
      free_lines.push_back(line);
      continue;
    }
    // Lines scoring below 0.55 inside a figure or seal are dropped altogether and do not become
    // free lines. Lines without a score are kept.
    const bool weak =
        line.is_object() && line.contains("score") && line["score"].is_number() && line["score"].get<double>() < 0.55;
    if (weak && (classes[*chosen] == "figure" || classes[*chosen] == "seal"))
      continue;
    assigned[*chosen].push_back(line);
  }

  std::vector<json> result;
  for (std::size_t z = 0; z < zones.size(); ++z) {
    auto &zone_lines = assigned[z];
    sort_yx(zone_lines);
    // A table, figure or seal keeps its place on the page even without text; other zones without
    // lines yield no block.
    if (!zone_lines.empty())
      result.push_back(build_ocr_blocks(page_width, page_height, zone_lines, classes[z], labels[z]));
    else if (classes[z] == "table" || classes[z] == "figure" || classes[z] == "seal")
      result.push_back(empty_zone_block(zones[z], classes[z], labels[z], page_width, page_height));
  }

  sort_yx(free_lines);
  std::vector<json> group;
  // Also called once after the loop, since the last group has no following line to close it.
  auto close_group = [&] {
    if (!group.empty())
      result.push_back(build_ocr_blocks(page_width, page_height, group, "text", "text"));
    group.clear();
  };
  for (const auto &line : free_lines) {
    if (!group.empty()) {
      // A free line joins the group by its position relative to the group's last line only. If
      // that line has y 100 and height 30, a line at y 140 has a gap of 10, inside the range from
      // -18 to 24, and joins if the two overlap by more than 30% of the narrower width. A line
      // beside it at y 100 has a gap of -30 and starts a new group. The decision is complete
      // before close_group() clears the vector that `p` refers to.
      const json &p = group.back();
      const double ph = json_number(p, "h");
      const double gap = json_number(line, "y") - (json_number(p, "y") + ph);
      const double overlap =
          std::min(json_number(line, "x") + json_number(line, "w"), json_number(p, "x") + json_number(p, "w")) -
          std::max(json_number(line, "x"), json_number(p, "x"));
      const bool joins =
          gap >= -0.6 * ph && gap <= 0.8 * ph && overlap > 0.3 * std::min(json_number(line, "w"), json_number(p, "w"));
      if (!joins)
        close_group();
    }
    group.push_back(line);
  }
  close_group();

  // Blocks carry "x" and "y" like lines do, so the same sort puts the whole page in reading order.
  sort_yx(result);
  return result;
}

} // namespace varno::doclayer
