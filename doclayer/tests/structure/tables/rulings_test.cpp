// Page rulings from vector objects, clipping, line and block order, and the clusters of touching rulings.

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "doclayer/src/structure/tables/detect.hpp"
#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

namespace varno::doclayer {
namespace {

// Every ordered comparison with NaN is false, so the tests use it as a size that must be refused,
// a box edge without a value and a ruling that matches nothing.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

VectorObject rect(float x1, float y1, float x2, float y2) {
  VectorObject o;
  o.bounds.x1 = x1;
  o.bounds.y1 = y1;
  o.bounds.x2 = x2;
  o.bounds.y2 = y2;
  return o;
}

VectorObject filled(float x1, float y1, float x2, float y2, float r, float g, float b) {
  VectorObject o = rect(x1, y1, x2, y2);
  o.has_fill = true;
  o.fill_rgb = {r, g, b};
  return o;
}

// Left without segments, such an object has nothing but its box to give, so the edges of that box
// are what the tests expect as rulings.
VectorObject stroked(float x1, float y1, float x2, float y2, std::vector<LineSegment> segments = {}) {
  VectorObject o = rect(x1, y1, x2, y2);
  o.has_stroke = true;
  o.segments = std::move(segments);
  return o;
}

VectorObject lines(std::vector<LineSegment> segments) {
  // An unstroked path (a clip or a bare path): its segments count, its box edges do not.
  VectorObject o = rect(0, 0, 0, 0);
  // The segments are moved in before the loop below, which reads them from the object because the
  // parameter is empty by then.
  o.segments = std::move(segments);
  // The box starts inside out, so the first segment replaces all four edges; with no segments it
  // stays inverted.
  o.bounds.x1 = o.bounds.y1 = std::numeric_limits<float>::infinity();
  o.bounds.x2 = o.bounds.y2 = -std::numeric_limits<float>::infinity();
  for (const auto &s : o.segments) {
    o.bounds.x1 = std::min({o.bounds.x1, s.x1, s.x2});
    o.bounds.x2 = std::max({o.bounds.x2, s.x1, s.x2});
    o.bounds.y1 = std::min({o.bounds.y1, s.y1, s.y2});
    o.bounds.y2 = std::max({o.bounds.y2, s.y1, s.y2});
  }
  return o;
}

struct Counts {
  std::size_t fills, horizontal, vertical;
  bool operator==(const Counts &) const = default;
};

// GoogleTest finds this by argument lookup and prints a failed count as, for example, 0/2/2.
void PrintTo(const Counts &c, std::ostream *os) { *os << c.fills << "/" << c.horizontal << "/" << c.vertical; }

Counts counts(const PageRulings &r) { return {r.fills.size(), r.horizontal.size(), r.vertical.size()}; }

// Exact float equality, with no tolerance: the expected rulings must come from the same arithmetic
// as the real ones, and a NaN field never compares equal.
bool same_ruling(const Ruling &a, const Ruling &b) {
  return a.start == b.start && a.end == b.end && a.position == b.position;
}

TEST(TablesCollectPageRulings, FillsByColourAndSize) {
  // Several rows sit just beside a limit. Channels of 0.9 and 0.36 spread by 0.54, just under
  // 0.55, so the fill stays; one channel at 0.97 is enough to keep a fill from being white; a box
  // 1.5 wide gives two edges each way where one 1 wide gives none.
  const struct {
    const char *name;
    VectorObject object;
    Counts expected;
  } cases[] = {
      {"light grey", filled(10, 10, 100, 40, 0.9f, 0.9f, 0.9f), {1, 0, 0}},
      {"white", filled(10, 10, 100, 40, 1, 1, 1), {0, 0, 0}},
      {"pure red", filled(10, 10, 100, 40, 1, 0, 0), {0, 0, 0}},
      {"dark blue", filled(10, 10, 100, 40, 0, 0, 0.5f), {1, 0, 0}},
      {"near white needs all three channels", filled(10, 10, 100, 40, 0.97f, 1, 1), {1, 0, 0}},
      {"vivid needs a spread of 0.55", filled(10, 10, 100, 40, 0.9f, 0.36f, 0.36f), {1, 0, 0}},
      {"two units tall is no fill", filled(10, 10, 100, 12, 0.5f, 0.5f, 0.5f), {0, 0, 0}},
      {"empty stroked box 1.5 x 50 gives its edges", stroked(10, 10, 11.5f, 60), {0, 2, 2}},
      {"empty stroked box 1 x 50 gives nothing", stroked(10, 10, 11, 60), {0, 0, 0}},
      {"unstroked empty box gives nothing", rect(10, 10, 100, 60), {0, 0, 0}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(counts(collect_page_rulings({c.object})), c.expected) << c.name;
}

TEST(TablesCollectPageRulings, SegmentDirections) {
  // A rise of 1.4 over a length of 100 still counts as horizontal, and the position is the middle
  // of both ends: (20 + 21.4) / 2 = 20.7.
  auto r = collect_page_rulings({lines({{10, 20, 110, 21.4f}})});
  ASSERT_EQ(r.horizontal.size(), 1u);
  EXPECT_EQ(r.horizontal[0].position, 20.7f);
  EXPECT_EQ(r.horizontal[0].start, 10.0f);
  EXPECT_EQ(r.horizontal[0].end, 110.0f);

  // Drawn from 60 back to 20, yet start must come out as the smaller end; the position is again
  // the middle, (11 + 10) / 2 = 10.5.
  r = collect_page_rulings({lines({{11, 60, 10, 20}})});
  ASSERT_EQ(r.vertical.size(), 1u);
  EXPECT_TRUE(same_ruling(r.vertical[0], Ruling{20, 60, 10.5f}));

  // A diagonal is ignored and keeps the box edges away; a dot counts as horizontal.
  r = collect_page_rulings({lines({{10, 20, 50, 60}, {5, 5, 5.5f, 5.5f}})});
  EXPECT_EQ(counts(r), (Counts{0, 1, 0}));

  // A filled box with straight sides gives its fill and segments but never its box edges.
  VectorObject shaded = filled(0, 0, 100, 50, 0.8f, 0.8f, 0.8f);
  shaded.has_stroke = true;
  shaded.segments = {{0, 0, 100, 0}};
  EXPECT_EQ(counts(collect_page_rulings({shaded})), (Counts{1, 1, 0}));
}

TEST(TablesCollectPageRulings, DuplicatesWithinHalfAUnit) {
  // The second line is off by 0.3 at the start, 0.4 at the end and 0.3 in position (its middle is
  // 100.3), so all three are under the limit and only one ruling is left.
  auto r = collect_page_rulings({lines({{10, 100, 200, 100}, {10.3f, 100.4f, 199.6f, 100.2f}})});
  EXPECT_EQ(r.horizontal.size(), 1u);
  // Start and end are still close, but the position is exactly 0.5 away; the limit is strict, so
  // both rulings stay.
  r = collect_page_rulings({lines({{10, 100, 200, 100}, {10.3f, 100.5f, 199.6f, 100.5f}})});
  EXPECT_EQ(r.horizontal.size(), 2u);

  // A stroked rectangle drawn as four sides gives each edge once.
  r = collect_page_rulings(
      {stroked(10, 10, 110, 60, {{10, 10, 110, 10}, {110, 10, 110, 60}, {110, 60, 10, 60}, {10, 60, 10, 10}})});
  EXPECT_EQ(counts(r), (Counts{0, 2, 2}));

  // Non-finite rulings are kept and never match anything.
  const float inf = std::numeric_limits<float>::infinity();
  r = collect_page_rulings({lines({{-inf, 5, 10, 5}, {-inf, 5, 10, 5}})});
  // Both starts are minus infinity and their difference is NaN, which is not below 0.5, so even
  // identical rulings are both kept.
  EXPECT_EQ(r.horizontal.size(), 2u);
}

// The duplicate test read literally: every candidate against every ruling kept so far.
std::vector<Ruling> naive_dedup(const std::vector<Ruling> &candidates) {
  // A candidate is compared with kept rulings only, not with dropped ones, so the order matters.
  // With equal ends and positions 100, 100.4 and 100.8, the second is dropped against the first,
  // and the third stays because it is 0.8 from 100.
  std::vector<Ruling> kept;
  for (const Ruling &c : candidates) {
    bool duplicate = false;
    for (const Ruling &k : kept)
      if (std::fabs(c.position - k.position) < 0.5f && std::fabs(c.start - k.start) < 0.5f &&
          std::fabs(c.end - k.end) < 0.5f) {
        duplicate = true;
        break;
      }
    if (!duplicate)
      kept.push_back(c);
  }
  return kept;
}

TEST(TablesCollectPageRulings, DuplicateRemovalMatchesTheLiteralRule) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    // Coordinates on a grid of 0.1 so that many candidates fall within half a unit of each other, some exactly
    // on the 0.5 limit.
    std::uniform_int_distribution<int> coarse(0, 60);
    std::vector<LineSegment> segments;
    std::vector<Ruling> candidates;
    for (int i = 0; i < 400; ++i) {
      const float y = 100.0f + coarse(random) * 0.1f - 3.0f;
      const float a = 10.0f + coarse(random) * 0.1f;
      const float b = 200.0f + coarse(random) * 0.1f;
      segments.push_back({a, y, b, y});
      // The segment is level and runs left to right, so its ruling is known beforehand: start a,
      // end b, position y. Both lists must be filled in the same order, as the results are
      // compared index by index.
      candidates.push_back({a, b, y});
    }
    const auto r = collect_page_rulings({lines(segments)});
    const auto expected = naive_dedup(candidates);
    ASSERT_EQ(r.horizontal.size(), expected.size()) << round;
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_TRUE(same_ruling(r.horizontal[i], expected[i])) << round << " " << i;
  }
}

TEST(TablesClipVectorObjects, DropsClampsAndRefusesBadSizes) {
  std::vector<VectorObject> objects = {lines({{-30, 10, -2, 10}}), lines({{-20, 50, 30, 50}, {-20, 5, -10, 5}}),
                                       filled(-5, -5, 700, 900, 0.5f, 0.5f, 0.5f)};
  // Two ranges are at work: -1 to 601 and -1 to 801 decide what is kept, while 600 by 800 is the
  // page that the kept coordinates are clamped to. The first object ends at x = -2 and is dropped
  // whole.
  const auto clipped = clip_vector_objects(objects, -1, 601, -1, 801, 600, 800);
  ASSERT_TRUE(clipped);
  ASSERT_EQ(clipped->size(), 2u);
  // The object survives through its first segment; the second ends at x = -10, outside the limit,
  // and is removed on its own.
  ASSERT_EQ((*clipped)[0].segments.size(), 1u);
  const LineSegment s = (*clipped)[0].segments[0];
  EXPECT_EQ(s.x1, 0.0f);
  EXPECT_EQ(s.y1, 50.0f);
  EXPECT_EQ(s.x2, 30.0f);
  EXPECT_EQ((*clipped)[0].bounds.x1, 0.0f);
  EXPECT_TRUE((*clipped)[1].has_fill);
  EXPECT_EQ((*clipped)[1].bounds.x2, 600.0f);
  EXPECT_EQ((*clipped)[1].bounds.y2, 800.0f);
  EXPECT_EQ((*clipped)[1].bounds.y1, 0.0f);

  // Touching the bounds counts as meeting them.
  EXPECT_EQ(clip_vector_objects({lines({{-5, 3, -1, 3}})}, -1, 601, -1, 801, 600, 800)->size(), 1u);

  // A negative width and a NaN height must each give an error with a text instead of a list.
  for (const auto &[w, h] : {std::pair{-1.0f, 800.0f}, std::pair{600.0f, nan_f}}) {
    const auto bad = clip_vector_objects(objects, -1, 601, -1, 801, w, h);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
  }
}

TEST(TablesBlockTextLines, RoundsWidthFromTheFloatDifference) {
  std::vector<TextLayerLine> lines(3);
  lines[0].text = "a";
  lines[0].box.x1 = 10.5f, lines[0].box.x2 = 20.4f, lines[0].box.y1 = -2.5f, lines[0].box.y2 = 7.5f;
  lines[1].text = "b";
  lines[1].box.x1 = nan_f, lines[1].box.x2 = 3e10f, lines[1].box.y1 = -3e10f, lines[1].box.y2 = 0;
  // The indices choose the lines and their order; 7 is past the end of the three lines and is
  // skipped, which leaves two results.
  const auto out = block_text_lines(lines, {0, 7, 1});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].box.x, 11);
  // The width is rounded from 20.4 - 10.5 = 9.9, giving 10; subtracting the rounded edges would
  // give 20 - 11 = 9.
  EXPECT_EQ(out[0].box.w, 10);
  // Halves round away from zero, so -2.5 becomes -3.
  EXPECT_EQ(out[0].box.y, -3);
  EXPECT_EQ(out[0].box.h, 10);
  EXPECT_EQ(out[1].box.x, 0);
  EXPECT_EQ(out[1].box.w, 0); // NaN width
  // Values beyond the 32-bit range stop at its ends: the top at -3e10 becomes the minimum, and the
  // height of 3e10 the maximum.
  EXPECT_EQ(out[1].box.y, INT32_MIN);
  EXPECT_EQ(out[1].box.h, INT32_MAX);
}

// ---------------------------------------------------------------------------------------------------------

struct Cluster {
  float x1, y1, x2, y2;
  std::size_t h, v;
};

// The grouping read literally: first fit, then merging of the first touching pair until none touch.
std::vector<Cluster> naive_clusters(const PageRulings &rulings) {
  // Each ruling becomes a box two units thick, horizontals before verticals. This order decides
  // which cluster takes a ruling and where the cluster stands in the result.
  std::vector<Cluster> items;
  for (const auto &r : rulings.horizontal)
    items.push_back({r.start, r.position - 1, r.end, r.position + 1, 1, 0});
  for (const auto &r : rulings.vertical)
    items.push_back({r.position - 1, r.start, r.position + 1, r.end, 0, 1});
  const auto touch = [](const Cluster &a, const Cluster &b) {
    // Boxes touch when the gap is at most 4 on both axes. Rulings at 100 and 106 have boxes ending
    // at 101 and starting at 105, so they touch; at 106.5 the gap is 4.5 and they don't. A NaN
    // edge makes the test false.
    return a.x1 - 4 <= b.x2 && a.y1 - 4 <= b.y2 && b.x1 <= a.x2 + 4 && b.y1 <= a.y2 + 4;
  };
  const auto join = [](Cluster &a, const Cluster &b) {
    a.x1 = std::min(a.x1, b.x1), a.y1 = std::min(a.y1, b.y1), a.x2 = std::max(a.x2, b.x2), a.y2 = std::max(a.y2, b.y2),
    a.h += b.h, a.v += b.v;
  };
  std::vector<Cluster> clusters;
  for (const auto &item : items) {
    bool placed = false;
    for (auto &c : clusters)
      if (touch(c, item)) {
        join(c, item);
        placed = true;
        break;
      }
    if (!placed)
      clusters.push_back(item);
  }
  // A cluster grows as it takes rulings and can reach one it did not touch before, so the search
  // restarts from the first pair after each join. The earlier cluster keeps its place, and each
  // join removes one cluster, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    for (std::size_t j = 0; j < clusters.size() && !again; ++j)
      for (std::size_t i = j + 1; i < clusters.size() && !again; ++i)
        if (touch(clusters[j], clusters[i])) {
          join(clusters[j], clusters[i]);
          clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(i));
          again = true;
        }
  }
  return clusters;
}

TEST(TablesRulingClusters, TouchDistance) {
  PageRulings four;
  four.horizontal = {{0, 100, 100}, {0, 100, 106}};
  EXPECT_EQ(group_ruling_clusters(four).size(), 1u);
  PageRulings apart;
  apart.horizontal = {{0, 100, 100}, {0, 100, 106.5f}};
  EXPECT_EQ(group_ruling_clusters(apart).size(), 2u);
  // Joined through a ruling that comes later in the list.
  apart.vertical = {{90, 120, 50}};
  // The vertical ruling covers 90 to 120 at x = 50 and so crosses both horizontals, which are too
  // far apart to touch each other. The joined box takes its y range from the vertical and its left
  // edge from the horizontals.
  const auto joined = group_ruling_clusters(apart);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].horizontal, 2u);
  EXPECT_EQ(joined[0].vertical, 1u);
  EXPECT_EQ(joined[0].box.x1, 0.0f);
  EXPECT_EQ(joined[0].box.y1, 90.0f);
  EXPECT_EQ(joined[0].box.y2, 120.0f);
}

TEST(TablesRulingClusters, MatchTheLiteralGroupingOnRandomPages) {
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    PageRulings page;
    // Sparse pages and dense ones, where a cell of the search grid holds many rulings.
    const float side = round % 2 ? 600.0f : 120.0f;
    // Lengths reach 75 on the wide pages and 15 on the small ones, while the count grows from 30
    // to 502 rulings over the rounds.
    std::uniform_real_distribution<float> pos(0, side), len(2, side / 8);
    const int count = 30 + round * 8;
    for (int i = 0; i < count; ++i) {
      const float start = pos(random);
      const Ruling r{start, start + len(random), pos(random)};
      (i % 2 ? page.horizontal : page.vertical).push_back(r);
    }
    if (round % 5 == 0)
      page.horizontal.push_back({nan_f, 10, 10}); // never touches anything
    const auto expected = naive_clusters(page);
    const auto got = group_ruling_clusters(page);
    ASSERT_EQ(got.size(), expected.size()) << round;
    // Clusters are compared by index, so their order must match as well as their contents.
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].horizontal, expected[i].h) << round << " " << i;
      EXPECT_EQ(got[i].vertical, expected[i].v) << round << " " << i;
      // For the NaN ruling this corner is still finite, 10 and 11, so equality can hold; its left
      // edge is NaN and would not even equal itself.
      EXPECT_EQ(got[i].box.x2, expected[i].x2) << round << " " << i;
      EXPECT_EQ(got[i].box.y2, expected[i].y2) << round << " " << i;
    }
  }
}

} // namespace
} // namespace varno::doclayer
