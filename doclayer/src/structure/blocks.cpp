#include "doclayer/src/structure/blocks.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/structure/tables/detect.hpp"
#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace varno::doclayer {

using base::round_to_i32;

bool starts_with_label(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return false;
  const std::u32string label = base::utf32_from_utf8(base::trim_unicode_space(text.substr(0, colon)));
  if (label.empty() || label.size() > 30 || !u_isupper(static_cast<UChar32>(label.front())))
    return false;
  std::size_t words = 1;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto c = static_cast<UChar32>(label[i]);
    if (u_isUWhiteSpace(c)) {
      if (i > 0 && !u_isUWhiteSpace(static_cast<UChar32>(label[i - 1])))
        ++words;
    } else if (!u_isalpha(c) && c != '.' && c != '\'' && c != 0x2019 && c != '/') {
      return false; // digits, brackets or other punctuation: a sentence or a time, not a label
    }
  }
  return words <= 4;
}

namespace {

struct Segment {
  std::string text;
  std::vector<PdfTextRun> items;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool split_line = false;
};

bool beyond_margin_box(const CornersF &box, float W, float H) {
  return box.x2 < -1.0f || box.x1 > W + 1.0f || box.y2 < -1.0f || box.y1 > H + 1.0f;
}

// Shapes reaching more than a point beyond the page are cut back to it; those wholly outside go.
std::vector<VectorPath> limit_shapes(const std::vector<VectorPath> &shapes, float W, float H) {
  const bool any_beyond = std::any_of(shapes.begin(), shapes.end(), [&](const VectorPath &s) {
    return s.bounds.x1 < -1.0f || s.bounds.y1 < -1.0f || s.bounds.x2 > W + 1.0f || s.bounds.y2 > H + 1.0f;
  });
  if (!any_beyond)
    return shapes;
  std::vector<VectorPath> out;
  for (const VectorPath &s : shapes) {
    if (beyond_margin_box(s.bounds, W, H))
      continue;
    VectorPath kept = s;
    kept.bounds.x1 = std::clamp(s.bounds.x1, 0.0f, W);
    kept.bounds.x2 = std::clamp(s.bounds.x2, 0.0f, W);
    kept.bounds.y1 = std::clamp(s.bounds.y1, 0.0f, H);
    kept.bounds.y2 = std::clamp(s.bounds.y2, 0.0f, H);
    kept.segments.clear();
    for (const LineSegment &g : s.segments) {
      const float lx = std::min(g.x1, g.x2), hx = std::max(g.x1, g.x2);
      const float ly = std::min(g.y1, g.y2), hy = std::max(g.y1, g.y2);
      if (hx < -1.0f || lx > W + 1.0f || hy < -1.0f || ly > H + 1.0f)
        continue;
      kept.segments.push_back(LineSegment{std::clamp(g.x1, 0.0f, W), std::clamp(g.y1, 0.0f, H),
                                          std::clamp(g.x2, 0.0f, W), std::clamp(g.y2, 0.0f, H)});
    }
    out.push_back(std::move(kept));
  }
  return out;
}

VectorObject to_vector_object(const VectorPath &p) {
  VectorObject o;
  o.segments = p.segments;
  o.has_fill = p.has_fill;
  o.fill_rgb = {p.fill_r, p.fill_g, p.fill_b};
  o.has_stroke = p.has_stroke;
  o.stroke_rgb = {p.stroke_r, p.stroke_g, p.stroke_b};
  o.bounds = p.bounds;
  return o;
}

TextBox to_text_box(const PdfTextRun &r) {
  TextBox b;
  b.text = r.text;
  b.family = r.font;
  b.box = r.box;
  b.size = r.size;
  b.color = r.color;
  b.bold = r.bold;
  b.italic = r.italic;
  return b;
}

void finish_line_segment(std::vector<const PdfTextRun *> &run, const std::vector<BoxF> &tables,
                         std::vector<Segment> &segments) {
  if (run.empty())
    return;
  Segment seg;
  seg.x0 = run[0]->box.x;
  seg.y0 = run[0]->box.y;
  seg.x1 = run[0]->box.right();
  seg.y1 = run[0]->box.bottom();
  for (std::size_t i = 0; i < run.size(); ++i) {
    const PdfTextRun &r = *run[i];
    seg.x0 = std::min(seg.x0, r.box.x);
    seg.y0 = std::min(seg.y0, r.box.y);
    seg.x1 = std::max(seg.x1, r.box.right());
    seg.y1 = std::max(seg.y1, r.box.bottom());
    if (i)
      seg.text += ' ';
    seg.text += r.text;
  }
  const bool blank = base::trim_unicode_space(seg.text).empty();
  const float cx = (seg.x0 + seg.x1) / 2.0f, cy = (seg.y0 + seg.y1) / 2.0f;
  const bool in_table = std::any_of(tables.begin(), tables.end(), [&](const BoxF &t) {
    return cx >= t.x && cx <= t.right() && cy >= t.y && cy <= t.bottom();
  });
  if (!blank && !in_table) {
    for (const PdfTextRun *r : run)
      seg.items.push_back(*r);
    segments.push_back(std::move(seg));
  }
  run.clear();
}

// The most frequent value; among equally frequent ones the first seen wins.
template <class T> T most_frequent(const std::vector<T> &values) {
  std::map<T, std::size_t> counts;
  for (const T &v : values)
    ++counts[v];
  const T *best = nullptr;
  std::size_t best_count = 0;
  for (const T &v : values) {
    const std::size_t count = counts[v];
    if (count > best_count) {
      best = &v;
      best_count = count;
    }
  }
  return best ? *best : T{};
}

// A word that the page breaks across two lines at a hyphen ("düzen-" then "lenmesi"): the hyphen is one PDFium
// found at the line end, and the next line goes on in lower case.
bool continues_broken_word(const Segment &prev, const Segment &next) {
  if (prev.items.empty() || !prev.items.back().line_end_hyphen || !prev.text.ends_with('-'))
    return false;
  char32_t first = 0;
  return !next.text.empty() && base::decode_utf8_at(next.text, 0, first) > 0 &&
         u_islower(static_cast<UChar32>(first)) != 0;
}

BlockRecord text_block(const std::vector<const Segment *> &group, float body, float W) {
  BlockRecord block;
  std::string text;
  float minx = group[0]->x0, miny = group[0]->y0, maxx = group[0]->x1, maxy = group[0]->y1;
  std::vector<float> sizes;
  std::vector<std::string> families;
  std::vector<std::uint32_t> colors;
  std::size_t items = 0, bold = 0;
  std::vector<TextLine> lines;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const Segment &s = *group[i];
    if (i != 0 && continues_broken_word(*group[i - 1], s))
      text.pop_back();
    else if (i != 0)
      text += '\n';
    text += s.text;
    minx = std::min(minx, s.x0);
    miny = std::min(miny, s.y0);
    maxx = std::max(maxx, s.x1);
    maxy = std::max(maxy, s.y1);
    for (const PdfTextRun &r : s.items) {
      if (r.size > 0.0f)
        sizes.push_back(r.size);
      if (!r.font.empty())
        families.push_back(r.font);
      colors.push_back(r.color);
      ++items;
      bold += r.bold ? 1 : 0;
    }
    lines.push_back(TextLine{round_to_i32(s.x0), round_to_i32(s.y0), round_to_i32(s.x1 - s.x0),
                             round_to_i32(s.y1 - s.y0), s.text, std::nullopt});
  }
  const float fs = base::median_f32(sizes, body);
  bool heading = fs >= 1.25f * body;
  if (bold > 0 && !heading)
    heading = fs >= 1.1f * body && base::scalar_count(text) < 81;
  block.type = heading ? "title" : "text";
  block.label = heading ? "paragraph_title" : "text";
  BlockFont font;
  font.family = families.empty() ? std::string() : most_frequent(families);
  const std::uint32_t color = colors.empty() ? 0u : most_frequent(colors);
  font.color = color_hex(static_cast<std::int32_t>(color));
  font.bold = 2 * bold >= items;
  font.size = std::round(fs * 10.0f) / 10.0f;
  block.font = std::move(font);
  block.box =
      to_box(PixelBox{round_to_i32(minx), round_to_i32(miny),
                      round_to_i32(std::min(W, maxx + std::max(0.006f * W, 2.0f)) - minx), round_to_i32(maxy - miny)});
  block.fs = round_to_i32(fs);
  block.text = std::move(text);
  block.score = 1.0f;
  block.lines = std::move(lines);
  return block;
}

} // namespace

BlockRecord table_block_from_grid(const TableCandidate &table) {
  BlockRecord block;
  block.type = "table";
  block.label = "table";
  block.box = to_box(table.box);
  block.fs = 11;
  block.score = 1.0f;
  for (std::size_t r = 0; r < table.grid.size(); ++r) {
    if (r)
      block.text += '\n';
    for (std::size_t c = 0; c < table.grid[r].size(); ++c) {
      if (c)
        block.text += " | ";
      block.text += table.grid[r][c];
    }
  }
  block.grid = table.grid;
  block.cells = table.cells;
  block.ncols = table.ncols;
  block.nrows = table.nrows;
  block.bordered = table.bordered;
  return block;
}

namespace {

// The runs that reach into the W×H page, in their order.
std::vector<PdfTextRun> runs_on_page(const std::vector<PdfTextRun> &items_in, float W, float H) {
  const auto outside = [&](const PdfTextRun &r) {
    return r.box.right() < 0 || r.box.bottom() < 0 || r.box.x > W || r.box.y > H;
  };
  std::vector<PdfTextRun> items;
  for (const PdfTextRun &r : items_in)
    if (!outside(r))
      items.push_back(r);
  return items;
}

// The page's tables, as blocks and as boxes that the text lines go around: ruling grids first, then ruled frames,
// then aligned text outside both. Each detector leaves alone what an earlier one found.
struct PageTables {
  std::vector<BlockRecord> blocks;
  std::vector<BoxF> boxes;
};

PageTables find_page_tables(const std::vector<PdfTextRun> &items, const std::vector<VectorPath> &shapes, float W,
                            float H) {
  std::vector<VectorObject> objects;
  for (const VectorPath &p : shapes)
    objects.push_back(to_vector_object(p));
  const PageRulings rulings = collect_page_rulings(objects);
  std::vector<TextBox> boxes;
  for (const PdfTextRun &r : items)
    boxes.push_back(to_text_box(r));

  PageTables found_tables;
  std::vector<BoxF> &tables = found_tables.boxes;
  auto take = [&](std::vector<TableCandidate> found) {
    for (const TableCandidate &t : found) {
      tables.push_back(BoxF{static_cast<float>(t.box.x), static_cast<float>(t.box.y), static_cast<float>(t.box.w),
                            static_cast<float>(t.box.h)});
      found_tables.blocks.push_back(table_block_from_grid(t));
    }
  };
  take(table_grid_from_lines(rulings, boxes, 3, 2));
  std::vector<BoxF> untrusted_frames;
  take(detect_ruled_tables(rulings, boxes, tables, W, H, &untrusted_frames));
  // A ruled frame whose lines run through its words keeps its text as lines: no aligned-text table there either.
  std::vector<BoxF> known = tables;
  known.insert(known.end(), untrusted_frames.begin(), untrusted_frames.end());
  take(recognize_table(boxes, H, known, 4, 2));
  return found_tables;
}

// The text lines cut into segments at gaps wider than 3.5 median run heights and around tables, sorted top to
// bottom, then left to right. Segments of a line cut in two or more are marked `split_line`.
std::vector<Segment> line_segments(const std::vector<PdfTextRun> &items, const std::vector<BoxF> &tables,
                                   float median_h) {
  std::vector<Segment> segments;
  for (const PdfTextLine &line : group_chars_into_lines(items)) {
    const std::size_t first = segments.size();
    std::vector<const PdfTextRun *> run;
    for (const PdfTextRun &r : line.runs) {
      if (!run.empty()) {
        const PdfTextRun &prev = *run.back();
        if (r.box.x - prev.box.right() > 3.5f * median_h)
          finish_line_segment(run, tables, segments);
      }
      run.push_back(&r);
    }
    finish_line_segment(run, tables, segments);
    if (segments.size() - first >= 2)
      for (std::size_t i = first; i < segments.size(); ++i)
        segments[i].split_line = true;
  }

  std::stable_sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) {
    if (base::total_less(a.y0, b.y0))
      return true;
    if (base::total_less(b.y0, a.y0))
      return false;
    return base::total_less(a.x0, b.x0);
  });
  return segments;
}

// Sorted segments grouped into paragraphs: a segment joins the previous group when it starts close below (or
// slightly over) its last segment, overlaps it horizontally by more than 30% of the narrower one, and is not a
// piece of a split line following a whole line. Label lines keep apart (below), and a line that the page's writer
// says begins a paragraph starts a group of its own.
std::vector<std::vector<const Segment *>> paragraph_groups(const std::vector<Segment> &segments,
                                                           const std::vector<BoxF> &paragraph_starts) {
  const auto starts_paragraph = [&](const Segment &s) {
    const float cy = (s.y0 + s.y1) / 2.0f;
    return std::any_of(paragraph_starts.begin(), paragraph_starts.end(),
                       [&](const BoxF &band) { return cy >= band.y && cy < band.bottom(); });
  };
  std::vector<std::vector<const Segment *>> groups;
  for (const Segment &s : segments) {
    if (!groups.empty() && !starts_paragraph(s)) {
      const Segment &prev = *groups.back().back();
      // Label lines, where the writer is not known: a label line starts a block, and so does a line below a label
      // line's block that is not set in under it. A line set in is a continuation (an address's "No: 5" too).
      const Segment &first = *groups.back().front();
      const bool label_line = paragraph_starts.empty() && ((starts_with_label(s.text) && s.x0 <= prev.x0 + 1.0f) ||
                                                           (starts_with_label(first.text) && s.x0 <= first.x0 + 1.0f));
      const float prev_h = prev.y1 - prev.y0;
      const float gap = s.y0 - prev.y1;
      const float overlap = std::min(s.x1, prev.x1) - std::max(s.x0, prev.x0);
      const float narrower = std::min(s.x1 - s.x0, prev.x1 - prev.x0);
      if (!label_line && (!s.split_line || prev.split_line) && gap >= -0.6f * prev_h && gap <= 0.8f * prev_h &&
          overlap > 0.3f * narrower) {
        groups.back().push_back(&s);
        continue;
      }
    }
    groups.push_back({&s});
  }
  return groups;
}

// Each group cut wherever a table lies between two consecutive segments, in order.
std::vector<std::vector<const Segment *>> split_at_tables(const std::vector<std::vector<const Segment *>> &groups,
                                                          const std::vector<BoxF> &tables) {
  std::vector<std::vector<const Segment *>> pieces;
  for (const auto &group : groups) {
    std::vector<const Segment *> piece{group[0]};
    for (std::size_t i = 1; i < group.size(); ++i) {
      const Segment &a = *group[i - 1], &b = *group[i];
      const bool table_between = std::any_of(tables.begin(), tables.end(), [&](const BoxF &r) {
        return r.bottom() > a.y1 && b.y0 > r.y && r.x <= std::max(a.x1, b.x1) && std::min(a.x0, b.x0) <= r.right();
      });
      if (table_between) {
        pieces.push_back(std::move(piece));
        piece.clear();
      }
      piece.push_back(&b);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

} // namespace

std::vector<BlockRecord> build_text_layer_blocks(const std::vector<PdfTextRun> &items_in,
                                                 const std::vector<VectorPath> &shapes_in, float W, float H,
                                                 const std::vector<BoxF> &paragraph_starts) {
  const std::vector<VectorPath> shapes = limit_shapes(shapes_in, W, H);
  const std::vector<PdfTextRun> items = runs_on_page(items_in, W, H);
  PageTables tables = find_page_tables(items, shapes, W, H);
  std::vector<BlockRecord> blocks = std::move(tables.blocks);

  std::vector<float> sizes, heights;
  for (const PdfTextRun &r : items) {
    if (r.size > 0.0f)
      sizes.push_back(r.size);
    if (r.box.h > 0.0f)
      heights.push_back(r.box.h);
  }
  const float body = base::median_f32(sizes, 11.0f);
  const float median_h = base::median_f32(heights, 10.0f);

  const std::vector<Segment> segments = line_segments(items, tables.boxes, median_h);
  const auto pieces = split_at_tables(paragraph_groups(segments, paragraph_starts), tables.boxes);
  for (const auto &piece : pieces) {
    std::string joined;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (i)
        joined += '\n';
      joined += piece[i]->text;
    }
    if (base::trim_unicode_space(joined).empty())
      continue;
    blocks.push_back(text_block(piece, body, W));
  }

  sort_blocks_by_position(blocks);
  return blocks;
}

} // namespace varno::doclayer
