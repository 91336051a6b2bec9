// Table model helpers, font statistics and cell assignment.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "doclayer/src/structure/tables/detect.hpp"
#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"

namespace varno::doclayer {

using base::total_less;
namespace {

using json = nlohmann::json;
using Grid = std::vector<std::vector<std::string>>;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

TextBox box(std::string text, float x, float y, float w, float h, float size = 10.0f) {
  TextBox b;
  b.text = std::move(text);
  b.box = {x, y, w, h};
  b.size = size;
  b.family = "Arial";
  return b;
}

TableCell cell(std::uint64_t r, std::uint64_t c, std::string text, std::uint64_t cs = 1) {
  TableCell out;
  out.r = r;
  out.c = c;
  out.cs = cs;
  out.text = std::move(text);
  return out;
}

std::vector<const TextBox *> refs(const std::vector<TextBox> &boxes) {
  std::vector<const TextBox *> out;
  for (const auto &b : boxes)
    out.push_back(&b);
  return out;
}

// ---------------------------------------------------------------------------------------------------------

TEST(TablesNumbers, RoundingIsHalfAwayFromZeroAndSaturates) {
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {2.5, 3},
      {-2.5, -3},
      {0.49999997, 0},
      {9.9, 10},
      {std::nan(""), 0},
      {1e10, INT32_MAX},
      {-1e10, INT32_MIN},
      {2147483647.4, INT32_MAX},
      {HUGE_VAL, INT32_MAX},
      {-HUGE_VAL, INT32_MIN},
      {-0.4, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(base::round_to_i32(c.in), c.out) << c.in;
}

TEST(TablesNumbers, TotalOrderPlacesZerosAndNans) {
  const float neg_nan = -nan_f;
  EXPECT_TRUE(total_less(-0.0f, 0.0f));
  EXPECT_FALSE(total_less(0.0f, -0.0f));
  EXPECT_TRUE(total_less(inf_f, nan_f));
  EXPECT_TRUE(total_less(neg_nan, -inf_f));
  EXPECT_TRUE(total_less(-2.0f, -1.0f));
  EXPECT_TRUE(total_less(-0.0, 0.0));
  EXPECT_TRUE(total_less(std::numeric_limits<double>::infinity(), std::nan("")));
  EXPECT_EQ(base::nan_min(nan_f, 3.0f), 3.0f);
  EXPECT_EQ(base::nan_max(3.0f, nan_f), 3.0f);
}

// ---------------------------------------------------------------------------------------------------------

TEST(TablesCellsToGrid, Cases) {
  const struct {
    const char *name;
    std::vector<TableCell> cells;
    std::uint64_t nrows, ncols;
    Grid expected;
  } cases[] = {
      {"empty size gives one slot", {}, 0, 0, {{""}}},
      {"same slot joins with a space", {cell(0, 0, "A"), cell(0, 0, "B")}, 1, 1, {{"A B"}}},
      {"column equal to ncols left out", {cell(0, 2, "X"), cell(0, 1, "Y")}, 1, 2, {{"", "Y"}}},
      {"row beyond nrows left out", {cell(3, 0, "X")}, 2, 1, {{""}, {""}}},
      {"span fills only its top-left slot", {cell(0, 0, "S", 3)}, 1, 3, {{"S", "", ""}}},
      {"empty first text then text", {cell(0, 0, ""), cell(0, 0, "B")}, 1, 1, {{"B"}}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cells_to_grid(c.cells, c.nrows, c.ncols), c.expected) << c.name;
}

TEST(TablesDropEmptyColumns, LeavesNarrowOrFullTablesAlone) {
  TableCandidate two;
  two.ncols = 2;
  two.nrows = 1;
  two.cells = {cell(0, 0, "A"), cell(0, 1, "  ")};
  two.grid = cells_to_grid(two.cells, 1, 2);
  drop_empty_columns(two);
  EXPECT_EQ(two.ncols, 2u);

  TableCandidate one_used;
  one_used.ncols = 3;
  one_used.nrows = 1;
  one_used.cells = {cell(0, 0, "A"), cell(0, 1, ""), cell(0, 2, "\t")};
  drop_empty_columns(one_used);
  EXPECT_EQ(one_used.ncols, 3u);
  EXPECT_EQ(one_used.cells[2].c, 2u);
}

TEST(TablesDropEmptyColumns, RenumbersCellsIntoUsedColumns) {
  TableCandidate t;
  t.ncols = 4;
  t.nrows = 2;
  t.cells = {cell(0, 0, "Ad", 2),   cell(0, 2, "Yaş"),   cell(1, 0, "Ali"),
             cell(1, 1, " \u00a0"), cell(1, 2, "40", 2), cell(1, 3, "")};
  drop_empty_columns(t);
  ASSERT_EQ(t.ncols, 2u);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{0, 1}, {1, 1}, {0, 1},
                                                                         {1, 1}, {1, 1}, {1, 1}};
  ASSERT_EQ(t.cells.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(t.cells[i].c, expected[i].first) << i;
    EXPECT_EQ(t.cells[i].cs, expected[i].second) << i;
  }
  EXPECT_EQ(t.grid, (Grid{{"Ad", "Yaş"}, {"Ali", " \u00a0 40 "}}));
}

TEST(TablesDropEmptyColumns, CellOutsideTheGridIsIgnoredNotRead) {
  TableCandidate t;
  t.ncols = 3;
  t.nrows = 1;
  t.cells = {cell(0, 0, "A"), cell(0, 2, "C"), cell(0, 7, "far", std::numeric_limits<std::uint64_t>::max())};
  drop_empty_columns(t);
  EXPECT_EQ(t.ncols, 2u);
  EXPECT_EQ(t.cells[1].c, 1u);
  EXPECT_EQ(t.cells[2].c, 7u);
  EXPECT_EQ(t.grid, (Grid{{"A", "C"}}));
}

TEST(TablesDropEmptyColumns, HugeSpanDoesNotOverflow) {
  TableCandidate t;
  t.ncols = 4;
  t.nrows = 1;
  t.cells = {cell(0, 0, "A"), cell(0, 2, "C", std::numeric_limits<std::uint64_t>::max())};
  drop_empty_columns(t);
  EXPECT_EQ(t.ncols, 2u);
  EXPECT_EQ(t.cells[1].c, 1u);
  EXPECT_EQ(t.cells[1].cs, 1u);
}

TEST(TablesClusterPositions, Cases) {
  const struct {
    std::vector<float> in;
    float tolerance;
    std::vector<float> out;
  } cases[] = {
      {{0, 2, 4, 10}, 3, {2, 10}},
      {{10, 4, 2, 0}, 2, {2, 10}},        // gaps equal to the tolerance join
      {{0, 1.5f, 3, 4.5f, 6}, 1.5f, {3}}, // chained wider than the tolerance
      {{}, 3, {}},
      {{5}, 0, {5}},
      {{1, 1, 1, 4}, 0, {1, 4}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cluster_positions(c.in, c.tolerance), c.out);
}

TEST(TablesClusterPositions, NanSortsLast) {
  const auto out = cluster_positions({nan_f, 1.0f, 2.0f}, 3.0f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 1.5f);
  EXPECT_TRUE(std::isnan(out[1]));
}

TEST(TablesGroupLinesIntoRows, BandsAndOneSidedTest) {
  const std::vector<TextBox> lines = {box("a", 0, 100, 10, 10), box("b", 50, 101, 10, 10), box("c", 0, 130, 10, 10),
                                      box("tall", 0, 40, 10, 150)};
  // Sorted by centre: a (105), b (106), tall (115), c (135); tall joins the band of a and b.
  const auto bands = group_lines_into_rows(refs(lines), 10.0f);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0], (std::pair<float, float>{40.0f, 190.0f}));
  EXPECT_EQ(bands[1], (std::pair<float, float>{130.0f, 140.0f}));
  EXPECT_TRUE(group_lines_into_rows({}, 5.0f).empty());
}

TEST(TablesGroupLinesIntoRows, MeasuresFromTheBandCentreNotThePreviousLine) {
  // Centres 100, 104, 108: the third is 4 from the second line but 6 from the band's centre (102).
  const std::vector<TextBox> lines = {box("c", 0, 103, 10, 10), box("a", 0, 95, 10, 10), box("b", 0, 99, 10, 10)};
  const auto bands = group_lines_into_rows(refs(lines), 5.0f);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0], (std::pair<float, float>{95.0f, 109.0f}));
  EXPECT_EQ(bands[1], (std::pair<float, float>{103.0f, 113.0f}));

  const std::vector<TextBox> odd = {box("n", 0, nan_f, 10, 10), box("a", 0, 0, 10, 10)};
  EXPECT_EQ(group_lines_into_rows(refs(odd), 5.0f).size(), 2u);
}

TEST(TablesJoinCellTexts, Cases) {
  // Written as the engine's JSON, read as every caller reads it: a missing or non-numeric x is 0, a missing or
  // non-string text empty.
  const std::vector<std::vector<json>> written = {
      {json{{"x", 50}, {"text", "B"}}, json{{"text", "A"}}},
      {json{{"x", 1}, {"text", "A"}}, json{{"x", 2}}, json{{"x", 3}, {"text", "C"}}},
      {json{{"x", "9"}, {"text", "late"}}, json{{"x", -1.5}, {"text", "first"}}, json{{"x", 2}, {"text", 7}}},
      {},
      {json{{"x", 2.0}, {"text", "b"}}, json{{"x", 2}, {"text", "a"}}},
  };
  std::vector<std::vector<OcrRegion>> groups;
  for (const auto &group : written)
    groups.push_back(parse_ocr_regions(group));
  EXPECT_EQ(join_cell_texts(groups), (std::vector<std::string>{"A B", "A  C", "first late ", "", "b a"}));
}

TEST(TablesSortTableCandidates, TopThenLeftStable) {
  std::vector<TableCandidate> tables(4);
  tables[0].box.y = 10, tables[0].box.x = 5, tables[0].nrows = 0;
  tables[1].box.y = 5, tables[1].box.x = 50, tables[1].nrows = 1;
  tables[2].box.y = 10, tables[2].box.x = -3, tables[2].nrows = 2;
  tables[3].box.y = 10, tables[3].box.x = 5, tables[3].nrows = 3;
  sort_table_candidates(tables);
  std::vector<std::uint64_t> order;
  for (const auto &t : tables)
    order.push_back(t.nrows);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 2, 0, 3}));
}

// ---------------------------------------------------------------------------------------------------------

TEST(TablesMedianF32, Cases) {
  const struct {
    std::vector<float> in;
    float expected;
  } cases[] = {
      {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 3}, {{}, 7.5f}, {{1, 2, -0.0f}, 1}, {{-nan_f, 1, 2}, 1}, {{5}, 5},
  };
  for (const auto &c : cases)
    EXPECT_EQ(base::median_f32(c.in, 7.5f), c.expected);
  EXPECT_TRUE(std::isnan(base::median_f32({1.0f, nan_f}, 0.0f)));
  EXPECT_TRUE(std::signbit(base::median_f32({0.0f, -0.0f, 0.0f}, 1.0f)) == false);
  EXPECT_TRUE(std::signbit(base::median_f32({-0.0f, 0.0f, -0.0f}, 1.0f)));
}

TEST(TablesFontFamily, Normalisation) {
  const struct {
    const char *raw;
    const char *family;
  } cases[] = {
      {"ABCDEF+Arial-BoldMT", "Arial"},
      {"TimesNewRomanPSMT", "TimesNewRoman"},
      {"ABCDEF+", "serif"},
      {"", "serif"},
      {"A+B+Calibri", "Calibri"},
      {"PSMTPS", "serif"},
      {"MPST", "MT"},
      {"-Bold", "serif"},
      {"Deja Vu-Sans+x", "x"},
      {"MMTT", "MT"},
      {"PPSS", "PS"},
      {"AMMTTPPSSB", "AMTPSB"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(normalise_font_family(c.raw), c.family) << c.raw;
}

TEST(TablesDominantFont, SizeColourBoldAndTies) {
  const auto font_of = [](std::vector<TextBox> boxes) { return dominant_font_family(refs(boxes)); };
  const auto styled = [](float size, std::string family, std::uint32_t color, bool bold) {
    TextBox b = box("t", 0, 0, 1, 1, size);
    b.family = std::move(family);
    b.color = color;
    b.bold = bold;
    return b;
  };
  EXPECT_FALSE(font_of({}).has_value());

  auto f = font_of({styled(10.25f, "x", 0, true), styled(10.25f, "x", 0, false)});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size, 10.3f);
  EXPECT_TRUE(f->bold);
  EXPECT_FALSE(f->color.has_value());

  f = font_of({styled(9.94f, "x", 0xFF0000, true), styled(9.94f, "x", 0xFF0000, false), styled(9.94f, "x", 0, false)});
  EXPECT_EQ(f->size, 9.9f);
  EXPECT_FALSE(f->bold);
  EXPECT_EQ(f->color, "#ff0000");

  EXPECT_EQ(font_of({styled(10, "x", 0x00FF00, false)})->color, "#00ff00");
  EXPECT_EQ(font_of({styled(10, "x", 0x0000FF, false)})->color, "#0000ff");
  EXPECT_EQ(font_of({styled(10, "x", 0x1000000, false)})->color, "#1000000");
  EXPECT_FALSE(font_of({styled(10, "x", 0, false), styled(10, "x", 0, false), styled(10, "x", 0xFF, false)})->color);

  // Raw strings are counted: AAAAAA+Arial and Calibri tie at two; the first in box order wins.
  f = font_of({styled(10, "Calibri", 0, false), styled(10, "AAAAAA+Arial", 0, false),
               styled(10, "BBBBBB+Arial", 0, false), styled(10, "AAAAAA+Arial", 0, false),
               styled(10, "Calibri", 0, false)});
  EXPECT_EQ(f->family, "Calibri");
  f = font_of({styled(10, "AAAAAA+Arial", 0, false), styled(10, "Calibri", 0, false),
               styled(10, "BBBBBB+Arial", 0, false), styled(10, "Calibri", 0, false),
               styled(10, "AAAAAA+Arial", 0, false)});
  EXPECT_EQ(f->family, "Arial");

  // Sizes of 0 are not filtered out of the median.
  EXPECT_EQ(font_of({styled(0, "x", 0, false), styled(0, "x", 0, false), styled(12, "x", 0, false)})->size, 0.0f);
}

// ---------------------------------------------------------------------------------------------------------

struct CellView {
  std::uint64_t r, c, cs;
  std::string text;
  bool operator==(const CellView &) const = default;
};

std::vector<CellView> view(const std::vector<TableCell> &cells) {
  std::vector<CellView> out;
  for (const auto &c : cells)
    out.push_back({c.r, c.c, c.cs, c.text});
  return out;
}

void PrintTo(const CellView &c, std::ostream *os) {
  *os << "{" << c.r << "," << c.c << "," << c.cs << "," << c.text << "}";
}

TEST(TablesAssignTableCells, ColumnsSpansAndMerges) {
  const std::vector<float> four = {0, 100, 200, 300, 400};
  const std::vector<std::pair<float, float>> band = {{0, 10}};
  const struct {
    const char *name;
    std::vector<TextBox> lines;
    std::vector<CellView> expected;
  } cases[] = {
      {"only the first column", {box("a", 5, 0, 20, 10)}, {{0, 0, 4, "a"}}},
      {"columns 0 and 2", {box("a", 5, 0, 20, 10), box("b", 205, 0, 20, 10)}, {{0, 0, 2, "a"}, {0, 2, 2, "b"}}},
      {"1.5 apart merges", {box("a", 5, 0, 100, 10), box("b", 106.5f, 0, 20, 10)}, {{0, 0, 4, "a b"}}},
      {"2 apart stays apart", {box("a", 5, 0, 100, 10), box("b", 107, 0, 20, 10)}, {{0, 0, 1, "a"}, {0, 1, 3, "b"}}},
      {"overlap merges", {box("a", 5, 0, 250, 10), box("b", 210, 0, 20, 10)}, {{0, 0, 4, "a b"}}},
      {"halfway goes to the lower column", {box("a", 50, 0, 10, 10)}, {{0, 0, 4, "a"}}},
      {"right of the last left boundary", {box("a", 390, 0, 5, 10)}, {{0, 3, 1, "a"}}},
      {"same 4-unit band orders by x", {box("B", 50, 100 - 100, 10, 10), box("A", 10, 1, 10, 10)}, {{0, 0, 4, "A B"}}},
      {"white space trimmed", {box(" \u00a0a ", 5, 0, 20, 10)}, {{0, 0, 4, "a"}}},
  };
  for (const auto &c : cases) {
    const auto cells = assign_table_cells(band, four, refs(c.lines), {});
    EXPECT_EQ(view(cells), c.expected) << c.name;
  }
}

TEST(TablesAssignTableCells, ReadingBandOfFourUnits) {
  const std::vector<std::pair<float, float>> band = {{95, 115}};
  const std::vector<float> one = {0, 200};
  std::vector<TextBox> same = {box("first", 50, 100, 10, 5), box("second", 10, 101, 10, 5)};
  EXPECT_EQ(assign_table_cells(band, one, refs(same), {})[0].text, "second first");
  std::vector<TextBox> apart = {box("first", 50, 100, 10, 5), box("second", 10, 103, 10, 5)};
  EXPECT_EQ(assign_table_cells(band, one, refs(apart), {})[0].text, "first second");
}

TEST(TablesAssignTableCells, GapToleranceFollowsFontSize) {
  // Font size 20 gives a tolerance of 4: a gap of 3 merges.
  const std::vector<float> two = {0, 100, 200};
  std::vector<TextBox> lines = {box("a", 5, 0, 95, 10, 20), box("b", 103, 0, 20, 10, 20)};
  EXPECT_EQ(assign_table_cells({{0, 10}}, two, refs(lines), {}).size(), 1u);
  lines[0].size = lines[1].size = 0; // no sizes: default 10, tolerance 2
  EXPECT_EQ(assign_table_cells({{0, 10}}, two, refs(lines), {}).size(), 2u);
}

TEST(TablesAssignTableCells, BoxesFillsAndFonts) {
  const std::vector<float> bounds = {10.4f, 110.6f, 210.0f};
  std::vector<TextBox> lines = {box("a", 12, 20.15f, 10, 0.2f), box("b", 115, 20.15f, 10, 0.2f)};
  lines[1].bold = true;
  lines[1].family = "XYZABC+Verdana-Bold";
  const std::vector<FillRect> fills = {
      {100, 0, 300, 100, 0.1f, 0.1f, 0.1f}, // dark: stops the search for the second cell
      {0, 0, 300, 100, 0.9f, 0.9f, 0.9f},
  };
  const auto cells = assign_table_cells({{20.2f, 20.3f}}, bounds, refs(lines), fills);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].box.x, 10);
  EXPECT_EQ(cells[0].box.w, 100); // round(100.2)
  EXPECT_EQ(cells[0].box.y, 20);
  EXPECT_EQ(cells[0].box.h, 1); // a band thinner than one unit still gives a cell of height 1
  ASSERT_TRUE(cells[0].fill);
  EXPECT_EQ(*cells[0].fill, (std::array<float, 3>{0.9f, 0.9f, 0.9f}));
  EXPECT_FALSE(cells[1].fill);
  ASSERT_TRUE(cells[1].font);
  EXPECT_EQ(cells[1].font->family, "Verdana");
  EXPECT_TRUE(cells[1].font->bold);
  EXPECT_EQ(cells[1].font->size, 10.0f);

  // The fill margin is 1 unit around the fill.
  const std::vector<FillRect> edge = {{-50, -50, 59.5f, 19.3f, 0.5f, 0.5f, 0.5f}};
  EXPECT_TRUE(assign_table_cells({{20.2f, 20.3f}}, bounds, refs(lines), edge)[0].fill);
  const std::vector<FillRect> beyond = {{-50, -50, 59.3f, 19.3f, 0.5f, 0.5f, 0.5f}};
  EXPECT_FALSE(assign_table_cells({{20.2f, 20.3f}}, bounds, refs(lines), beyond)[0].fill);
  // A fill with a channel of exactly 0.25 colours the cell.
  const std::vector<FillRect> quarter = {{0, 0, 300, 100, 0.25f, 0, 0}};
  EXPECT_TRUE(assign_table_cells({{20.2f, 20.3f}}, bounds, refs(lines), quarter)[0].fill);
}

TEST(TablesAssignTableCells, RowsKeepTheirBandIndex) {
  const std::vector<float> bounds = {0, 100};
  // The middle band has no lines; a line within 2 units of two bands is used in both.
  std::vector<TextBox> lines = {box("a", 5, 0, 10, 10), box("edge", 5, 100, 10, 3), box("c", 5, 110, 10, 10)};
  const std::vector<std::pair<float, float>> bands = {{0, 10}, {50, 60}, {80, 99.6f}, {103, 120}};
  EXPECT_EQ(view(assign_table_cells(bands, bounds, refs(lines), {})),
            (std::vector<CellView>{{0, 0, 1, "a"}, {2, 0, 1, "edge"}, {3, 0, 1, "edge c"}}));
  EXPECT_TRUE(assign_table_cells(bands, {5.0f}, refs(lines), {}).empty());
  EXPECT_TRUE(assign_table_cells(bands, {}, refs(lines), {}).empty());
}

TEST(TablesAssignTableCells, NanCoordinatesDoNotCrash) {
  std::vector<TextBox> lines = {box("a", nan_f, 0, 10, 10), box("b", 50, nan_f, 10, 10), box("c", inf_f, 2, nan_f, 3)};
  const auto cells = assign_table_cells({{0, 10}}, {0, 40, 80}, refs(lines), {{nan_f, 0, 1, 1, 1, 1, 1}});
  for (const auto &c : cells)
    EXPECT_LT(c.c, 2u);
}

} // namespace
} // namespace varno::doclayer
