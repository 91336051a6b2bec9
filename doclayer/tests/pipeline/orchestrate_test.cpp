#include "doclayer/src/pipeline/orchestrate.hpp"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

class OrchestrateAtomicWrite : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varno_atomic_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(dir_)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST(OrchestrateTempPath, ExtensionRule) {
  struct Case {
    const char *target;
    const char *temp;
  };
  const Case cases[] = {
      {"/o/varno_proje.json", "/o/varno_proje.json.varno-tmp"},
      {"/o/notes", "/o/notes..varno-tmp"},
      {"/o/.hidden", "/o/.hidden..varno-tmp"},
      {"/o/a.b.c", "/o/a.b.c.varno-tmp"},
      {"/o/name.", "/o/name..varno-tmp"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
  }
}

TEST_F(OrchestrateAtomicWrite, ReplacesTargetAndLeavesNoTemporaryFile) {
  auto target = dir_ / "varno_proje.json";
  std::ofstream(target) << "old content that is longer";
  ASSERT_TRUE(write_atomic(target, std::string_view("{\"a\":1}")).has_value());
  EXPECT_EQ(read(target), "{\"a\":1}");
  EXPECT_EQ(names(), std::vector<std::string>{"varno_proje.json"});

  ASSERT_TRUE(write_atomic(target, std::string_view()).has_value());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(OrchestrateAtomicWrite, LeftoverTemporaryIsReusedAndDisappears) {
  auto target = dir_ / "_session.json";
  std::ofstream(atomic_temp_path(target)) << "half-written garbage from a crash, longer than the new content";
  ASSERT_TRUE(write_atomic(target, std::string_view("new")).has_value());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"_session.json"});
}

TEST_F(OrchestrateAtomicWrite, TargetWithoutExtensionWritesThroughDoubleDotTemp) {
  auto target = dir_ / "notes";
  ASSERT_TRUE(write_atomic(target, std::string_view("x")).has_value());
  EXPECT_EQ(read(target), "x");
  EXPECT_EQ(names(), std::vector<std::string>{"notes"});
}

TEST_F(OrchestrateAtomicWrite, MissingFolderGivesNotFoundAndCreatesNothing) {
  auto result = write_atomic(dir_ / "missing" / "a.json", std::string_view("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(names().empty());
}

TEST_F(OrchestrateAtomicWrite, FailedRenameRemovesTemporaryAndKeepsTarget) {
  // A non-empty folder in the target's place makes the rename fail.
  auto target = dir_ / "out.json";
  fs::create_directory(target);
  std::ofstream(target / "keep") << "k";
  auto result = write_atomic(target, std::string_view("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(fs::exists(atomic_temp_path(target)));
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read(target / "keep"), "k");
}

TEST(OrchestrateBackslashPath, KeysIgnoreSlashesAndCase) {
  struct Case {
    const char *path;
    const char *key;
  };
  const Case cases[] = {
      {"C:/Dava/Ek.PDF", "c:\\dava\\ek.pdf"},
      {"C:\\DAVA\\ek.pdf", "c:\\dava\\ek.pdf"},
      {"c:/dava/EK.pdf", "c:\\dava\\ek.pdf"},
      {"/KLASÖR/IŞIK.pdf", "\\klasör\\işik.pdf"},
      {"İ", "i\xCC\x87"},
      {"ΟΔΟΣ", "οδος"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(to_backslash_path(c.path), c.key) << c.path;
  }
}

// A ZIP archive holding the named members, each with a few bytes.
void write_zip(const fs::path &path, const std::vector<std::string> &members) {
  int error = 0;
  zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto &name : members) {
    zip_source_t *source = zip_source_buffer(archive, "<x/>", 4, 0);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(OrchestrateDocumentKind, NameRulesNeedNoFile) {
  struct Case {
    const char *path;
    const char *kind;
  };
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
    EXPECT_EQ(document_kind(c.path), c.kind) << c.path;
  }
}

TEST(OrchestrateDocumentKind, CourtFileProbeOpensUnknownNames) {
  varno::testing::ScratchDir dir;
  write_zip(dir.path / "OKUBENI", {"content.xml", "sign.sgn"});
  write_zip(dir.path / "cizim.odg", {"mimetype", "CONTENT.XML"});
  write_zip(dir.path / "dosyalar.zip", {"content.xml"});
  write_zip(dir.path / "belge.zip", {"belge/content.xml"});
  write_zip(dir.path / "yazi.odt", {"content.xml"});
  std::ofstream(dir.path / "bozuk") << "PK not really a zip";
  ASSERT_EQ(::mkfifo((dir.path / "boru").c_str(), 0600), 0);

  EXPECT_EQ(document_kind(dir.path / "OKUBENI"), "udf");
  EXPECT_EQ(document_kind(dir.path / "cizim.odg"), "udf");
  EXPECT_EQ(document_kind(dir.path / "dosyalar.zip"), "udf");
  EXPECT_EQ(document_kind(dir.path / "belge.zip"), "other");
  EXPECT_EQ(document_kind(dir.path / "yazi.odt"), "office");
  EXPECT_EQ(document_kind(dir.path / "bozuk"), "other");
  EXPECT_EQ(document_kind(dir.path / "boru"), "other");
  EXPECT_TRUE(is_udf_zip(dir.path / "yok.UDF"));
  EXPECT_FALSE(is_udf_zip(dir.path / "yok"));
}

TEST(OrchestrateOwnOutputs, OwnFilesByName) {
  struct Case {
    const char *path;
    bool own;
  };
  const Case cases[] = {
      {"/in/Varno_PDF.md", true},
      {"/in/VARNO_Islem_Raporu.md", true},
      {"/in/Varno_UDF.onceki.md", true},
      {"/in/_SESSION.json", true},
      {"varno_proje.json", true},
      {"/o/Varno_Gui_Result.JSON", true},
      {"/in/notlar.md", false},
      {"/in/varno_notlar.txt", false},
      {"/in/", false},
      {"/in/varno_gui_result.json.bak", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_own_output_file(c.path), c.own) << c.path;
  }
}

TEST(OrchestrateDisplayPath, WorkFoldersRootAndFileName) {
  struct Case {
    const char *path;
    std::optional<fs::path> root;
    const char *shown;
  };
  const Case cases[] = {
      {"/cikti/.varno_arsiv/belgeler/x.pdf", fs::path("/cikti"), "belgeler\\x.pdf"},
      {"/cikti/.varno_arsiv/belgeler/x.pdf", std::nullopt, "belgeler\\x.pdf"},
      {"/in/cikti/.varno_ekler/ileti_1/ek/a.png", fs::path("/in"), "ileti_1\\ek\\a.png"},
      {"/in/alt/y.pdf", fs::path("/in"), "alt\\y.pdf"},
      {"/in/alt/y.pdf", fs::path("/in/"), "alt\\y.pdf"},
      {"/in", fs::path("/in"), "in"},
      {"/baska/z.pdf", fs::path("/in"), "z.pdf"},
      {"/inx/z.pdf", fs::path("/in"), "z.pdf"},
      {"/in/z.pdf", std::nullopt, "z.pdf"},
      {"/cikti/.varno_arsiv", std::nullopt, ".varno_arsiv"},
      {"/in/k\xFFt.pdf", fs::path("/in"), "k\xEF\xBF\xBDt.pdf"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(display_path(c.path, c.root), c.shown) << c.path;
  }
}

TEST(OrchestratePathOrder, ByteOrderOfTheText) {
  std::vector<fs::path> paths = {"/in/ç.pdf", "/in/a_y.pdf", "/in/a/x.pdf", "/in/a b.pdf", "/in/A.pdf", "/in/a-b.pdf"};
  sort_paths(paths);
  const std::vector<fs::path> expected = {"/in/A.pdf",   "/in/a b.pdf", "/in/a-b.pdf",
                                          "/in/a/x.pdf", "/in/a_y.pdf", "/in/ç.pdf"};
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(path_order_less("/in/a", "/in/a.pdf"));
  EXPECT_FALSE(path_order_less("/in/a.pdf", "/in/a.pdf"));
}

} // namespace
} // namespace varno::doclayer
