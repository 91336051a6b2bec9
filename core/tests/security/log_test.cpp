/*
 * Checks the agent log from its time stamp up to its behaviour on disk. A fixed clock goes into
 * ClientSettings, so the expected lines can be written out in full, and each log test works in a
 * temporary folder of its own. The rotation and read-only tests call data_dir first, because the
 * folder has to exist before they plant files in it or change its mode.
 */
#include "core/src/security/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/src/security/security.hpp"
#include "core/tests/support/test_files.hpp"

namespace fs = std::filesystem;
using namespace varno::core;
using varno::core::testing::read_file;
using varno::core::testing::TempFolder;
using namespace std::chrono;

namespace {

// The lambda holds now by value, so the clock stays valid after this call and gives the same
// instant at each read.
ClientSettings settings_at(const fs::path &folder, system_clock::time_point now) {
  ClientSettings settings;
  settings.data_folder = folder;
  settings.clock = [now] { return now; };
  return settings;
}

} // namespace

TEST(UtcStamp, CalendarInUtc) {
  // Instants before the epoch are clamped to it: -1 s and noon on 1969-12-31 both print as
  // 1970-01-01 00:00:00.
  const std::vector<std::pair<sys_seconds, std::string>> cases = {
      {sys_days{2025y / March / 7} + 9h + 5min + 2s, "2025-03-07 09:05:02"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "2024-02-29 23:59:59"},
      {sys_seconds{0s}, "1970-01-01 00:00:00"},
      {sys_seconds{-1s}, "1970-01-01 00:00:00"},
      {sys_days{1969y / December / 31} + 12h, "1970-01-01 00:00:00"},
      {sys_days{2100y / March / 1}, "2100-03-01 00:00:00"},
  };
  for (const auto &[when, expected] : cases)
    EXPECT_EQ(utc_stamp(when), expected);
  // Fractions of a second are dropped, not rounded.
  EXPECT_EQ(utc_stamp(sys_seconds{59s} + 999ms), "1970-01-01 00:00:59");
}

TEST(AgentLog, AppendsStampedLinesWhateverTheTimeZone) {
  TempFolder temp;
  const char *saved = std::getenv("TZ");
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // Tokyo is nine hours ahead of UTC, so a stamp taken in local time would read 18:05:02 and fail
  // the comparison below.
  const auto settings = settings_at(temp.path() / "data", sys_days{2025y / March / 7} + 9h + 5min + 2s);
  write_agent_log("ilk satır", settings);
  write_agent_log("iki\nsatır", settings);
  if (saved)
    ::setenv("TZ", saved, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  const fs::path log = temp.path() / "data/agent.log";
  EXPECT_EQ(read_file(log), "[2025-03-07 09:05:02 UTC] ilk satır\n[2025-03-07 09:05:02 UTC] iki\nsatır\n");
  struct stat st {};
  ::stat(log.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AgentLog, RotatesOnlyPastTwoMebibytes) {
  TempFolder temp;
  const auto settings = settings_at(temp.path() / "data", sys_seconds{0s});
  data_dir(settings);
  const fs::path log = temp.path() / "data/agent.log", previous = temp.path() / "data/agent.prev.log";
  std::ofstream(previous) << "older generation\n";
  std::ofstream(log, std::ios::binary) << std::string(2 * 1024 * 1024, 'x');
  write_agent_log("a", settings);
  // The 28 bytes are 26 for the bracketed stamp and its space, one for "a" and one for the line
  // feed.
  EXPECT_EQ(fs::file_size(log), 2u * 1024 * 1024 + 28); // exactly 2 MiB is kept; the line goes on top
  EXPECT_EQ(read_file(previous), "older generation\n");
  // The log now stands 28 bytes past the limit, so this write first moves it over agent.prev.log.
  // The older generation is lost, as only one is kept.
  write_agent_log("b", settings);
  EXPECT_EQ(read_file(log), "[1970-01-01 00:00:00 UTC] b\n");
  EXPECT_EQ(fs::file_size(previous), 2u * 1024 * 1024 + 28);
}

TEST(AgentLog, UnwritableFolderIsSilent) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into read-only folders";
  TempFolder temp;
  const auto settings = settings_at(temp.path() / "data", sys_seconds{0s});
  data_dir(settings);
  ::chmod((temp.path() / "data").c_str(), 0500);
  write_agent_log("lost", settings);
  EXPECT_FALSE(fs::exists(temp.path() / "data/agent.log"));
}
