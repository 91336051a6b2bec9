/*
 * Runs keep_previous_session on a scratch folder and checks what it leaves there and what it
 * reports. Without a session file the page folder is removed and nothing is logged; with one, the
 * folder is moved aside under a new name and one line is logged. The log callback fills a vector
 * and names() lists the folder afterwards, so a test can check both effects of the same call.
 */
#include "doclayer/src/pipeline/previous_session.hpp"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path &folder) {
  std::vector<std::string> out;
  for (const auto &entry : fs::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so the names are sorted to make the result
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SessionKeeping, NothingToKeep) {
  varno::testing::ScratchDir dir;
  std::vector<std::string> lines;
  ASSERT_TRUE(keep_previous_session(dir.path, [&](const std::string &line) { lines.push_back(line); }));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(names(dir.path).empty());
}

TEST(SessionKeeping, ImagesOfAQuickRunAreDeletedSilently) {
  varno::testing::ScratchDir dir;
  fs::create_directories(dir.path / ".varno_pages/doc099");
  // The temporary stream closes at the end of the statement, so the image is on disk before the
  // call looks at the folder.
  std::ofstream(dir.path / ".varno_pages/doc099/x.png") << "x";
  // A folder named like the session file is no session.
  fs::create_directories(dir.path / ".varno_pages/_session.json");
  std::vector<std::string> lines;
  ASSERT_TRUE(keep_previous_session(dir.path, [&](const std::string &line) { lines.push_back(line); }));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(names(dir.path).empty());
}

TEST(SessionKeeping, SessionsAreMovedAsideAndNeverWrittenOver) {
  varno::testing::ScratchDir dir;
  std::vector<std::string> lines;
  auto log = [&](const std::string &line) { lines.push_back(line); };
  for (const char *content : {"birinci", "ikinci", "üçüncü"}) {
    // The preceding round moved the folder away, so it has to be built again.
    fs::create_directories(dir.path / ".varno_pages");
    std::ofstream(dir.path / ".varno_pages/_session.json") << content;
    ASSERT_TRUE(keep_previous_session(dir.path, log));
  }
  auto kept = names(dir.path);
  ASSERT_EQ(kept.size(), 3u);
  // Three keeps within a second or two: the later ones take numbered names.
  std::regex kept_name(R"(\.varno_pages_onceki_[0-9]+(_[23])?)");
  std::vector<std::string> contents;
  for (const auto &name : kept) {
    EXPECT_TRUE(std::regex_match(name, kept_name)) << name;
    std::ifstream in(dir.path / name / "_session.json");
    std::stringstream text;
    text << in.rdbuf();
    contents.push_back(text.str());
  }
  // Sorting by content avoids tying a folder name to a round; ü starts with a byte above ASCII, so
  // that text comes last.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"birinci", "ikinci", "üçüncü"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("[BİLGİ] Önceki oturum korundu: " + (dir.path / ".varno_pages_onceki_").string()));
  EXPECT_TRUE(lines[0].ends_with(" (silmek isterseniz elle kaldırabilirsiniz)"));
}

} // namespace
} // namespace varno::doclayer
