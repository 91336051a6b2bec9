/*
 * Checks that a known extension settles a file's kind by name alone, and that a file with any
 * other name is opened to look for a court document inside a ZIP. The first test uses bare names;
 * the second builds real archives in a scratch directory and asks document_kind and is_udf_zip
 * about them.
 */
#include "doclayer/src/inputs/kinds.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

// A ZIP archive holding the named members, each with a few bytes.
void write_zip(const fs::path &path, const std::vector<std::string> &members) {
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto &name : members) {
    // The final 0 tells libzip not to free the buffer. The bytes must stay valid until zip_close
    // writes the archive, which a string literal does.
    zip_source_t *source = zip_source_buffer(archive, "<x/>", 4, 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(DocumentKind, NameRulesNeedNoFile) {
  struct Case {
    const char *path;
    const char *kind;
  };
  // The last extension decides, whatever its letter case: rapor.pdf.txt is office, not pdf.
  const Case cases[] = {
      {"C:\\Dava\\Ek-1.PDF", "pdf"},
      {"karar.Udf", "udf"},
      {"yazi.htm", "office"},
      {"notlar.md", "office"},
      {"tarama.JPEG", "img"},
      {"/yok/posta.EML", "office"},
      {"a.xhtml", "office"},
      {"b.MHTML", "office"},
      {"c.yml", "office"},
      {"d.pnm", "img"},
      {"e.jfif", "img"},
      {"f.ICO", "img"},
      {"/yok/OKUBENI", "other"},
      {"/yok/arsiv.zip", "other"},
      {"/yok/x.odg", "other"},
      {"dilekçe.DOCX", "office"},
      {"I.TIF", "img"},
      {"rapor.pdf.txt", "office"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(to_string(document_kind(c.path)), c.kind) << c.path;
  }
}

TEST(DocumentKind, CourtFileProbeOpensUnknownNames) {
  varno::testing::ScratchDir dir;
  write_zip(dir.path / "OKUBENI", {"content.xml", "sign.sgn"});
  write_zip(dir.path / "cizim.odg", {"mimetype", "CONTENT.XML"});
  write_zip(dir.path / "dosyalar.zip", {"content.xml"});
  write_zip(dir.path / "belge.zip", {"belge/content.xml"});
  write_zip(dir.path / "yazi.odt", {"content.xml"});
  std::ofstream(dir.path / "bozuk") << "PK not really a zip";
  // Opening a FIFO that has no writer normally blocks, so the test would hang if the probe opened
  // this like a regular file.
  ASSERT_EQ(::mkfifo((dir.path / "boru").c_str(), 0600), 0);

  EXPECT_EQ(to_string(document_kind(dir.path / "OKUBENI")), "udf");
  EXPECT_EQ(to_string(document_kind(dir.path / "cizim.odg")), "udf");
  EXPECT_EQ(to_string(document_kind(dir.path / "dosyalar.zip")), "udf");
  EXPECT_EQ(to_string(document_kind(dir.path / "belge.zip")), "other");
  EXPECT_EQ(to_string(document_kind(dir.path / "yazi.odt")), "office");
  EXPECT_EQ(to_string(document_kind(dir.path / "bozuk")), "other");
  EXPECT_EQ(to_string(document_kind(dir.path / "boru")), "other");
  // The extension alone is enough for a yes, even with no file there.
  EXPECT_TRUE(is_udf_zip(dir.path / "yok.UDF"));
  EXPECT_FALSE(is_udf_zip(dir.path / "yok"));
}

} // namespace
} // namespace varno::doclayer
