#include "doclayer/src/service/report.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/service/job_log.hpp"
#include "doclayer/src/service/project_record.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(JobReport, TemplatesAndLabels) {
  const std::string header = "# Varno — İşlem Raporu\n\n- İş: **Hızlı işlem**\n- Zaman (Unix): 17\n- Sayfa: 3\n\n";
  auto clean = job_report_text(job_label("process"), 17, 3, {}, {});
  ASSERT_TRUE(clean.starts_with(header));
  EXPECT_EQ(clean.size() - header.size(), 86u);
  EXPECT_EQ(clean.substr(header.size()),
            "## ✅ Sorun yok\n\nBu işte okunamayan, atlanan ya da hata veren dosya/sayfa olmadı.\n\n");

  auto troubled = job_report_text("garip", 0, 0, {"[HATA] a", "b — sayfa 2: c"}, {"/in/x.pdf"});
  EXPECT_EQ(troubled, "# Varno — İşlem Raporu\n\n- İş: **garip**\n- Zaman (Unix): 0\n- Sayfa: 0\n\n"
                      "## ⛔ Sorunlar (2)\n\nAşağıdaki dosya/sayfaların içeriği raporda EKSİK ya da hiç yok olabilir. "
                      "Lütfen kontrol edin.\n\n- [HATA] a\n- b — sayfa 2: c\n\n"
                      "## Kullanıcının hariç tuttuğu dosyalar (1)\n\nTarama ekranında işareti kaldırıldığı için "
                      "işlenmedi.\n\n- `/in/x.pdf`\n");
  EXPECT_EQ(job_label("analyze"), "Analiz");
  EXPECT_EQ(job_label("recognize"), "Tanıma (OCR)");
}

TEST(JobReport, ACancelledJobSaysSoAndNeverThatAllWentWell) {
  const std::string header = "# Varno — İşlem Raporu\n\n- İş: **Analiz**\n- Zaman (Unix): 5\n- Sayfa: 2\n\n";
  const std::string cancelled = "## ⛔ İş iptal edildi\n\nİş kullanıcı tarafından iptal edildi; 4 belge işlenmedi ya "
                                "da yarım kaldı. Bu rapor yalnız iptalden önce işlenenleri anlatır.\n\n";
  EXPECT_EQ(job_report_text("Analiz", 5, 2, {}, {}, JobCancel{4}), header + cancelled);
  EXPECT_EQ(job_report_text("Analiz", 5, 2, {"[HATA] Office okunamadı: a.docx | Dosya boş"}, {}, JobCancel{4}),
            header + cancelled +
                "## ⛔ Sorunlar (1)\n\nAşağıdaki dosya/sayfaların içeriği raporda EKSİK ya da hiç yok olabilir. "
                "Lütfen kontrol edin.\n\n- [HATA] Office okunamadı: a.docx | Dosya boş\n\n");
}

TEST(JobReport, WrittenIntoAFolderMadeForIt) {
  varno::testing::ScratchDir dir;
  clear_problems();
  set_excluded_files({});
  write_job_report((dir.path / "yeni" / "alt").string(), "process",
                   {parse_page_record(nlohmann::json{{"doc_rel", "a.pdf"}, {"page", 2}, {"render_error", "bozuk"}})},
                   std::nullopt, base::log_to_stderr);
  auto text = read(dir.path / "yeni" / "alt" / "Varno_Islem_Raporu.md");
  EXPECT_NE(text.find("## ⛔ Sorunlar (1)"), std::string::npos);
  EXPECT_NE(text.find("- a.pdf — sayfa 2: bozuk\n"), std::string::npos);
  write_job_report("", "process", {}, std::nullopt, base::log_to_stderr);
}

// A report that cannot be written is told to the log the job frame gives (the job's log), not to standard error
// behind it, and the call says the report is not there.
TEST(JobReport, FailureGoesToTheCallersLog) {
  varno::testing::ScratchDir dir;
  clear_problems();
  set_excluded_files({});
  varno::testing::write_file(dir.path / "dosya", "bir dosya, klasör değil");
  fs::create_directories(dir.path / "dolu" / "Varno_Islem_Raporu.md");
  const struct {
    fs::path output;
    std::string start;
  } cases[] = {
      {dir.path / "dosya" / "alt", "[UYARI] işlem raporu yazılamadı (" + (dir.path / "dosya" / "alt").string()},
      {dir.path / "dolu", "[UYARI] işlem raporu yazılamadı (" + (dir.path / "dolu" / "Varno_Islem_Raporu.md").string() +
                              "): yazma başarısız"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines;
    ::testing::internal::CaptureStderr();
    const bool written = write_job_report(c.output.string(), "process", {}, std::nullopt,
                                          [&lines](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.output;
    EXPECT_FALSE(written) << c.output;
    ASSERT_EQ(lines.size(), 1u) << c.output;
    EXPECT_TRUE(lines[0].starts_with(c.start)) << lines[0];
  }
}

TEST(ProjectRecord, MergesKeepsCreationAndReplacesBrokenRecords) {
  varno::testing::ScratchDir dir;
  std::ofstream(dir.path / "varno_proje.json") << "[1, 2]";
  ASSERT_TRUE(write_project_record(dir.path, {{"status", "recognized"}, {"mode", "fast"}}));
  auto first = read_project_record(dir.path);
  ASSERT_TRUE(first && first->is_object());
  EXPECT_EQ((*first)["schema"], 1);
  EXPECT_TRUE(
      std::regex_match((*first)["created"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  ASSERT_TRUE(write_project_record(dir.path, {{"status", "cancelled"}}));
  auto second = read_project_record(dir.path);
  EXPECT_EQ((*second)["created"], (*first)["created"]);
  EXPECT_EQ((*second)["mode"], "fast");
  EXPECT_EQ((*second)["status"], "cancelled");
  EXPECT_TRUE(read(dir.path / "varno_proje.json").starts_with("{\n  \"created\": "));
  EXPECT_FALSE(fs::exists(dir.path / "varno_proje.json.varno-tmp"));
  EXPECT_EQ(utc_stamp(1741338301), "2025-03-07T09:05:01Z");
  EXPECT_EQ(project_name_for("/"), "Proje");
  EXPECT_EQ(project_name_for("/x/Dava 2024"), "Dava 2024");
}

} // namespace
} // namespace varno::doclayer
