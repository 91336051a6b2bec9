#include "doclayer/src/analysis/zones.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/imaging/marks.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/codes.hpp"

namespace varno::doclayer {

using base::trunc_i64;

namespace {

double width(const ZoneCandidate &c) { return c.box.x2 - c.box.x1; }
double height(const ZoneCandidate &c) { return c.box.y2 - c.box.y1; }
double area(const ZoneCandidate &c) { return std::max(width(c), 0.0) * std::max(height(c), 0.0); }

double intersection(const ZoneCandidate &a, const ZoneCandidate &b) {
  return std::max(std::min(a.box.x2, b.box.x2) - std::max(a.box.x1, b.box.x1), 0.0) *
         std::max(std::min(a.box.y2, b.box.y2) - std::max(a.box.y1, b.box.y1), 0.0);
}

double iou(const ZoneCandidate &a, const ZoneCandidate &b) {
  const double inter = intersection(a, b);
  return inter / (area(a) + area(b) - inter);
}

bool text_like(const std::string &type) { return type == "title" || type == "text"; }

void take_bounds(ZoneCandidate &into, const ZoneCandidate &other) {
  into.box.x1 = std::min(into.box.x1, other.box.x1);
  into.box.y1 = std::min(into.box.y1, other.box.y1);
  into.box.x2 = std::max(into.box.x2, other.box.x2);
  into.box.y2 = std::max(into.box.y2, other.box.y2);
}

// A candidate that covers most of the page and holds at least three smaller boxes is a frame around them.
std::vector<ZoneCandidate> drop_containers(std::vector<ZoneCandidate> candidates, double page_area) {
  if (page_area == 0.0)
    return candidates;
  std::vector<bool> container(candidates.size(), false);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const double ca = area(candidates[c]);
    if (!(ca > 0.6 * page_area))
      continue;
    int inside = 0;
    for (std::size_t d = 0; d < candidates.size(); ++d) {
      if (d == c)
        continue;
      const double da = area(candidates[d]);
      if (da > 0.0 && intersection(candidates[c], candidates[d]) / da > 0.7 && da < 0.8 * ca)
        ++inside;
    }
    container[c] = inside >= 3;
  }
  std::vector<ZoneCandidate> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (!container[i])
      kept.push_back(std::move(candidates[i]));
  return kept;
}

std::vector<ZoneCandidate> drop_duplicates_and_nested(std::vector<ZoneCandidate> candidates, double page_area) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ZoneCandidate &a, const ZoneCandidate &b) { return area(a) > area(b); });
  std::vector<ZoneCandidate> kept;
  for (auto &candidate : candidates) {
    const double ca = area(candidate);
    if (ca == 0.0)
      continue;
    bool dropped = false;
    for (const auto &k : kept) {
      const double ka = area(k);
      const double inter = intersection(candidate, k);
      if (iou(candidate, k) > 0.85 ||
          (page_area != 0.0 && ka > 1.5 * ca && ca < 0.1 * page_area && inter / ca > 0.85) ||
          (text_like(candidate.type) && text_like(k.type) && ka > ca && inter / ca > 0.7)) {
        dropped = true;
        break;
      }
    }
    if (!dropped)
      kept.push_back(std::move(candidate));
  }
  return kept;
}

// Merges the first qualifying pair and starts again until no pair qualifies.
template <typename Qualifies, typename Merge>
void merge_pairs(std::vector<ZoneCandidate> &zones, const Qualifies &qualifies, const Merge &merge) {
  for (;;) {
    bool merged = false;
    for (std::size_t i = 0; i < zones.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < zones.size() && !merged; ++j)
        if (qualifies(zones[i], zones[j])) {
          merge(zones[i], zones[j]);
          zones.erase(zones.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
    if (!merged)
      return;
  }
}

void merge_overlapping(std::vector<ZoneCandidate> &zones) {
  merge_pairs(
      zones,
      [](const ZoneCandidate &a, const ZoneCandidate &b) {
        if (!(a.type == b.type || (text_like(a.type) && text_like(b.type))))
          return false;
        return intersection(a, b) / std::max(std::min(area(a), area(b)), 1.0) > 0.5;
      },
      [](ZoneCandidate &a, const ZoneCandidate &b) {
        take_bounds(a, b);
        if (a.type != b.type) {
          a.type = "text";
          a.label = "text";
        }
      });
}

// The height of one line of text on the page: the lowest text zone's height (0 when there is none).
double line_height(const std::vector<ZoneCandidate> &zones) {
  double lowest = 0.0;
  for (const auto &z : zones)
    if (z.type == "text" && height(z) > 0.0 && (lowest == 0.0 || height(z) < lowest))
      lowest = height(z);
  return lowest;
}

// Joins a line that the layout model split off a block back to it, never two paragraphs and never two lines: of two
// text zones one above the other, the shorter must be about one line high (at most 1.5 × the page's line height)
// and the other at least 1.7 times as high, a block of two lines or more. Without the first, the allowed gap grows
// with the zones' height, and a model's paragraphs with an ordinary gap between them would all become one zone.
// Without the second, stacked one-line blocks that the model found apart ("Dosya No: …", "Duruşma Tarihi: …", the
// statements of a minute) would run together into one paragraph; their boxes differ in height with the letters
// they hold (capitals, descenders, the cedilla), so the pair is compared, not the page's lowest line. A line over a
// block joins it only when it is about as wide as the block: a paragraph's last line may be short, its first is not.
// The pairs are judged on the zones as they came, once: a block that took in a line is not taller for it, so a
// stack of label lines beside one two-line entry does not run into the entry one line after the other. A line
// joins the nearest block it qualifies for with no other text zone between them, and a zone that joins a block
// takes in no line itself.
void merge_text_lines(std::vector<ZoneCandidate> &zones) {
  const double line = line_height(zones);
  const auto gap_to_block = [line](const ZoneCandidate &a, const ZoneCandidate &block) -> std::optional<double> {
    if (a.type != "text" || block.type != "text")
      return std::nullopt;
    const double narrower = std::min(width(a), width(block));
    if (!(narrower > 0.0))
      return std::nullopt;
    if (!((std::min(a.box.x2, block.box.x2) - std::max(a.box.x1, block.box.x1)) / narrower >= 0.6))
      return std::nullopt;
    if (!(height(a) <= 1.5 * line && height(block) >= 1.7 * height(a)))
      return std::nullopt;
    const bool a_upper = a.box.y1 <= block.box.y1;
    // A paragraph's first line runs across the paragraph; a shorter line over a block is a label or a heading of
    // its own ("KATİP" over the clerk's name and signature, the last line of a label stack over an entry).
    if (a_upper && width(a) < 0.75 * width(block))
      return std::nullopt;
    const double gap = a_upper ? block.box.y1 - a.box.y2 : a.box.y1 - block.box.y2;
    if (!(gap <= 0.8 * std::min(std::max(height(a), 1.0), std::max(height(block), 1.0))))
      return std::nullopt;
    return gap;
  };
  const std::size_t n = zones.size();
  // Another text zone between the two, across from them both, keeps them apart: the line is not next to the block.
  const auto between = [&zones](std::size_t i, std::size_t j) {
    const auto middle = [](const ZoneCandidate &z) { return (z.box.y1 + z.box.y2) * 0.5; };
    const auto across = [](const ZoneCandidate &a, const ZoneCandidate &b) {
      return std::min(a.box.x2, b.box.x2) - std::max(a.box.x1, b.box.x1) > 0.0;
    };
    const double lo = std::min(middle(zones[i]), middle(zones[j]));
    const double hi = std::max(middle(zones[i]), middle(zones[j]));
    for (std::size_t k = 0; k < zones.size(); ++k)
      if (k != i && k != j && zones[k].type == "text" && lo < middle(zones[k]) && middle(zones[k]) < hi &&
          across(zones[k], zones[i]) && across(zones[k], zones[j]))
        return true;
    return false;
  };
  std::vector<std::optional<std::size_t>> joins(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<double> best;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || between(i, j))
        continue;
      const auto gap = gap_to_block(zones[i], zones[j]);
      if (gap && (!best || *gap < *best)) {
        best = gap;
        joins[i] = j;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (joins[i] && joins[*joins[i]])
      joins[i].reset();
  for (std::size_t i = 0; i < n; ++i)
    if (joins[i])
      take_bounds(zones[*joins[i]], zones[i]);
  std::vector<ZoneCandidate> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!joins[i])
      kept.push_back(std::move(zones[i]));
  zones = std::move(kept);
}

// A text zone that a title crosses over most of the title's width is cut into what lies above, below and beside.
std::vector<ZoneCandidate> cut_around_titles(std::vector<ZoneCandidate> zones) {
  std::vector<ZoneCandidate> titles;
  for (const auto &z : zones)
    if (z.type == "title")
      titles.push_back(z);
  if (titles.empty())
    return zones;
  std::vector<ZoneCandidate> out;
  for (auto &zone : zones) {
    if (zone.type != "text") {
      out.push_back(std::move(zone));
      continue;
    }
    std::vector<ZoneCandidate> pieces{zone};
    for (const auto &t : titles) {
      std::vector<ZoneCandidate> next;
      for (const auto &s : pieces) {
        const double iw = std::min(s.box.x2, t.box.x2) - std::max(s.box.x1, t.box.x1);
        const double ih = std::min(s.box.y2, t.box.y2) - std::max(s.box.y1, t.box.y1);
        if (!(iw > 0.0 && ih > 0.0 && width(t) > 0.0 && iw >= 0.6 * width(t))) {
          next.push_back(s);
          continue;
        }
        auto piece = [&](double x1, double y1, double x2, double y2) {
          ZoneCandidate p = s;
          p.box.x1 = x1;
          p.box.y1 = y1;
          p.box.x2 = x2;
          p.box.y2 = y2;
          next.push_back(std::move(p));
        };
        if (t.box.y1 - s.box.y1 >= 8.0)
          piece(s.box.x1, s.box.y1, s.box.x2, t.box.y1);
        if (s.box.y2 - t.box.y2 >= 8.0)
          piece(s.box.x1, t.box.y2, s.box.x2, s.box.y2);
        const double band_top = std::max(s.box.y1, t.box.y1);
        const double band_bottom = std::min(s.box.y2, t.box.y2);
        if (band_bottom - band_top >= 8.0) {
          if (t.box.x1 - s.box.x1 >= 24.0)
            piece(s.box.x1, band_top, t.box.x1, band_bottom);
          if (s.box.x2 - t.box.x2 >= 24.0)
            piece(t.box.x2, band_top, s.box.x2, band_bottom);
        }
      }
      pieces = std::move(next);
    }
    for (auto &p : pieces)
      out.push_back(std::move(p));
  }
  return out;
}

// Text the layout model gave no box (a heading, a label line such as "CELSE NO: 5" or "GEREĞİ DÜŞÜNÜLDÜ:") would
// reach the review screen as no zone at all, and a page recognised zone by zone would lose it. Lines of letters
// that no zone covers become text zones of their own, or widen the text zone they continue on its row: the dark marks
// of the page, without the specks of a scan, the rules and the large shapes (pictures, stamps, a photo's shadow), that
// lie outside every zone, chained along a row while the gap between them stays within a letter height or so; a chain of
// at least four marks about one text line high and a few letters wide is a line. The page's text line height is the
// lowest text zone's; without a text zone the layout found no text, and nothing is added.
void add_uncovered_lines(std::vector<ZoneCandidate> &zones, const RgbImage &image) {
  const double line = line_height(zones);
  if (!(line >= 8.0) || image.width == 0 || image.height == 0 ||
      image.pixels.size() < std::size_t{image.width} * image.height * 3)
    return;
  const std::vector<std::uint8_t> gray = rgb_to_gray(image.pixels);
  const auto covered = [&](double x, double y) {
    for (const auto &z : zones)
      if (z.box.x1 - 0.5 * line <= x && x <= z.box.x2 + 0.5 * line && z.box.y1 - 0.5 * line <= y &&
          y <= z.box.y2 + 0.5 * line)
        return true;
    return false;
  };
  const double edge_x = 0.02 * image.width, edge_y = 0.02 * image.height;
  std::vector<Corners> marks;
  for (const DarkMark &mark : dark_marks(gray, image.width, image.height, 110)) {
    const double x = mark.left, y = mark.top;
    const double w = mark.right - mark.left + 1, h = mark.bottom - mark.top + 1;
    if (h < 0.25 * line || h > 1.3 * line || w > 2.0 * line)
      continue; // specks, dots and rules, or shapes larger than a letter
    if (x < edge_x || y < edge_y || x + w > image.width - edge_x || y + h > image.height - edge_y)
      continue; // a scanner's border or a photo's background
    if (covered(x + 0.5 * w, y + 0.5 * h))
      continue;
    marks.push_back(Corners{x, y, x + w, y + h});
  }
  std::sort(marks.begin(), marks.end(), [](const Corners &a, const Corners &b) {
    return std::tie(a.x1, a.y1, a.x2, a.y2) < std::tie(b.x1, b.y1, b.x2, b.y2);
  });
  std::vector<bool> used(marks.size(), false);
  std::vector<ZoneCandidate> out;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (used[i])
      continue;
    used[i] = true;
    Corners chain = marks[i];
    std::size_t members = 1;
    double middle = 0.5 * (chain.y1 + chain.y2);
    for (std::size_t j = i + 1; j < marks.size() && marks[j].x1 <= chain.x2 + 1.2 * line; ++j) {
      const Corners &m = marks[j];
      if (used[j] || std::fabs(0.5 * (m.y1 + m.y2) - middle) > 0.5 * line)
        continue;
      used[j] = true;
      chain.x1 = std::min(chain.x1, m.x1);
      chain.y1 = std::min(chain.y1, m.y1);
      chain.x2 = std::max(chain.x2, m.x2);
      chain.y2 = std::max(chain.y2, m.y2);
      middle = 0.5 * (chain.y1 + chain.y2);
      ++members;
    }
    if (!(members >= 4 && chain.x2 - chain.x1 >= 2.0 * line && chain.y2 - chain.y1 <= 1.6 * line))
      continue;
    // Letters stand on paper: a chain over a dark ground (a desk around a photographed page) is no line. The
    // ground is judged over the chain's box and half a line above and below it.
    const auto top = static_cast<std::size_t>(std::max(chain.y1 - 0.5 * line, 0.0));
    const auto bottom = static_cast<std::size_t>(std::min(chain.y2 + 0.5 * line, static_cast<double>(image.height)));
    double paper = 0.0;
    for (std::size_t y = top; y < bottom; ++y)
      for (auto x = static_cast<std::size_t>(chain.x1); x < static_cast<std::size_t>(chain.x2); ++x)
        paper += gray[y * image.width + x];
    if (!(paper >= 150.0 * (chain.x2 - chain.x1) * static_cast<double>(bottom - top)))
      continue;
    // The rest of a line whose box the model ended early: the zone beside it on its row takes it in. A table's
    // box often ends short of its outer column (amounts set flush right): that column's cells are its own, and as
    // zones of their own they would read as paragraphs under the table.
    const double cy = 0.5 * (chain.y1 + chain.y2);
    std::optional<std::size_t> beside;
    for (std::size_t z = 0; z < zones.size(); ++z)
      if ((text_like(zones[z].type) || zones[z].type == "table") && zones[z].box.y1 <= cy && cy <= zones[z].box.y2 &&
          std::max(zones[z].box.x1 - chain.x2, chain.x1 - zones[z].box.x2) <= 1.2 * line)
        beside = z;
    if (beside) {
      take_bounds(zones[*beside],
                  ZoneCandidate{"text", "text", chain.x1, zones[*beside].box.y1, chain.x2, zones[*beside].box.y2, 0.0});
      continue;
    }
    out.push_back(ZoneCandidate{"text", "text", chain.x1, chain.y1, chain.x2, chain.y2, 0.0});
  }
  // Lines one under the other join as the recognition joins lines outside every zone: in reading order, a line
  // joins the one before it when it starts within 0.8 of a line height under it and shares a third of the narrower
  // one's width with it. The recognition measures the engine's boxes, which reach about a tenth of a line's height
  // past its ink above and below; measured on the ink, as here, that gap is 1.1 of the ink's height (a
  // double-spaced address is one block). A label stack, its labels and values side by side, stays one zone per
  // line.
  std::sort(out.begin(), out.end(), [](const ZoneCandidate &a, const ZoneCandidate &b) {
    return a.box.y1 < b.box.y1 || (a.box.y1 == b.box.y1 && a.box.x1 < b.box.x1);
  });
  std::vector<ZoneCandidate> groups;
  const ZoneCandidate *previous = nullptr;
  for (const auto &chain : out) {
    bool joins = false;
    if (previous != nullptr) {
      const double gap = chain.box.y1 - previous->box.y2;
      const double shared = std::min(chain.box.x2, previous->box.x2) - std::max(chain.box.x1, previous->box.x1);
      joins = gap >= -0.6 * height(*previous) && gap <= 1.1 * height(*previous) &&
              shared > 0.3 * std::min(width(chain), width(*previous));
    }
    if (joins)
      take_bounds(groups.back(), chain);
    else
      groups.push_back(chain);
    previous = &chain;
  }
  for (auto &zone : groups)
    zones.push_back(std::move(zone));
}

std::vector<ZoneRecord> zone_records(const std::vector<ZoneCandidate> &zones, double page_width, double page_height) {
  std::int64_t full_margin = trunc_i64(0.008 * page_width);
  if (full_margin < 7)
    full_margin = 6;
  std::vector<ZoneRecord> records;
  for (std::size_t z = 0; z < zones.size(); ++z) {
    const ZoneCandidate &zone = zones[z];
    double margin = static_cast<double>(full_margin);
    for (std::size_t q = 0; q < zones.size(); ++q) {
      if (q == z)
        continue;
      const ZoneCandidate &other = zones[q];
      if (zone.box.y2 > other.box.y1 && other.box.y2 > zone.box.y1 && other.box.x1 >= zone.box.x2) {
        const double gap = static_cast<double>(std::max<std::int64_t>(trunc_i64(other.box.x1 - zone.box.x2) - 1, 0));
        margin = std::min(margin, gap);
      }
    }
    const double left = std::max(zone.box.x1 - 3.0, 0.0);
    const double top = std::max(zone.box.y1 - 2.0, 0.0);
    const double right = std::min(zone.box.x2 + margin, page_width);
    const double bottom = std::min(zone.box.y2 + 6.0, page_height);
    ZoneRecord record;
    record.type = zone.type;
    record.label = zone.label;
    // Whole pixels: the padded corner and the size are each cut toward zero.
    record.box = Box{static_cast<double>(trunc_i64(left)), static_cast<double>(trunc_i64(top)),
                     static_cast<double>(trunc_i64(right - left)), static_cast<double>(trunc_i64(bottom - top))};
    record.score = zone.score;
    records.push_back(std::move(record));
  }
  return records;
}

} // namespace

std::vector<ZoneRecord> detect_page_zones(std::vector<ZoneCandidate> candidates, double page_width, double page_height,
                                          bool learning, const RgbImage *image,
                                          std::optional<std::vector<CodeResult>> codes, const Settings &settings) {
  const double page_area = (page_width != 0.0 && page_height != 0.0) ? page_width * page_height : 0.0;
  std::vector<ZoneCandidate> zones = drop_containers(std::move(candidates), page_area);
  zones = drop_duplicates_and_nested(std::move(zones), page_area);
  merge_overlapping(zones);
  merge_text_lines(zones);
  zones = cut_around_titles(std::move(zones));
  if (image != nullptr)
    add_uncovered_lines(zones, *image);
  std::vector<ZoneRecord> records = zone_records(zones, page_width, page_height);
  if (image != nullptr) {
    if (codes)
      records = code_results_to_json(std::move(records), std::move(*codes), *image, 1.0, 1.0);
    else
      records = scan_page_codes(std::move(records), *image, 1.0, 1.0, read_code_formats(settings));
  }
  if (learning)
    records = apply_learned_rules(std::move(records), page_width, page_height, to_string(PageSource::Ocr), settings);
  sort_by_y_then_x(records);
  return records;
}

// ---- Mixed pages ----

namespace {

// Merging works on the edges themselves: a merged box's right edge is the larger of two right edges, which its
// left edge plus a width would not always give back exactly.
struct Edges {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

} // namespace

std::vector<Box> merge_near_regions(const std::vector<Box> &boxes) {
  constexpr double tolerance = 8.0;
  std::vector<Edges> rects;
  rects.reserve(boxes.size());
  for (const Box &b : boxes)
    rects.push_back(Edges{b.x, b.y, b.right(), b.bottom()});
  for (;;) {
    bool changed = false;
    std::vector<Edges> out;
    for (const Edges &b : rects) {
      auto near = std::find_if(out.begin(), out.end(), [&](const Edges &o) {
        return o.right + tolerance >= b.left && b.right >= o.left - tolerance && o.bottom + tolerance >= b.top &&
               b.bottom >= o.top - tolerance;
      });
      if (near == out.end()) {
        out.push_back(b);
        continue;
      }
      near->left = std::min(near->left, b.left);
      near->top = std::min(near->top, b.top);
      near->right = std::max(near->right, b.right);
      near->bottom = std::max(near->bottom, b.bottom);
      changed = true;
    }
    rects = std::move(out);
    if (!changed)
      break;
  }
  std::vector<Box> merged;
  merged.reserve(rects.size());
  for (const Edges &r : rects)
    merged.push_back(Box{r.left, r.top, r.right - r.left, r.bottom - r.top});
  return merged;
}

bool keep_image_zone(const Box &image_zone, const std::vector<Box> &text_zones, double page_area) {
  const double a = std::max(image_zone.area(), 1.0);
  for (const Box &t : text_zones) {
    if (intersection_area(image_zone, t) > 0.8 * a && a < 0.03 * page_area && t.area() > a)
      return false;
  }
  return true;
}

namespace {

Box page_box(const PixelBox &box) {
  return Box{static_cast<double>(box.x), static_cast<double>(box.y), static_cast<double>(box.w),
             static_cast<double>(box.h)};
}

// Text regions: blocks with text, and tables even when empty, with a positive size.
std::vector<Box> text_block_boxes(const std::vector<BlockRecord> &blocks) {
  std::vector<Box> boxes;
  for (const BlockRecord &block : blocks) {
    if (block.text.empty() && block.type != "table")
      continue;
    const Box box = block.box;
    if (box.w > 0.0 && box.h > 0.0)
      boxes.push_back(box);
  }
  return boxes;
}

// A barcode reader sees bars in lines of text; a barcode whose centre lies in a text region is one of those.
std::vector<ZoneRecord> drop_text_barcodes(std::vector<ZoneRecord> zones, const base::LogSink &log) {
  std::vector<Box> text_boxes;
  for (const ZoneRecord &z : zones)
    if (z.type == to_string(PageSource::Dijital))
      text_boxes.push_back(z.box);
  std::vector<ZoneRecord> kept;
  for (ZoneRecord &z : zones) {
    if (z.type == "barcode") {
      const double cx = z.box.x + z.box.w * 0.5;
      const double cy = z.box.y + z.box.h * 0.5;
      const bool in_text = std::any_of(text_boxes.begin(), text_boxes.end(), [&](const Box &b) {
        return b.x <= cx && cx <= b.right() && b.y <= cy && cy <= b.bottom();
      });
      if (in_text) {
        log("[BİLGİ] karma: dijital metin bölgesindeki barkod adayı elendi (yanlış-pozitif)");
        continue;
      }
    }
    kept.push_back(std::move(z));
  }
  return kept;
}

ZoneRecord mixed_zone(std::string type, std::string label, const Box &box, CoordinateForm form) {
  ZoneRecord zone;
  zone.type = std::move(type);
  zone.label = std::move(label);
  zone.box = box;
  zone.box_form = form;
  return zone;
}

} // namespace

std::vector<ZoneRecord> mixed_page_zones(const std::vector<BlockRecord> &digital_blocks,
                                         const std::vector<EmbeddedImage> &images, double page_width,
                                         double page_height, const RgbImage *image,
                                         const std::filesystem::path &work_path, const Settings &settings,
                                         const base::LogSink &log) {
  const std::vector<Box> text_boxes = merge_near_regions(text_block_boxes(digital_blocks));
  std::vector<ZoneRecord> zones;
  // Text regions are in page points and are written as floating numbers; embedded images are in whole pixels.
  const std::string text_layer(to_string(PageSource::Dijital));
  for (const Box &b : text_boxes)
    zones.push_back(mixed_zone(text_layer, text_layer, b, CoordinateForm::Floating));
  const double page_area = std::max(page_width * page_height, 1.0);
  for (const auto &img : images) {
    const Box box = page_box(img.box);
    if (keep_image_zone(box, text_boxes, page_area))
      zones.push_back(mixed_zone("figure", "gömülü görsel", box, CoordinateForm::Whole));
  }
  if (image != nullptr) {
    const double sx = page_width / std::max<double>(image->width, 1.0);
    const double sy = page_height / std::max<double>(image->height, 1.0);
    zones = scan_page_codes(std::move(zones), *image, sx, sy, read_code_formats(settings));
  } else if (const auto size = image_file_size(work_path)) {
    const double sx = page_width / std::max<double>(size->width, 1.0);
    const double sy = page_height / std::max<double>(size->height, 1.0);
    zones = scan_image_codes(std::move(zones), work_path.string(), sx, sy, read_code_formats(settings), log);
  }
  zones = drop_text_barcodes(std::move(zones), log);
  return apply_learned_rules(std::move(zones), page_width, page_height, to_string(PageSource::Karma), settings);
}

} // namespace varno::doclayer
