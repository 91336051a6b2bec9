/*
 * Checks the files a run leaves in its output folder: the Markdown texts by kind, the JSON result
 * file, and the earlier Markdown that is renamed aside. Records are written here as JSON, turned
 * into typed records by typed(), and passed to kind_markdown or write_outputs. The results are
 * then compared with expected text or file contents. Tests that touch the disk work in a scratch
 * folder of their own.
 */
#include "doclayer/src/pipeline/outputs.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads in binary mode so that line ends are compared as written. A file that cannot be opened
// reads as an empty string, so a missing file shows up as a content mismatch.
std::string read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts the same name in doc, doc_rel and key, so these tests do not show which of the three the
// pages are grouped by.
json page(const std::string &kind, const std::string &doc, int number, const std::string &md) {
  return json{{"kind", kind}, {"doc", doc}, {"doc_rel", doc}, {"key", doc}, {"page", number}, {"md", md}};
}

// The records as the jobs hold them, read from their stored form.
std::vector<PageRecord> typed(const std::vector<json> &stored) {
  std::vector<PageRecord> records;
  for (const auto &record : stored)
    records.push_back(parse_page_record(record));
  return records;
}

TEST(Outputs, WritabilityIsProbedWithoutLeavingAnything) {
  varno::testing::ScratchDir dir;
  std::ofstream(dir.path / "dosya") << "x";
  // An existing folder and a project folder yet to be made below it: both writable, nothing left behind.
  EXPECT_TRUE(check_output_writable(dir.path));
  // Neither yeni nor proje exists, so the answer has to come from the nearest folder that does.
  EXPECT_TRUE(check_output_writable(dir.path / "yeni" / "proje"));
  EXPECT_FALSE(fs::exists(dir.path / "yeni"));
  // The single entry is dosya, written above; a probe file left behind would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  // The message names the path that is in the way: for dosya/proje it reports dosya, the plain
  // file, and not the folder that was asked for.
  const std::pair<fs::path, std::string> refused[] = {
      {"", "Çıktı klasörü seçilmedi."},
      {dir.path / "dosya", "Çıktı yolu bir klasör değil: " + (dir.path / "dosya").string()},
      {dir.path / "dosya" / "proje", "Çıktı yolu bir klasör değil: " + (dir.path / "dosya").string()},
  };
  for (const auto &[output, error] : refused) {
    const auto checked = check_output_writable(output);
    ASSERT_FALSE(checked) << output;
    EXPECT_EQ(checked.error(), error);
  }
}

TEST(Outputs, OnePageDocumentExactBytes) {
  // A document with one page gets no "Sayfa" heading; the next test shows that several pages do.
  EXPECT_EQ(kind_markdown("PDF", typed({page("pdf", "a.pdf", 1, "M")})),
            "# Varno — PDF Analizi  (1 belge)\n\n\n\n# DOSYA: a.pdf\n\nM\n\n\n---\n");
}

TEST(Outputs, PagesGroupByDocumentWithHeadingsAndDuplicatesNote) {
  auto first = page("pdf", "a.pdf", 1, "A1");
  first["duplicates"] = json::array({"b.pdf", "sub\\c.pdf"});
  json no_md = page("pdf", "a.pdf", 3, "");
  no_md.erase("md");
  // z.pdf stands between the pages of a.pdf, yet a.pdf comes out as one section, and documents
  // keep the order of their first record. The page without md still gets its heading, with an
  // empty body.
  auto text = kind_markdown("PDF", typed({first, page("pdf", "z.pdf", 1, "Z"), page("pdf", "a.pdf", 2, "A2"), no_md}));
  EXPECT_EQ(text, "# Varno — PDF Analizi  (2 belge)\n\n\n\n# DOSYA: a.pdf\n\n\n"
                  "> ℹ️ **Mükerrer:** Bu belgenin bit düzeyinde birebir aynı 2 kopyası daha dosyada mevcuttu "
                  "(`b.pdf`, `sub\\c.pdf`); içerik yalnız bir kez yazılmıştır.\n\n"
                  "\n## Sayfa 1\n\nA1\n\n## Sayfa 2\n\nA2\n\n## Sayfa 3\n\n\n\n\n---\n"
                  "\n\n\n# DOSYA: z.pdf\n\nZ\n\n\n---\n");
}

TEST(Outputs, ALineBreakInAFileNameStaysInsideItsHeading) {
  // Names a Linux file manager or Python's zipfile may give: a line feed, a carriage return, a tab.
  auto first = page("office", "dilekce\nTASLAK.docx", 1, "M");
  first["duplicates"] = json::array({"kopya\r\n.docx"});
  // Left as it is, the line feed would end the heading and put TASLAK.docx on a line of its own.
  // The note about copies needs the same escaping.
  EXPECT_EQ(kind_markdown("Office", typed({first, page("office", "not\tdefteri.txt", 1, "N")})),
            "# Varno — Office Analizi  (2 belge)\n\n\n\n# DOSYA: dilekce\\nTASLAK.docx\n\n\n"
            "> ℹ️ **Mükerrer:** Bu belgenin bit düzeyinde birebir aynı 1 kopyası daha dosyada mevcuttu "
            "(`kopya\\r\\n.docx`); içerik yalnız bir kez yazılmıştır.\n\nM\n\n\n---\n"
            "\n\n\n# DOSYA: not\\u{9}defteri.txt\n\nN\n\n\n---\n");
  // U+2028 and the delete character are escaped by code point, while an existing backslash is not
  // doubled, so the escaped text cannot be turned back into the name with certainty.
  EXPECT_EQ(one_line_text("a\u2028b\x7f\\c"), "a\\u{2028}b\\u{7f}\\c");
}

TEST(Outputs, ResultFileIsCompactAndStripped) {
  varno::testing::ScratchDir dir;
  auto record = page("pdf", "a.pdf", 1, "M");
  for (const char *key : {"img", "prev_path", "raw_path", "work_path", "needs_review", "att_label", "auto_zones",
                          "digital_blocks", "blocks_edited"}) {
    record[key] = "x";
  }
  record["score"] = 1.0;
  record["duplicates"] = json::array({"b.pdf"});
  // The bare number stands for a stored record that is no object; it has to pass through typed()
  // and come out again as 7.
  std::vector<json> records = {record, json(7)};
  ASSERT_TRUE(write_outputs(typed(records), dir.path / "yeni", dir.path / "yeni" / "varno_gui_result.json"));
  // Besides the members set in the loop, key is gone too. Members come out in alphabetical order
  // because nlohmann::json keeps objects sorted by key.
  EXPECT_EQ(read(dir.path / "yeni" / "varno_gui_result.json"),
            R"([{"doc":"a.pdf","doc_rel":"a.pdf","duplicates":["b.pdf"],"kind":"pdf","md":"M","page":1,)"
            R"("score":1.0},7])");
  EXPECT_EQ(records[0]["key"], "a.pdf");
}

TEST(Outputs, KindsWithoutRecordsMoveAsideAndOthersStayOut) {
  varno::testing::ScratchDir dir;
  std::ofstream(dir.path / "Varno_UDF.md") << "eski";
  std::ofstream(dir.path / "Varno_UDF.onceki.md") << "daha eski";
  json no_kind = page("pdf", "n.pdf", 1, "N");
  no_kind.erase("kind");
  // A record without a kind goes to the PDF text, while one of kind other appears in the JSON
  // result alone.
  ASSERT_TRUE(
      write_outputs(typed({no_kind, page("other", "o.bin", 1, "O")}), dir.path, dir.path / "varno_gui_result.json"));
  // One earlier generation is kept: "eski" moves into the onceki file and overwrites "daha eski".
  EXPECT_EQ(read(dir.path / "Varno_UDF.onceki.md"), "eski");
  EXPECT_FALSE(fs::exists(dir.path / "Varno_UDF.md"));
  EXPECT_NE(read(dir.path / "Varno_PDF.md").find("# DOSYA: n.pdf"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "Varno_Gorsel.md"));
  EXPECT_FALSE(fs::exists(dir.path / "Varno_Office.md"));
  EXPECT_NE(read(dir.path / "varno_gui_result.json").find("o.bin"), std::string::npos);

  // A run without records still writes a result file, an empty array, and moves the PDF text of
  // the run before aside.
  ASSERT_TRUE(write_outputs({}, dir.path, dir.path / "varno_gui_result.json"));
  EXPECT_EQ(read(dir.path / "varno_gui_result.json"), "[]");
  EXPECT_TRUE(fs::exists(dir.path / "Varno_PDF.onceki.md"));
}

TEST(Outputs, AFailedResultWriteLeavesEveryEarlierFile) {
  varno::testing::ScratchDir dir;
  std::ofstream(dir.path / "Varno_PDF.md") << "eski";
  // A folder where the result file goes makes its rename fail.
  fs::create_directories(dir.path / "varno_gui_result.json" / "x");
  auto written = write_outputs(typed({page("pdf", "a.pdf", 1, "M")}), dir.path, dir.path / "varno_gui_result.json");
  EXPECT_FALSE(written);
  // The new run has a PDF page, so a normal run would have replaced this text. When the result
  // file fails, the old set must stay whole.
  EXPECT_EQ(read(dir.path / "Varno_PDF.md"), "eski");
}

} // namespace
} // namespace varno::doclayer
