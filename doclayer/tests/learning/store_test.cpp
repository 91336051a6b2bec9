/*
 * Checks where the learning data is kept and how the correction history is written and read back.
 * The LearningDir tests set one setting after another and follow which folder learning_dir picks,
 * creates and fills from an older place. The StoreTest cases fix a scratch folder and compare the
 * history file byte by byte, including access rights and damaged lines. The last test covers the
 * digest, rounding and time helpers that the records rely on.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/log.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/learning/store_io.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::ScratchDir;
using varno::testing::SettingGuard;

using varno::testing::read_text_file;
using varno::testing::write_file;

// Every setting that decides the folder, cleared.
struct CleanEnvironment {
  // A null pointer stands for an unset setting. Clearing all five keeps the machine's own
  // environment from deciding the result, or the tests from writing into a real learning folder.
  SettingGuard data_dir{&Settings::data_dir, nullptr};
  SettingGuard data{&Settings::data, nullptr};
  SettingGuard local{&Settings::local_app_data, nullptr};
  SettingGuard xdg{&Settings::xdg_data_home, nullptr};
  SettingGuard home{&Settings::home, nullptr};
  SettingGuard learn{&Settings::learn, true};
};

// Settings are added from the strongest down to the home folder, then back up, so each check shows
// one setting winning over those still set below it.
TEST(LearningDir, FollowsTheSettingsInOrder) {
  CleanEnvironment env;
  ScratchDir scratch("varno_learn_dir");
  {
    // Neither folder level exists yet: asking for the path also creates it, open to the owner
    // alone. The mask drops the file type bits from the mode.
    SettingGuard dir(&Settings::data_dir, (scratch.path / "direct" / "deep").c_str());
    EXPECT_EQ(learning_dir(current_settings()), scratch.path / "direct" / "deep");
    struct stat st {};
    ASSERT_EQ(::stat((scratch.path / "direct" / "deep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // An empty data folder counts as unset; the installation's data folder wins over the per-user folder.
  SettingGuard empty(&Settings::data_dir, "");
  SettingGuard home(&Settings::home, scratch.path.c_str());
  EXPECT_EQ(learning_dir(current_settings()), scratch.path / ".local" / "share" / "Varno" / "learning");
  {
    // An empty LOCALAPPDATA and a relative XDG_DATA_HOME name no folder; neither leads into the working folder.
    SettingGuard local(&Settings::local_app_data, "");
    SettingGuard xdg(&Settings::xdg_data_home, "veri");
    EXPECT_EQ(learning_dir(current_settings()), scratch.path / ".local" / "share" / "Varno" / "learning");
  }
  {
    SettingGuard xdg(&Settings::xdg_data_home, (scratch.path / "xdg").c_str());
    EXPECT_EQ(learning_dir(current_settings()), scratch.path / "xdg" / "Varno" / "learning");
    // XDG_DATA_HOME is still set here, so this shows that LOCALAPPDATA goes before it.
    SettingGuard local(&Settings::local_app_data, (scratch.path / "local").c_str());
    EXPECT_EQ(learning_dir(current_settings()), scratch.path / "local" / "Varno" / "learning");
  }
  const fs::path per_user = scratch.path / ".local" / "share" / "Varno" / "learning";
  // The rules exist only in the per-user folder, the history in both places, which gives one file
  // to carry over and one to leave alone.
  write_file(per_user / "rules.json", "eski kurallar");
  write_file(per_user / "corrections.jsonl", "eski kayıt\n");
  fs::create_directories(scratch.path / "data" / "learning");
  write_file(scratch.path / "data" / "learning" / "corrections.jsonl", "yeni kayıt\n");
  // The setting comes last because the next learning_dir call is the one that copies; the files
  // must be in place by then.
  SettingGuard data(&Settings::data, (scratch.path / "data").c_str());
  const fs::path chosen = learning_dir(current_settings());
  EXPECT_EQ(chosen, scratch.path / "data" / "learning");
  // Carried over once where missing; a file in both places is left alone in both.
  EXPECT_EQ(read_text_file(chosen / "rules.json"), "eski kurallar");
  EXPECT_EQ(read_text_file(chosen / "corrections.jsonl"), "yeni kayıt\n");
  EXPECT_EQ(read_text_file(per_user / "corrections.jsonl"), "eski kayıt\n");
  EXPECT_FALSE(fs::exists(chosen / "rules_state.json"));
  // A later change to the old copy must not get through, since the chosen folder now has its own
  // rules file.
  write_file(per_user / "rules.json", "değişti");
  learning_dir(current_settings());
  EXPECT_EQ(read_text_file(chosen / "rules.json"), "eski kurallar");
}

TEST(LearningDir, WithoutAnyBaseIsRelativeToTheWorkingFolder) {
  CleanEnvironment env;
  ScratchDir scratch("varno_learn_rel");
  // The working folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const auto old = fs::current_path();
  fs::current_path(scratch.path);
  // The returned path is itself relative, so it would name another folder after a change of
  // working folder.
  EXPECT_EQ(learning_dir(current_settings()), fs::path("Varno") / "learning");
  EXPECT_TRUE(fs::is_directory(scratch.path / "Varno" / "learning"));
  fs::current_path(old);
}

// The cleared environment is declared before the folder guard: both set data_dir, and the later
// one has to win.
class StoreTest : public ::testing::Test {
protected:
  CleanEnvironment env;
  ScratchDir scratch{"varno_store"};
  fs::path dir = scratch.path / "store";
  SettingGuard data_dir{&Settings::data_dir, dir.c_str()};
  fs::path log() const { return dir / "corrections.jsonl"; }
};

TEST_F(StoreTest, AnEmptyAppendCreatesNothing) {
  append_correction({}, current_settings(), base::log_to_stderr);
  // Not even the folder is made, although learning_dir normally creates it.
  EXPECT_FALSE(fs::exists(dir));
}

// The expected text pins the stored format: sorted keys, no spaces, UTF-8 left unescaped. A double
// keeps its fraction (1654.0) while an integer does not gain one (2339). An empty "to" is written,
// but a missing "from" and a false "code" are left out.
TEST_F(StoreTest, RecordsAreCompactSortedLinesWithFractionalDoubles) {
  json event = correction_record("retype", {0.25, 0.1234, 1.0, 0.0}, "figure", "mühür", "", true);
  event["v"] = 1;
  event["pw"] = 1654.0;
  event["ph"] = 2339;
  event["doc"] = doc_digest("");
  event["sid"] = "5-7";
  append_correction({event, correction_record("add", {0.5, 0.5, 0.1, 0.1}, std::nullopt, "", std::nullopt, false)},
                    current_settings(), base::log_to_stderr);
  EXPECT_EQ(read_text_file(log()),
            "{\"act\":\"retype\",\"box\":[0.25,0.1234,1.0,0.0],\"code\":true,\"doc\":\"da39a3ee5e6b\",\"from\":"
            "\"figure\",\"ph\":2339,\"pw\":1654.0,\"sid\":\"5-7\",\"to\":\"mühür\",\"v\":1}\n"
            "{\"act\":\"add\",\"box\":[0.5,0.5,0.1,0.1],\"to\":\"\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, DamagedLinesAreLeftOutAndTheRestKept) {
  fs::create_directories(dir);
  // Records 1, 3 and 4 survive, despite a carriage return and surrounding spaces. The four counted
  // as damaged are the array, the two objects on one line, the invalid UTF-8 byte and the cut-off
  // last line; blank lines are skipped without being counted.
  write_file(log(), "{\"act\":\"del\",\"n\":1}\r\n"
                    "\n   \n"
                    "[1,2]\n"
                    "{\"act\":\"del\",\"n\":2}{\"act\":\"del\"}\n"
                    "{\"act\":\"del\",\"n\":\"\xff\"}\n"
                    "  {\"act\":\"add\",\"n\":3}  \n"
                    "{\"act\":\"del\",\"n\":4}\n"
                    "{\"act\":\"del\",\"n\":");
  ::testing::internal::CaptureStderr();
  const auto records = load_corrections(current_settings(), base::log_to_stderr);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["n"], 1);
  EXPECT_EQ(records[1]["n"], 3);
  EXPECT_EQ(records[2]["n"], 4);
  EXPECT_EQ(warnings, "[UYARI] öğrenme kaydında 4 satır okunamadı, atlandı: " + log().string() + "\n");
  // A last line without its line feed still counts.
  write_file(log(), "{\"act\":\"keep\"}\n{\"act\":\"add\"}");
  EXPECT_EQ(load_corrections(current_settings(), base::log_to_stderr).size(), 2u);
}

TEST_F(StoreTest, AHistoryThatCannotBeReadIsAnErrorNotAnEmptyHistory) {
  // A missing file is a valid, empty history. Only the checked form tells this apart from a failed
  // read; the plain form returns an empty list for both.
  EXPECT_TRUE(load_corrections_checked(current_settings(), base::log_to_stderr).has_value());
  fs::create_directories(log());
  EXPECT_FALSE(load_corrections_checked(current_settings(), base::log_to_stderr).has_value());
  EXPECT_TRUE(load_corrections(current_settings(), base::log_to_stderr).empty());
}

TEST(LearningHelpers, DigestRoundingAndTime) {
  EXPECT_EQ(doc_digest(""), "da39a3ee5e6b");
  EXPECT_EQ(doc_digest("dava/belge.pdf").size(), 12u);
  // 0.125 and 2.5 are exact ties and go to the even digit, giving 0.12 and 2. 0.135 and 0.12345
  // have no exact binary form, so they are not true ties, and both go up here.
  const std::vector<std::tuple<double, int, double>> rounding = {
      {0.125, 2, 0.12}, {0.12345, 4, 0.1235}, {89.999, 2, 90.0}, {0.135, 2, 0.14}, {2.5, 0, 2.0}, {0.00004, 4, 0.0}};
  for (const auto &[x, decimals, expected] : rounding) {
    EXPECT_EQ(round_to(x, decimals), expected) << x;
  }
  // Negative zero compares equal to zero, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(round_to(-0.00001, 2)));
  // Times before 1970 are held at the epoch.
  EXPECT_EQ(utc_timestamp_at(-5), "1970-01-01T00:00:00");
  // The two dates test the century rule for leap years: 2000 has a 29 February, while 2100 ends
  // the month on the 28th.
  EXPECT_EQ(utc_timestamp_at(951782400 + 3600 * 13 + 61), "2000-02-29T13:01:01");
  EXPECT_EQ(utc_timestamp_at(4107542399), "2100-02-28T23:59:59");
  EXPECT_TRUE(std::regex_match(utc_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(run_id(), std::regex(R"(\d+-\d+)")));
}

} // namespace
} // namespace varno::doclayer
