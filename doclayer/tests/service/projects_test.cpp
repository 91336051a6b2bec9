#include "doclayer/src/service/projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/service/project_record.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::ScratchDir;
using varno::testing::write_file;

void touch(const fs::path &path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(ProjectName, CleansReservedCharactersEndsAndLength) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" ..Dava: 2024/15?.. ", "Dava_ 2024_15_"},
      {"a<b>c\"d|e*f\\g", "a_b_c_d_e_f_g"},
      {"satır\tsonu", "satır_sonu"},
      {"\u00a0 . \u00a0", "Proje"},
      {"", "Proje"},
      {"...", "Proje"},
      {"Ahmet Yılmaz", "Ahmet Yılmaz"},
  };
  for (const auto &[text, cleaned] : cases) {
    EXPECT_EQ(clean_project_name(text), cleaned) << text;
  }
  std::string long_name;
  for (int i = 0; i < 200; ++i) {
    long_name += "ş";
  }
  std::string first_120;
  for (int i = 0; i < 120; ++i) {
    first_120 += "ş";
  }
  EXPECT_EQ(clean_project_name(long_name), first_120);
}

TEST(ProjectName, SkipsAtMostTwoGenericFolderNames) {
  ScratchDir dir;
  write_file(dir.path / "rapor.final.pdf", "%PDF");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Dosyalar/Ahmet Yılmaz/Dava Dosyaları", "Ahmet Yılmaz"},
      {"/Taramalar/Belgeler", "Taramalar"},
      {"/Arşiv/Taramalar/Belgeler", "Arşiv"},
      {"/Arşiv/Taramalar/Belgeler/", "Arşiv"},
      {"/İcra/SCANS ", "İcra"},
      {"/Müvekkil", "Müvekkil"},
      {(dir.path / "rapor.final.pdf").string(), "rapor.final"},
      {"/", "Proje"},
      {"", "Proje"},
  };
  for (const auto &[input, name] : cases) {
    EXPECT_EQ(suggest_project_name(input), name) << input;
  }
  EXPECT_EQ(project_folder_for_name("/kök", " Dava: 1 "), fs::path("/kök/Dava_ 1"));
  EXPECT_EQ(project_folder_for_name("/kök", " \u00a0"), fs::path("/kök"));
}

TEST(ProjectList, FindsProjectsOneLevelDownNewestFirst) {
  ScratchDir root;
  const auto yesterday = root.path / "dun";
  const auto today = root.path / "bugun";
  const auto hidden = root.path / ".gizli";
  const auto plain = root.path / "sade";
  ASSERT_TRUE(write_project_record(
      yesterday, {{"name", "Dünkü"}, {"input", "/girdi"}, {"mode", "fast"}, {"counts", {{"pages", 3}}}}));
  write_file(yesterday / ".varno_pages" / "_session.json", "{}");
  write_file(today / "Varno_PDF.md", "# PDF\n");
  ASSERT_TRUE(write_project_record(hidden, {{"name", "Gizli"}}));
  write_file(plain / "notlar.txt", "x");
  write_file(root.path / "dosya.txt", "x");
  touch(yesterday / "varno_proje.json", 1'700'000'000);
  touch(today, 1'700'086'400);
  touch(root.path, 1'600'000'000);

  const auto list = list_projects(root.path);
  ASSERT_EQ(list.size(), 2u) << json(list).dump(1);
  EXPECT_EQ(list[0], json({{"can_reopen", false},
                           {"counts", nullptr},
                           {"dir", today.string()},
                           {"has_manifest", false},
                           {"has_pages", false},
                           {"input", nullptr},
                           {"mode", nullptr},
                           {"mtime", 1'700'086'400},
                           {"name", "bugun"},
                           {"stats", nullptr},
                           {"updated", nullptr}}));
  EXPECT_EQ(list[1]["name"], "Dünkü");
  EXPECT_EQ(list[1]["input"], "/girdi");
  EXPECT_EQ(list[1]["mode"], "fast");
  EXPECT_EQ(list[1]["counts"], json({{"pages", 3}}));
  EXPECT_EQ(list[1]["can_reopen"], true);
  EXPECT_EQ(list[1]["has_manifest"], true);
  EXPECT_EQ(list[1]["has_pages"], true);
  EXPECT_EQ(list[1]["mtime"], 1'700'000'000);
  EXPECT_TRUE(list[1]["updated"].is_string());

  // The root is a project too once it has a record, and comes first among equals.
  write_file(root.path / "varno_proje.json", "[bozuk");
  touch(root.path / "varno_proje.json", 1'700'086'400);
  const auto with_root = list_projects(root.path);
  ASSERT_EQ(with_root.size(), 3u);
  EXPECT_EQ(with_root[0]["dir"], root.path.string());
  EXPECT_EQ(with_root[0]["name"], root.path.filename().string()) << "an unreadable record gives the folder's name";
  EXPECT_EQ(with_root[0]["counts"], nullptr);
  EXPECT_EQ(with_root[1]["dir"], today.string());
  EXPECT_TRUE(list_projects(root.path / "yok").empty());
}

} // namespace
} // namespace varno::doclayer
