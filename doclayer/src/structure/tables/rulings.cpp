// Page rulings from vector objects, clipping of vector objects to the page, and the line and block orders of the
// block builder.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "doclayer/src/structure/tables/rulings.hpp"

namespace varno::doclayer {

using base::nan_max;
using base::nan_min;

namespace {

// Rulings closer than half a unit in position, start and end are one line drawn twice (a stroked rectangle
// and its own box edges, or a table exported with every cell outlined). Kept rulings are hashed by the unit
// cells of their three values; no two kept rulings are within half a unit in all three, so a cell holds only a
// few and a look-up touches at most 8 cells whatever the page holds.
class RulingSet {
public:
  RulingSet(std::vector<Ruling> &out, std::size_t expected) : out_(out) {
    cells_.reserve(expected);
    next_.reserve(expected);
  }

  void add(const Ruling &candidate) {
    const bool hashable =
        std::isfinite(candidate.position) && std::isfinite(candidate.start) && std::isfinite(candidate.end);
    // A non-finite value is never within half a unit of anything, so such a ruling is never a duplicate.
    if (!hashable) {
      next_.push_back(none);
      out_.push_back(candidate);
      return;
    }
    // Cells of one unit: the values within half a unit of v lie in the cells of v - 0.5 and v + 0.5.
    const std::int64_t p_lo = cell_of(candidate.position - 0.5f), p_hi = cell_of(candidate.position + 0.5f);
    const std::int64_t s_lo = cell_of(candidate.start - 0.5f), s_hi = cell_of(candidate.start + 0.5f);
    const std::int64_t e_lo = cell_of(candidate.end - 0.5f), e_hi = cell_of(candidate.end + 0.5f);
    for (std::int64_t kp = p_lo; kp <= p_hi; ++kp)
      for (std::int64_t ks = s_lo; ks <= s_hi; ++ks)
        for (std::int64_t ke = e_lo; ke <= e_hi; ++ke) {
          const auto it = cells_.find(Key{kp, ks, ke});
          if (it == cells_.end())
            continue;
          for (std::size_t index = it->second; index != none; index = next_[index]) {
            const Ruling &kept = out_[index];
            if (std::fabs(candidate.position - kept.position) < 0.5f &&
                std::fabs(candidate.start - kept.start) < 0.5f && std::fabs(candidate.end - kept.end) < 0.5f)
              return;
          }
        }
    const std::int64_t kp = cell_of(candidate.position), ks = cell_of(candidate.start), ke = cell_of(candidate.end);
    const auto [it, inserted] = cells_.try_emplace(Key{kp, ks, ke}, none);
    next_.push_back(it->second);
    it->second = out_.size();
    out_.push_back(candidate);
  }

private:
  struct Key {
    std::int64_t p, s, e;
    bool operator==(const Key &) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key &k) const {
      const auto mix = [](std::uint64_t x) {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
      };
      const std::uint64_t h = mix(mix(mix(static_cast<std::uint64_t>(k.p)) ^ static_cast<std::uint64_t>(k.s)) ^
                                  static_cast<std::uint64_t>(k.e));
      return static_cast<std::size_t>(h);
    }
  };

  // Far beyond any page, neighbouring floats are whole units apart and never within half a unit of each other:
  // each such value is a cell of its own, keyed by its bits above the range of the ordinary cells.
  static std::int64_t cell_of(float v) {
    if (std::fabs(v) < 1099511627776.0f)
      return static_cast<std::int64_t>(std::floor(static_cast<double>(v)));
    return (std::int64_t{1} << 50) + static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v));
  }

  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  std::vector<Ruling> &out_;
  // The newest kept ruling of each cell; the others of the cell are chained through next_ (none ends a chain,
  // and stands for the kept rulings that are not hashed).
  std::unordered_map<Key, std::size_t, KeyHash> cells_;
  std::vector<std::size_t> next_;
};

enum class SegmentKind { horizontal, vertical, other };

SegmentKind segment_kind(const LineSegment &s) {
  if (std::fabs(s.y1 - s.y2) <= 1.5f)
    return SegmentKind::horizontal;
  if (std::fabs(s.x1 - s.x2) <= 1.5f)
    return SegmentKind::vertical;
  return SegmentKind::other;
}

bool is_plain_shade(const std::array<float, 3> &rgb) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  if (r > 0.97f && g > 0.97f && b > 0.97f)
    return false;
  const float hi = nan_max(nan_max(r, g), b);
  const float lo = nan_min(nan_min(r, g), b);
  if (hi >= 0.85f && hi - lo >= 0.55f)
    return false;
  return true;
}

} // namespace

PageRulings collect_page_rulings(const std::vector<VectorObject> &objects) {
  PageRulings rulings;
  std::size_t segments = 0;
  for (const VectorObject &object : objects)
    segments += object.segments.size();
  RulingSet horizontal(rulings.horizontal, segments);
  RulingSet vertical(rulings.vertical, segments);
  for (const VectorObject &object : objects) {
    if (object.has_fill && is_plain_shade(object.fill_rgb) && object.bounds.x2 - object.bounds.x1 > 2.0f &&
        object.bounds.y2 - object.bounds.y1 > 2.0f)
      rulings.fills.push_back(FillRect{object.bounds, object.fill_rgb[0], object.fill_rgb[1], object.fill_rgb[2]});
    bool axis_aligned = true;
    for (const LineSegment &s : object.segments) {
      switch (segment_kind(s)) {
      case SegmentKind::horizontal:
        horizontal.add(Ruling{nan_min(s.x1, s.x2), nan_max(s.x1, s.x2), (s.y1 + s.y2) * 0.5f});
        break;
      case SegmentKind::vertical:
        vertical.add(Ruling{nan_min(s.y1, s.y2), nan_max(s.y1, s.y2), (s.x1 + s.x2) * 0.5f});
        break;
      case SegmentKind::other:
        axis_aligned = false;
        break;
      }
    }
    if (axis_aligned && !object.has_fill && object.has_stroke && object.bounds.x2 - object.bounds.x1 > 1.0f &&
        object.bounds.y2 - object.bounds.y1 > 1.0f) {
      horizontal.add(Ruling{object.bounds.x1, object.bounds.x2, object.bounds.y1});
      horizontal.add(Ruling{object.bounds.x1, object.bounds.x2, object.bounds.y2});
      vertical.add(Ruling{object.bounds.y1, object.bounds.y2, object.bounds.x1});
      vertical.add(Ruling{object.bounds.y1, object.bounds.y2, object.bounds.x2});
    }
  }
  return rulings;
}

[[nodiscard]] std::expected<std::vector<VectorObject>, std::string>
clip_vector_objects(const std::vector<VectorObject> &objects, float left, float right, float top, float bottom,
                    float width, float height) {
  if (std::isnan(width) || std::isnan(height) || width < 0.0f || height < 0.0f)
    return std::unexpected("geçersiz sayfa boyutu: vektör çizgileri sayfaya kırpılamadı");
  const auto clamp_x = [&](float v) { return std::clamp(v, 0.0f, width); };
  const auto clamp_y = [&](float v) { return std::clamp(v, 0.0f, height); };
  std::vector<VectorObject> kept;
  for (const VectorObject &object : objects) {
    if (!(object.bounds.x2 >= left && object.bounds.x1 <= right && object.bounds.y2 >= top &&
          object.bounds.y1 <= bottom))
      continue;
    VectorObject clipped;
    clipped.has_fill = object.has_fill;
    clipped.fill_rgb = object.fill_rgb;
    clipped.has_stroke = object.has_stroke;
    clipped.stroke_rgb = object.stroke_rgb;
    for (const LineSegment &s : object.segments) {
      if (!(nan_max(s.x1, s.x2) >= left && nan_min(s.x1, s.x2) <= right && nan_max(s.y1, s.y2) >= top &&
            nan_min(s.y1, s.y2) <= bottom))
        continue;
      clipped.segments.push_back(LineSegment{clamp_x(s.x1), clamp_y(s.y1), clamp_x(s.x2), clamp_y(s.y2)});
    }
    clipped.bounds.x1 = clamp_x(object.bounds.x1);
    clipped.bounds.y1 = clamp_y(object.bounds.y1);
    clipped.bounds.x2 = clamp_x(object.bounds.x2);
    clipped.bounds.y2 = clamp_y(object.bounds.y2);
    kept.push_back(std::move(clipped));
  }
  return kept;
}

std::vector<TextLine> block_text_lines(const std::vector<TextLayerLine> &lines,
                                       const std::vector<std::size_t> &members) {
  std::vector<TextLine> out;
  out.reserve(members.size());
  for (const std::size_t index : members) {
    if (index >= lines.size())
      continue;
    const TextLayerLine &line = lines[index];
    TextLine written;
    written.text = line.text;
    written.box =
        PixelBox{base::round_to_i32(line.box.x1), base::round_to_i32(line.box.y1),
                 base::round_to_i32(line.box.x2 - line.box.x1), base::round_to_i32(line.box.y2 - line.box.y1)};
    out.push_back(std::move(written));
  }
  return out;
}

} // namespace varno::doclayer
