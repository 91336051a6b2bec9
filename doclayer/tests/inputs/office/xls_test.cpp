// Excel 97-2003 workbooks: workbooks written by xlwt read back cell by cell, and hand-built record streams for
// what a writer does not produce (broken sheets, encryption, formula results, the pre-97 format).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "doclayer/src/inputs/compound.hpp"
#include "doclayer/src/inputs/office/biff.hpp"
#include "doclayer/tests/inputs/office/office_fixture.hpp"
#include "doclayer/tests/support/cfb_writer.hpp"

namespace varno::doclayer {
namespace {

using testing::cfb_bytes;
using testing::error_of;
using testing::markdown_of;
using testing::OfficeFolder;
using testing::put_u16;
using testing::put_u32;

class XlsWorkbooks : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new OfficeFolder;
    const std::string cmd = std::string("/usr/bin/python3 ") + VARNO_SOURCE_DIR +
                            "/doclayer/tests/inputs/office/make_xls_fixtures.py " + folder_->dir.path.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::filesystem::path fixture(const std::string &name) { return folder_->dir.path / name; }

  static OfficeFolder *folder_;
};
OfficeFolder *XlsWorkbooks::folder_ = nullptr;

std::vector<std::string> split(const std::string &text, const std::string &by) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(by, start)) != std::string::npos; start = at + by.size())
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// The table lines of one sheet's section, cells split (the outer pipes dropped).
std::vector<std::vector<std::string>> section_rows(const std::string &markdown, const std::string &sheet) {
  std::vector<std::vector<std::string>> rows;
  const auto at = markdown.find("### " + sheet + "\n");
  if (at == std::string::npos)
    return rows;
  for (const auto &line : split(markdown.substr(at), "\n")) {
    if (line.starts_with("### ") && line != "### " + sheet)
      break;
    if (line.starts_with("| ") && line.ends_with(" |"))
      rows.push_back(split(line.substr(2, line.size() - 4), " | "));
  }
  return rows;
}

TEST_F(XlsWorkbooks, EveryCellKindReadsBackValueByValue) {
  const std::string markdown = markdown_of(fixture("hucreler.xls"));
  const auto rows = section_rows(markdown, "Hücreler");
  std::map<std::string, std::vector<std::string>> by_label;
  for (const auto &row : rows) {
    ASSERT_EQ(row.size(), 4u) << row[0]; // columns A to D: the widest row reaches D
    by_label[row[0]] = {row.begin() + 1, row.end()};
  }
  const std::map<std::string, std::string> expected = {
      {"tür", "değer"},
      {"tamsayı", "42"},
      {"negatif", "-7"},
      {"büyük tamsayı", "1099511627776"},
      {"ondalık", "2.5"},
      {"yüzde", "0.1"},
      {"tam ondalık", "3"},
      {"çok büyük", "100000000000000000000"},
      {"çok küçük", "0"},
      {"pi", "3.141592653589793"},
      {"para", "1.234,50 TL"}, // an amount is written by its number format, Turkish style
      // Dates as the sheet shows them, from a custom FORMAT record or a built-in format; a time of day alone (a
      // serial below 1) stays a number, as in the Open XML reader.
      {"tarih-saat", "15.03.2023 12:00:00"},
      {"tarih", "15.03.2023"},
      {"saat", "0.25"},
      {"yerleşik tarih", "12.03.2024"},
      {"yerleşik tarih-saat", "12.03.2024 09:30:00"},
      {"doğru", "DOĞRU"},
      {"yanlış", "YANLIŞ"},
      {"metin", "Dava \\| dilekçe ek"},
      {"türkçe", "ÇĞİÖŞÜ çğıöşü"},
      {"sıfıra bölme", "#HATA:Div0"},
      {"yok", "#HATA:NA"},
      {"ad", "#HATA:Name"},
      {"kesişim", "#HATA:Null"},
      {"sayı", "#HATA:Num"},
      {"başvuru", "#HATA:Ref"},
      {"değer hatası", "#HATA:Value"},
      {"veri bekleniyor", "#HATA:GettingData"},
      {"boş", ""},
      {"uzun",
       [] {
         std::string s;
         for (int i = 0; i < 3000; ++i)
           s += "ğ";
         return s + "son";
       }()},
      {"uzun ascii", std::string(9000, 'a')},
      {"sıra", "1"},
  };
  for (const auto &[label, value] : expected) {
    ASSERT_TRUE(by_label.contains(label)) << label;
    EXPECT_EQ(by_label[label][0], value) << label;
  }
  EXPECT_EQ(by_label.size(), expected.size());
  EXPECT_EQ(by_label["sıra"], (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(by_label["tamsayı"], (std::vector<std::string>{"42", "", ""}));
  EXPECT_TRUE(markdown.starts_with("### Hücreler\n\n| tür | değer |  |  |\n|---|---|---|---|\n"))
      << markdown.substr(0, 80);
}

TEST_F(XlsWorkbooks, NumberFormatsDecideDates) {
  auto file = open_compound_file(fixture("hucreler.xls"));
  ASSERT_TRUE(file.has_value());
  const auto stream = read_compound_stream(file->get(), {}, "Workbook", 1 << 24);
  ASSERT_TRUE(stream.has_value());
  const auto sheets = read_biff8_workbook(*stream);
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  ASSERT_EQ(sheets->size(), 4u);
  // Row 1 + the position in the fixture's list: the value sits in column B.
  std::map<std::uint32_t, XlsCellValue> column_b;
  for (const auto &cell : sheets->front().cells)
    if (cell.column == 1)
      column_b[cell.row] = cell.value;
  EXPECT_EQ(std::get<std::int64_t>(column_b[1]), 42);
  EXPECT_EQ(std::get<double>(column_b[3]), 1099511627776.0); // too wide for an RK number
  EXPECT_EQ(std::get<double>(column_b[4]), 2.5);
  EXPECT_EQ(std::get<double>(column_b[10]), 1234.5); // a currency format is no date
  EXPECT_EQ(std::get<XlsSerialDate>(column_b[11]).serial, 45000.5);
  EXPECT_TRUE(std::get<XlsSerialDate>(column_b[11]).has_time); // custom "DD.MM.YYYY HH:MM"
  EXPECT_EQ(std::get<XlsSerialDate>(column_b[12]).serial, 45000.0);
  EXPECT_FALSE(std::get<XlsSerialDate>(column_b[12]).has_time);  // custom "D.M.YYYY"
  EXPECT_EQ(std::get<XlsSerialDate>(column_b[13]).serial, 0.25); // built-in "h:mm"
  EXPECT_FALSE(std::get<XlsSerialDate>(column_b[14]).has_time);  // built-in 14
  EXPECT_TRUE(std::get<XlsSerialDate>(column_b[15]).has_time);   // built-in 22
  EXPECT_EQ(std::get<bool>(column_b[16]), true);
  EXPECT_EQ(std::get<XlsErrorKind>(column_b[20]), XlsErrorKind::Div0);
}

TEST_F(XlsWorkbooks, SheetsAndRanges) {
  const std::string markdown = markdown_of(fixture("hucreler.xls"));
  // The table starts at the range's first column (C), not at A.
  EXPECT_NE(markdown.find("### Aralık\n\n| sol üst | 1.5 |\n|---|---|\n| sol alt | DOĞRU |"), std::string::npos);
  // A sheet without cells and a sheet of formatted blanks leave no trace.
  EXPECT_EQ(markdown.find("### Boş"), std::string::npos);
  EXPECT_EQ(markdown.find("### Yalnız biçim"), std::string::npos);
  EXPECT_TRUE(markdown.ends_with("| sol alt | DOĞRU |"));
  EXPECT_EQ(error_of(fixture("bos.xls")), "Çalışma kitabında okunabilir hücre yok");
}

// ---- hand-built record streams ----

std::string record(std::uint16_t type, const std::string &data) {
  std::string out;
  put_u16(out, type);
  put_u16(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

std::string bof(std::uint16_t version, std::uint16_t kind) {
  std::string d;
  put_u16(d, version);
  put_u16(d, kind);
  d += std::string(version == 0x0600 ? 12 : 4, '\0');
  return record(0x0809, d);
}

std::string cell_head(std::uint16_t row, std::uint16_t column) {
  std::string d;
  put_u16(d, row);
  put_u16(d, column);
  put_u16(d, 15); // the default cell format
  return d;
}

std::string number(std::uint16_t row, std::uint16_t column, double v) {
  std::string d = cell_head(row, column);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  put_u32(d, static_cast<std::uint32_t>(bits));
  put_u32(d, static_cast<std::uint32_t>(bits >> 32));
  return record(0x0203, d);
}

// A formula cell whose cached result is not a number: kind 0 text (in the STRING record after it), 1 boolean,
// 2 error, 3 empty text.
std::string formula(std::uint16_t row, std::uint16_t column, std::uint8_t kind, std::uint8_t value) {
  std::string d = cell_head(row, column);
  d += std::string{static_cast<char>(kind), '\0', static_cast<char>(value), '\0', '\0', '\0', '\xFF', '\xFF'};
  d += std::string(6, '\0');                            // flags, chn
  d += std::string{'\x03', '\0', '\x1E', '\x01', '\0'}; // the formula itself, never read
  return record(0x0006, d);
}

std::string biff8_string(const std::string &latin1) {
  std::string d;
  put_u16(d, static_cast<std::uint32_t>(latin1.size()));
  d += '\0';
  return d + latin1;
}

// A BIFF8 workbook stream: the globals with one BOUNDSHEET per sheet (an offset of 0 points at the sheet's own
// records, 1 at the first sheet's records; any other offset is used as it is), then the sheets' records.
std::string biff8_workbook(const std::vector<std::pair<std::string, std::uint32_t>> &sheets,
                           const std::vector<std::string> &bodies, const std::string &extra_globals = "") {
  auto globals_for = [&](const std::vector<std::uint32_t> &offsets) {
    std::string g = bof(0x0600, 0x0005) + extra_globals;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      std::string d;
      put_u32(d, offsets[i]);
      d += std::string{'\0', '\0'};
      d += static_cast<char>(sheets[i].first.size());
      d += '\0';
      d += sheets[i].first;
      g += record(0x0085, d);
    }
    return g + record(0x000A, "");
  };
  std::vector<std::uint32_t> offsets(sheets.size(), 0);
  auto at = static_cast<std::uint32_t>(globals_for(offsets).size());
  std::string body;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    offsets[i] = sheets[i].second == 1   ? offsets[0]
                 : sheets[i].second != 0 ? sheets[i].second
                                         : at + static_cast<std::uint32_t>(body.size());
    if (i < bodies.size() && sheets[i].second != 1)
      body += bof(0x0600, 0x0010) + bodies[i] + record(0x000A, "");
  }
  return globals_for(offsets) + body;
}

TEST(OfficeXls, HandBuiltBiff8Streams) {
  OfficeFolder folder;
  const auto xls = [&](const std::string &name, const std::string &stream) {
    return folder.file(name, cfb_bytes({{"", "Workbook", stream}}));
  };
  // A sheet whose offset points nowhere is noted; the next sheet is read.
  EXPECT_EQ(markdown_of(xls("kirik.xls", biff8_workbook({{"Kirik", 99999}, {"Saglam", 0}}, {"", number(0, 0, 7)}))),
            "### Kirik\n\n> ⚠ Bu sayfa okunamadı.\n\n\n### Saglam\n\n| 7 |\n|---|");
  // A sheet whose last record runs past the stream's end is noted too.
  std::string cut = biff8_workbook({{"Kesik", 0}}, {number(0, 0, 7)});
  cut.resize(cut.size() - 10);
  EXPECT_EQ(markdown_of(xls("kesik.xls", cut)), "### Kesik\n\n> ⚠ Bu sayfa okunamadı.");
  // Sheets pointing at records another sheet has read are not read again: a small file cannot make its cells
  // many times over.
  std::string rows;
  for (std::uint16_t r = 0; r < 50; ++r)
    rows += number(r, 0, r);
  const std::string shared = markdown_of(xls("ortak.xls", biff8_workbook({{"A", 0}, {"B", 1}, {"C", 1}}, {rows})));
  EXPECT_TRUE(shared.starts_with("### A\n\n| 0 |\n|---|\n| 1 |")) << shared.substr(0, 40);
  EXPECT_TRUE(shared.ends_with("### B\n\n> ⚠ Bu sayfa okunamadı.\n\n\n### C\n\n> ⚠ Bu sayfa okunamadı."))
      << shared.substr(shared.size() - 80);
  // Formula results as Excel caches them; an embedded chart's records are not the sheet's cells.
  const std::string formulas = formula(0, 0, 0, 0) + record(0x0207, biff8_string("hesap")) + formula(0, 1, 1, 1) +
                               formula(0, 2, 2, 0x2A) + formula(0, 3, 3, 0) + number(0, 4, 0.5) + bof(0x0600, 0x0020) +
                               number(5, 5, 99) + record(0x000A, "");
  EXPECT_EQ(markdown_of(xls("formul.xls", biff8_workbook({{"F", 0}}, {formulas}))),
            "### F\n\n| hesap | DOĞRU | #HATA:NA |  | 0.5 |\n|---|---|---|---|---|");
  // Encryption is refused in words.
  EXPECT_EQ(error_of(xls("sifreli.xls", biff8_workbook({{"S", 0}}, {number(0, 0, 1)}, record(0x002F, "\x01")))),
            ".xls açılamadı: çalışma kitabı parola korumalı");
  // A shared string table that ends inside a string is a broken workbook.
  std::string sst;
  put_u32(sst, 1);
  put_u32(sst, 1);
  put_u16(sst, 10);
  sst += std::string("\0abc", 4);
  EXPECT_EQ(error_of(xls("sst.xls", biff8_workbook({{"S", 0}}, {number(0, 0, 1)}, record(0x00FC, sst)))),
            ".xls açılamadı: paylaşılan dizgi tablosu bozuk");
}

// Excel 5.0/95 workbooks (BIFF5, a "Book" stream, code-page text) go to FreeXL.
TEST(OfficeXls, Biff5WorkbookThroughFreexl) {
  OfficeFolder folder;
  const auto label = [](std::uint16_t row, std::uint16_t column, const std::string &cp1254) {
    std::string d = cell_head(row, column);
    put_u16(d, static_cast<std::uint32_t>(cp1254.size()));
    return record(0x0204, d + cp1254);
  };
  std::string codepage;
  put_u16(codepage, 1254);
  const std::string sheet = bof(0x0500, 0x0010) +
                            [] {
                              std::string d;
                              put_u16(d, 0);
                              put_u16(d, 2);
                              put_u16(d, 0);
                              put_u16(d, 2);
                              put_u16(d, 0);
                              return record(0x0000, d); // DIMENSIONS: rows 0-1, columns 0-1
                            }() +
                            label(0, 0, "Taraf") + label(0, 1, "Tutar") +
                            label(1, 0,
                                  "Ay\xFE"
                                  "e") +
                            number(1, 1, 2.5) + record(0x000A, "");
  const auto globals = [&](std::uint32_t offset) {
    std::string d;
    put_u32(d, offset);
    put_u16(d, 0);
    d += static_cast<char>(5);
    d += "Liste";
    return bof(0x0500, 0x0005) + record(0x0042, codepage) + record(0x0085, d) + record(0x000A, "");
  };
  const std::string stream = globals(static_cast<std::uint32_t>(globals(0).size())) + sheet;
  EXPECT_EQ(markdown_of(folder.file("eski.xls", cfb_bytes({{"", "Book", stream}}))),
            "### Liste\n\n| Taraf | Tutar |\n|---|---|\n| Ayşe | 2.5 |");
}

TEST(OfficeXls, CellText) {
  struct Case {
    XlsCellValue value;
    std::string text;
  };
  const Case cases[] = {
      {std::int64_t{-12}, "-12"},
      {3.0, "3"},
      {2.5, "2.5"},
      {1e20, "100000000000000000000"},
      {1e-17, "0"},
      {-2.2e-16, "0"},
      {1e15, "1000000000000000"},
      {0.1, "0.1"},
      {XlsSerialDate{45000.5, true}, "15.03.2023 12:00:00"},
      {XlsSerialDate{45000.5, false}, "15.03.2023"},
      {XlsSerialDate{45000.0, true}, "15.03.2023"},
      {XlsSerialDate{0.25, true}, "0.25"},          // a time of day alone has no date to show
      {XlsSerialDate{3000000.0, false}, "3000000"}, // past 31.12.9999
      {XlsIsoText{"2023-03-15 12:00:00"}, "2023-03-15 12:00:00"},
      {XlsErrorKind::Div0, "#HATA:Div0"},
      {XlsErrorKind::GettingData, "#HATA:GettingData"},
      {true, "DOĞRU"},
      {false, "YANLIŞ"},
      {std::string("  a|b\nc  "), "a\\|b c"},
      {std::monostate{}, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(xls_cell_text(c.value), c.text) << c.text;
}

} // namespace
} // namespace varno::doclayer
