#include "doclayer/src/structure/ocrblocks.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>
#include <tuple>
#include <utility>

#include <unicode/uchar.h>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/structure/blocks.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

namespace varno::doclayer {

using base::saturate_i32;
using base::trim_unicode_space;
using base::trunc_i64;

namespace {

// How far from its label a value that opens with the label's colon may stand, in line heights: a wide label
// column's width, a dozen ems.
constexpr double kLabelColumnReach = 12.0;

Point top_left(const OcrRegion &line) { return {line.box.x, line.box.y}; }

// Stable reading order: ascending y, then x, doubles in IEEE total order.
template <class T> void sort_yx(std::vector<T> &items) {
  std::stable_sort(items.begin(), items.end(), [](const T &a, const T &b) {
    const Point pa = top_left(a), pb = top_left(b);
    const auto oy = std::strong_order(pa.y, pb.y);
    if (oy != 0)
      return oy < 0;
    return base::total_less(pa.x, pb.x);
  });
}

void sort_x(std::vector<OcrRegion> &lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const OcrRegion &a, const OcrRegion &b) { return base::total_less(a.box.x, b.box.x); });
}

std::vector<double> line_heights(const std::vector<OcrRegion> &lines) {
  std::vector<double> heights;
  heights.reserve(lines.size());
  for (const auto &l : lines)
    heights.push_back(l.box.h);
  return heights;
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

void append_to_cell(std::string &cell, const std::string &text) {
  if (cell.empty())
    cell = text;
  else
    cell = trim_unicode_space(cell + " " + text);
}

struct Layout {
  double mh = 20.0;
  std::vector<std::vector<OcrRegion>> rows;
};

Layout typical_rows(const std::vector<OcrRegion> &lines) {
  Layout out;
  out.mh = base::median_f64(line_heights(lines), 0.0);
  if (out.mh == 0.0)
    out.mh = 20.0;
  out.rows = group_lines_into_rows(lines, std::max(0.6 * out.mh, 8.0));
  return out;
}

// The columns of a set of pieces as the means of their left edges, sorted edges chained while each lies within a
// gap of the last. With the pieces' right edges, an edge that lies past the end of a piece already in the chain
// opens a column too, however near: cells of one column overlap, and a narrow column (the row numbers of a table)
// stands closer to the next one than the gap.
std::vector<double> column_anchors(std::vector<double> positions, double mh,
                                   const std::vector<double> &right_edges = {}) {
  std::int64_t gap = trunc_i64(mh * 1.8);
  if (gap < 40)
    gap = 40;
  std::vector<std::size_t> order(positions.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return base::total_less(positions[a], positions[b]); });
  std::vector<double> anchors;
  double sum = 0.0;
  std::size_t count = 0;
  double last = 0.0;
  double ends = std::numeric_limits<double>::infinity();
  for (const std::size_t i : order) {
    const double p = positions[i];
    // Written as "not within the gap" so a position that cannot be compared opens a cluster of its own.
    if (count > 0 && (!(p - last <= static_cast<double>(gap)) || p > ends)) {
      anchors.push_back(sum / static_cast<double>(count));
      sum = 0.0;
      count = 0;
      ends = std::numeric_limits<double>::infinity();
    }
    sum += p;
    ++count;
    last = p;
    if (i < right_edges.size())
      ends = std::min(ends, right_edges[i]);
  }
  if (count > 0)
    anchors.push_back(sum / static_cast<double>(count));
  return anchors;
}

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
  double left = 0, right = 0, top = 0, bottom = 0, height = 0;
  std::string text;
};

Segment summarize_segment(const std::vector<OcrRegion> &seg, double mh) {
  Segment s;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    const Box &b = seg[i].box;
    if (i == 0 || b.x < s.left)
      s.left = b.x;
    if (i == 0 || b.x + b.w > s.right)
      s.right = b.x + b.w;
    if (i == 0 || b.y < s.top)
      s.top = b.y;
    if (i == 0 || b.y + b.h > s.bottom)
      s.bottom = b.y + b.h;
  }
  s.height = base::median_f64(line_heights(seg), 0.0);
  if (s.height == 0.0)
    s.height = mh;
  // A wrapped cell's lines, one under the other, read from the top: the second line may start further left than
  // the first (a centred cell, a slanted scan) and must not be put before it.
  s.text = ocr_lines_text(seg);
  std::replace(s.text.begin(), s.text.end(), '\n', ' ');
  return s;
}

// The engine reads a ruled table's row across a column rule now and then and gives the rule as a "|"
// ("2010/1723|KARAR NO:"): the pieces on either side are cells of their own, each over the share of the line's
// width its letters take.
std::vector<OcrRegion> split_at_rules(const std::vector<OcrRegion> &lines) {
  std::vector<OcrRegion> out;
  for (const auto &line : lines) {
    const std::u32string text = base::utf32_from_utf8(line.text);
    if (text.find(U'|') == std::u32string::npos || text.empty()) {
      out.push_back(line);
      continue;
    }
    const double per_letter = line.box.w / static_cast<double>(text.size());
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t bar = std::min(text.find(U'|', from), text.size());
      const std::string piece = trim_unicode_space(base::utf8_from_utf32(text.substr(from, bar - from)));
      if (!piece.empty()) {
        OcrRegion part{piece, line.score, line.box, std::nullopt, nlohmann::json::object()};
        part.box.x = line.box.x + per_letter * static_cast<double>(from);
        part.box.w = per_letter * static_cast<double>(bar - from);
        out.push_back(std::move(part));
      }
      from = bar + 1;
    }
  }
  return out;
}

TableCell make_cell_record(std::uint64_t r, std::uint64_t c, std::uint64_t cs, bool full, double x0, double x1,
                           const Segment &s) {
  TableCell cell;
  cell.r = r;
  cell.c = c;
  cell.rs = 1;
  cell.cs = cs;
  cell.full = full;
  cell.box = PixelBox{saturate_i32(round_even_tie(x0)), saturate_i32(round_even_tie(s.top)),
                      saturate_i32(std::max<std::int64_t>(round_even_tie(x1 - x0), 1)),
                      saturate_i32(std::max<std::int64_t>(round_even_tie(s.bottom - s.top), 1))};
  cell.text = s.text;
  cell.null_fill = true;
  cell.font =
      TextSpan{static_cast<double>(round_even_tie(s.height * 0.8 * 10.0)) / 10.0, "", false, false, std::nullopt};
  return cell;
}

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

// Truncated toward zero, and kept in 32 bits.
std::int32_t whole_pixels(double v) { return saturate_i32(trunc_i64(v)); }

// A block over [x1, x2] × [y1, y2] with a pixel of margin, kept on the page where the page's size is known.
BlockRecord framed_block(std::string type, std::string label, double x1, double y1, double x2, double y2,
                         double page_width, double page_height) {
  const std::int64_t left = std::max<std::int64_t>(trunc_i64(x1) - 1, 0);
  const std::int64_t top = std::max<std::int64_t>(trunc_i64(y1) - 1, 0);
  std::int64_t right = trunc_i64(x2) + 1;
  std::int64_t bottom = trunc_i64(y2) + 1;
  if (page_width != 0.0)
    right = std::min(right, trunc_i64(page_width));
  if (page_height != 0.0)
    bottom = std::min(bottom, trunc_i64(page_height));
  BlockRecord block;
  block.type = std::move(type);
  block.label = std::move(label);
  block.box =
      to_box(PixelBox{saturate_i32(left), saturate_i32(top), saturate_i32(right - left), saturate_i32(bottom - top)});
  return block;
}

// The layout model's coordinates as the page record reads them: a non-finite one is written as null and reads as 0.
double zone_edge(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

// A layout zone's box as the record reads it, with no negative side.
Box zone_box(const LayoutBox &zone) {
  const double x1 = zone_edge(zone.box.x1), y1 = zone_edge(zone.box.y1);
  return Box{x1, y1, std::max(0.0, zone_edge(zone.box.x2) - x1), std::max(0.0, zone_edge(zone.box.y2) - y1)};
}

BlockRecord empty_zone_block(const LayoutBox &zone, const std::string &zone_class, const std::string &label,
                             double page_width, double page_height) {
  const double y1 = zone_edge(zone.box.y1), y2 = zone_edge(zone.box.y2);
  BlockRecord block =
      framed_block(zone_class, label, zone_edge(zone.box.x1), y1, zone_edge(zone.box.x2), y2, page_width, page_height);
  block.fs = saturate_i32(std::max<std::int64_t>(trunc_i64(0.3 * (y2 - y1)), 20));
  return block;
}

bool weak_line(const OcrRegion &line) { return line.score && *line.score < 0.55; }

} // namespace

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

namespace {

double rows_slope(const std::vector<OcrRegion> &lines);
std::size_t turned_long_lines(const std::vector<OcrRegion> &lines);

// The rows of `lines` read along `slope` (see group_lines_into_rows).
std::vector<std::vector<OcrRegion>> rows_along(const std::vector<OcrRegion> &lines, double tolerance, RowsOf rows_of,
                                               double slope) {
  std::vector<OcrRegion> sorted = lines;
  const bool sloping = slope != 0.0;
  const auto row_y = [&](const OcrRegion &line) {
    return sloping ? line.box.y + 0.5 * line.box.h - slope * (line.box.x + 0.5 * line.box.w) : line.box.y;
  };
  if (sloping)
    std::stable_sort(sorted.begin(), sorted.end(), [&](const OcrRegion &a, const OcrRegion &b) {
      const auto oy = std::strong_order(row_y(a), row_y(b));
      return oy != 0 ? oy < 0 : base::total_less(a.box.x, b.box.x);
    });
  else
    sort_yx(sorted);
  // Two pieces of one row stand side by side. A line over most of another's width is the next row, however near
  // its top: the boxes of a photographed page's slanted lines are tall, and by their tops alone every line of a
  // paragraph would be one row, its words put in order of their left edges.
  const auto over = [](const OcrRegion &a, const OcrRegion &b) {
    const double narrower = std::min(a.box.w, b.box.w);
    const double shared = std::min(a.box.right(), b.box.right()) - std::max(a.box.x, b.box.x);
    return narrower > 0.0 && shared > 0.5 * narrower;
  };
  std::vector<std::vector<OcrRegion>> rows;
  double prev_y = 0.0;
  for (auto &line : sorted) {
    const double y = row_y(line);
    const bool stacked =
        rows_of == RowsOf::text && !rows.empty() &&
        std::any_of(rows.back().begin(), rows.back().end(), [&](const OcrRegion &other) { return over(other, line); });
    if (rows.empty() || !(std::fabs(y - prev_y) <= tolerance) || stacked)
      rows.emplace_back();
    rows.back().push_back(std::move(line));
    prev_y = y;
  }
  return rows;
}

} // namespace

std::vector<std::vector<OcrRegion>> group_lines_into_rows(const std::vector<OcrRegion> &lines, double tolerance,
                                                          RowsOf rows_of, double page_slope) {
  // The lines of a photographed page, or of a sheet fed askew, slope: a label's value to its right stands lower or
  // higher than the label by the slope, as much as a row's height on a wide page. A text's rows go by the lines'
  // middles brought level (a table levels its lines itself); rows that lie level go by the lines' tops.
  if (rows_of != RowsOf::text)
    return rows_along(lines, tolerance, rows_of, 0.0);
  if (turned_long_lines(lines) >= 3)
    return rows_along(lines, tolerance, rows_of, rows_slope(lines));
  // A label stack's short lines come upright as often as turned and say little of the slope. The page's lines say
  // it, but a photograph's perspective turns its head one way and its foot the other: the stack's rows go level or
  // along the page's slope, whichever keeps more of its lines beside one another.
  auto level = rows_along(lines, tolerance, rows_of, 0.0);
  if (page_slope == 0.0)
    return level;
  auto along = rows_along(lines, tolerance, rows_of, page_slope);
  return along.size() <= level.size() ? along : level;
}

namespace {

// An item's number or bullet as a list sets it: "1-", "12.", "a)", "IV.", "(3)", "•". A digit, a letter, a star or
// a stroke alone is not one: a fax's specks in the margin read so.
bool item_marker(const std::u32string &text) {
  static constexpr std::u32string_view bullets = U"•▪◦‣●–";
  if (text.size() == 1)
    return bullets.find(text[0]) != std::u32string_view::npos;
  if (text.size() < 2 || text.size() > 4)
    return false;
  const auto digits = [](std::u32string_view s) {
    return !s.empty() && s.size() <= 3 &&
           std::all_of(s.begin(), s.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
  };
  const auto roman = [](std::u32string_view s) {
    return !s.empty() && s.size() <= 3 && s.find_first_not_of(U"IVX") == std::u32string_view::npos;
  };
  const auto letter = [](std::u32string_view s) { return s.size() == 1 && u_isalpha(static_cast<UChar32>(s[0])); };
  const std::u32string_view s = text;
  if (s.front() == U'(' && s.back() == U')') {
    const auto inner = s.substr(1, s.size() - 2);
    return digits(inner) || roman(inner) || letter(inner);
  }
  if (std::u32string_view(U".)-").find(s.back()) == std::u32string_view::npos)
    return false;
  const auto body = s.substr(0, s.size() - 1);
  return digits(body) || roman(body) || letter(body);
}

// The length of the item's number or bullet a text starts with ("5.", "a)Başvurma", "(3)"); 0 for none.
std::size_t item_marker_length(const std::u32string &text) {
  for (std::size_t n = std::min<std::size_t>(text.size(), 4); n >= 1; --n)
    if (item_marker(text.substr(0, n)))
      return n;
  return 0;
}

bool starts_with_item_marker(std::string_view word) { return item_marker_length(base::utf32_from_utf8(word)) > 0; }

} // namespace

bool opens_with_item_marker(std::string_view row) {
  const std::size_t end = std::min(row.find(' '), row.size());
  std::u32string mark = base::utf32_from_utf8(row.substr(0, end));
  if (end + 2 <= row.size() && std::string_view("-.)").find(row[end + 1]) != std::string_view::npos &&
      (end + 2 == row.size() || row[end + 2] == ' '))
    mark += static_cast<char32_t>(row[end + 1]);
  const std::size_t n = item_marker_length(mark);
  if (n == 0)
    return false;
  if (mark[n - 1] != U'.')
    return true;
  const bool initial = n == 2 && u_isupper(static_cast<UChar32>(mark[0]));
  return !initial && n == mark.size();
}

bool in_a_column_beside(const Box &line, const Box &table, const std::vector<Box> &text_zones) {
  const double cx = line.x + 0.5 * line.w, cy = line.y + 0.5 * line.h;
  return std::any_of(text_zones.begin(), text_zones.end(), [&](const Box &zone) {
    const bool beside = line.x >= table.right() ? zone.x >= table.right() : zone.right() <= table.x;
    const double off = std::max({zone.y - cy, cy - zone.bottom(), 0.0});
    const bool column = zone.w >= 8.0 * line.h && zone.h >= 2.0 * line.h;
    return beside && column && zone.x <= cx && cx <= zone.right() && off <= 3.0 * line.h;
  });
}

bool item_marker_before(const OcrRegion &marker, const OcrRegion &line) {
  if (!item_marker(base::utf32_from_utf8(trim_unicode_space(marker.text))))
    return false;
  const Box &m = marker.box, &l = line.box;
  const double level = std::fabs((m.y + 0.5 * m.h) - (l.y + 0.5 * l.h));
  const double gap = l.x - m.right();
  return l.h > 0.0 && level <= 0.5 * std::max(m.h, l.h) && gap >= -0.25 * l.h && gap <= 3.0 * l.h;
}

std::string ocr_lines_text(const std::vector<OcrRegion> &lines) {
  const double h_med = base::median_f64(line_heights(lines), 0.0);
  const double tolerance = h_med == 0.0 ? 10.0 : std::max(0.5 * h_med, 8.0);
  return base::join(join_cell_texts(group_lines_into_rows(lines, tolerance, RowsOf::text)), "\n");
}

namespace {

// The lines of a zone cut into the columns they stand in: a cut where a line starts right of every line left of it
// (a gutter no line crosses), each column at least three lines stacked over two and a half line heights, its lines
// mostly eight line heights wide or more. A photographed two-column page, turned a little, can come from the layout
// as one zone over both columns; read by rows, the columns would interleave line by line. Nothing where any piece
// is not such a column: label lines beside their values, a list's numbers, a lone date at the right.
std::vector<std::vector<OcrRegion>> text_columns(const std::vector<OcrRegion> &lines, double h_med) {
  if (lines.size() < 6 || !(h_med > 0.0))
    return {};
  std::vector<OcrRegion> sorted = lines;
  sort_x(sorted);
  std::vector<std::vector<OcrRegion>> columns;
  double reach = -std::numeric_limits<double>::infinity();
  for (auto &line : sorted) {
    if (columns.empty() || line.box.x >= reach)
      columns.emplace_back();
    reach = std::max(reach, line.box.right());
    columns.back().push_back(std::move(line));
  }
  if (columns.size() < 2)
    return {};
  for (const auto &column : columns) {
    if (column.size() < 3)
      return {};
    std::vector<double> widths;
    double top = std::numeric_limits<double>::infinity();
    double bottom = -top;
    for (const auto &line : column) {
      widths.push_back(line.box.w);
      top = std::min(top, line.box.y);
      bottom = std::max(bottom, line.box.bottom());
    }
    if (!(base::median_f64(widths, 0.0) >= 8.0 * h_med) || !(bottom - top >= 2.5 * h_med))
      return {};
  }
  return columns;
}

} // namespace

std::string ocr_paragraphs_text(const std::vector<OcrRegion> &lines, double page_slope, double column_right) {
  const double h_med = base::median_f64(line_heights(lines), 0.0);
  const double tolerance = h_med == 0.0 ? 10.0 : std::max(0.5 * h_med, 8.0);
  if (const auto columns = text_columns(lines, h_med); !columns.empty()) {
    std::vector<std::string> texts;
    for (const auto &column : columns)
      texts.push_back(ocr_paragraphs_text(column, page_slope));
    return base::join(texts, "\n\n");
  }
  const auto rows = group_lines_into_rows(lines, tolerance, RowsOf::text, page_slope);
  const std::vector<std::string> texts = join_cell_texts(rows);
  double right = -std::numeric_limits<double>::infinity();
  for (const auto &line : lines)
    right = std::max(right, line.box.right());
  const auto row_right = [](const std::vector<OcrRegion> &row) {
    double end = -std::numeric_limits<double>::infinity();
    for (const auto &line : row)
      end = std::max(end, line.box.right());
    return end;
  };
  const auto row_left = [](const std::vector<OcrRegion> &row) {
    double start = std::numeric_limits<double>::infinity();
    for (const auto &line : row)
      start = std::min(start, line.box.x);
    return start;
  };
  // The margin the block's rows keep: where most of them start.
  std::vector<double> lefts;
  for (const auto &row : rows)
    lefts.push_back(row_left(row));
  const double margin = base::median_f64(lefts, 0.0);
  const auto at_margin = [&](std::size_t r) { return r >= rows.size() || row_left(rows[r]) <= margin + 0.5 * h_med; };
  // A row that ends a sentence with room left for the next row's first word: the writer broke the line there, so a
  // paragraph ends (a one-line paragraph over the next one, a short last line). So it does where the next row sets
  // in from the margin by an em or more and the row after it starts at the margin again: the first line of a
  // paragraph or of a numbered item the writer indented, though the row before it was full.
  // Whether row r and the row under it are centred on one another, as a signature's lines are.
  const auto centred_under = [&](std::size_t r) {
    const double above = 0.5 * (row_left(rows[r]) + row_right(rows[r]));
    const double below = 0.5 * (row_left(rows[r + 1]) + row_right(rows[r + 1]));
    return std::fabs(above - below) <= h_med;
  };
  // How wide the first word of the row under row r is, measured by that row's own letters.
  const auto next_word_width = [&](std::size_t r) {
    const std::u32string after = base::utf32_from_utf8(trim_unicode_space(texts[r + 1]));
    if (after.empty())
      return 0.0;
    const std::size_t word = std::min(after.find(U' '), after.size());
    return (row_right(rows[r + 1]) - row_left(rows[r + 1])) * static_cast<double>(word + 1) /
           static_cast<double>(after.size());
  };
  // A label line is a line of its own: so does a row with room left over a label line at the margin, the end of a
  // value carried on ("Şişli/MALATYA" over "Saat: Fatma Ilıcak"), or a label line with room left over the margin's
  // next row.
  const auto ends_paragraph = [&](std::size_t r) {
    const std::string before = trim_unicode_space(texts[r]);
    const std::string next = trim_unicode_space(texts[r + 1]);
    const std::u32string after = base::utf32_from_utf8(next);
    if (before.empty() || after.empty())
      return false;
    // The last row set in an em or more under a row that ends a clause opens a paragraph of its own: the closing
    // line a letter indents ("Bilgilerinize rica ederim."). A zone of three rows, two of them indented first lines,
    // keeps no margin of its own, so the row above is the measure. An item's entry and a label's value carry on
    // set in, and so do the centred lines of a signature ("Authorization Spurns," over "Ahmet Oğuz").
    if (r + 2 == rows.size() && std::string_view(".!?:;").find(before.back()) != std::string_view::npos &&
        rows[r].size() == 1 && !opens_with_item_marker(before) && !starts_with_label(before) &&
        row_left(rows[r + 1]) >= row_left(rows[r]) + h_med && !centred_under(r))
      return true;
    const bool labelled = at_margin(r + 1) && (starts_with_label(next) || starts_with_label(before));
    if (!labelled && std::string_view(".!?:").find(before.back()) == std::string_view::npos)
      return false;
    if (rows.size() >= 3 && at_margin(r) && row_left(rows[r + 1]) >= margin + h_med && at_margin(r + 2))
      return true;
    // Of two rows the upper is the widest: the room left on it is measured to the column's edge.
    const double edge = rows.size() == 2 ? std::max(right, column_right) : right;
    return edge - row_right(rows[r]) > next_word_width(r) + 0.5 * h_med;
  };
  // A list set with hanging indents ends after an entry's set-in row that ends a sentence, where the row under it
  // starts at the margin without the next entry's number: a paragraph follows the list. A set-in row that opened a
  // paragraph (its first line indented) is no entry's row.
  const auto ends_list = [&](std::size_t r, bool opened) {
    const std::string before = trim_unicode_space(texts[r]);
    if (opened || r == 0 || rows.size() < 3 || before.empty() ||
        std::string_view(".!?:").find(before.back()) == std::string_view::npos)
      return false;
    if (!(row_left(rows[r]) >= margin + h_med) || !at_margin(r - 1) || !at_margin(r + 1))
      return false;
    const std::string after = trim_unicode_space(texts[r + 1]);
    return !starts_with_item_marker(after.substr(0, after.find(' ')));
  };
  // A row that ends a sentence or an item ("KABULÜNE,", "süresi;") over a row that opens with the next item's number
  // or bullet: the entry before it ends, whether the items set in their first lines, hang their further rows in
  // from their numbers, or take a row each. Running text that breaks before a number ("12. Asliye Hukuk") starts
  // both rows at one margin.
  const auto ends_item = [&](std::size_t r) {
    const std::string before = trim_unicode_space(texts[r]);
    const std::string after = trim_unicode_space(texts[r + 1]);
    if (before.empty() || std::string_view(".!?:;,").find(before.back()) == std::string_view::npos ||
        !opens_with_item_marker(after))
      return false;
    const double left = row_left(rows[r]), next = row_left(rows[r + 1]);
    return next >= margin + h_med || std::fabs(left - next) >= h_med ||
           (opens_with_item_marker(before) && std::fabs(left - next) <= 0.5 * h_med);
  };
  // A label stack: rows of a short label and its value read apart an em or more to its right ("ESAS NO",
  // ": 2014/241"), the labels at one left and the values at another. Each label line is a line of its own, as the
  // page sets it; read as one paragraph, the minute's heads would run into one line. A label is in capitals, or a
  // colon stands between it and its value: a justified paragraph's rows read in pieces are no labels. `labels` holds
  // each label line's label and value lefts.
  std::vector<std::optional<std::pair<double, double>>> labels(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<const OcrRegion *> pieces;
    for (const auto &line : rows[r])
      pieces.push_back(&line);
    if (pieces.size() < 2)
      continue;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const OcrRegion *a, const OcrRegion *b) { return base::total_less(a->box.x, b->box.x); });
    const std::string label = trim_unicode_space(pieces[0]->text);
    const std::string value = trim_unicode_space(pieces[1]->text);
    const std::u32string letters = base::utf32_from_utf8(label);
    const auto words = std::count(label.begin(), label.end(), ' ') + 1;
    if (label.empty() || words > 4 || letters.size() > 32 || !(pieces[1]->box.x - pieces[0]->box.right() >= h_med))
      continue;
    const bool capitals =
        std::count_if(letters.begin(), letters.end(), [](char32_t c) { return u_isupper(static_cast<UChar32>(c)); }) >=
            2 &&
        std::none_of(letters.begin(), letters.end(), [](char32_t c) { return u_islower(static_cast<UChar32>(c)); });
    if (capitals || label.back() == ':' || value.starts_with(':'))
      labels[r] = std::pair{pieces[0]->box.x, pieces[1]->box.x};
  }
  // Whether row r and the row under it are lines of one label stack.
  const auto in_label_stack = [&](std::size_t r) {
    const auto &here = labels[r], &next = labels[r + 1];
    return here && next && std::fabs(here->first - next->first) <= h_med &&
           std::fabs(here->second - next->second) <= 1.5 * h_med;
  };
  // The stack stands apart from the rows around it: a heading over it, or a paragraph under it that starts at the
  // labels' left again. A row under the last value's column carries that value on ("Şişli/MALATYA").
  const auto stack_row = [&](std::size_t r) {
    return (r + 1 < rows.size() && in_label_stack(r)) || (r > 0 && in_label_stack(r - 1));
  };
  const auto stack_edge = [&](std::size_t r) {
    const bool here = stack_row(r), next = stack_row(r + 1);
    if (!here && next)
      return true;
    return here && !next && labels[r] && row_left(rows[r + 1]) <= labels[r]->first + h_med;
  };
  // A short row set far in from the margin under a row at the margin is a line of its own: a signature's title
  // ("Mali Müşavir") or a date set to the right under the paragraph it closes.
  const auto set_apart = [&](std::size_t r) {
    const double measure = right - margin;
    const double left = row_left(rows[r + 1]);
    return measure > 0.0 && at_margin(r) && left >= margin + measure / 3.0 &&
           row_right(rows[r + 1]) - left <= 0.4 * measure;
  };
  // A justified block's rows all run to its right edge but a paragraph's last one: where most rows do, a row that
  // stops well short of it ends a paragraph, however the row ends ("Kesemiyorsanız 2025/654 Esas;") and though the
  // next row's first word would not have fit. A row that ends no clause, short by less than that word, is a full row
  // of a paragraph set ragged among the justified ones (an item's rows of long words in capitals, "3 -
  // VAZGEÇMEYECEĞİNİ … SABİTLEŞTİRİP" over "YÜZEYSELLİĞİMDEN …").
  std::size_t full_rows = 0;
  for (std::size_t r = 0; r + 1 < rows.size(); ++r)
    full_rows += row_right(rows[r]) >= right - 0.5 * h_med ? 1 : 0;
  const bool justified =
      rows.size() >= 5 && static_cast<double>(full_rows) >= 0.75 * static_cast<double>(rows.size() - 1);
  const auto short_of_justified = [&](std::size_t r) {
    if (!justified || !(row_right(rows[r]) < right - 2.0 * h_med))
      return false;
    const std::string before = trim_unicode_space(texts[r]);
    if (before.empty() || trim_unicode_space(texts[r + 1]).empty() ||
        std::string_view(".!?:;,").find(before.back()) != std::string_view::npos)
      return true;
    return right - row_right(rows[r]) > next_word_width(r) + 0.5 * h_med;
  };
  // A heading the layout model took into the block with the text under it (a photographed page): a short row in
  // capitals that ends no sentence, with room left for the next row's first word, over a row in small letters or an
  // item's first row ("TALEP" over "8- 8.885,34 EUR Kepezli", "İÇİNDEKİLER" over "1. Tırmanış 3").
  const auto capitals_heading = [&](std::size_t r) {
    const std::u32string here = base::utf32_from_utf8(trim_unicode_space(texts[r]));
    const std::string next = trim_unicode_space(texts[r + 1]);
    const std::u32string after = base::utf32_from_utf8(next);
    const auto upper = [](char32_t c) { return u_isupper(static_cast<UChar32>(c)) != 0; };
    const auto lower = [](char32_t c) { return u_islower(static_cast<UChar32>(c)) != 0; };
    if (here.empty() || after.empty() || std::count_if(here.begin(), here.end(), upper) < 2 ||
        std::any_of(here.begin(), here.end(), lower) ||
        std::u32string_view(U".,;!?").find(here.back()) != std::u32string_view::npos ||
        std::count(here.begin(), here.end(), U' ') >= 4)
      return false;
    if (!std::any_of(after.begin(), after.end(), lower) && !opens_with_item_marker(next))
      return false;
    // A word of three capitals at least: an item's mark read apart ("I. Y") is no heading.
    std::size_t run = 0, longest = 0;
    for (const char32_t c : here) {
      run = upper(c) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const double measure = right - margin;
    const double width = row_right(rows[r]) - row_left(rows[r]);
    return longest >= 3 && measure > 0.0 && width <= 0.6 * measure &&
           right - row_right(rows[r]) > next_word_width(r) + 0.5 * h_med;
  };
  // An item's mark the engine read as a piece of its own in the margin, before the item's text, opens an item as
  // long as a piece stands under it in the same place: the next item's mark, however it was read (a clipped "b)"
  // read as "))"). A row that carries an item on starts at the item's text, not in the marks' column.
  const auto mark_piece = [&](std::size_t r) -> const OcrRegion * {
    if (rows[r].size() < 2)
      return nullptr;
    std::vector<const OcrRegion *> pieces;
    for (const auto &line : rows[r])
      pieces.push_back(&line);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const OcrRegion *a, const OcrRegion *b) { return base::total_less(a->box.x, b->box.x); });
    const std::u32string mark = base::utf32_from_utf8(trim_unicode_space(pieces[0]->text));
    if (mark.empty() || mark.size() > 4 || !(pieces[1]->box.x - pieces[0]->box.right() >= 0.5 * h_med))
      return nullptr;
    return pieces[0];
  };
  const auto marks_column = [&](std::size_t r) {
    const OcrRegion *above = mark_piece(r), *below = mark_piece(r + 1);
    if (above == nullptr || below == nullptr || std::fabs(above->box.x - below->box.x) > 0.5 * h_med ||
        !item_marker(base::utf32_from_utf8(trim_unicode_space(above->text))))
      return false;
    const std::u32string mark = base::utf32_from_utf8(trim_unicode_space(below->text));
    return mark.size() <= 3 && std::u32string_view(U").-").find(mark.back()) != std::u32string_view::npos;
  };
  std::string out;
  bool opened = false;
  for (std::size_t r = 0; r < texts.size(); ++r) {
    if (r > 0) {
      const bool ends = ends_paragraph(r - 1) || ends_list(r - 1, opened) || ends_item(r - 1) ||
                        in_label_stack(r - 1) || stack_edge(r - 1) || set_apart(r - 1) || short_of_justified(r - 1) ||
                        capitals_heading(r - 1) || marks_column(r - 1);
      out += ends ? "\n\n" : "\n";
      opened = ends;
    }
    out += texts[r];
  }
  return out;
}

std::vector<std::vector<std::string>> group_lines_into_blocks(const std::vector<OcrRegion> &lines) {
  if (lines.empty())
    return {};
  const Layout layout = typical_rows(lines);
  std::vector<double> xs;
  for (const auto &l : lines)
    xs.push_back(l.box.x);
  const std::vector<double> anchors = column_anchors(xs, layout.mh);
  const std::size_t ncols = anchors.size();

  std::vector<std::vector<std::string>> grid;
  for (auto row : layout.rows) {
    std::vector<std::string> cells(ncols);
    sort_x(row);
    for (const auto &line : row)
      append_to_cell(cells[nearest_anchor(anchors, line.box.x)], line.text);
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
    if (fill >= 0.3)
      kept.push_back(c);
  }
  if (kept.empty() || kept.size() == ncols)
    return grid;

  std::vector<double> kept_anchors;
  for (auto c : kept)
    kept_anchors.push_back(anchors[c]);
  std::vector<std::vector<std::string>> out;
  for (const auto &row : grid) {
    std::vector<std::string> cells(kept.size());
    for (std::size_t c = 0; c < ncols; ++c) {
      if (trim_unicode_space(row[c]).empty())
        continue;
      append_to_cell(cells[nearest_anchor(kept_anchors, anchors[c])], row[c]);
    }
    out.push_back(std::move(cells));
  }
  return out;
}

namespace {

// The columns of a table read from its lines. Every left edge of a row with two cells or more counts, so a header
// centred over its columns gives anchors of its own that no data row shares; its cells would then sit in columns
// of their own and push the rows under them apart. An anchor that fewer than 3 in 10 of those rows use is dropped
// when at least two others remain, and a cell that was nearest to it goes to the remaining column whose cells'
// span it overlaps most, or, overlapping none, to the nearest span. A column's anchor alone does not say where it
// starts: amounts set flush right start at their own widths, and a header centred over them starts well before.
constexpr std::size_t dropped = std::numeric_limits<std::size_t>::max();

struct ColumnChoice {
  std::vector<double> all;          // every anchor
  std::vector<double> anchors;      // the kept ones
  std::vector<std::size_t> kept_as; // index among the kept, or `dropped`
  double xmax = 0.0;
  // Left and right ends of the cells that fall to each kept anchor, in rows of two cells or more; empty where they
  // overlap.
  std::vector<std::pair<double, double>> spans;

  std::size_t column_of(const Segment &s) const {
    const std::size_t a = nearest_anchor(all, s.left);
    if (kept_as[a] != dropped)
      return kept_as[a];
    std::size_t best = nearest_anchor(anchors, s.left);
    double best_overlap = 0.0;
    double best_apart = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < anchors.size(); ++k) {
      double lo = anchors[k];
      double hi = k + 1 < anchors.size() ? anchors[k + 1] : std::max(xmax, s.right);
      if (!spans.empty())
        std::tie(lo, hi) = spans[k];
      const double overlap = std::min(s.right, hi) - std::max(s.left, lo);
      if (overlap > best_overlap) {
        best_overlap = overlap;
        best = k;
      } else if (!spans.empty() && !(best_overlap > 0.0) && -overlap < best_apart) {
        best_apart = -overlap;
        best = k;
      }
    }
    return best;
  }
};

ColumnChoice choose_columns(const std::vector<double> &anchors, const std::vector<std::vector<Segment>> &rows,
                            double xmax) {
  ColumnChoice choice{anchors, anchors, {}, xmax, {}};
  for (std::size_t i = 0; i < anchors.size(); ++i)
    choice.kept_as.push_back(i);
  std::vector<std::size_t> used(anchors.size(), 0);
  std::size_t multi = 0;
  for (const auto &row : rows) {
    if (row.size() < 2)
      continue;
    ++multi;
    std::vector<bool> seen(anchors.size(), false);
    for (const auto &s : row)
      seen[nearest_anchor(anchors, s.left)] = true;
    for (std::size_t i = 0; i < anchors.size(); ++i)
      used[i] += seen[i] ? 1 : 0;
  }
  std::vector<double> kept;
  std::vector<std::size_t> kept_as(anchors.size(), dropped);
  for (std::size_t i = 0; i < anchors.size(); ++i)
    if (multi > 0 && static_cast<double>(used[i]) >= 0.3 * static_cast<double>(multi)) {
      kept_as[i] = kept.size();
      kept.push_back(anchors[i]);
    }
  if (kept.size() >= 2 && kept.size() < anchors.size()) {
    choice.spans.assign(kept.size(),
                        {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
    for (const auto &row : rows)
      for (const auto &s : row)
        if (const std::size_t k = kept_as[nearest_anchor(anchors, s.left)]; row.size() >= 2 && k != dropped) {
          choice.spans[k].first = std::min(choice.spans[k].first, s.left);
          choice.spans[k].second = std::max(choice.spans[k].second, s.right);
        }
    // Spans that overlap are no columns a reader would see (the words of a justified paragraph taken for a
    // table): the anchors alone then say where each column reaches.
    for (std::size_t k = 0; k < choice.spans.size(); ++k)
      if (!(choice.spans[k].first <= choice.spans[k].second) ||
          (k + 1 < choice.spans.size() && !(choice.spans[k].second <= choice.spans[k + 1].first))) {
        choice.spans.clear();
        break;
      }
    choice.anchors = std::move(kept);
    choice.kept_as = std::move(kept_as);
  }
  return choice;
}

} // namespace

namespace {

double row_top(const std::vector<Segment> &row) {
  double top = std::numeric_limits<double>::infinity();
  for (const auto &s : row)
    top = std::min(top, s.top);
  return top;
}

double row_bottom(const std::vector<Segment> &row) {
  double bottom = -std::numeric_limits<double>::infinity();
  for (const auto &s : row)
    bottom = std::max(bottom, s.bottom);
  return bottom;
}

// The piece of `row` that shares the most width with `piece`; none when no piece overlaps it.
Segment *widest_overlap(std::vector<Segment> &row, const Segment &piece) {
  Segment *host = nullptr;
  double best = 0.0;
  for (auto &cell : row) {
    const double shared = std::min(cell.right, piece.right) - std::max(cell.left, piece.left);
    if (shared > best) {
      best = shared;
      host = &cell;
    }
  }
  return host;
}

// Whether the rows `above` and `below` are the two lines of the same row's wrapped cells, with `between` the row's
// other cells centred on its height: each piece of `below` stands under one of `above`, at most half a line under
// it, and each piece between stands beside both rows and reaches into the height of each.
bool centred_between(const std::vector<Segment> &above, const std::vector<Segment> &between,
                     const std::vector<Segment> &below, double mh) {
  if (above.empty() || between.empty() || below.empty() || !(row_top(below) - row_bottom(above) <= 0.5 * mh))
    return false;
  const auto beside = [](const Segment &piece, const std::vector<Segment> &row) {
    return std::none_of(row.begin(), row.end(), [&](const Segment &other) {
      return std::min(other.right, piece.right) > std::max(other.left, piece.left);
    });
  };
  const bool centred = std::all_of(between.begin(), between.end(), [&](const Segment &piece) {
    return beside(piece, above) && beside(piece, below) && piece.top < row_bottom(above) &&
           piece.bottom > row_top(below);
  });
  return centred &&
         std::none_of(below.begin(), below.end(), [&](const Segment &piece) { return beside(piece, above); });
}

// A cell centred on the height of a row whose other cell wraps over two lines stands half a line under that cell's
// first line. A detection model whose boxes sit tight on the ink gives it a top further under the first line's than
// the rows' tops chain (a loose box reaches far enough up), so it comes as a row of its own between the wrapped
// cell's two lines ("OLUNULACAĞI", "İŞÇİLİĞİMİZDEN", "BEDRİNİN"): the three are one row, the wrapped cell's lines
// joined.
std::vector<std::vector<Segment>> join_centred_rows(std::vector<std::vector<Segment>> rows, double mh) {
  const auto by_left = [](const Segment &a, const Segment &b) { return base::total_less(a.left, b.left); };
  std::vector<std::vector<Segment>> out;
  for (std::size_t r = 0; r < rows.size();) {
    std::vector<Segment> row = std::move(rows[r++]);
    while (r + 1 < rows.size() && centred_between(row, rows[r], rows[r + 1], mh)) {
      for (auto &piece : rows[r + 1]) {
        Segment *host = widest_overlap(row, piece);
        host->text = trim_unicode_space(host->text + " " + piece.text);
        host->left = std::min(host->left, piece.left);
        host->right = std::max(host->right, piece.right);
        host->bottom = std::max(host->bottom, piece.bottom);
      }
      for (auto &piece : rows[r])
        row.push_back(std::move(piece));
      std::stable_sort(row.begin(), row.end(), by_left);
      r += 2;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// A cell the table wraps over two lines gives a row of its own that holds only the wrapped cells' second lines, set
// closer under the row above than the rows stand to each other: it is that row's continuation, each of its pieces
// joined to the piece above it. Where the row's other cells are centred on its height, the wrapped cells' first
// lines stand above them as a row of their own, as close over the row below: they open the cells under them. The
// rows' own spacing is the median gap between them, so a table set tight, whose rows all stand that close, keeps its
// rows; a row that fills more than half the widest row is a row of its own.
std::vector<std::vector<Segment>> join_wrapped_rows(std::vector<std::vector<Segment>> rows, double mh) {
  if (rows.size() < 4)
    return rows;
  std::vector<double> gaps;
  std::size_t widest = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    widest = std::max(widest, rows[r].size());
    if (r > 0)
      gaps.push_back(row_top(rows[r]) - row_bottom(rows[r - 1]));
  }
  const double spacing = base::median_f64(gaps, 0.0);
  const auto near = [&](double gap) { return gap <= 0.5 * mh && gap < 0.6 * spacing; };
  const auto by_left = [](const Segment &a, const Segment &b) { return base::total_less(a.left, b.left); };
  std::vector<std::vector<Segment>> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto &row = rows[r];
    const bool short_row = 2 * row.size() <= widest;
    const double gap_up = out.empty() ? std::numeric_limits<double>::infinity() : row_top(row) - row_bottom(out.back());
    const double gap_down =
        r + 1 < rows.size() ? row_top(rows[r + 1]) - row_bottom(row) : std::numeric_limits<double>::infinity();
    if (short_row && r + 1 < rows.size() && rows[r + 1].size() >= 2 && near(gap_down) && gap_down < gap_up) {
      std::vector<Segment> &below = rows[r + 1];
      for (auto &piece : row) {
        Segment *host = widest_overlap(below, piece);
        if (host == nullptr) {
          below.push_back(std::move(piece));
          continue;
        }
        host->text = trim_unicode_space(piece.text + " " + host->text);
        host->left = std::min(host->left, piece.left);
        host->right = std::max(host->right, piece.right);
        host->top = std::min(host->top, piece.top);
      }
      std::stable_sort(below.begin(), below.end(), by_left);
      continue;
    }
    if (!out.empty() && out.back().size() >= 2 && short_row) {
      if (near(gap_up)) {
        std::vector<Segment> &above = out.back();
        for (auto &piece : row) {
          Segment *host = widest_overlap(above, piece);
          if (host == nullptr) {
            above.push_back(std::move(piece));
            continue;
          }
          host->text = trim_unicode_space(host->text + " " + piece.text);
          host->left = std::min(host->left, piece.left);
          host->right = std::max(host->right, piece.right);
          host->bottom = std::max(host->bottom, piece.bottom);
        }
        std::stable_sort(above.begin(), above.end(), by_left);
        continue;
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The engine reads two cells of an unruled table as one line where their columns stand only a gap apart ("Sıra
// Gider Kalemi" over "1" and "Yol gideri"). In a row of several pieces, a piece of one line that reaches over the
// start of a column which none of the row's other pieces holds is two cells: it comes apart at the word gap nearest
// to that column's start, its letters taken as equally wide. A piece that is the row's only one may be a caption
// over the whole table, and one of several lines a wrapped cell: both stay whole.
void split_over_columns(std::vector<Segment> &row, const ColumnChoice &columns) {
  if (row.size() < 2)
    return;
  std::vector<bool> held(columns.anchors.size(), false);
  for (const auto &s : row)
    held[columns.column_of(s)] = true;
  std::vector<Segment> out;
  for (auto &s : row) {
    const std::u32string text = base::utf32_from_utf8(s.text);
    if (text.empty() || s.bottom - s.top > 1.6 * s.height) {
      out.push_back(std::move(s));
      continue;
    }
    const double per_letter = (s.right - s.left) / static_cast<double>(text.size());
    std::size_t from = 0;
    double left = s.left;
    for (std::size_t k = 0; k < columns.anchors.size(); ++k) {
      const double anchor = columns.anchors[k];
      if (held[k] || !(anchor > left + per_letter) || !(anchor < s.right - per_letter))
        continue;
      // The gap whose middle lies nearest to the column's start, with letters on both sides of it.
      std::size_t best = std::u32string::npos;
      double best_d = std::numeric_limits<double>::infinity();
      for (std::size_t i = from + 1; i + 1 < text.size(); ++i) {
        if (text[i] != U' ')
          continue;
        const double d = std::fabs(s.left + per_letter * (static_cast<double>(i) + 0.5) - anchor);
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
      if (best == std::u32string::npos || best_d > 2.0 * s.height)
        break;
      Segment head = s;
      head.left = left;
      head.right = s.left + per_letter * static_cast<double>(best);
      head.text = trim_unicode_space(base::utf8_from_utf32(text.substr(from, best - from)));
      out.push_back(std::move(head));
      held[k] = true;
      from = best + 1;
      left = s.left + per_letter * static_cast<double>(from);
    }
    s.left = left;
    s.text = trim_unicode_space(base::utf8_from_utf32(text.substr(from)));
    out.push_back(std::move(s));
  }
  row = std::move(out);
}

// The index of the longest side of a turned line's corners: the side that runs along the line.
std::size_t longest_side(const std::vector<Point> &p) {
  std::size_t longest = 0;
  double length = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double l = std::hypot(p[(i + 1) % p.size()].x - p[i].x, p[(i + 1) % p.size()].y - p[i].y);
    if (l > length)
      length = l, longest = i;
  }
  return longest;
}

// How steeply a line the engine read turned climbs: the rise over the run of its longest side; 0 for an upright
// line.
double line_slope(const OcrRegion &line) {
  if (!line.poly || line.poly->size() < 4)
    return 0.0;
  const std::vector<Point> &p = *line.poly;
  const std::size_t i = longest_side(p);
  const Point &a = p[i], &b = p[(i + 1) % p.size()];
  return b.x == a.x ? 0.0 : (b.y - a.y) / (b.x - a.x);
}

// How thick a line the engine read turned is across its own length; its box's height for an upright line. The
// upright box of a turned line is taller by its length times its slope.
double line_thickness(const OcrRegion &line) {
  if (!line.poly || line.poly->size() < 4)
    return line.box.h;
  const std::vector<Point> &p = *line.poly;
  const std::size_t i = longest_side(p);
  const Point &a = p[i], &b = p[(i + 1) % p.size()];
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  if (!(length > 0.0))
    return line.box.h;
  double thickness = 0.0;
  for (const Point &q : p)
    thickness = std::max(thickness, std::fabs((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x)) / length);
  return thickness > 0.0 ? std::min(thickness, line.box.h) : line.box.h;
}

// Where a line's top (or its bottom) edge runs at `x`: its box's for an upright line, along its own slope for a
// turned one.
double edge_at(const OcrRegion &line, double x, bool bottom) {
  const Box &b = line.box;
  if (!line.poly || line.poly->size() < 4)
    return bottom ? b.y + b.h : b.y;
  const double half = 0.5 * line_thickness(line);
  const double middle = b.y + 0.5 * b.h + line_slope(line) * (x - (b.x + 0.5 * b.w));
  return bottom ? middle + half : middle - half;
}

// Whether turning the rows by `slope` brings each line level with its neighbour on the row: for each line, the
// nearest line to its right that shares most of its height, the two lines' middles compared read level and read
// turned. A level table read turned moves its neighbours apart by the slope across the gap between them.
bool slope_levels_neighbours(const std::vector<OcrRegion> &lines, double slope) {
  double level = 0.0, turned = 0.0;
  std::size_t pairs = 0;
  for (const auto &a : lines) {
    const OcrRegion *next = nullptr;
    for (const auto &b : lines) {
      if (&a == &b || b.box.x < a.box.right() - 0.5 * std::min(a.box.h, b.box.h))
        continue;
      const double shared = std::min(a.box.y + a.box.h, b.box.y + b.box.h) - std::max(a.box.y, b.box.y);
      if (shared < 0.5 * std::min(a.box.h, b.box.h))
        continue;
      if (next == nullptr || b.box.x < next->box.x)
        next = &b;
    }
    if (next == nullptr)
      continue;
    const double dy = (next->box.y + 0.5 * next->box.h) - (a.box.y + 0.5 * a.box.h);
    const double dx = (next->box.x + 0.5 * next->box.w) - (a.box.x + 0.5 * a.box.w);
    level += std::fabs(dy);
    turned += std::fabs(dy - slope * dx);
    ++pairs;
  }
  return pairs >= 3 && turned < 0.6 * level;
}

// The rows' slope as the cells' own places give it: for each line, its nearest neighbour to the right on its row
// (rows read level by `slope`), the rise of the two middles over the run between them; their median, or `slope`
// where fewer than three such pairs stand a column apart. A short line's corners give its slope only as exactly as a
// tight box's corners can (a detection model's thin kernels come out a third flatter than a photographed table's
// rows climb), while across a column's gap the middles of two cells give it within a few pixels over hundreds.
double neighbours_slope(const std::vector<OcrRegion> &lines, double slope) {
  struct Placed {
    double x, right, cx, cy, thickness;
  };
  std::vector<Placed> placed;
  placed.reserve(lines.size());
  for (const auto &line : lines)
    placed.push_back({line.box.x, line.box.right(), line.box.x + 0.5 * line.box.w, line.box.y + 0.5 * line.box.h,
                      line_thickness(line)});
  std::vector<double> slopes;
  for (const Placed &a : placed) {
    const Placed *next = nullptr;
    for (const Placed &b : placed) {
      const double least = std::min(a.thickness, b.thickness);
      if (&a == &b || b.x < a.right - 0.5 * least)
        continue;
      if (std::fabs((b.cy - b.cx * slope) - (a.cy - a.cx * slope)) > 0.5 * least)
        continue;
      if (next == nullptr || b.x < next->x)
        next = &b;
    }
    if (next == nullptr)
      continue;
    const double dx = next->cx - a.cx;
    if (dx > 4.0 * std::min(a.thickness, next->thickness))
      slopes.push_back((next->cy - a.cy) / dx);
  }
  if (slopes.size() < 3)
    return slope;
  return base::median_f64(std::move(slopes), slope);
}

// The lines at least twice as long as high (a short line's corners give its slope only roughly): how many there are,
// and the own slopes of those that came turned.
struct LongLines {
  std::vector<double> slopes;
  std::size_t count = 0;
};
LongLines long_lines_slopes(const std::vector<OcrRegion> &lines) {
  LongLines out;
  for (const auto &line : lines) {
    if (line.box.w < 2.0 * line.box.h)
      continue;
    ++out.count;
    if (line.poly && line.poly->size() >= 4)
      out.slopes.push_back(line_slope(line));
  }
  return out;
}

std::size_t turned_long_lines(const std::vector<OcrRegion> &lines) { return long_lines_slopes(lines).slopes.size(); }

// The slope of a table's rows: the median of its turned lines' own, among the lines at least twice as long as
// high. A photographed page or a scan laid on the glass askew turns its rows, and a row whose right end stands a row
// higher than its left would be read into the row above. The engine gives the corners only of a line turned enough
// to matter for its own box, so a short line on a page turned by a degree comes upright: the rows are turned when
// at least three of the lines, and one in five, came turned. A detection model whose boxes sit tight and upright on
// short turned lines gives fewer corners still (three of a photographed table's 24 cells): three turned lines then
// do when turning by their slope brings the other lines level with their neighbours. The cells' places then give the
// slope more exactly than the lines' corners.
double rows_slope(const std::vector<OcrRegion> &lines) {
  LongLines long_lines = long_lines_slopes(lines);
  if (long_lines.slopes.size() < 3)
    return 0.0;
  const bool few = 5 * long_lines.slopes.size() < long_lines.count;
  const double slope = base::median_f64(std::move(long_lines.slopes), 0.0);
  // Under a third of a degree the rows read level as they are.
  if (std::fabs(slope) < 0.006)
    return 0.0;
  if (few && !slope_levels_neighbours(lines, slope))
    return 0.0;
  return neighbours_slope(lines, slope);
}

// ---- Gutters on the page image ----

// Two columns of an unruled table set less than about an em apart are read by the engine as one line on every row
// ("23644628439 ERZURUM"), header included, so no row shows where the second column starts. The page's pixels
// still do: a band of paper at least half a line wide that runs down through every row of the table and through a
// line's box is a gutter, and such a line is two cells, cut at the word gap the band lies in. The first row may
// cross the band (a header wider than its column's cells, or centred over it); it is cut at the word gap nearest to
// the band. Rows read askew are left alone (their band is no upright stripe of the image), and so is a ruled table,
// whose rules cross every band.

// The runs of set flags, each as [first, one past its last).
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<bool> &flags) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < flags.size();) {
    if (!flags[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < flags.size() && flags[j])
      ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  return runs;
}

struct InkGap {
  double from = 0, to = 0; // paper columns between two inked ones
};

bool paper_dark(const RgbImage &page, std::size_t x, std::size_t y) {
  const std::size_t at = (y * page.width + x) * 3;
  return static_cast<int>(page.pixels[at]) + page.pixels[at + 1] + page.pixels[at + 2] < 3 * 128;
}

// Per pixel column of [x0, x1), whether rows [y0, y1) hold ink: two dark pixels or more, so a lone speck of a copy's
// noise does not close a gutter.
std::vector<bool> inked_columns(const RgbImage &page, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                                std::int64_t y1) {
  std::vector<bool> inked(static_cast<std::size_t>(std::max<std::int64_t>(x1 - x0, 0)), false);
  y0 = std::max<std::int64_t>(y0, 0);
  y1 = std::min<std::int64_t>(y1, page.height);
  for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < std::min<std::int64_t>(x1, page.width); ++x) {
    int dark = 0;
    for (std::int64_t y = y0; y < y1 && dark < 2; ++y)
      dark += paper_dark(page, static_cast<std::size_t>(x), static_cast<std::size_t>(y)) ? 1 : 0;
    inked[static_cast<std::size_t>(x - x0)] = dark >= 2;
  }
  return inked;
}

// The paper gaps between the first and the last inked column of a line's box, widest first.
std::vector<InkGap> line_gaps(const RgbImage &page, const Box &box) {
  const std::int64_t x0 = trunc_i64(std::floor(box.x)), x1 = trunc_i64(std::ceil(box.right()));
  const std::vector<bool> inked =
      inked_columns(page, x0, x1, trunc_i64(std::floor(box.y)), trunc_i64(std::ceil(box.bottom())));
  std::vector<InkGap> gaps;
  std::optional<std::size_t> last_ink;
  for (std::size_t i = 0; i < inked.size(); ++i) {
    if (!inked[i])
      continue;
    if (last_ink && i > *last_ink + 1)
      gaps.push_back({static_cast<double>(x0) + static_cast<double>(*last_ink + 1), static_cast<double>(x0 + i)});
    last_ink = i;
  }
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const InkGap &a, const InkGap &b) { return a.to - a.from > b.to - b.from; });
  return gaps;
}

// `line` cut at the space its `k`-th word gap (counted from the left among the text's spaces) reads as, when the
// line's ink shows one gap per space: the widest gaps, as many as the text has spaces, are its word gaps. Nothing
// when the ink and the text do not agree or `pick` chooses no gap.
template <class Pick>
std::optional<std::pair<OcrRegion, OcrRegion>> cut_at_word_gap(const RgbImage &page, const OcrRegion &line, Pick pick) {
  const std::u32string text = base::utf32_from_utf8(line.text);
  std::vector<std::size_t> spaces;
  for (std::size_t i = 1; i + 1 < text.size(); ++i)
    if (text[i] == U' ' && text[i - 1] != U' ')
      spaces.push_back(i);
  if (spaces.empty())
    return std::nullopt;
  std::vector<InkGap> gaps = line_gaps(page, line.box);
  if (gaps.size() < spaces.size())
    return std::nullopt;
  gaps.resize(spaces.size());
  std::stable_sort(gaps.begin(), gaps.end(), [](const InkGap &a, const InkGap &b) { return a.from < b.from; });
  const std::optional<std::size_t> k = pick(gaps);
  if (!k)
    return std::nullopt;
  const std::string head = trim_unicode_space(base::utf8_from_utf32(text.substr(0, spaces[*k])));
  const std::string tail = trim_unicode_space(base::utf8_from_utf32(text.substr(spaces[*k] + 1)));
  if (head.empty() || tail.empty())
    return std::nullopt;
  OcrRegion left{head, line.score, line.box, std::nullopt, nlohmann::json::object()};
  OcrRegion right{tail, line.score, line.box, std::nullopt, nlohmann::json::object()};
  left.box.w = gaps[*k].from - line.box.x;
  right.box.x = gaps[*k].to;
  right.box.w = line.box.right() - gaps[*k].to;
  return std::pair{std::move(left), std::move(right)};
}

std::vector<OcrRegion> split_at_gutters(std::vector<OcrRegion> lines, const RgbImage &page) {
  if (page.width == 0 || page.height == 0 || page.pixels.size() < std::size_t{3} * page.width * page.height)
    return lines;
  const Layout layout = typical_rows(lines);
  if (layout.rows.size() < 3)
    return lines;
  double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin;
  for (const auto &line : lines) {
    xmin = std::min(xmin, line.box.x);
    xmax = std::max(xmax, line.box.right());
  }
  if (!(xmax - xmin > 0.0) || xmax - xmin > 100000.0)
    return lines;
  const std::int64_t x0 = trunc_i64(std::floor(xmin)), x1 = trunc_i64(std::ceil(xmax));
  // Paper from the top of the second row down to the bottom of the last, between the rows too: a ruled table's
  // rules cross every band between its columns, and such a table is left as its rules part it.
  double top = std::numeric_limits<double>::infinity(), bottom = -top;
  for (std::size_t r = 1; r < layout.rows.size(); ++r)
    for (const auto &line : layout.rows[r]) {
      top = std::min(top, line.box.y);
      bottom = std::max(bottom, line.box.bottom());
    }
  const std::vector<bool> inked = inked_columns(page, x0, x1, trunc_i64(std::floor(top)), trunc_i64(std::ceil(bottom)));
  std::vector<bool> clear(inked.size());
  for (std::size_t i = 0; i < clear.size(); ++i)
    clear[i] = !inked[i];
  std::vector<InkGap> gutters;
  for (const auto &[i, j] : runs_of(clear)) {
    const InkGap band{static_cast<double>(x0) + static_cast<double>(i),
                      static_cast<double>(x0) + static_cast<double>(j)};
    if (band.to - band.from >= 0.5 * layout.mh)
      gutters.push_back(band);
  }
  if (gutters.empty())
    return lines;

  // The data rows first: the first row is cut only at a gutter some data row was cut at.
  std::vector<bool> cut_through(gutters.size(), false);
  std::vector<OcrRegion> out;
  for (std::size_t step = 1; step <= layout.rows.size(); ++step) {
    const std::size_t r = step % layout.rows.size();
    for (const auto &engine_line : layout.rows[r]) {
      OcrRegion rest = engine_line;
      for (std::size_t n = 0; n < gutters.size(); ++n) {
        const InkGap &gutter = gutters[n];
        if (!(rest.box.x < gutter.from && rest.box.right() > gutter.to) || (r == 0 && !cut_through[n]))
          continue;
        auto cut = cut_at_word_gap(page, rest, [&](const std::vector<InkGap> &gaps) -> std::optional<std::size_t> {
          // A data row's word gap holds the whole band. The first row's is the widest within a line's height of
          // it: a header wider than its column's cells runs into the band, and its own words stand closer
          // together than it stands to the next column's header ("T.C.Kimlik No" and "İl").
          std::optional<std::size_t> best;
          double widest = 0.0;
          for (std::size_t k = 0; k < gaps.size(); ++k) {
            if (r > 0 && gaps[k].from <= gutter.from && gaps[k].to >= gutter.to)
              return k;
            const double apart = std::max({gutter.from - gaps[k].to, gaps[k].from - gutter.to, 0.0});
            if (r == 0 && apart <= layout.mh && gaps[k].to - gaps[k].from > widest) {
              best = k;
              widest = gaps[k].to - gaps[k].from;
            }
          }
          return r == 0 ? best : std::nullopt;
        });
        if (!cut)
          continue;
        cut_through[n] = cut_through[n] || r > 0;
        out.push_back(std::move(cut->first));
        rest = std::move(cut->second);
      }
      out.push_back(std::move(rest));
    }
  }
  return out;
}

// ---- Upright rules of a framed table ----

// A table framed by rules, with rules between its columns, parts its cells by them: the engine may read a long
// cell in two pieces at a wide word gap ("Akamıyordu Gönderilmeyince" and "Kotaramayış Yaratıp..."), and apart from
// the rules, the two pieces would stand as two columns. The rules are pixel columns darker than the paper down
// three quarters of the lines' height or more (a window three pixels wide, so a rule a scanner set a pixel or two
// askew still counts; lines of text never are, the paper between the rows breaks them), measured against the
// paper's own tone, since a scanner greys a hairline rule on grey paper. The rules between the lines' left and
// right ends, when a rule of the frame also stands beyond them on one side at least (within a quarter of the
// table's width; a copier fades one side of a frame now and then); none otherwise.
std::vector<double> framed_table_rules(const RgbImage &page, const std::vector<OcrRegion> &lines, double mh) {
  if (page.width < 3 || page.height == 0 || page.pixels.size() < std::size_t{3} * page.width * page.height ||
      lines.empty() || !(mh > 0.0))
    return {};
  double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, top = xmin, bottom = -xmin;
  for (const auto &line : lines) {
    xmin = std::min(xmin, line.box.x);
    xmax = std::max(xmax, line.box.right());
    top = std::min(top, line.box.y);
    bottom = std::max(bottom, line.box.bottom());
  }
  // The frame may stand well clear of the longest cell's end, but not further than a quarter of the table's width.
  const double reach = 2.0 * mh + 0.25 * (xmax - xmin);
  const std::int64_t x0 = std::max<std::int64_t>(trunc_i64(std::floor(xmin - reach)), 1);
  const std::int64_t x1 = std::min<std::int64_t>(trunc_i64(std::ceil(xmax + reach)), page.width - 1);
  const std::int64_t y0 = std::max<std::int64_t>(trunc_i64(std::floor(top)), 0);
  const std::int64_t y1 = std::min<std::int64_t>(trunc_i64(std::ceil(bottom)), page.height);
  if (x1 - x0 < 3 || y1 - y0 < 2 || x1 - x0 > 100000 || y1 - y0 > 100000)
    return {};
  const auto grey = [&](std::int64_t x, std::int64_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * page.width + static_cast<std::size_t>(x)) * 3;
    return (static_cast<int>(page.pixels[at]) + page.pixels[at + 1] + page.pixels[at + 2]) / 3;
  };
  std::vector<int> tones;
  for (std::int64_t y = y0; y < y1; y += 2)
    for (std::int64_t x = x0; x < x1; x += 2)
      tones.push_back(grey(x, y));
  std::nth_element(tones.begin(), tones.begin() + static_cast<std::ptrdiff_t>(tones.size() / 2), tones.end());
  const int paper = tones[tones.size() / 2];
  const int dark_below = paper - std::max(40, paper / 4);
  std::vector<bool> ruled(static_cast<std::size_t>(x1 - x0), false);
  for (std::int64_t x = x0; x < x1; ++x) {
    std::int64_t dark = 0;
    for (std::int64_t y = y0; y < y1; ++y)
      dark += std::min({grey(x - 1, y), grey(x, y), grey(x + 1, y)}) < dark_below ? 1 : 0;
    ruled[static_cast<std::size_t>(x - x0)] = 4 * dark >= 3 * (y1 - y0);
  }
  std::vector<double> rules;
  for (const auto &[i, j] : runs_of(ruled))
    // A run much wider than a rule is no rule: a dark band, a picture.
    if (static_cast<double>(j - i) <= 0.5 * mh + 2.0)
      rules.push_back(static_cast<double>(x0) + 0.5 * static_cast<double>(i + j - 1));
  const bool left = std::any_of(rules.begin(), rules.end(), [&](double x) { return x < xmin; });
  const bool right = std::any_of(rules.begin(), rules.end(), [&](double x) { return x > xmax; });
  std::erase_if(rules, [&](double x) { return x <= xmin || x >= xmax; });
  if ((!left && !right) || rules.empty())
    return {};
  return rules;
}

} // namespace

std::optional<LineTable> group_lines_into_columns(const std::vector<OcrRegion> &engine_lines, const RgbImage *page) {
  if (engine_lines.empty())
    return std::nullopt;
  std::vector<OcrRegion> lines = split_at_rules(engine_lines);
  if (lines.empty())
    return std::nullopt;
  // Turned rows are read level: each line moved up or down by its centre's rise across the table, and each cell
  // moved back at the end.
  const double slope = rows_slope(engine_lines);
  if (page != nullptr && slope == 0.0)
    lines = split_at_gutters(std::move(lines), *page);
  double pivot = 0.0;
  if (slope != 0.0) {
    double left = lines.front().box.x, right = lines.front().box.right();
    for (const auto &line : lines) {
      left = std::min(left, line.box.x);
      right = std::max(right, line.box.right());
    }
    pivot = 0.5 * (left + right);
    for (auto &line : lines) {
      const double centre = line.box.y + 0.5 * line.box.h - (line.box.x + 0.5 * line.box.w - pivot) * slope;
      line.box.h = line_thickness(line);
      line.box.y = centre - 0.5 * line.box.h;
    }
  }
  const Layout layout = typical_rows(lines);
  const double mh = layout.mh;

  double xmin = 0.0, xmax = 0.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double x = lines[i].box.x, r = x + lines[i].box.w;
    if (i == 0 || x < xmin)
      xmin = x;
    if (i == 0 || r > xmax)
      xmax = r;
  }
  // The engine keeps the words of one cell in one line and breaks a row where a gap of about an em opens, so two
  // of its lines on a row are two cells unless they nearly touch. A wider allowance joined the cells of a table
  // whose columns stand an em or two apart ("Sıra" and "Ad" as one cell "Sıra Ad"). In a framed table, two pieces
  // with no rule between them are one cell however far apart.
  const double seg_gap = 0.5 * mh;
  const std::vector<double> rules =
      page != nullptr && slope == 0.0 ? framed_table_rules(*page, lines, mh) : std::vector<double>{};
  const auto one_cell = [&](const Box &before, const Box &after) {
    return !rules.empty() && std::none_of(rules.begin(), rules.end(), [&](double x) {
      return x >= before.right() - 0.25 * mh && x <= after.x + 0.25 * mh;
    });
  };

  std::vector<std::vector<Segment>> row_segments;
  for (auto row : layout.rows) {
    sort_x(row);
    std::vector<std::vector<OcrRegion>> segs;
    for (auto &line : row) {
      if (!segs.empty()) {
        const Box &p = segs.back().back().box;
        if (line.box.x - (p.x + p.w) <= seg_gap || one_cell(p, line.box)) {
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
  row_segments = join_wrapped_rows(join_centred_rows(std::move(row_segments), mh), mh);

  std::vector<double> lefts, rights;
  for (const auto &row : row_segments)
    if (row.size() >= 2)
      for (const auto &s : row) {
        lefts.push_back(s.left);
        rights.push_back(s.right);
      }
  const std::vector<double> all_anchors = lefts.empty() ? std::vector<double>{xmin} : column_anchors(lefts, mh, rights);
  const ColumnChoice columns = choose_columns(all_anchors, row_segments, xmax);
  if (columns.anchors.size() >= 2)
    for (auto &row : row_segments)
      split_over_columns(row, columns);
  const std::vector<double> &anchors = columns.anchors;
  const std::size_t ncols = anchors.size();
  std::vector<double> bounds{xmin};
  for (std::size_t i = 0; i + 1 < ncols; ++i)
    bounds.push_back((anchors[i] + anchors[i + 1]) * 0.5);
  bounds.push_back(xmax);

  // A row of one piece in the first column, above or below the rows of several cells, is a caption over the table
  // or a line under it. Between those rows, ending before any cell of the next column starts, it is a row whose other
  // cells are empty (or were not found, a lone digit against a rule): taken for a caption, it would cut the table in
  // two and make its next row a header.
  std::size_t first_of_cells = row_segments.size(), last_of_cells = 0;
  double next_column = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; ncols >= 2 && r < row_segments.size(); ++r) {
    if (row_segments[r].size() < 2)
      continue;
    first_of_cells = std::min(first_of_cells, r);
    last_of_cells = r;
    for (const auto &s : row_segments[r])
      if (columns.column_of(s) != 0)
        next_column = std::min(next_column, s.left);
  }
  const auto in_the_body = [&](std::size_t r, const Segment &s) {
    return first_of_cells < r && r < last_of_cells && s.right <= next_column;
  };

  LineTable out;
  for (std::size_t r = 0; r < row_segments.size(); ++r) {
    std::vector<std::string> grid_row(ncols);
    const auto &segs = row_segments[r];
    if (segs.size() == 1) {
      const Segment &s = segs[0];
      const std::size_t m = ncols >= 2 ? columns.column_of(s) : 0;
      if (ncols == 1 || (m == 0 && !in_the_body(r, s))) {
        out.cells.push_back(make_cell_record(r, 0, ncols, true, xmin, xmax, s));
        append_to_cell(grid_row[0], s.text);
      } else {
        out.cells.push_back(make_cell_record(r, m, 1, false, bounds[m], bounds[m + 1], s));
        append_to_cell(grid_row[m], s.text);
      }
    } else {
      for (const auto &s : segs) {
        const std::size_t e = ncols == 1 ? 0 : columns.column_of(s);
        out.cells.push_back(make_cell_record(r, e, 1, false, bounds[e], bounds[e + 1], s));
        append_to_cell(grid_row[e], s.text);
      }
    }
    out.grid.push_back(std::move(grid_row));
  }
  if (slope != 0.0)
    for (auto &cell : out.cells)
      cell.box.y = saturate_i32(round_even_tie(cell.box.y + (cell.box.x + 0.5 * cell.box.w - pivot) * slope));
  out.ncols = ncols;
  out.nrows = row_segments.size();
  return out;
}

namespace {

// Whether the rows the engine read in several pieces leave a gutter between them: somewhere inside the block, a
// stretch half a line high wide that at most one in five of those rows covers. A table's columns leave one. A
// justified paragraph the engine read in pieces at its widest word gaps leaves none: its gaps fall anywhere, and as
// a table its words would be read column by column.
bool pieces_leave_a_gutter(const Layout &layout) {
  std::vector<const OcrRegion *> pieces;
  std::size_t multi = 0;
  for (const auto &row : layout.rows)
    if (row.size() >= 2) {
      ++multi;
      for (const auto &line : row)
        pieces.push_back(&line);
    }
  if (multi == 0)
    return false;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const OcrRegion *piece : pieces) {
    lo = std::min(lo, piece->box.x);
    hi = std::max(hi, piece->box.right());
  }
  if (!(hi - lo > 0.0) || hi - lo > 100000.0)
    return false;
  const auto width = static_cast<std::size_t>(std::ceil(hi - lo));
  std::vector<long> change(width + 2, 0);
  for (const OcrRegion *piece : pieces) {
    const auto from =
        static_cast<std::size_t>(std::clamp(std::floor(piece->box.x - lo), 0.0, static_cast<double>(width)));
    const auto to =
        static_cast<std::size_t>(std::clamp(std::ceil(piece->box.right() - lo), 0.0, static_cast<double>(width)));
    ++change[from];
    --change[to];
  }
  const long allowed = static_cast<long>(multi / 5);
  const double need = 0.5 * layout.mh;
  long covering = 0;
  double run = 0.0;
  for (std::size_t x = 0; x < width; ++x) {
    covering += change[x];
    run = covering <= allowed ? run + 1.0 : 0.0;
    if (run >= need)
      return true;
  }
  return false;
}

// Whether the rows the engine read in several pieces are a justified paragraph's, cut at its word gaps: each runs
// from the block's left edge to its right, and at least two of them hold three pieces or more, each of those with
// gaps as wide as one another (the word processor spread the row's spare room evenly over its spaces). A narrow
// column of few words a row leaves a chance gutter, but a table's gaps are as wide as its cells leave room.
bool justified_rows_cut_at_word_gaps(const std::vector<OcrRegion> &lines, const Layout &layout) {
  double left = std::numeric_limits<double>::infinity();
  double right = -left;
  for (const OcrRegion &line : lines) {
    left = std::min(left, line.box.x);
    right = std::max(right, line.box.right());
  }
  std::size_t even = 0;
  for (auto row : layout.rows) {
    if (row.size() < 2)
      continue;
    std::stable_sort(row.begin(), row.end(),
                     [](const OcrRegion &a, const OcrRegion &b) { return base::total_less(a.box.x, b.box.x); });
    if (!(row.front().box.x - left <= 0.5 * layout.mh) || !(right - row.back().box.right() <= 0.5 * layout.mh))
      return false;
    if (row.size() < 3)
      continue;
    double narrowest = std::numeric_limits<double>::infinity();
    double widest = -narrowest;
    for (std::size_t i = 1; i < row.size(); ++i) {
      const double gap = row[i].box.x - row[i - 1].box.right();
      narrowest = std::min(narrowest, gap);
      widest = std::max(widest, gap);
    }
    if (!(narrowest > 0.0) || !(widest - narrowest <= 0.3 * layout.mh))
      return false;
    ++even;
  }
  return even >= 2;
}

// Whether the rows the engine read in several pieces are a list's items set a tab stop after their marks ("a)",
// then "Başvurma harcı …"): each holds two pieces, the first the item's mark before the second.
bool items_after_their_marks(const Layout &layout) {
  std::size_t items = 0;
  for (auto row : layout.rows) {
    if (row.size() < 2)
      continue;
    if (row.size() > 2)
      return false;
    if (row[1].box.x < row[0].box.x)
      std::swap(row[0], row[1]);
    if (!item_marker_before(row[0], row[1]))
      return false;
    ++items;
  }
  return items > 0;
}

} // namespace

BlockRecord build_ocr_blocks(double page_width, double page_height, const std::vector<OcrRegion> &lines,
                             const std::string &zone_class, const std::string &label, const RgbImage *page,
                             double page_slope, double column_right) {
  std::vector<double> scores;
  double min_x = 0, min_y = 0, max_r = 0, max_b = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const OcrRegion &l = lines[i];
    if (l.score)
      scores.push_back(*l.score);
    const Box &b = l.box;
    if (i == 0 || b.x < min_x)
      min_x = b.x;
    if (i == 0 || b.y < min_y)
      min_y = b.y;
    if (i == 0 || b.x + b.w > max_r)
      max_r = b.x + b.w;
    if (i == 0 || b.y + b.h > max_b)
      max_b = b.y + b.h;
  }
  const double g = base::median_f64(line_heights(lines), 30.0);
  BlockRecord block =
      framed_block(zone_class, label, min_x, min_y - 0.08 * g, max_r, max_b + 0.22 * g, page_width, page_height);

  std::optional<LineTable> columns;
  std::optional<std::vector<std::vector<std::string>>> grid;
  // A text zone whose lines stand in columns of running text is read column by column, not as a table; nor is a
  // justified paragraph read at its word gaps or a list whose marks stand a tab stop before their items.
  if (zone_class == "text" && text_columns(lines, base::median_f64(line_heights(lines), 0.0)).empty()) {
    auto rows = group_lines_into_blocks(lines);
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
    const auto cells_apart = [&] {
      const Layout layout = typical_rows(lines);
      return pieces_leave_a_gutter(layout) && !justified_rows_cut_at_word_gaps(lines, layout) &&
             !items_after_their_marks(layout);
    };
    if (rows.size() >= 3 && width >= 2 && static_cast<double>(multi) / static_cast<double>(rows.size()) >= 0.6 &&
        cells_apart()) {
      block.type = "table";
      columns = group_lines_into_columns(lines, page);
      grid = columns ? columns->grid : std::move(rows);
    }
  } else if (zone_class == "table") {
    columns = group_lines_into_columns(lines, page);
    grid = columns ? columns->grid : group_lines_into_blocks(lines);
  }

  block.fs = saturate_i32(trunc_i64(g));
  block.text = grid ? ocr_lines_text(lines) : ocr_paragraphs_text(lines, page_slope, column_right);
  if (!scores.empty()) {
    double sum = 0.0;
    for (double s : scores)
      sum += s;
    block.score = round_score3(sum / static_cast<double>(scores.size()));
  }

  if (grid) {
    block.grid = std::move(*grid);
    if (columns && !columns->cells.empty()) {
      block.cells = std::move(columns->cells);
      block.ncols = columns->ncols;
      block.nrows = columns->nrows;
      block.bordered = false;
      block.ocr_table = true;
    }
  } else {
    std::vector<OcrRegion> sorted = lines;
    sort_yx(sorted);
    std::vector<TextLine> out_lines;
    for (const auto &l : sorted)
      out_lines.push_back(block_line(l));
    block.lines = std::move(out_lines);
  }
  return block;
}

double page_rows_slope(const std::vector<OcrRegion> &lines) { return rows_slope(lines); }

double column_right_edge(const std::vector<OcrRegion> &page_lines, const std::vector<OcrRegion> &lines) {
  double edge = -std::numeric_limits<double>::infinity();
  if (lines.empty())
    return edge;
  const double h = base::median_f64(line_heights(lines), 0.0);
  if (!(h > 0.0))
    return edge;
  double left = lines.front().box.x, top = lines.front().box.y, bottom = lines.front().box.bottom();
  for (const auto &line : lines) {
    left = std::min(left, line.box.x);
    top = std::min(top, line.box.y);
    bottom = std::max(bottom, line.box.bottom());
  }
  for (const auto &line : page_lines)
    if (line.box.w >= 8.0 * line.box.h && std::fabs(line.box.x - left) <= 2.0 * h &&
        line.box.bottom() >= top - 5.0 * h && line.box.y <= bottom + 5.0 * h)
      edge = std::max(edge, line.box.right());
  return edge;
}

namespace {

// A line whose middle lies in several zones goes to the one that covers most of its row (see row_partners). A zone
// that holds the chosen one covers any row at least as well: it is weighed only where it is a table's, whose cells'
// rows belong to the table and not to the small text boxes the layout model draws inside it.
void keep_rows_in_one_zone(const std::vector<OcrRegion> &lines, const std::vector<LayoutBox> &zones,
                           const std::vector<std::string> &classes,
                           const std::vector<std::vector<std::size_t>> &holders,
                           std::vector<std::optional<std::size_t>> &choice) {
  std::vector<Box> boxes;
  boxes.reserve(zones.size());
  for (const auto &zone : zones)
    boxes.push_back(zone_box(zone));
  const std::vector<std::vector<std::size_t>> partners = row_partners(lines);
  std::vector<std::optional<std::size_t>> settled = choice;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (holders[i].size() < 2 || partners[i].empty() || !choice[i])
      continue;
    const std::size_t first = *choice[i];
    if (std::find(holders[i].begin(), holders[i].end(), first) == holders[i].end())
      continue;
    std::optional<std::size_t> best;
    double most = 0.0;
    for (const std::size_t z : holders[i]) {
      if (z != first && classes[z] != "table" &&
          intersection_area(boxes[z], boxes[first]) >= 0.9 * boxes[first].w * boxes[first].h)
        continue;
      double sum = intersection_area(boxes[z], lines[i].box);
      for (const std::size_t p : partners[i])
        sum += intersection_area(boxes[z], lines[p].box);
      // Strictly more: on a tie the smaller zone chosen before stays.
      if (!best || sum > most + 1e-9 || (z == first && std::fabs(sum - most) <= 1e-9)) {
        most = sum;
        best = z;
      }
    }
    settled[i] = best;
  }
  choice = std::move(settled);
}

} // namespace

std::vector<std::vector<std::size_t>> row_partners(const std::vector<OcrRegion> &lines) {
  const double slope = page_rows_slope(lines);
  const auto level = [&](const OcrRegion &l) { return l.box.y + 0.5 * l.box.h - (l.box.x + 0.5 * l.box.w) * slope; };
  std::vector<double> thickness;
  thickness.reserve(lines.size());
  for (const auto &line : lines)
    thickness.push_back(line_thickness(line));
  std::vector<std::vector<std::size_t>> out(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      const OcrRegion &a = lines[i], &b = lines[j];
      if (std::min(a.box.right(), b.box.right()) > std::max(a.box.x, b.box.x))
        continue; // not beside each other
      if (std::fabs(level(a) - level(b)) > 0.5 * std::min(thickness[i], thickness[j]))
        continue;
      out[i].push_back(j);
      out[j].push_back(i);
    }
  return out;
}

void take_lines_at_the_edges_of_text_zones(const std::vector<OcrRegion> &lines, const std::vector<Box> &zones,
                                           const std::vector<std::string> &classes,
                                           const std::vector<std::size_t> &order,
                                           std::vector<std::optional<std::size_t>> &owner) {
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const Box &box = lines[l].box;
    if (owner[l] || !(box.area() > 0.0))
      continue;
    double best = 0.4 * box.area();
    for (const std::size_t z : order) {
      if (classes[z] != "text" && classes[z] != "title")
        continue;
      const Box &zone = zones[z];
      const double cx = box.x + 0.5 * box.w, cy = box.y + 0.5 * box.h, near = 0.25 * box.h;
      if (cx < zone.x - near || cx > zone.right() + near || cy < zone.y - near || cy > zone.bottom() + near)
        continue;
      if (const double inside = intersection_area(zone, box); inside >= best) {
        best = inside;
        owner[l] = z;
      }
    }
  }
}

void take_marks_into_their_items_zone(const std::vector<OcrRegion> &lines, const std::vector<std::string> &classes,
                                      std::vector<std::optional<std::size_t>> &owner) {
  const auto texty = [&](std::size_t z) { return classes[z] == "text" || classes[z] == "title"; };
  // A mark, or a line as short as one (the recogniser reads a lone "b)" as "))" now and then).
  const auto mark = [&](const OcrRegion &line, bool *real) {
    const std::u32string text = base::utf32_from_utf8(trim_unicode_space(line.text));
    *real = item_marker(text);
    return *real || (!text.empty() && text.size() <= 3 && line.box.w <= 1.5 * line.box.h);
  };
  // The zone whose line the mark stands before; for a line only as short as a mark, measured as the mark it stands
  // for.
  const auto items_zone = [&](std::size_t i, bool real, std::size_t z) -> std::optional<std::size_t> {
    OcrRegion as_mark = lines[i];
    if (!real)
      as_mark.text = "a)";
    for (std::size_t m = 0; m < lines.size(); ++m)
      if (owner[m] && *owner[m] != z && texty(*owner[m]) && item_marker_before(as_mark, lines[m]))
        return owner[m];
    return std::nullopt;
  };
  struct Moved {
    std::size_t items;
    double x, h;
  };
  std::vector<Moved> moved;
  // A zone of marks, every one before a line of one other zone. The layout model takes a lone "(5)" for a formula's
  // number now and then; a formula's number stands after its formula, never an item's text after it.
  // In the second pass a zone of short lines with no real mark goes too, where its lines stand in the column of marks
  // the first pass moved into the same zone (a list's "b)" misread, boxed alone).
  for (const bool second : {false, true}) {
    for (std::size_t z = 0; z < classes.size(); ++z) {
      if (!texty(z) && classes[z] != "formula")
        continue;
      std::vector<std::pair<std::size_t, bool>> held; // each line and whether it reads as a real mark
      bool only_marks = true, a_real_mark = false;
      for (std::size_t i = 0; i < lines.size() && only_marks; ++i) {
        if (owner[i] != z)
          continue;
        bool real = false;
        only_marks = mark(lines[i], &real) && (real || texty(z));
        a_real_mark = a_real_mark || real;
        held.emplace_back(i, real);
      }
      if (held.empty() || !only_marks || a_real_mark == second)
        continue;
      std::optional<std::size_t> items;
      bool all = true;
      for (const auto &[i, real] : held) {
        const std::optional<std::size_t> found = items_zone(i, real, z);
        const Box &b = lines[i].box;
        const bool in_column = !second || std::any_of(moved.begin(), moved.end(), [&](const Moved &m) {
          return found && m.items == *found && std::fabs(m.x - b.x) <= 0.5 * std::max(m.h, b.h);
        });
        if (!found || (items && *items != *found) || !in_column) {
          all = false;
          break;
        }
        items = found;
      }
      if (!all || !items)
        continue;
      for (const auto &line : held) {
        owner[line.first] = *items;
        moved.push_back({*items, lines[line.first].box.x, lines[line.first].box.h});
      }
    }
  }
}

void take_labels_beside_their_values(const std::vector<OcrRegion> &lines, const std::vector<Box> &zones,
                                     const std::vector<std::string> &classes,
                                     std::vector<std::optional<std::size_t>> &owner) {
  const std::vector<std::vector<std::size_t>> partners = row_partners(lines);
  std::vector<std::optional<std::size_t>> settled = owner;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (owner[i] || trim_unicode_space(lines[i].text).empty())
      continue;
    const Box &line = lines[i].box;
    const double cx = line.x + 0.5 * line.w, cy = line.y + 0.5 * line.h;
    for (const std::size_t p : partners[i]) {
      if (!owner[p] || (classes[*owner[p]] != "text" && classes[*owner[p]] != "title"))
        continue;
      const Box &zone = zones[*owner[p]];
      const double off = std::max({zone.y - cy, cy - zone.bottom(), 0.0});
      if (zone.x <= cx && cx <= zone.right() && off <= line.h) {
        settled[i] = owner[p];
        break;
      }
    }
  }
  owner = std::move(settled);
}

namespace {

// Whether two pieces of one row, `h` high, stand in one column of text: a text zone spans both across and ends or
// starts within two of their heights above or below them. A gutter between two columns lies in no such zone; a
// heading across the page is no column.
bool in_one_column(const Box &a, const Box &b, double h, const std::vector<Box> &zones,
                   const std::vector<std::string> &classes) {
  const double from = std::min(a.x, b.x), to = std::max(a.right(), b.right());
  const double top = std::min(a.y, b.y), bottom = std::max(a.bottom(), b.bottom());
  for (std::size_t z = 0; z < zones.size(); ++z) {
    const Box &zone = zones[z];
    if (classes[z] == "text" && zone.x <= from && to <= zone.right() &&
        std::max({zone.y - bottom, top - zone.bottom(), 0.0}) <= 2.0 * h)
      return true;
  }
  return false;
}

// Where the lines lie on one row: their middles' span, across their width, and the tallest line; nothing for lines
// of several rows.
std::optional<std::pair<Box, double>> one_row(const std::vector<const OcrRegion *> &lines) {
  if (lines.empty())
    return std::nullopt;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, tallest = 0.0;
  double left = lo, right = -lo;
  for (const OcrRegion *line : lines) {
    const double middle = line->box.y + 0.5 * line->box.h;
    lo = std::min(lo, middle);
    hi = std::max(hi, middle);
    tallest = std::max(tallest, line->box.h);
    left = std::min(left, line->box.x);
    right = std::max(right, line->box.right());
  }
  if (!(hi - lo <= 0.5 * tallest))
    return std::nullopt;
  return std::pair{Box{left, lo, right - left, hi - lo}, tallest};
}

// The lines of a text zone of one row (or of lines no zone holds, grouped by their rows) cut where they stand eight
// line heights apart or more: the layout model boxes a row of signature labels ("Tanık", "Katip" a page's width
// apart) as one zone, or leaves them out of every zone, and they would print as one line.
// Only labels of a word or two are cut so: a label and its value a wide label column apart ("KATİP" and ": NURŞEN
// EĞİLMEZ", "VEKİLİ:" and "Av. …", a copy's "KATİP" and "NURŞEN EĞİLMEZ 290521" whose colon it lost) stay one line,
// and any other zone's lines stay together.
std::vector<std::vector<OcrRegion>> far_apart_on_one_row(const std::vector<OcrRegion> &lines,
                                                         const std::string &zone_class) {
  if (zone_class != "text" || lines.size() < 2)
    return {lines};
  std::vector<const OcrRegion *> row;
  for (const OcrRegion &line : lines)
    row.push_back(&line);
  const auto one = one_row(row);
  if (!one)
    return {lines};
  std::vector<OcrRegion> sorted = lines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const OcrRegion &a, const OcrRegion &b) { return base::total_less(a.box.x, b.box.x); });
  std::vector<std::vector<OcrRegion>> parts{{sorted.front()}};
  double reach = sorted.front().box.right();
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const bool label_and_value =
        trim_unicode_space(sorted[i - 1].text).ends_with(':') || trim_unicode_space(sorted[i].text).starts_with(':');
    if (sorted[i].box.x - reach >= 8.0 * one->second && !label_and_value)
      parts.emplace_back();
    parts.back().push_back(sorted[i]);
    reach = std::max(reach, sorted[i].box.right());
  }
  // Signature labels are a word or two each; a longer part is a value set a tab from its label.
  const auto short_label = [](const std::vector<OcrRegion> &part) {
    std::size_t words = 0;
    for (const OcrRegion &line : part) {
      const std::string text = trim_unicode_space(line.text);
      for (std::size_t i = 0; i < text.size(); ++i)
        words += text[i] != ' ' && (i == 0 || text[i - 1] == ' ');
    }
    return words <= 2;
  };
  if (!std::all_of(parts.begin(), parts.end(), short_label))
    return {lines};
  return parts;
}

} // namespace

void join_rows_cut_apart(const std::vector<OcrRegion> &lines, const std::vector<Box> &zones,
                         const std::vector<std::string> &classes, std::vector<std::optional<std::size_t>> &owner) {
  // The pieces: each text zone whose lines lie on one row, and each line no zone holds.
  struct Piece {
    Box row;
    double height;
    std::optional<std::size_t> zone; // none for a line no zone holds
    std::size_t line = 0;
    bool opens_with_colon = false; // a value whose label's colon the row set before it (": 2026/37 Esas")
  };
  const auto colon_first = [](const std::vector<const OcrRegion *> &row) {
    const auto first = std::min_element(row.begin(), row.end(), [](const OcrRegion *a, const OcrRegion *b) {
      return base::total_less(a->box.x, b->box.x);
    });
    return first != row.end() && trim_unicode_space((*first)->text).starts_with(':');
  };
  std::vector<std::vector<const OcrRegion *>> held(zones.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (owner[i])
      held[*owner[i]].push_back(&lines[i]);
  std::vector<Piece> pieces;
  for (std::size_t z = 0; z < zones.size(); ++z)
    if (classes[z] == "text")
      if (const auto row = one_row(held[z]))
        pieces.push_back({row->first, row->second, z, 0, colon_first(held[z])});
  // A line read as no text (a bullet the engine saw as a space) carries no word of the row.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!owner[i] && !trim_unicode_space(lines[i].text).empty())
      if (const auto row = one_row({&lines[i]}))
        pieces.push_back({row->first, row->second, std::nullopt, i, colon_first({&lines[i]})});
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece &a, const Piece &b) { return base::total_less(a.row.x, b.row.x); });
  // Each piece joins the group of the first piece to its left that it stands level with and close to.
  std::vector<std::size_t> group(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    group[i] = i;
    for (std::size_t j = 0; j < i; ++j) {
      const Piece &a = pieces[j], &b = pieces[i];
      const double h = std::max(a.height, b.height);
      const double level = std::fabs(a.row.y + 0.5 * a.row.h - (b.row.y + 0.5 * b.row.h));
      const double apart = b.row.x - a.row.right();
      // A label's colon set at the start of its value stands up to a wide label column's width off.
      const bool label_and_value = b.opens_with_colon && apart <= kLabelColumnReach * h;
      if (level <= 0.5 * h && apart >= -0.25 * h &&
          (apart <= 1.5 * h || label_and_value || in_one_column(a.row, b.row, h, zones, classes))) {
        group[i] = group[j];
        break;
      }
    }
  }
  std::vector<std::optional<std::size_t>> host(pieces.size());
  std::vector<std::size_t> members(pieces.size(), 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ++members[group[i]];
    if (!host[group[i]] && pieces[i].zone)
      host[group[i]] = pieces[i].zone;
  }
  std::vector<std::optional<std::size_t>> settled = owner;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::optional<std::size_t> to = host[group[i]];
    if (!to || members[group[i]] < 2 || pieces[i].zone == to)
      continue;
    if (!pieces[i].zone) {
      settled[pieces[i].line] = to;
      continue;
    }
    for (std::size_t l = 0; l < lines.size(); ++l)
      if (owner[l] == pieces[i].zone)
        settled[l] = to;
  }
  owner = std::move(settled);
}

bool stands_under(const OcrRegion &above, const OcrRegion &below) {
  const Box &p = above.box, &l = below.box;
  const double overlap = std::min(l.right(), p.right()) - std::max(l.x, p.x);
  // A turned line's upright box is taller than the line by its length times its slope: on a photographed page a long
  // line's box reached down to the heading under it. The gap and the height are the lines' own, where they overlap.
  const double x = std::max(l.x, p.x) + 0.5 * std::max(overlap, 0.0);
  const double gap = edge_at(below, x, false) - edge_at(above, x, true);
  const double h = line_thickness(above);
  return gap >= -0.6 * h && gap <= 0.8 * h && overlap > 0.3 * std::min(l.w, p.w);
}

std::vector<std::vector<std::size_t>> free_line_groups(const std::vector<OcrRegion> &lines,
                                                       const std::vector<Box> &zones,
                                                       const std::vector<std::string> &classes) {
  std::vector<std::vector<std::size_t>> groups;
  const auto on_its_row = [&](std::size_t i) {
    const Box &l = lines[i].box;
    return std::any_of(groups.back().begin(), groups.back().end(), [&](std::size_t k) {
      const Box &o = lines[k].box;
      const double level = std::fabs((o.y + 0.5 * o.h) - (l.y + 0.5 * l.h));
      const double apart = std::max(o.x, l.x) - std::min(o.right(), l.right());
      const double h = std::max(o.h, l.h);
      const bool label_and_value =
          l.x > o.x && apart <= kLabelColumnReach * h && trim_unicode_space(lines[i].text).starts_with(':');
      return level <= 0.5 * h && apart >= 0.0 &&
             (apart <= 1.5 * h || label_and_value || in_one_column(o, l, h, zones, classes));
    });
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool joins = false;
    if (!groups.empty()) {
      joins = stands_under(lines[groups.back().back()], lines[i]) || on_its_row(i);
    }
    if (!joins)
      groups.emplace_back();
    groups.back().push_back(i);
  }
  return groups;
}

namespace {

// The layout model's text boxes with a paragraph it drew twice made one: a text or title box that lies nine tenths or
// more inside another one is the same block, and the outer box takes its bounds. Left apart, the inner box would take
// the lines whose middles it holds and the outer the rest: one paragraph read as two. (Boxes that only overlap, as a
// turned page's label lines do, stay apart.)
std::vector<LayoutBox> nested_text_zones_merged(std::vector<LayoutBox> zones) {
  const auto text_like = [](const LayoutBox &zone) {
    const std::string kind = normalize_zone_label(zone.label);
    return kind == "text" || kind == "title";
  };
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < zones.size() && !merged; ++i)
      for (std::size_t j = 0; j < zones.size() && !merged; ++j) {
        if (i == j || !text_like(zones[i]) || !text_like(zones[j]))
          continue;
        const Box outer = zone_box(zones[i]), inner = zone_box(zones[j]);
        if (!(inner.area() > 0.0) || inner.area() > outer.area() ||
            intersection_area(outer, inner) < 0.9 * inner.area())
          continue;
        CornersF &into = zones[i].box;
        const CornersF &other = zones[j].box;
        into = CornersF{std::min(into.x1, other.x1), std::min(into.y1, other.y1), std::max(into.x2, other.x2),
                        std::max(into.y2, other.y2)};
        zones.erase(zones.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
  }
  return zones;
}

} // namespace

std::vector<BlockRecord> assign_ocr_to_zones(const std::vector<OcrRegion> &lines,
                                             const std::vector<LayoutBox> &model_zones, double page_width,
                                             double page_height, const RgbImage *page) {
  const std::vector<LayoutBox> zones = nested_text_zones_merged(model_zones);
  std::vector<std::vector<OcrRegion>> assigned(zones.size());
  std::vector<OcrRegion> free_lines;
  std::vector<std::string> classes;
  for (const auto &zone : zones)
    classes.push_back(normalize_zone_label(zone.label));

  // The zones that hold each line's middle, and the one it goes to: the smallest, and an overlaid stamp or picture
  // only for the words it covers.
  std::vector<std::vector<std::size_t>> holders(lines.size());
  std::vector<std::optional<std::size_t>> choice(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const OcrRegion &line = lines[i];
    const double cx = line.box.x + 0.5 * line.box.w;
    const double cy = line.box.y + 0.5 * line.box.h;
    std::optional<std::size_t> &chosen = choice[i];
    double best_area = 1e18;
    // A stamp or a picture set over a paragraph holds the middle of the paragraph's line under it, but not the
    // line: one that runs out of it for more than half its width is the paragraph's, wherever another zone holds
    // it too. The stamp's own words stay the stamp's.
    bool chosen_overlaid = false;
    for (std::size_t z = 0; z < zones.size(); ++z) {
      const double x1 = zone_edge(zones[z].box.x1), y1 = zone_edge(zones[z].box.y1);
      const double x2 = zone_edge(zones[z].box.x2), y2 = zone_edge(zones[z].box.y2);
      if (!(x1 <= cx && cx <= x2 && y1 <= cy && cy <= y2))
        continue;
      const double inside = std::min(x2, line.box.right()) - std::max(x1, line.box.x);
      const bool overlaid =
          (classes[z] == "seal" || classes[z] == "figure") && line.box.w > 0.0 && inside < 0.5 * line.box.w;
      const double area = (x2 - x1) * (y2 - y1);
      if (!overlaid)
        holders[i].push_back(z);
      if (!chosen || (overlaid == chosen_overlaid ? area < best_area : chosen_overlaid)) {
        best_area = area;
        chosen = z;
        chosen_overlaid = overlaid;
      }
    }
  }
  keep_rows_in_one_zone(lines, zones, classes, holders, choice);
  std::vector<Box> boxes;
  for (const auto &zone : zones)
    boxes.push_back(zone_box(zone));
  std::vector<std::size_t> model_order(zones.size());
  std::iota(model_order.begin(), model_order.end(), std::size_t{0});
  take_lines_at_the_edges_of_text_zones(lines, boxes, classes, model_order, choice);
  take_marks_into_their_items_zone(lines, classes, choice);
  take_labels_beside_their_values(lines, boxes, classes, choice);
  join_rows_cut_apart(lines, boxes, classes, choice);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const OcrRegion &line = lines[i];
    if (!choice[i]) {
      free_lines.push_back(line);
      continue;
    }
    if (weak_line(line) && (classes[*choice[i]] == "figure" || classes[*choice[i]] == "seal"))
      continue;
    assigned[*choice[i]].push_back(line);
  }

  // The layout model's box of a table often ends short of its outer column (amounts set flush right, which it takes
  // for the margin): a narrow line that no zone holds, on one of the table's rows and at most a few letters past
  // its side, is a cell of that column, not a paragraph of its own, unless it stands in the page's next column.
  std::vector<Box> text_zones;
  for (std::size_t k = 0; k < zones.size(); ++k)
    if (classes[k] == "text" || classes[k] == "title")
      text_zones.push_back(zone_box(zones[k]));
  std::vector<OcrRegion> unplaced;
  for (auto &line : free_lines) {
    const double cy = line.box.y + 0.5 * line.box.h;
    std::optional<std::size_t> table;
    for (std::size_t z = 0; z < zones.size() && !table; ++z) {
      if (classes[z] != "table" || assigned[z].empty())
        continue;
      const double x1 = zone_edge(zones[z].box.x1), y1 = zone_edge(zones[z].box.y1);
      const double x2 = zone_edge(zones[z].box.x2), y2 = zone_edge(zones[z].box.y2);
      const double apart = std::max({x1 - line.box.right(), line.box.x - x2, 0.0});
      if (!(y1 <= cy && cy <= y2) || !(apart <= 2.5 * line.box.h) || !(line.box.w < 0.5 * (x2 - x1)) ||
          in_a_column_beside(line.box, Box{x1, y1, x2 - x1, y2 - y1}, text_zones))
        continue;
      const bool on_a_row = std::any_of(assigned[z].begin(), assigned[z].end(), [&](const OcrRegion &cell) {
        return std::fabs(cell.box.y + 0.5 * cell.box.h - cy) <= 0.5 * std::max(cell.box.h, line.box.h);
      });
      if (on_a_row)
        table = z;
    }
    if (table)
      assigned[*table].push_back(std::move(line));
    else
      unplaced.push_back(std::move(line));
  }
  free_lines = std::move(unplaced);
  // An item's number left out of its paragraph's box starts the paragraph's line it stands level with.
  unplaced.clear();
  for (auto &line : free_lines) {
    std::optional<std::size_t> text;
    for (std::size_t z = 0; z < zones.size() && !text; ++z) {
      if (classes[z] != "text" && classes[z] != "title")
        continue;
      if (std::any_of(assigned[z].begin(), assigned[z].end(),
                      [&](const OcrRegion &held) { return item_marker_before(line, held); }))
        text = z;
    }
    if (text)
      assigned[*text].push_back(std::move(line));
    else
      unplaced.push_back(std::move(line));
  }
  free_lines = std::move(unplaced);

  std::vector<BlockRecord> result;
  const double page_slope = page_rows_slope(lines);
  for (std::size_t z = 0; z < zones.size(); ++z) {
    auto &zone_lines = assigned[z];
    sort_yx(zone_lines);
    if (!zone_lines.empty())
      for (const std::vector<OcrRegion> &part : far_apart_on_one_row(zone_lines, classes[z]))
        result.push_back(build_ocr_blocks(page_width, page_height, part, classes[z], zones[z].label, page, page_slope,
                                          column_right_edge(lines, part)));
    else if (classes[z] == "table" || classes[z] == "figure" || classes[z] == "seal")
      result.push_back(empty_zone_block(zones[z], classes[z], zones[z].label, page_width, page_height));
  }

  sort_yx(free_lines);
  for (const auto &group : free_line_groups(free_lines, boxes, classes)) {
    std::vector<OcrRegion> grouped;
    for (const std::size_t i : group)
      grouped.push_back(free_lines[i]);
    for (const std::vector<OcrRegion> &part : far_apart_on_one_row(grouped, "text"))
      result.push_back(build_ocr_blocks(page_width, page_height, part, "text", "text", nullptr, page_slope));
  }

  order_blocks_for_reading(result);
  return result;
}

namespace {

// The groups of `items` along one axis: cut where an item starts at or past the furthest end of those before it,
// less `allowance`, or less `share` of the smaller of the item's and that furthest one's sizes along the axis where
// that is more; a single group when nothing cuts.
std::vector<std::vector<std::size_t>> cut_along(std::vector<std::size_t> items, const std::vector<Box> &blocks,
                                                bool across, double allowance, double share = 0.0) {
  const auto start = [&](std::size_t i) { return across ? blocks[i].y : blocks[i].x; };
  const auto end = [&](std::size_t i) { return across ? blocks[i].bottom() : blocks[i].right(); };
  const auto size = [&](std::size_t i) { return across ? blocks[i].h : blocks[i].w; };
  std::stable_sort(items.begin(), items.end(),
                   [&](std::size_t a, std::size_t b) { return base::total_less(start(a), start(b)); });
  std::vector<std::vector<std::size_t>> groups;
  double reach = -std::numeric_limits<double>::infinity();
  std::optional<std::size_t> furthest;
  for (const std::size_t i : items) {
    const double allowed = furthest ? std::max(allowance, share * std::min(size(i), size(*furthest))) : allowance;
    if (groups.empty() || start(i) >= reach - allowed)
      groups.emplace_back();
    groups.back().push_back(i);
    if (!(end(i) <= reach)) {
      reach = end(i);
      furthest = i;
    }
  }
  return groups;
}

// The columns of `items`: cut at a gutter no block crosses, or crosses by a twentieth of the narrower block's width
// at most, as the columns of a photographed page turned a little drift across one another from its top to its foot.
std::vector<std::vector<std::size_t>> columns_of(std::vector<std::size_t> items, const std::vector<Box> &blocks) {
  return cut_along(std::move(items), blocks, false, 0.0, 0.05);
}

// A band set in columns: it splits at a gutter, and each column holds a block of several lines. A band of label
// lines ("DAVACI :" beside its name) splits too, but its blocks are one line high.
bool paragraph_columns(const std::vector<std::size_t> &band, const std::vector<Box> &blocks, double line) {
  const auto columns = columns_of(band, blocks);
  if (columns.size() < 2 || !(line > 0.0))
    return false;
  return std::all_of(columns.begin(), columns.end(), [&](const std::vector<std::size_t> &column) {
    return std::any_of(column.begin(), column.end(), [&](std::size_t i) { return blocks[i].h >= 2.5 * line; });
  });
}

// A band that holds a block of several lines.
bool holds_a_paragraph(const std::vector<std::size_t> &band, const std::vector<Box> &blocks, double line) {
  return line > 0.0 && std::any_of(band.begin(), band.end(), [&](std::size_t i) { return blocks[i].h >= 2.5 * line; });
}

void read_in_order(std::vector<std::size_t> items, const std::vector<Box> &blocks, double line, int depth,
                   std::vector<std::size_t> &out) {
  const auto recurse = [&](const std::vector<std::vector<std::size_t>> &groups) {
    for (const auto &group : groups) {
      // A group keeps the page's top-to-bottom order among its members.
      std::vector<std::size_t> sorted = group;
      std::sort(sorted.begin(), sorted.end());
      read_in_order(std::move(sorted), blocks, line, depth + 1, out);
    }
  };
  if (items.size() > 1 && depth < 64) {
    // Bands across the page, where paragraphs of two columns that happen to end level are joined again. Stacked
    // boxes may overlap by a few pixels, and tall ones by a tenth of the shorter one's height: on a photographed
    // page turned a little, a paragraph across the page ends lower at one side than the figure under it starts at
    // the other.
    std::vector<std::vector<std::size_t>> bands;
    auto cuts = cut_along(items, blocks, true, 0.3 * line, 0.1);
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      auto &band = cuts[k];
      // Headings of both columns that happen to stand level ("AÇIKLAMALAR :" beside "YÖNTEM:") between paragraphs
      // of those columns above and a paragraph below are part of the columns too, where the gutter runs on through
      // them.
      if (!bands.empty() && k + 1 < cuts.size() && paragraph_columns(bands.back(), blocks, line) &&
          !paragraph_columns(band, blocks, line) && holds_a_paragraph(cuts[k + 1], blocks, line)) {
        std::vector<std::size_t> three = bands.back();
        three.insert(three.end(), band.begin(), band.end());
        three.insert(three.end(), cuts[k + 1].begin(), cuts[k + 1].end());
        if (columns_of(three, blocks).size() >= 2) {
          bands.back() = std::move(three);
          ++k;
          continue;
        }
      }
      // So is a band under them whose gutter runs on and that holds a paragraph of several lines: a column's last
      // paragraph, alone or beside a short block of the other column ("SONUÇ:", a figure's line).
      if (!bands.empty() && paragraph_columns(bands.back(), blocks, line) && holds_a_paragraph(band, blocks, line)) {
        std::vector<std::size_t> both = bands.back();
        both.insert(both.end(), band.begin(), band.end());
        if (columns_of(both, blocks).size() >= 2) {
          bands.back() = std::move(both);
          continue;
        }
      }
      bands.push_back(std::move(band));
    }
    if (bands.size() >= 2) {
      recurse(bands);
      return;
    }
    if (const auto columns = columns_of(items, blocks); columns.size() >= 2) {
      recurse(columns);
      return;
    }
    std::sort(items.begin(), items.end());
  }
  out.insert(out.end(), items.begin(), items.end());
}

} // namespace

std::vector<std::size_t> reading_order(const std::vector<Box> &boxes, double line) {
  // Top to bottom, then left to right, first: the order inside a piece no cut divides.
  std::vector<std::size_t> all(boxes.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = i;
  std::stable_sort(all.begin(), all.end(), [&](std::size_t a, std::size_t b) {
    const auto oy = std::strong_order(boxes[a].y, boxes[b].y);
    if (oy != 0)
      return oy < 0;
    return base::total_less(boxes[a].x, boxes[b].x);
  });
  std::vector<Box> sorted;
  for (const std::size_t i : all)
    sorted.push_back(boxes[i]);
  std::vector<std::size_t> positions(sorted.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    positions[i] = i;
  std::vector<std::size_t> order;
  read_in_order(std::move(positions), sorted, line, 0, order);
  for (auto &i : order)
    i = all[i];
  return order;
}

void order_blocks_for_reading(std::vector<BlockRecord> &blocks) {
  std::vector<Box> boxes;
  std::vector<double> heights;
  for (const auto &block : blocks) {
    boxes.push_back(block.box);
    if (block.fs > 0)
      heights.push_back(block.fs);
  }
  std::vector<BlockRecord> ordered;
  ordered.reserve(blocks.size());
  for (const std::size_t i : reading_order(boxes, base::median_f64(heights, 0.0)))
    ordered.push_back(std::move(blocks[i]));
  blocks = std::move(ordered);
}

TextLine block_line(const OcrRegion &line) {
  return TextLine{
      PixelBox{whole_pixels(line.box.x), whole_pixels(line.box.y), whole_pixels(line.box.w), whole_pixels(line.box.h)},
      line.text, line.poly};
}

} // namespace varno::doclayer
