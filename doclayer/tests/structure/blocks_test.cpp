#include "doclayer/src/structure/blocks.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/structure/tables/detect.hpp"
#include "doclayer/src/structure/tables/rulings.hpp"
#include "doclayer/src/structure/tables/tables.hpp"
#include "doclayer/tests/support/office_pdf.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

// ---- block builder ----

PdfTextRun item(const std::string &text, float x, float y, float w, float h = 10.0f, float size = 10.0f,
                bool bold = false, std::uint32_t color = 0, const std::string &font = "Arial") {
  PdfTextRun r;
  r.text = text;
  r.font = font;
  r.box = {x, y, w, h};
  r.size = size;
  r.color = color;
  r.bold = bold;
  return r;
}

constexpr float kW = 600.0f, kH = 800.0f;

TEST(TextLayerBlocks, EmptyPage) { EXPECT_TRUE(build_text_layer_blocks({}, {}, kW, kH).empty()); }

TEST(TextLayerBlocks, ParagraphOfThreeLines) {
  const auto blocks = build_text_layer_blocks(
      {item("Birinci satır", 50, 100, 200), item("ikinci", 50, 112, 180), item("üçüncü", 50, 124, 150)}, {}, kW, kH);
  ASSERT_EQ(blocks.size(), 1u);
  const json j = serialize_block_record(blocks[0]);
  EXPECT_EQ(
      j.dump(),
      R"({"font":{"bold":false,"family":"Arial","size":10.0},"fs":10,"h":34,"label":"text",)"
      R"("lines":[{"h":10,"text":"Birinci satır","w":200,"x":50,"y":100},{"h":10,"text":"ikinci","w":180,"x":50,"y":112},)"
      R"({"h":10,"text":"üçüncü","w":150,"x":50,"y":124}],"score":1.0,"text":"Birinci satır\nikinci\nüçüncü",)"
      R"("type":"text","w":204,"x":50,"y":100})");
}

// The heading block of a petition as a word processor exports it: 12 pt lines at single spacing (13.8 pt apart),
// each its own text object, the label lines one under the other, the advocate's address on a second line under its
// label, then a paragraph of three lines.
TEST(TextLayerBlocks, LabelLinesOfAWordProcessorPetitionStayApart) {
  const std::vector<std::pair<double, std::string>> lines = {
      {200, "İSTANBUL 3. İŞ MAHKEMESİ'NE"},
      {72, "DOSYA NO : 2024/123 Esas"},
      {72, "DAVACI : Ayşe YILMAZ"},
      {72, "VEKİLİ : Av. Mehmet DEMİR"},
      {130, "Bağdat Cad. No: 5 Kadıköy/İSTANBUL"},
      {72, "DAVALI : Şükrü ÖZTÜRK"},
      {72, "KONU : İşçilik alacaklarının tahsili."},
      {72, "AÇIKLAMALAR :"},
      {72, "Müvekkil davalı işyerinde 2015 yılından beri çalışmış, iş sözleşmesi"},
      {72, "haklı bir neden olmadan feshedilmiştir. Kıdem ve ihbar tazminatları"},
      {72, "ödenmemiştir."},
  };
  std::string content;
  double baseline = 780;
  for (const auto &[x, text] : lines) {
    content += testing::office_text_line(x, baseline, 12, text);
    baseline -= 13.8;
  }
  const auto page = testing::read_office_page(testing::office_pdf(content));
  std::vector<std::string> texts;
  for (const auto &b : page.blocks)
    texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "İSTANBUL 3. İŞ MAHKEMESİ'NE",
                       "DOSYA NO : 2024/123 Esas",
                       "DAVACI : Ayşe YILMAZ",
                       "VEKİLİ : Av. Mehmet DEMİR\nBağdat Cad. No: 5 Kadıköy/İSTANBUL",
                       "DAVALI : Şükrü ÖZTÜRK",
                       "KONU : İşçilik alacaklarının tahsili.",
                       "AÇIKLAMALAR :",
                       "Müvekkil davalı işyerinde 2015 yılından beri çalışmış, iş sözleşmesi\nhaklı bir neden olmadan "
                       "feshedilmiştir. Kıdem ve ihbar tazminatları\nödenmemiştir.",
                   }))
      << page.markdown;
}

// Lines a known writer says begin paragraphs start blocks of their own, however close they sit; a line of the same
// paragraph below them still joins.
TEST(TextLayerBlocks, KnownParagraphStartsKeepCloseLinesApart) {
  const std::vector<PdfTextRun> items = {item("Birinci paragraf", 50, 100, 200), item("ikinci satırı", 50, 112, 180),
                                         item("Yeni paragraf", 50, 124, 150), item("Son", 50, 136, 40)};
  EXPECT_EQ(build_text_layer_blocks(items, {}, kW, kH).size(), 1u);
  const std::vector<BoxF> starts = {{40, 98, 480, 12}, {40, 122, 480, 12}, {40, 134, 480, 12}};
  const auto blocks = build_text_layer_blocks(items, {}, kW, kH, starts);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "Birinci paragraf\nikinci satırı");
  EXPECT_EQ(blocks[1].text, "Yeni paragraf");
  EXPECT_EQ(blocks[2].text, "Son");
}

TEST(TextLayerBlocks, WideGapSplitsLines) {
  struct Case {
    float second_x;
    std::size_t blocks;
  } cases[] = {{135.0f, 1}, {136.0f, 2}};
  for (const auto &c : cases) {
    const auto blocks = build_text_layer_blocks({item("a", 50, 100, 50), item("b", c.second_x, 100, 40)}, {}, kW, kH);
    ASSERT_EQ(blocks.size(), c.blocks) << c.second_x;
    if (c.blocks == 1) {
      EXPECT_EQ(blocks[0].text, "a b");
    }
  }
}

TEST(TextLayerBlocks, TwoColumnTextGivesBlockPerColumnSegment) {
  std::vector<PdfTextRun> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(item("sol" + std::to_string(i), 50, 100 + 12.0f * i, 200));
    items.push_back(item("sag" + std::to_string(i), 330, 100 + 12.0f * i, 200));
  }
  const auto blocks = build_text_layer_blocks(items, {}, kW, kH);
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0].text, "sol0");
  EXPECT_EQ(blocks[1].text, "sag0");
}

TEST(TextLayerBlocks, SplitLineNeverJoinsNonSplitAbove) {
  // A full-width line, then a line cut in two: the cut pieces start groups of their own. A plain line under a
  // cut line may join it.
  const auto blocks = build_text_layer_blocks({item("tam satır", 50, 100, 480), item("sol", 50, 112, 100),
                                               item("sag", 430, 112, 100), item("alt", 430, 124, 100)},
                                              {}, kW, kH);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "tam satır");
  EXPECT_EQ(blocks[1].text, "sol");
  EXPECT_EQ(blocks[2].text, "sag\nalt");
}

TEST(TextLayerBlocks, GapAndOverlapBoundaries) {
  // The first line spans x 50..150, y 100..110.
  struct Case {
    float x, y, w;
    std::size_t blocks;
  } cases[] = {
      {50, 118, 100, 1},    // gap exactly 0.8 x the line height joins
      {50, 118.5f, 100, 2}, // a little more does not
      {120, 112, 100, 2},   // overlap exactly 0.3 x the narrower width does not join
      {119, 112, 100, 1},   // a point more does
      {80, 112, 20, 1},     // a narrow line under the middle joins
      {151, 112, 100, 2},   // no overlap
  };
  for (const auto &c : cases) {
    const auto blocks = build_text_layer_blocks({item("a", 50, 100, 100), item("b", c.x, c.y, c.w)}, {}, kW, kH);
    EXPECT_EQ(blocks.size(), c.blocks) << c.x << "," << c.y << "," << c.w;
  }
}

std::vector<PdfTextRun> body_lines(int count, float y0) {
  std::vector<PdfTextRun> items;
  for (int i = 0; i < count; ++i)
    items.push_back(item("gövde", 50, y0 + 40.0f * i, 100));
  return items;
}

TEST(TextLayerBlocks, Headings) {
  std::string eighty, eighty_one;
  for (int i = 0; i < 80; ++i)
    eighty += "ş";
  eighty_one = eighty + "ş";
  struct Case {
    const char *name;
    PdfTextRun head;
    const char *type;
  } cases[] = {
      {"bold_1.1_80", item(eighty, 50, 20, 300, 11, 11, true), "title"},
      {"bold_1.1_81", item(eighty_one, 50, 20, 300, 11, 11, true), "text"},
      {"plain_1.1", item("Başlık", 50, 20, 300, 11, 11, false), "text"},
      {"plain_1.25", item(eighty_one, 50, 20, 300, 12.5f, 12.5f, false), "title"},
  };
  for (const auto &c : cases) {
    auto items = body_lines(5, 100);
    items.push_back(c.head);
    const auto blocks = build_text_layer_blocks(items, {}, kW, kH);
    ASSERT_EQ(blocks.size(), 6u) << c.name;
    EXPECT_EQ(blocks[0].type, c.type) << c.name;
    EXPECT_EQ(blocks[0].label, std::string(c.type) == "title" ? "paragraph_title" : "text") << c.name;
    EXPECT_EQ(blocks[1].type, "text");
  }
}

TEST(TextLayerBlocks, NoSizesMeansBodyEleven) {
  const auto blocks =
      build_text_layer_blocks({item("a", 50, 100, 100, 10, 0), item("b", 50, 200, 100, 30, -1)}, {}, kW, kH);
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto &b : blocks) {
    EXPECT_EQ(b.fs, 11);
    EXPECT_EQ(b.font->size, 11.0f);
    EXPECT_EQ(b.type, "text");
  }
}

TEST(TextLayerBlocks, DominantColourFamilyAndBold) {
  auto blocks = build_text_layer_blocks({item("a", 50, 100, 40, 10, 10, true, 0),
                                         item("b", 95, 100, 40, 10, 10, false, 0xFF0000, ""),
                                         item("c", 140, 100, 40, 10, 10, false, 0, "Times")},
                                        {}, kW, kH);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].font->color, std::nullopt);
  EXPECT_FALSE(blocks[0].font->bold);
  blocks = build_text_layer_blocks(
      {item("a", 50, 100, 40, 10, 10, true, 0xFF0000, ""), item("b", 95, 100, 40, 10, 10, false, 0xFF0000, "")}, {}, kW,
      kH);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].font->color, "#ff0000");
  EXPECT_EQ(blocks[0].font->family, "");
  EXPECT_TRUE(blocks[0].font->bold);
}

TEST(TextLayerBlocks, RightEdgeAndOutsideItems) {
  auto blocks = build_text_layer_blocks({item("kenar", 500, 100, 99)}, {}, kW, kH);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].box.w, 100); // round(600 - 500), not 99 + 3.6
  EXPECT_EQ((*blocks[0].lines)[0].box.w, 99);
  // One item off the page: only the others are used.
  blocks = build_text_layer_blocks({item("iç", 50, 100, 40), item("dış", -60, 100, 50)}, {}, kW, kH);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, "iç");
}

VectorPath hline(float x1, float x2, float y) {
  VectorPath p;
  p.segments.push_back(LineSegment{x1, y, x2, y});
  p.has_stroke = true;
  p.bounds.x1 = x1;
  p.bounds.x2 = x2;
  p.bounds.y1 = p.bounds.y2 = y;
  return p;
}

VectorPath vline(float x, float y1, float y2) {
  VectorPath p;
  p.segments.push_back(LineSegment{x, y1, x, y2});
  p.has_stroke = true;
  p.bounds.x1 = p.bounds.x2 = x;
  p.bounds.y1 = y1;
  p.bounds.y2 = y2;
  return p;
}

TEST(TextLayerBlocks, RuledTableCarriesItsText) {
  std::vector<VectorPath> shapes;
  for (float y : {200.0f, 220.0f, 240.0f, 260.0f})
    shapes.push_back(hline(50, 450, y));
  for (float x : {50.0f, 250.0f, 450.0f})
    shapes.push_back(vline(x, 200, 260));
  shapes.push_back(hline(-500, -100, 10)); // wholly off the page: dropped before the rulings are read
  std::vector<PdfTextRun> items{item("Önce", 50, 150, 100)};
  const char *cells[3][2] = {{"Ad", "Soyad"}, {"Ali", "Kaya"}, {"Ayşe", "Demir"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c)
      items.push_back(item(cells[r][c], 60.0f + 200.0f * c, 205.0f + 20.0f * r, 60));
  items.push_back(item("Sonra", 50, 300, 100));
  const auto blocks = build_text_layer_blocks(items, shapes, kW, kH);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "Önce");
  EXPECT_EQ(blocks[1].type, "table");
  EXPECT_EQ(blocks[1].label, "table");
  EXPECT_EQ(blocks[1].fs, 11);
  EXPECT_EQ(blocks[1].text, "Ad | Soyad\nAli | Kaya\nAyşe | Demir");
  EXPECT_EQ(blocks[1].ncols, 2u);
  EXPECT_EQ(blocks[1].nrows, 3u);
  EXPECT_EQ(blocks[1].bordered, true);
  EXPECT_FALSE(blocks[1].lines);
  EXPECT_FALSE(blocks[1].font);
  EXPECT_EQ(blocks[2].text, "Sonra");
}

TEST(TextLayerBlocks, SegmentCentredOnTableEdgeBelongsToTheTable) {
  // The ruled table spans y 199 to 261; an item 10 high at y 256 has its centre on that edge.
  const struct {
    float y;
    std::size_t blocks;
  } cases[] = {{256.0f, 1u}, {257.0f, 2u}};
  for (const auto &c : cases) {
    std::vector<VectorPath> shapes;
    for (float y : {200.0f, 220.0f, 240.0f, 260.0f})
      shapes.push_back(hline(50, 450, y));
    for (float x : {50.0f, 250.0f, 450.0f})
      shapes.push_back(vline(x, 200, 260));
    std::vector<PdfTextRun> items;
    const char *cells[3][2] = {{"Ad", "Soyad"}, {"Ali", "Kaya"}, {"Ayşe", "Demir"}};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 2; ++k)
        items.push_back(item(cells[r][k], 60.0f + 200.0f * k, 205.0f + 20.0f * r, 60));
    items.push_back(item("kenar", 300, c.y, 40));
    const auto blocks = build_text_layer_blocks(items, shapes, kW, kH);
    ASSERT_EQ(blocks.size(), c.blocks) << c.y;
    EXPECT_EQ(blocks[0].type, "table") << c.y;
    EXPECT_EQ(blocks[0].box.y + blocks[0].box.h, 261) << c.y;
    if (c.blocks == 2) {
      EXPECT_EQ(blocks[1].text, "kenar");
    }
  }
}

TEST(TextLayerBlocks, TableGoesFirstAtTheSamePosition) {
  // A tall item starting at the table's rounded corner (49, 199) whose centre lies below the table.
  std::vector<VectorPath> shapes;
  for (float y : {200.0f, 220.0f, 240.0f, 260.0f})
    shapes.push_back(hline(50, 450, y));
  for (float x : {50.0f, 250.0f, 450.0f})
    shapes.push_back(vline(x, 200, 260));
  std::vector<PdfTextRun> items{item("uzun", 49, 199, 10, 200)};
  const char *cells[3][2] = {{"Ad", "Soyad"}, {"Ali", "Kaya"}, {"Ayşe", "Demir"}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 2; ++k)
      items.push_back(item(cells[r][k], 60.0f + 200.0f * k, 205.0f + 20.0f * r, 60));
  const auto blocks = build_text_layer_blocks(items, shapes, kW, kH);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, "table");
  EXPECT_EQ(blocks[1].type, "text");
  for (const auto &b : blocks) {
    EXPECT_EQ(b.box.x, 49);
    EXPECT_EQ(b.box.y, 199);
  }
}

TEST(TableBlockFromGrid, CopiesTheTable) {
  TableCandidate t;
  t.grid = {{"a", "b"}, {"c", ""}};
  t.cells.resize(3);
  t.ncols = 2;
  t.nrows = 2;
  t.box = {5, 6, 7, 8};
  const BlockRecord b = table_block_from_grid(t);
  EXPECT_EQ(b.text, "a | b\nc | ");
  EXPECT_EQ(b.grid, t.grid);
  EXPECT_EQ(b.cells->size(), 3u);
  EXPECT_EQ(b.bordered, false);
  EXPECT_EQ(b.score, 1.0f);
  EXPECT_EQ(serialize_block_record(b)["bordered"], false);
}

} // namespace
} // namespace varno::doclayer
