// Writers killed at random moments: every file they replace is afterwards its old or its new version, never
// torn and never missing; temporary siblings are the only trace a kill leaves.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "doclayer/tests/support/test_support.hpp"

#include "base/src/files.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pdf/textpdf/textpdf.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varno::testing::read_text_file;

// Version `k` of file `name`: sizes differ from one version to the next, so a torn file cannot pass for one.
std::string version_text(const std::string &name, std::uint64_t k) {
  std::string text = name + " " + std::to_string(k) + "\n";
  text.append(1000 + (k * 7919) % 60000, static_cast<char>('a' + k % 26));
  text += "\nson " + std::to_string(k) + "\n";
  return text;
}

bool is_some_version(const std::string &name, const std::string &bytes) {
  const auto space = bytes.find(' ');
  const auto line_end = bytes.find('\n');
  if (space == std::string::npos || line_end == std::string::npos || bytes.substr(0, space) != name)
    return false;
  const std::uint64_t k = std::stoull(bytes.substr(space + 1, line_end - space - 1));
  return bytes == version_text(name, k);
}

// Runs `work` in a child, kills it after a random delay below `most`, and reaps it.
template <class Work> void kill_at_random(std::mt19937 &random, std::chrono::microseconds most, Work work) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  std::uniform_int_distribution<std::int64_t> delay(0, most.count());
  std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

// The names in `folder` other than `kept` and their temporary siblings.
std::set<std::string> strangers(const fs::path &folder, const std::set<std::string> &kept) {
  std::set<std::string> out;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (kept.contains(name) || kept.contains(name.substr(0, name.find(".varno-tmp"))) ||
        kept.contains(name.substr(0, name.find("..varno-tmp"))))
      continue;
    out.insert(name);
  }
  return out;
}

TEST(CrashSafeWrite, ProjectFilesAreOldOrNewAfterAKill) {
  // The result file, the session file and the project record; one name without an extension.
  const std::vector<std::string> names = {"sonuc.md", "oturum.json", "proje"};
  const std::set<std::string> kept(names.begin(), names.end());
  varno::testing::ScratchDir dir;
  for (const auto &name : names)
    ASSERT_TRUE(base::write_atomic(dir.path / name, std::string_view(version_text(name, 0))).has_value());
  std::mt19937 random(20261213);
  for (int trial = 0; trial < 100; ++trial) {
    kill_at_random(random, 3ms, [&] {
      for (std::uint64_t k = 1;; ++k)
        for (const auto &name : names)
          if (!base::write_atomic(dir.path / name, std::string_view(version_text(name, k))))
            ::_exit(1);
    });
    for (const auto &name : names) {
      ASSERT_TRUE(fs::exists(dir.path / name)) << name << " trial " << trial;
      ASSERT_TRUE(is_some_version(name, read_text_file(dir.path / name))) << name << " trial " << trial;
    }
    ASSERT_EQ(strangers(dir.path, kept), std::set<std::string>()) << "trial " << trial;
  }
}

TEST(CrashSafeWrite, TypesetPdfIsOldOrAbsentAfterAKill) {
  const auto &lib = varno::testing::shared_pdfium();
  const auto fonts = find_text_font_in(nullptr, system_font_folders());
  if (!fonts)
    GTEST_SKIP() << "no text font on this machine";
  varno::testing::ScratchDir dir;
  const auto output = dir.path / "metin_dizgi.pdf";
  std::string markdown;
  for (int i = 0; i < 100; ++i)
    markdown += "Satır " + std::to_string(i) + ": dava dosyası, ğüşıöç ĞÜŞİÖÇ\n\n";
  const CancelCheck never = [] { return false; };
  varno::testing::ScratchDir reference_dir;
  auto reference = write_text_pdf_with(lib, fonts, markdown, reference_dir.path / "ref.pdf", never);
  ASSERT_TRUE(reference.has_value()) << reference.error();
  std::mt19937 random(17);
  for (int trial = 0; trial < 100; ++trial) {
    kill_at_random(random, 40ms, [&] {
      for (;;)
        if (!write_text_pdf_with(lib, fonts, markdown, output, never))
          ::_exit(1);
    });
    if (fs::exists(output)) {
      const auto bytes = read_text_file(output);
      ASSERT_NE(bytes.find("%%EOF", bytes.size() > 16 ? bytes.size() - 16 : 0), std::string::npos) << "trial " << trial;
      auto pages = pdf_page_size(lib, output);
      ASSERT_TRUE(pages.has_value()) << "trial " << trial;
      ASSERT_EQ(pages->size(), reference->pages) << "trial " << trial;
    }
    ASSERT_EQ(strangers(dir.path, {output.filename().string()}), std::set<std::string>()) << "trial " << trial;
  }
}

} // namespace
} // namespace varno::doclayer
