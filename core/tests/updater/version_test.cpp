/*
 * Fixes how version text is read in a lenient form for comparing and a strict form for accepting,
 * and how the runtime's version is read from disk.
 */
#include "core/src/updater/version.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace varno::core;

TEST(Version, LenientReading) {
  // The results fit "-" separating parts as "." does: "2.-3.x" gives 2, an empty part and 3. A
  // part that is no number, or is 2^64 and too large for 64 bits, counts as 0.
  const std::vector<std::pair<std::string, VersionTriple>> cases = {
      {"  v2..x  ", {2, 0, 0}},
      {"  v2.-3.x  ", {2, 0, 3}},
      {"1.2-rc", {1, 2, 0}},
      {"+1.2.3", {1, 2, 3}},
      {"", {0, 0, 0}},
      {"vv0.14.7", {0, 14, 7}},
      {"V1.2.3", {0, 2, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {" 1 . 2 . 3 ", {1, 2, 3}},
      {"18446744073709551615.18446744073709551616.1", {UINT64_MAX, 0, 1}},
      {"1.++2.3", {1, 0, 3}},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(parse_version_lenient(text), expected) << text;
  EXPECT_GT(parse_version_lenient("0.14.10"), parse_version_lenient(current_version));
  EXPECT_LT(parse_version_lenient("0.9.99"), parse_version_lenient(current_version));
}

TEST(Version, StrictForm) {
  // A part takes one to six ASCII digits: 999999 passes and 1234567 does not. Leading zeros are
  // allowed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.14.7", true},  {"000001.0.0", true}, {"999999.999999.999999", true},
      {"1.2.3 ", false}, {"1.2.3.4", false},   {"1234567.0.0", false},
      {"1..3", false},   {"v1.2.3", false},    {"+1.2.3", false},
      {"1.0", false},    {"", false},          {"1.2.3-rc", false},
      {"١.٢.٣", false},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(is_strict_version(text), expected) << text;
}

TEST(Version, RuntimeVersionBesideTheProgram) {
  std::string pattern = (fs::temp_directory_path() / "varno_version_XXXXXX").string();
  // mkdtemp writes the final name into the buffer, so pattern cannot be const.
  const fs::path folder = ::mkdtemp(pattern.data());
  ClientSettings settings;
  settings.executable_path = folder / "Varno";
  EXPECT_EQ(local_runtime_version(settings), "");
  fs::create_directories(folder / "runtime");
  std::ofstream(folder / "runtime/VERSION.txt") << " 3.1.0 \r\n";
  EXPECT_EQ(local_runtime_version(settings), "3.1.0");
  // Invalid UTF-8 makes the whole version empty, not cut short at the bad byte.
  std::ofstream(folder / "runtime/VERSION.txt") << "3.1.\xff";
  EXPECT_EQ(local_runtime_version(settings), "");
  fs::remove_all(folder);
  // The real program path is found without help and has no runtime folder beside it.
  EXPECT_EQ(local_runtime_version(), "");
}
