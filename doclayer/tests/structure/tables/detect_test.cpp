// The three table detectors on small generated pages: shaded cells, ruled frames and aligned text.

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "doclayer/src/structure/tables/detect.hpp"
#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

namespace varno::doclayer {
namespace {

using Grid = std::vector<std::vector<std::string>>;

constexpr float page_w = 595.0f;
constexpr float page_h = 842.0f;

const Grid people = {{"Ad", "Soyad", "Yaş"}, {"Ali", "Kaya", "40"}, {"Ayşe", "Demir", "35"}, {"Can", "Şahin", "28"}};

TextBox word(std::string text, float x, float y, float w = 30.0f, float h = 10.0f) {
  TextBox b;
  b.text = std::move(text);
  b.family = "ABCDEF+Arial-BoldMT";
  b.box = {x, y, w, h};
  b.size = 10.0f;
  return b;
}

// A page under construction: its vector objects and its text boxes.
struct Page {
  std::vector<VectorObject> objects;
  std::vector<TextBox> boxes;

  void line(float x1, float y1, float x2, float y2) {
    VectorObject o;
    o.segments = {{x1, y1, x2, y2}};
    o.has_stroke = true;
    o.bounds.x1 = std::min(x1, x2), o.bounds.x2 = std::max(x1, x2), o.bounds.y1 = std::min(y1, y2),
    o.bounds.y2 = std::max(y1, y2);
    objects.push_back(o);
  }
  void fill(float x1, float y1, float x2, float y2, float grey = 0.85f) {
    VectorObject o;
    o.has_fill = true;
    o.fill_rgb = {grey, grey, grey};
    o.bounds.x1 = x1, o.bounds.y1 = y1, o.bounds.x2 = x2, o.bounds.y2 = y2;
    objects.push_back(o);
  }
  // The texts of a grid, one box per cell, placed 5 units inside each cell.
  void texts(const Grid &grid, float x0, float y0, float cell_w, float cell_h) {
    for (std::size_t r = 0; r < grid.size(); ++r)
      for (std::size_t c = 0; c < grid[r].size(); ++c)
        boxes.push_back(
            word(grid[r][c], x0 + static_cast<float>(c) * cell_w + 5.0f, y0 + static_cast<float>(r) * cell_h + 5.0f));
  }
  // A table with every row and column line drawn.
  void ruled(const Grid &grid, float x0, float y0, float cell_w = 100.0f, float cell_h = 20.0f) {
    const auto rows = static_cast<float>(grid.size()), cols = static_cast<float>(grid[0].size());
    for (float r = 0; r <= rows; ++r)
      line(x0, y0 + r * cell_h, x0 + cols * cell_w, y0 + r * cell_h);
    for (float c = 0; c <= cols; ++c)
      line(x0 + c * cell_w, y0, x0 + c * cell_w, y0 + rows * cell_h);
    texts(grid, x0, y0, cell_w, cell_h);
  }
  // A table drawn only as grey cell backgrounds.
  void shaded(const Grid &grid, float x0, float y0, float cell_w = 100.0f, float cell_h = 20.0f) {
    for (std::size_t r = 0; r < grid.size(); ++r)
      for (std::size_t c = 0; c < grid[r].size(); ++c)
        fill(x0 + static_cast<float>(c) * cell_w, y0 + static_cast<float>(r) * cell_h,
             x0 + static_cast<float>(c + 1) * cell_w, y0 + static_cast<float>(r + 1) * cell_h);
    texts(grid, x0, y0, cell_w, cell_h);
  }
  // Rows of words with no lines at all, pitch 25 (a gap of 15, 1.5 box heights, between rows of height 10).
  void aligned(const Grid &grid, float x0, float y0, float col_w = 100.0f, float pitch = 25.0f) {
    for (std::size_t r = 0; r < grid.size(); ++r)
      for (std::size_t c = 0; c < grid[r].size(); ++c)
        boxes.push_back(word(grid[r][c], x0 + static_cast<float>(c) * col_w, y0 + static_cast<float>(r) * pitch));
  }
  PageRulings rulings() const { return collect_page_rulings(objects); }
};

Grid numbered(std::size_t rows, std::size_t cols) {
  Grid g(rows);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c)
      g[r].push_back("h" + std::to_string(r) + "c" + std::to_string(c));
  return g;
}

std::vector<BoxF> areas(const std::vector<TableCandidate> &tables) {
  std::vector<BoxF> out;
  for (const auto &t : tables)
    out.push_back({static_cast<float>(t.box.x), static_cast<float>(t.box.y), static_cast<float>(t.box.w),
                   static_cast<float>(t.box.h)});
  return out;
}

// The three detectors in the block builder's order, each fed the tables found before it.
std::vector<TableCandidate> all_tables(const Page &page) {
  const PageRulings rulings = page.rulings();
  auto tables = table_grid_from_lines(rulings, page.boxes, 3, 2);
  auto ruled = detect_ruled_tables(rulings, page.boxes, areas(tables), page_w, page_h);
  tables.insert(tables.end(), ruled.begin(), ruled.end());
  auto aligned = recognize_table(page.boxes, page_h, areas(tables), 4, 2);
  tables.insert(tables.end(), aligned.begin(), aligned.end());
  return tables;
}

// ---------------------------------------------------------------------------------------------------------

TEST(TablesShadedTables, ThreeByFourTable) {
  Page page;
  page.shaded(people, 50, 100);
  const auto tables = table_grid_from_lines(page.rulings(), page.boxes, 3, 2);
  ASSERT_EQ(tables.size(), 1u);
  const TableCandidate &t = tables[0];
  EXPECT_EQ(t.grid, people);
  EXPECT_EQ(t.ncols, 3u);
  EXPECT_EQ(t.nrows, 4u);
  EXPECT_FALSE(t.bordered);
  // The box is the box of the fills, not of the text.
  EXPECT_EQ(std::tie(t.box.x, t.box.y, t.box.w, t.box.h), std::make_tuple(50, 100, 300, 80));
  ASSERT_EQ(t.cells.size(), 12u);
  ASSERT_TRUE(t.cells[4].fill);
  EXPECT_EQ((*t.cells[4].fill)[0], 0.85f);
  ASSERT_TRUE(t.cells[4].font);
  EXPECT_EQ(t.cells[4].font->family, "Arial");
  EXPECT_EQ(std::tie(t.cells[4].box.x, t.cells[4].box.y, t.cells[4].box.w, t.cells[4].box.h),
            std::make_tuple(150, 125, 100, 10)); // rows come from the text
}

TEST(TablesShadedTables, ClusterSizeLimits) {
  const struct {
    const char *name;
    float width, height;
    std::size_t fills;
    std::size_t expected;
  } cases[] = {
      {"one fill however large", 400, 200, 1, 0},
      {"59 wide", 59, 60, 3, 0},
      {"19 high", 300, 19, 2, 0},
      {"60 wide and 20 high", 60, 20, 2, 1},
  };
  for (const auto &c : cases) {
    Page page;
    // Full-width stripes; the columns come from two vertical rulings inside.
    const float stripe = c.height / static_cast<float>(c.fills);
    for (std::size_t i = 0; i < c.fills; ++i)
      page.fill(100, 100 + static_cast<float>(i) * stripe, 100 + c.width, 100 + static_cast<float>(i + 1) * stripe);
    page.line(100 + c.width / 3, 100, 100 + c.width / 3, 100 + c.height);
    page.line(100 + 2 * c.width / 3, 100, 100 + 2 * c.width / 3, 100 + c.height);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k)
        page.boxes.push_back(
            word("x", 101 + static_cast<float>(k) * c.width / 3, 100 + static_cast<float>(r) * c.height / 3, 2, 1));
    EXPECT_EQ(table_grid_from_lines(page.rulings(), page.boxes, 3, 2).size(), c.expected) << c.name;
  }
}

TEST(TablesShadedTables, FullWidthStripesNeedColumnRulings) {
  Page page;
  for (int r = 0; r < 4; ++r)
    page.fill(50, 100 + r * 20.0f, 350, 120 + r * 20.0f, r % 2 ? 0.9f : 0.8f);
  page.texts(people, 50, 100, 100, 20);
  EXPECT_TRUE(table_grid_from_lines(page.rulings(), page.boxes, 3, 2).empty());
  page.line(150, 100, 150, 180);
  page.line(250, 100, 250, 180);
  const auto tables = table_grid_from_lines(page.rulings(), page.boxes, 3, 2);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].ncols, 3u);
  EXPECT_EQ(tables[0].grid, people);
  EXPECT_FALSE(tables[0].bordered); // two rulings only
}

TEST(TablesShadedTables, ClustersByReach) {
  const struct {
    const char *name;
    float dx, dy; // offset of the second table's top-left from the first's bottom-right corner column/row
    std::size_t expected;
  } cases[] = {
      {"stacked with a gap above the vertical reach", 0, 33, 2},
      {"stacked within the vertical reach", 0, 32, 1},
      {"side by side 4 apart", 4, 0, 1},
      {"side by side 5 apart", 5, 0, 2},
  };
  for (const auto &c : cases) {
    Page page;
    page.shaded(people, 20, 100, 80, 20);
    if (c.dy > 0)
      page.shaded(people, 20, 180 + c.dy, 80, 20);
    else
      page.shaded(people, 260 + c.dx, 100, 80, 20);
    const auto tables = table_grid_from_lines(page.rulings(), page.boxes, 3, 2);
    EXPECT_EQ(tables.size(), c.expected) << c.name;
    if (tables.size() == 2) {
      EXPECT_TRUE(tables[0].box.y < tables[1].box.y || tables[0].box.x < tables[1].box.x) << c.name;
    }
  }
}

TEST(TablesShadedTables, FirstClusterWinsAndClustersNeverMerge) {
  // Two shaded pairs far apart, then a fill that reaches both: it joins the first, and the second stays alone.
  Page page;
  page.fill(0, 0, 100, 20);
  page.fill(0, 22, 100, 42);
  page.fill(200, 0, 300, 20);
  page.fill(200, 22, 300, 42);
  page.fill(50, 50, 250, 70);
  page.texts(numbered(3, 1), 10, 0, 100, 22);
  page.boxes.push_back(word("y", 210, 5));
  page.boxes.push_back(word("y", 210, 27));
  page.boxes.push_back(word("y", 210, 50));
  page.line(50, 0, 50, 70);
  page.line(250, 0, 250, 42);
  const auto tables = table_grid_from_lines(page.rulings(), page.boxes, 3, 2);
  ASSERT_EQ(tables.size(), 1u);
  // The first cluster grew to x = 250 with the bridging fill; the second (200..300) was not folded in.
  EXPECT_EQ(std::tie(tables[0].box.x, tables[0].box.w), std::make_tuple(0, 250));
}

// The clustering read literally: each fill, in top-then-left order, joins the first cluster it reaches.
std::vector<FillClusterInfo> literal_fill_clusters(const std::vector<FillRect> &fills) {
  std::vector<float> heights;
  for (const auto &f : fills)
    heights.push_back(f.box.y2 - f.box.y1);
  const float reach = std::max(1.6f * base::median_f32(heights, 20.0f), 20.0f);
  std::vector<std::size_t> order(fills.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return fills[a].box.y1 != fills[b].box.y1 ? fills[a].box.y1 < fills[b].box.y1 : fills[a].box.x1 < fills[b].box.x1;
  });
  std::vector<FillClusterInfo> clusters;
  for (const std::size_t i : order) {
    const FillRect &f = fills[i];
    bool placed = false;
    for (auto &c : clusters)
      if (f.box.x1 <= c.box.x2 + 4.0f && f.box.y1 <= c.box.y2 + reach && f.box.x2 >= c.box.x1 - 4.0f &&
          f.box.y2 >= c.box.y1 - reach) {
        c.box.x1 = std::min(c.box.x1, f.box.x1), c.box.y1 = std::min(c.box.y1, f.box.y1),
        c.box.x2 = std::max(c.box.x2, f.box.x2), c.box.y2 = std::max(c.box.y2, f.box.y2);
        c.fills.push_back(i);
        placed = true;
        break;
      }
    if (!placed)
      clusters.push_back({f.box, {i}});
  }
  return clusters;
}

TEST(TablesShadedTables, ClusteringMatchesTheLiteralRule) {
  std::mt19937 random(5);
  for (int round = 0; round < 40; ++round) {
    // Small tiles over pages of varied density, and now and then a band that spans the page.
    const float side = round % 3 == 0 ? 3000.0f : (round % 3 == 1 ? 800.0f : 200.0f);
    std::uniform_real_distribution<float> pos(0, side), size(3, 40), unit(0, 1);
    std::vector<FillRect> fills;
    for (int i = 0; i < 100 + round * 20; ++i) {
      const float x = pos(random), y = pos(random);
      const bool band = unit(random) < 0.01f;
      fills.push_back(
          {x, y, x + (band ? side : size(random)), y + size(random) * (band ? 0.2f : 1.0f), 0.8f, 0.8f, 0.8f});
    }
    const auto expected = literal_fill_clusters(fills);
    const auto got = group_fill_clusters(fills);
    ASSERT_EQ(got.size(), expected.size()) << round;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].fills, expected[i].fills) << round << " " << i;
      EXPECT_EQ(std::tie(got[i].box.x1, got[i].box.y1, got[i].box.x2, got[i].box.y2),
                std::tie(expected[i].box.x1, expected[i].box.y1, expected[i].box.x2, expected[i].box.y2));
    }
  }
}

TEST(TablesShadedTables, RowCountAndBorderedFlag) {
  Page two_rows;
  two_rows.shaded({people[0], people[1]}, 50, 100);
  EXPECT_TRUE(table_grid_from_lines(two_rows.rulings(), two_rows.boxes, 3, 2).empty());

  Page three_rows;
  three_rows.shaded({people[0], people[1], people[2]}, 50, 100);
  for (float y : {120.0f, 140.0f, 160.0f - 0.0f})
    three_rows.line(50, y, 350, y);
  auto tables = table_grid_from_lines(three_rows.rulings(), three_rows.boxes, 3, 2);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_FALSE(tables[0].bordered);
  three_rows.line(150, 100, 150, 160);
  tables = table_grid_from_lines(three_rows.rulings(), three_rows.boxes, 3, 2);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_TRUE(tables[0].bordered);
}

// ---------------------------------------------------------------------------------------------------------

TEST(TablesRuledTables, ThreeByFourTable) {
  Page page;
  page.ruled(people, 50, 100);
  const auto tables = detect_ruled_tables(page.rulings(), page.boxes, {}, page_w, page_h);
  ASSERT_EQ(tables.size(), 1u);
  const TableCandidate &t = tables[0];
  EXPECT_EQ(t.grid, people);
  EXPECT_EQ(t.ncols, 3u);
  EXPECT_EQ(t.nrows, 4u);
  EXPECT_TRUE(t.bordered);
  // The frame's box includes the one-unit thickening of its lines.
  EXPECT_EQ(std::tie(t.box.x, t.box.y, t.box.w, t.box.h), std::make_tuple(49, 99, 302, 82));
  EXPECT_FALSE(t.cells[0].fill);

  // Run with the other detectors, the ruled table is found once: the aligned-text pass sees it as known.
  const auto every = all_tables(page);
  ASSERT_EQ(every.size(), 1u);
  EXPECT_TRUE(every[0].bordered);
}

TEST(TablesRuledTables, DrawnRowLinesMakeTheRows) {
  // Two columns, rows 20 high; the second row's right cell wraps to two lines that reach nearer the next row's
  // text than the row's own first line, and a double rule (two lines 3 apart) closes the header.
  Page page;
  for (float y : {100.0f, 120.0f, 123.0f, 143.0f, 163.0f})
    page.line(50, y, 250, y);
  for (float x : {50.0f, 150.0f, 250.0f})
    page.line(x, 100, x, 163);
  page.boxes = {word("Ad", 55, 105),    word("Adres", 155, 105),      word("Ali", 55, 126), word("Bağdat", 155, 124),
                word("Cad.", 188, 124), word("Kadıköy", 155, 133.5f), word("Can", 55, 146), word("Moda", 155, 146)};
  std::vector<BoxF> untrusted;
  auto tables = detect_ruled_tables(page.rulings(), page.boxes, {}, page_w, page_h, &untrusted);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].grid, (Grid{{"Ad", "Adres"}, {"Ali", "Bağdat Cad. Kadıköy"}, {"Can", "Moda"}}));
  EXPECT_EQ(tables[0].nrows, 3u);
  EXPECT_TRUE(untrusted.empty());

  // The column line left out along the last row: its two slots are one cell across both columns.
  Page merged;
  for (float y : {100.0f, 120.0f, 140.0f, 160.0f})
    merged.line(50, y, 250, y);
  merged.line(50, 100, 50, 160);
  merged.line(250, 100, 250, 160);
  merged.line(150, 100, 150, 140);
  merged.boxes = {word("Ad", 55, 105),    word("Soyad", 155, 105), word("Ali", 55, 125),
                  word("Kaya", 155, 125), word("Toplam", 55, 145), word("3", 200, 145)};
  tables = detect_ruled_tables(merged.rulings(), merged.boxes, {}, page_w, page_h);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].grid, (Grid{{"Ad", "Soyad"}, {"Ali", "Kaya"}, {"Toplam 3", ""}}));
  EXPECT_EQ(tables[0].cells.back().cs, 2u);

  // A row line through the middle of a word, or a column line through a word: no table, and the frame is handed
  // back so that the aligned-text detector leaves it too.
  Page through_row = page;
  through_row.boxes.push_back(word("ortada", 60, 138));
  Page through_column = page;
  through_column.boxes.push_back(word("uzun", 130, 150, 40));
  for (const Page *bad : {&through_row, &through_column}) {
    untrusted.clear();
    EXPECT_TRUE(detect_ruled_tables(bad->rulings(), bad->boxes, {}, page_w, page_h, &untrusted).empty());
    ASSERT_EQ(untrusted.size(), 1u);
    EXPECT_EQ(std::tie(untrusted[0].x, untrusted[0].y), std::make_tuple(49.0f, 99.0f));
  }
}

TEST(TablesRuledTables, FramesThatAreNoTables) {
  Page one_horizontal;
  one_horizontal.line(50, 100, 350, 100);
  for (float x : {50.0f, 150.0f, 250.0f, 350.0f})
    one_horizontal.line(x, 100, x, 180);
  one_horizontal.texts(people, 50, 100, 100, 20);
  EXPECT_TRUE(detect_ruled_tables(one_horizontal.rulings(), one_horizontal.boxes, {}, page_w, page_h).empty());

  const struct {
    const char *name;
    float width, height;
  } small[] = {{"59 wide", 57, 60}, {"19 high", 300, 17}};
  for (const auto &c : small) {
    Page page; // the thickening adds 1 on each side: a frame of 57 drawn is a cluster 59 wide
    page.line(100, 100, 100 + c.width, 100);
    page.line(100, 100 + c.height, 100 + c.width, 100 + c.height);
    for (float x : {100.0f, 100 + c.width / 2, 100 + c.width})
      page.line(x, 100, x, 100 + c.height);
    page.boxes = {word("a", 101, 101, 5, 2), word("b", 101 + c.width / 2, 101, 5, 2),
                  word("c", 101, 100 + c.height - 5, 5, 2), word("d", 101 + c.width / 2, 100 + c.height - 5, 5, 2)};
    EXPECT_TRUE(detect_ruled_tables(page.rulings(), page.boxes, {}, page_w, page_h).empty()) << c.name;
    Page wider = page; // one unit more in each direction passes
    wider.line(100, 100 + c.height + 1, 101 + c.width, 100 + c.height + 1);
    wider.line(101 + c.width, 100, 101 + c.width, 101 + c.height);
    EXPECT_EQ(detect_ruled_tables(wider.rulings(), wider.boxes, {}, page_w, page_h).size(), 1u) << c.name;
  }

  Page border_only;
  border_only.line(50, 100, 350, 100);
  border_only.line(50, 180, 350, 180);
  border_only.line(50, 100, 50, 180);
  border_only.line(350, 100, 350, 180);
  border_only.texts(people, 50, 100, 100, 20);
  EXPECT_TRUE(detect_ruled_tables(border_only.rulings(), border_only.boxes, {}, page_w, page_h).empty());

  Page empty_frame;
  empty_frame.ruled(people, 50, 100);
  empty_frame.boxes.clear();
  EXPECT_TRUE(detect_ruled_tables(empty_frame.rulings(), empty_frame.boxes, {}, page_w, page_h).empty());

  Page one_row;
  one_row.ruled(people, 50, 100);
  one_row.boxes.resize(3);
  EXPECT_TRUE(detect_ruled_tables(one_row.rulings(), one_row.boxes, {}, page_w, page_h).empty());
}

TEST(TablesRuledTables, InnerColumnLineCoverage) {
  // Frame 300 x 100 drawn; its cluster is 102 high. The inner line at x = 200 is drawn in pieces.
  const struct {
    const char *name;
    std::vector<std::pair<float, float>> pieces;
    bool table;
  } cases[] = {
      {"half the height", {{100, 150}}, false},
      {"0.6 of the height", {{100, 162}}, true},
      {"pieces with a gap add up", {{100, 130}, {135, 170}}, true},
      {"overlapping pieces count once", {{100, 130}, {110, 140}, {120, 150}}, false},
      {"far-apart pieces count their length, not their reach", {{100, 120}, {180, 200}}, false},
  };
  for (const auto &c : cases) {
    Page page;
    page.line(50, 100, 350, 100);
    page.line(50, 200, 350, 200);
    page.line(50, 100, 50, 200);
    page.line(350, 100, 350, 200);
    for (const auto &[a, b] : c.pieces)
      page.line(200, a, 200, b);
    page.boxes = {word("a", 60, 110), word("b", 210, 110), word("c", 60, 170), word("d", 210, 170)};
    const auto tables = detect_ruled_tables(page.rulings(), page.boxes, {}, page_w, page_h);
    EXPECT_EQ(tables.size(), c.table ? 1u : 0u) << c.name;
    if (c.table && !tables.empty()) {
      EXPECT_EQ(tables[0].grid, (Grid{{"a", "b"}, {"c", "d"}})) << c.name;
    }
  }
}

TEST(TablesRuledTables, LargeFrameNeedsInnerRules) {
  // A frame over most of a 400 x 400 page with ten text rows.
  const auto build = [](int inner_rules) {
    Page page;
    page.line(10, 10, 390, 10);
    page.line(10, 390, 390, 390);
    page.line(10, 10, 10, 390);
    page.line(390, 10, 390, 390);
    page.line(200, 10, 200, 390);
    for (int i = 1; i <= inner_rules; ++i)
      page.line(10, 10 + i * 38.0f, 390, 10 + i * 38.0f);
    for (int r = 0; r < 10; ++r) {
      page.boxes.push_back(word("l" + std::to_string(r), 20, 20 + r * 38.0f));
      page.boxes.push_back(word("r" + std::to_string(r), 210, 20 + r * 38.0f));
    }
    return detect_ruled_tables(page.rulings(), page.boxes, {}, 400, 400).size();
  };
  EXPECT_EQ(build(0), 0u);
  EXPECT_EQ(build(7), 0u);
  EXPECT_EQ(build(8), 1u);
}

TEST(TablesRuledTables, KnownTableOverlap) {
  Page page;
  page.ruled(people, 50, 100);
  // The frame's cluster is (49, 99)-(351, 181): 302 x 82.
  const std::vector<BoxF> quarter = {{49, 99, 302, 82 * 0.25f}};
  EXPECT_EQ(detect_ruled_tables(page.rulings(), page.boxes, quarter, page_w, page_h).size(), 1u);
  const std::vector<BoxF> more = {{49, 99, 302, 82 * 0.26f}};
  EXPECT_TRUE(detect_ruled_tables(page.rulings(), page.boxes, more, page_w, page_h).empty());
}

TEST(TablesRuledTables, ColumnLinesAreTakenFromTheWholePageHeight) {
  // The frame's cluster starts at x = 2, so column lines are looked for from x = 0. A line at x = -0, far below
  // the frame, lies in that range (-0 equals 0) and pulls the first column boundary from 2.5 to 5/3.
  Page page;
  page.ruled(people, 3, 100);
  auto tables = detect_ruled_tables(page.rulings(), page.boxes, {}, page_w, page_h);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].cells[0].box.x, 3);
  page.line(-0.0f, 500, -0.0f, 560);
  tables = detect_ruled_tables(page.rulings(), page.boxes, {}, page_w, page_h);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].cells[0].box.x, 2);
  EXPECT_EQ(tables[0].grid, people);
}

TEST(TablesRuledTables, TwoTablesComeBackTopFirst) {
  Page page;
  page.ruled(people, 50, 400);
  page.ruled(numbered(3, 2), 60, 100, 120, 25);
  const auto tables = detect_ruled_tables(page.rulings(), page.boxes, {}, page_w, page_h);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].grid, numbered(3, 2));
  EXPECT_EQ(tables[1].grid, people);
}

TEST(TablesRuledTables, BadCoordinatesGiveNoTableAndNoCrash) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Page page;
  page.ruled(people, 50, 100);
  page.line(nan, 5, 40, 5);
  page.line(-inf, 50, inf, 50);
  page.line(10, nan, 10, 500);
  page.boxes.push_back(word("n", nan, nan, nan, nan));
  const auto tables = detect_ruled_tables(page.rulings(), page.boxes, {}, nan, page_h);
  for (const auto &t : tables)
    EXPECT_LE(t.cells.size(), 100u);
  (void)all_tables(page);
}

// ---------------------------------------------------------------------------------------------------------

TEST(TablesAlignedTables, FourRowsOfThreeColumns) {
  Page page;
  page.aligned(people, 50, 100);
  page.boxes[4].family = "XYZXYZ+TimesNewRomanPS-BoldMT";
  page.boxes[4].bold = true;
  page.boxes[4].color = 0x333333;
  const auto tables = recognize_table(page.boxes, page_h, {}, 4, 2);
  ASSERT_EQ(tables.size(), 1u);
  const TableCandidate &t = tables[0];
  // Each cell's font comes from its own boxes only.
  ASSERT_TRUE(t.cells[4].font && t.cells[3].font);
  EXPECT_EQ(t.cells[4].font->family, "TimesNewRoman");
  EXPECT_TRUE(t.cells[4].font->bold);
  EXPECT_EQ(t.cells[4].font->color, "#333333");
  EXPECT_EQ(t.cells[3].font->family, "Arial");
  EXPECT_FALSE(t.cells[3].font->bold);
  EXPECT_FALSE(t.cells[3].font->color);
  EXPECT_EQ(t.grid, people);
  EXPECT_EQ(t.nrows, 4u);
  EXPECT_EQ(t.ncols, 3u);
  EXPECT_FALSE(t.bordered);
  EXPECT_EQ(std::tie(t.box.x, t.box.y, t.box.w, t.box.h), std::make_tuple(50, 100, 230, 85));
  ASSERT_EQ(t.cells.size(), 12u);
  EXPECT_EQ(std::tie(t.cells[5].r, t.cells[5].c), std::make_tuple(1u, 2u));
  EXPECT_EQ(std::tie(t.cells[5].box.x, t.cells[5].box.y, t.cells[5].box.w, t.cells[5].box.h),
            std::make_tuple(250, 125, 30, 10));
  ASSERT_TRUE(t.cells[5].font);
  EXPECT_EQ(t.cells[5].font->family, "Arial");
  EXPECT_FALSE(t.cells[5].fill);
}

TEST(TablesAlignedTables, TooFewBoxesRowsOrSegments) {
  Page eleven;
  eleven.aligned(people, 50, 100);
  eleven.boxes.pop_back();
  EXPECT_TRUE(recognize_table(eleven.boxes, page_h, {}, 4, 2).empty());

  // Three aligned rows, then a row of one segment, then more boxes elsewhere on the page.
  Page three;
  three.aligned({people[0], people[1], people[2]}, 50, 100);
  three.aligned({{"tek"}}, 50, 175);
  three.aligned({{"a"}, {"b"}, {"c"}}, 50, 400, 100, 60);
  EXPECT_TRUE(recognize_table(three.boxes, page_h, {}, 4, 2).empty());
}

TEST(TablesAlignedTables, RowGapEndsTheBlock) {
  Page page;
  page.aligned(people, 50, 100);
  // A fifth row 1.7 box heights below the fourth (which ends at 185).
  for (int c = 0; c < 3; ++c)
    page.boxes.push_back(word("z" + std::to_string(c), 50 + c * 100.0f, 202));
  auto tables = recognize_table(page.boxes, page_h, {}, 4, 2);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].nrows, 4u);
  // At 1.5 box heights it joins.
  for (auto &b : page.boxes)
    if (b.text[0] == 'z')
      b.box.y = 200;
  tables = recognize_table(page.boxes, page_h, {}, 4, 2);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].nrows, 5u);
}

TEST(TablesAlignedTables, SegmentGap) {
  // Column 0 of the second row holds two words: 14 apart they are one segment (one cell), 16 apart two.
  for (const auto &[gap, cells] : {std::pair{14.0f, std::size_t{1}}, std::pair{16.0f, std::size_t{2}}}) {
    Page page;
    page.aligned(people, 50, 100);
    page.boxes.push_back(word("Veli", 80 + gap, 125, 15));
    const auto tables = recognize_table(page.boxes, page_h, {}, 4, 2);
    ASSERT_EQ(tables.size(), 1u) << gap;
    EXPECT_EQ(tables[0].grid[1][0], "Ali Veli") << gap;
    const auto in_slot = std::count_if(tables[0].cells.begin(), tables[0].cells.end(),
                                       [](const TableCell &c) { return c.r == 1 && c.c == 0; });
    EXPECT_EQ(static_cast<std::size_t>(in_slot), cells) << gap;
  }
}

TEST(TablesAlignedTables, ColumnSupportRoundsUp) {
  // Four rows need a column start in ceil(0.6 x 4) = 3 of them: a third column in only two rows is no column, and
  // its texts fall into the nearest column that is.
  Page page;
  page.aligned({{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h"}, {"i", "j"}}, 50, 100);
  page.aligned({{"x"}, {"y"}}, 50, 400, 100, 60);
  const auto tables = recognize_table(page.boxes, page_h, {}, 4, 2);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].ncols, 2u);
  EXPECT_EQ(tables[0].grid, (Grid{{"a", "b c"}, {"d", "e f"}, {"g", "h"}, {"i", "j"}}));
}

TEST(TablesAlignedTables, LeftmostBoundaryNeedsSupportingRows) {
  // The leftmost column's starts come from only two rows (one row gives two of them, through a box of negative
  // width), so the block is dropped although the cluster holds three starts.
  Page page;
  page.boxes = {word("a", 50, 100),  word("b", 150, 100, -7), word("c", 159, 100), word("d", 50, 125),
                word("e", 150, 125), word("f", 50, 150),      word("g", 300, 150), word("h", 50, 175),
                word("i", 300, 175), word("x", 50, 400),      word("y", 50, 460),  word("z", 50, 520)};
  EXPECT_TRUE(recognize_table(page.boxes, page_h, {}, 4, 2).empty());
  // With the third start in a row of its own, the same block is a table.
  page.boxes[1].box.w = 5;
  page.boxes[2].box.y = 150;
  page.boxes[6].box.x = 159;
  EXPECT_EQ(recognize_table(page.boxes, page_h, {}, 4, 2).size(), 1u);
}

TEST(TablesAlignedTables, WanderingColumnIsDropped) {
  Page page;
  page.aligned(numbered(5, 3), 50, 100);
  // The third column's starts step by 8 per row: chained within 0.9 box heights but spread over 32.
  for (auto &b : page.boxes)
    if (b.box.x == 250.0f)
      b.box.x += 8.0f * ((b.box.y - 100.0f) / 25.0f);
  EXPECT_TRUE(recognize_table(page.boxes, page_h, {}, 4, 2).empty());
}

TEST(TablesAlignedTables, FooterRule) {
  // 7 rows starting below 0.86 of the page are a footer; 8 rows are a table.
  for (const auto &[rows, expected] : {std::pair{std::size_t{7}, 0u}, std::pair{std::size_t{8}, 1u}}) {
    Page page;
    page.aligned(numbered(rows, 2), 50, 730, 100, 14);
    page.aligned({{"a"}, {"b"}}, 50, 100); // filler boxes elsewhere
    EXPECT_EQ(recognize_table(page.boxes, page_h, {}, 4, 2).size(), expected) << rows;
  }
}

TEST(TablesAlignedTables, ProseIsNoTable) {
  // Two columns of running text: aligned, but each segment holds a long sentence part.
  Page two_columns;
  for (int r = 0; r < 8; ++r) {
    two_columns.boxes.push_back(word("Davacı vekili dilekçesinde müvekkilinin", 50, 100 + r * 14.0f, 220));
    two_columns.boxes.push_back(word("alacağının tahsili için icra takibi başlattığını", 300, 100 + r * 14.0f, 240));
  }
  EXPECT_TRUE(recognize_table(two_columns.boxes, page_h, {}, 4, 2).empty());

  // One column of words: each line is one segment.
  Page paragraph;
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 6; ++k)
      paragraph.boxes.push_back(word("kelime", 50 + k * 40.0f, 100 + r * 14.0f, 36));
  EXPECT_TRUE(recognize_table(paragraph.boxes, page_h, {}, 4, 2).empty());
  EXPECT_TRUE(all_tables(paragraph).empty());
}

TEST(TablesAlignedTables, KnownTableOverlapAtExactlyAQuarter) {
  Page page;
  page.aligned(people, 50, 100);
  // The block's box is (50, 100)-(280, 185).
  const std::vector<BoxF> quarter = {{50, 100, 230, 21.25f}};
  EXPECT_EQ(recognize_table(page.boxes, page_h, quarter, 4, 2).size(), 1u);
  const std::vector<BoxF> more = {{50, 100, 230, 21.5f}};
  EXPECT_TRUE(recognize_table(page.boxes, page_h, more, 4, 2).empty());
}

TEST(TablesAlignedTables, CandidatesComeBackTopToBottom) {
  Page page;
  page.aligned(numbered(4, 2), 50, 500);
  page.aligned(people, 50, 100);
  const auto tables = recognize_table(page.boxes, page_h, {}, 4, 2);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].grid, people);
  EXPECT_EQ(tables[1].grid, numbered(4, 2));
}

TEST(TablesAlignedTables, BadCoordinatesDoNotCrash) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Page page;
  page.aligned(people, 50, 100);
  page.boxes.push_back(word("n", nan, 110));
  page.boxes.push_back(word("m", 60, nan));
  page.boxes.push_back(word("k", 60, 110, -50, -30));
  (void)recognize_table(page.boxes, nan, {}, 4, 2);
  (void)recognize_table(page.boxes, page_h, {}, 0, 0);
}

// ---------------------------------------------------------------------------------------------------------

TEST(TablesAllDetectors, HostileValuesNeverCrash) {
  // Pages of boxes, fills and rulings drawn from ordinary values mixed with NaN, infinities, negative zero,
  // huge and tiny numbers; every detector must come back with well-formed candidates.
  std::mt19937 random(99);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            3.0e38f,
                            -3.0e38f,
                            1.0e-40f,
                            2.0e9f};
  std::uniform_real_distribution<float> pos(0, 600), unit(0, 1);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(specials) - 1);
  const auto value = [&](float ordinary) { return unit(random) < 0.05f ? specials[pick(random)] : ordinary; };
  for (int round = 0; round < 30; ++round) {
    Page page;
    page.ruled(people, 50, 100);
    page.shaded(numbered(3, 3), 50, 300);
    page.aligned(numbered(5, 3), 50, 500);
    for (auto &b : page.boxes) {
      b.box.x = value(b.box.x), b.box.y = value(b.box.y), b.box.w = value(b.box.w), b.box.h = value(b.box.h),
      b.size = value(b.size);
    }
    for (auto &o : page.objects) {
      o.bounds.x1 = value(o.bounds.x1), o.bounds.y1 = value(o.bounds.y1), o.bounds.x2 = value(o.bounds.x2),
      o.bounds.y2 = value(o.bounds.y2);
      for (auto &seg : o.segments)
        seg = {value(seg.x1), value(seg.y1), value(seg.x2), value(seg.y2)};
      o.fill_rgb = {value(o.fill_rgb[0]), value(o.fill_rgb[1]), value(o.fill_rgb[2])};
    }
    for (int i = 0; i < 40; ++i)
      page.boxes.push_back(word("r", value(pos(random)), value(pos(random)), value(20), value(10)));
    const PageRulings rulings = page.rulings();
    std::vector<TableCandidate> all = table_grid_from_lines(rulings, page.boxes, 3, 2);
    const auto ruled = detect_ruled_tables(rulings, page.boxes, areas(all), value(page_w), value(page_h));
    all.insert(all.end(), ruled.begin(), ruled.end());
    const auto aligned = recognize_table(page.boxes, value(page_h), areas(all), 4, 2);
    all.insert(all.end(), aligned.begin(), aligned.end());
    for (const auto &t : all) {
      ASSERT_GE(t.ncols, 1u);
      ASSERT_EQ(t.grid.size(), std::max<std::uint64_t>(t.nrows, 1));
      for (const auto &c : t.cells)
        ASSERT_GE(c.cs, 1u);
    }
  }
}

TEST(TablesAllDetectors, MixedPage) {
  Page page;
  page.ruled(people, 50, 80);
  page.shaded(numbered(3, 3), 50, 250);
  page.aligned(numbered(5, 3), 50, 420);
  // Prose and a page footer.
  for (int r = 0; r < 4; ++r)
    page.boxes.push_back(word("Mahkemece dosya üzerinde yapılan inceleme sonucunda", 50, 600 + r * 14.0f, 300));
  page.aligned({{"Sayfa 1 / 3", "UYAP", "2024"}, {"e-imza", "doğrulama", "kodu"}}, 50, 800, 150, 14);
  const auto tables = all_tables(page);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].grid, numbered(3, 3));
  EXPECT_FALSE(tables[0].bordered);
  EXPECT_EQ(tables[1].grid, people);
  EXPECT_TRUE(tables[1].bordered);
  EXPECT_EQ(tables[2].grid, numbered(5, 3));
  EXPECT_FALSE(tables[2].bordered);
}

} // namespace
} // namespace varno::doclayer
