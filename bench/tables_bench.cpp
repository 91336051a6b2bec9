// Page rulings and ruled-frame detection on generated vector-heavy pages of 5,000 and 50,000 segments.
// Run by hand: prints the time of each step on each page and the ratio of the large page to the small one
// (ten times the segments; a ratio well under 15 means the steps grow close to linearly).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "doclayer/src/structure/tables/detect.hpp"
#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

using namespace varno::doclayer;

namespace {

struct GeneratedPage {
  std::vector<VectorObject> objects;
  std::vector<TextBox> boxes;
  float width = 0.0f;
  float height = 0.0f;
  std::size_t segments = 0;
};

VectorObject stroke(float x1, float y1, float x2, float y2) {
  VectorObject o;
  o.segments = {{x1, y1, x2, y2}};
  o.has_stroke = true;
  o.bounds.x1 = std::min(x1, x2), o.bounds.x2 = std::max(x1, x2), o.bounds.y1 = std::min(y1, y2),
  o.bounds.y2 = std::max(y1, y2);
  return o;
}

void add_table(GeneratedPage &page, float x0, float y0, std::mt19937 &random) {
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  // Every line drawn twice, as exporters that outline each cell do.
  for (int copy = 0; copy < 2; ++copy) {
    for (int r = 0; r <= 4; ++r)
      page.objects.push_back(stroke(x0 + jitter(random), y0 + r * 20.0f, x0 + 300.0f, y0 + r * 20.0f + jitter(random)));
    for (int c = 0; c <= 3; ++c)
      page.objects.push_back(
          stroke(x0 + c * 100.0f, y0 + jitter(random), x0 + c * 100.0f + jitter(random), y0 + 80.0f));
  }
  page.segments += 18;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) {
      TextBox b;
      b.text = "h" + std::to_string(r) + "c" + std::to_string(c);
      b.family = "Arial";
      b.box = {x0 + c * 100.0f + 5.0f, y0 + r * 20.0f + 5.0f, 30.0f, 10.0f};
      b.size = 10.0f;
      page.boxes.push_back(b);
    }
}

// An A4 drawing: three ruled tables down the left side and a map beside them (contour strokes, hatching and
// scattered short lines, as dense as the segment count makes them). The map keeps clear of the tables' columns:
// vertical strokes in a table's column band would blur its column lines.
GeneratedPage make_drawing(std::size_t target_segments, unsigned seed) {
  GeneratedPage page;
  page.width = 595.0f;
  page.height = 842.0f;
  std::mt19937 random(seed);
  for (int t = 0; t < 3; ++t)
    add_table(page, 20.0f, 30.0f + t * 100.0f, random);
  std::uniform_real_distribution<float> x(340.0f, 545.0f), y(20.0f, 820.0f), len(1.0f, 30.0f), unit(0.0f, 1.0f);
  while (page.segments < target_segments) {
    const float sx = x(random), sy = y(random), l = len(random);
    const float kind = unit(random);
    if (kind < 0.4f)
      page.objects.push_back(stroke(sx, sy, sx + l, sy + l * 0.7f)); // contour piece
    else if (kind < 0.7f)
      page.objects.push_back(stroke(sx, sy, sx + l, sy)); // hatching
    else
      page.objects.push_back(stroke(sx, sy, sx, sy + l));
    ++page.segments;
  }
  return page;
}

// A large drawing sheet tiled with small ruled tables. Column lines are collected over the whole height of the
// page, so each table also reads the lines of the tables above and below it: this page grows faster than linearly.
GeneratedPage make_sheet(std::size_t target_segments, unsigned seed) {
  GeneratedPage page;
  std::mt19937 random(seed);
  const std::size_t tables = target_segments / 18;
  const std::size_t across = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(tables))));
  const float tile_w = 340.0f, tile_h = 120.0f;
  page.width = static_cast<float>(across) * tile_w;
  page.height = static_cast<float>((tables + across - 1) / across) * tile_h;
  for (std::size_t t = 0; t < tables; ++t)
    add_table(page, static_cast<float>(t % across) * tile_w + 20.0f, static_cast<float>(t / across) * tile_h + 20.0f,
              random);
  return page;
}

template <typename F> double seconds(F &&f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
  double rulings = 0.0;
  double ruled = 0.0;
  double clusters = 0.0;
  std::size_t tables = 0;
  std::size_t horizontal = 0;
  std::size_t vertical = 0;
};

// The best of a few runs, so that other work on the machine does not show up as growth.
Timing measure(const GeneratedPage &page, int runs) {
  Timing best;
  for (int run = 0; run < runs; ++run) {
    Timing timing;
    PageRulings rulings;
    timing.rulings = seconds([&] { rulings = collect_page_rulings(page.objects); });
    timing.clusters = seconds([&] { (void)group_ruling_clusters(rulings); });
    std::vector<TableCandidate> found;
    timing.ruled = seconds([&] { found = detect_ruled_tables(rulings, page.boxes, {}, page.width, page.height); });
    timing.tables = found.size();
    timing.horizontal = rulings.horizontal.size();
    timing.vertical = rulings.vertical.size();
    if (run == 0) {
      best = timing;
    } else {
      best.rulings = std::min(best.rulings, timing.rulings);
      best.clusters = std::min(best.clusters, timing.clusters);
      best.ruled = std::min(best.ruled, timing.ruled);
    }
  }
  return best;
}

void report(const char *name, const GeneratedPage &small, const GeneratedPage &large) {
  const Timing a = measure(small, 15);
  const Timing b = measure(large, 5);
  std::printf("%s\n", name);
  std::printf("  segments  rulings(h/v)    tables  collect_page_rulings  detect_ruled_tables  (of which clusters)\n");
  for (const auto &[page, t] : {std::pair{&small, a}, std::pair{&large, b}})
    std::printf("  %8zu  %6zu/%-6zu  %6zu  %18.4f s  %17.4f s  %17.4f s\n", page->segments, t.horizontal, t.vertical,
                t.tables, t.rulings, t.ruled, t.clusters);
  std::printf("  ratio 50k/5k: collect_page_rulings %.2f, detect_ruled_tables %.2f, both %.2f (goal: under 15)\n\n",
              b.rulings / a.rulings, b.ruled / a.ruled, (b.rulings + b.ruled) / (a.rulings + a.ruled));
}

} // namespace

// A map of grey tiles: separate shaded patches, each of a few tiles, over a large sheet, with a shaded table now
// and then. Each fill is clustered with the patches near it, not compared with every cluster of the page.
std::vector<FillRect> make_tiles(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<FillRect> fills;
  const std::size_t patches = count / 4;
  const std::size_t across = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(patches))));
  std::uniform_real_distribution<float> jitter(0.0f, 3.0f), grey(0.5f, 0.9f);
  for (std::size_t p = 0; p < patches; ++p) {
    const float x0 = static_cast<float>(p % across) * 90.0f, y0 = static_cast<float>(p / across) * 110.0f;
    for (int k = 0; k < 4; ++k) {
      const float x = x0 + static_cast<float>(k % 2) * 22.0f + jitter(random);
      const float y = y0 + static_cast<float>(k / 2) * 22.0f + jitter(random);
      const float g = grey(random);
      fills.push_back({x, y, x + 20.0f, y + 20.0f, g, g, g});
    }
  }
  return fills;
}

void report_fills() {
  const auto run = [](const std::vector<FillRect> &fills, int runs) {
    PageRulings rulings;
    rulings.fills = fills;
    double best = 0.0;
    std::size_t found = 0;
    for (int r = 0; r < runs; ++r) {
      const double t = seconds([&] { found = table_grid_from_lines(rulings, {}, 3, 2).size(); });
      best = r == 0 ? t : std::min(best, t);
    }
    (void)found;
    return best;
  };
  const auto small = make_tiles(5000, 5), large = make_tiles(50000, 6);
  const double a = run(small, 15), b = run(large, 5);
  std::printf("map of grey tiles (shaded-table detector)\n");
  std::printf("  %8zu fills  table_grid_from_lines %.4f s\n  %8zu fills  table_grid_from_lines %.4f s\n", small.size(),
              a, large.size(), b);
  std::printf("  ratio 50k/5k: %.2f\n\n", b / a);
}

int main() {
  report("A4 drawing: three ruled tables beside a dense map", make_drawing(5000, 1), make_drawing(50000, 2));
  report("sheet tiled with ruled tables", make_sheet(5000, 3), make_sheet(50000, 4));
  report_fills();
  return 0;
}
