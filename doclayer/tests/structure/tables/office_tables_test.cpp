// Ruled tables in PDFs that a word processor exported: one text object per cell line, borders as thin filled
// rectangles drawn cell by cell, wrapped cell text and rows as tight as a Word table's (no padding above and below
// the text). Read through PDFium and the block builder, as both roads read a PDF page.

#include <gtest/gtest.h>

#include "doclayer/tests/support/office_pdf.hpp"

namespace varno::testing {
namespace {

using Grid = std::vector<std::vector<std::string>>;

std::vector<const doclayer::BlockRecord *> tables_of(const OfficePage &page) {
  std::vector<const doclayer::BlockRecord *> tables;
  for (const auto &b : page.blocks)
    if (b.type == "table")
      tables.push_back(&b);
  return tables;
}

// A Word table as LibreOffice exports it: 11 pt text at single spacing, no padding above and below.
OfficeTable word_table(std::vector<double> widths, std::vector<std::vector<std::vector<std::string>>> rows) {
  OfficeTable table;
  table.size = 11.0;
  table.line_pitch = 12.65;
  table.padding = 0.3;
  table.widths = std::move(widths);
  table.rows = std::move(rows);
  return table;
}

const OfficeTable party_table = word_table(
    {32, 60, 70, 80, 130, 62},
    {
        {{"Sıra"}, {"Ad"}, {"Soyad"}, {"T.C. Kimlik", "No"}, {"Adres"}, {"Sıfatı"}},
        {{"1"}, {"Ayşe"}, {"ÖZTÜRK"}, {"12345678901"}, {"Bağdat Cad. No:12 D:4", "Kadıköy/İSTANBUL"}, {"Davacı"}},
        {{"2"}, {"İsmail"}, {"ÇAKIR"}, {"23456789012"}, {"Öğretmen Şehit Sk. No:7", "Üsküdar/İSTANBUL"}, {"Davalı"}},
        {{"3"}, {"Mehmet"}, {"YILDIZ"}, {"34567890123"}, {"Atatürk Bulvarı No:45", "Çankaya/ANKARA"}, {"Tanık"}},
    });

const Grid party_grid = {
    {"Sıra", "Ad", "Soyad", "T.C. Kimlik No", "Adres", "Sıfatı"},
    {"1", "Ayşe", "ÖZTÜRK", "12345678901", "Bağdat Cad. No:12 D:4 Kadıköy/İSTANBUL", "Davacı"},
    {"2", "İsmail", "ÇAKIR", "23456789012", "Öğretmen Şehit Sk. No:7 Üsküdar/İSTANBUL", "Davalı"},
    {"3", "Mehmet", "YILDIZ", "34567890123", "Atatürk Bulvarı No:45 Çankaya/ANKARA", "Tanık"},
};

OfficeTable cost_table() {
  OfficeTable table = word_table({90, 200, 90}, {
                                                    {{"Tarih"}, {"Kalem"}, {"Tutar (TL)"}},
                                                    {{"12.03.2024"}, {"Peşin harç"}, {"1.250,00"}},
                                                    {{"20.03.2024"}, {"Tebligat gideri"}, {"345,00"}},
                                                    {{"02.04.2024"}, {"Bilirkişi ücreti"}, {"2.000,00"}},
                                                    {{"15.04.2024"}, {"Tanık ücreti"}, {"427,60"}},
                                                });
  table.right_aligned = {false, false, true};
  table.top = 600.0;
  return table;
}

const Grid cost_grid = {
    {"Tarih", "Kalem", "Tutar (TL)"},
    {"12.03.2024", "Peşin harç", "1.250,00"},
    {"20.03.2024", "Tebligat gideri", "345,00"},
    {"02.04.2024", "Bilirkişi ücreti", "2.000,00"},
    {"15.04.2024", "Tanık ücreti", "427,60"},
};

TEST(OfficeTables, CellsFollowTheRulingGrid) {
  const OfficeTable costs = cost_table();
  const std::string content = office_text_line(56.7, 790, 11, "TARAFLAR") + party_table.content() +
                              office_text_line(56.7, 640, 11, "Yargılama giderleri aşağıdadır.") + costs.content() +
                              office_text_line(56.7, 500, 11, "Saygılarımla arz ederim.");
  const OfficePage page = read_office_page(office_pdf(content));
  const auto tables = tables_of(page);
  ASSERT_EQ(tables.size(), 2u) << page.markdown;
  EXPECT_EQ(tables[0]->grid.value_or(Grid{}), party_grid) << page.markdown;
  EXPECT_EQ(tables[1]->grid.value_or(Grid{}), cost_grid) << page.markdown;
  EXPECT_TRUE(tables[0]->bordered.value_or(false));
  // The page's Markdown: the paragraphs around the tables stay, in page order, and each row is one table row.
  for (const char *part :
       {"TARAFLAR",
        "| 2 | İsmail | ÇAKIR | 23456789012 | Öğretmen Şehit Sk. No:7 Üsküdar/İSTANBUL | "
        "Davalı |",
        "Yargılama giderleri aşağıdadır.", "| 20.03.2024 | Tebligat gideri | 345,00 |", "Saygılarımla arz ederim."})
    EXPECT_NE(page.markdown.find(part), std::string::npos) << part << "\n" << page.markdown;
  EXPECT_LT(page.markdown.find("TARAFLAR"), page.markdown.find("| Sıra |"));
  EXPECT_LT(page.markdown.find("| 3 | Mehmet"), page.markdown.find("Yargılama giderleri"));
}

TEST(OfficeTables, MergedCellsSpanTheColumnsWhoseLinesAreMissing) {
  // A heading row merged across all three columns (no inner column lines drawn along it), over the cost table.
  OfficeTable table = cost_table();
  std::string content = table.content();
  OfficeTable heading = word_table({380}, {{{"YARGILAMA GİDERLERİ"}}});
  heading.top = table.top + heading.row_height(0);
  content += heading.content();
  const OfficePage page = read_office_page(office_pdf(content));
  const auto tables = tables_of(page);
  ASSERT_EQ(tables.size(), 1u) << page.markdown;
  Grid expected = cost_grid;
  expected.insert(expected.begin(), {"YARGILAMA GİDERLERİ", "", ""});
  EXPECT_EQ(tables[0]->grid.value_or(Grid{}), expected);
  ASSERT_TRUE(tables[0]->cells.has_value());
  EXPECT_EQ(tables[0]->cells->front().cs, 3u);
}

TEST(OfficeTables, TextThatCrossesTheLinesStaysText) {
  // A ruled form whose column line runs through a line of text typed over it: no grid holds that text, so the
  // page keeps it as lines, in order, and no detector makes a table of it.
  OfficeTable form = word_table({120, 120}, {{{"Dosya No"}, {"2024/123"}}, {{"Esas No"}, {"2024/45"}}, {{}, {}}});
  std::string content = form.content();
  const double row3 = form.top - form.row_height(0) - form.row_height(1);
  content += office_text_line(60, row3 - 9.1, 11, "Davanın kabulüne, giderlerin davalıya yükletilmesine");
  const OfficePage page = read_office_page(office_pdf(content));
  EXPECT_TRUE(tables_of(page).empty()) << page.markdown;
  for (const char *part : {"Dosya No", "2024/123", "Davanın kabulüne, giderlerin davalıya yükletilmesine"})
    EXPECT_NE(page.markdown.find(part), std::string::npos) << part << "\n" << page.markdown;
}

} // namespace
} // namespace varno::testing
