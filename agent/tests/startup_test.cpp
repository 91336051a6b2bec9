/*
 * Checks the agent's start-up steps by their traces: the files they write, the values they return
 * and the lines they log. The fixture points the data folder and both XDG folders into a temporary
 * folder, so the code under test does not touch the user's own desktop entries. Failures are
 * provoked with a plain file where a folder is needed, or with control characters in a path. The
 * panic tests let exceptions escape on purpose, in guarded calls, in a worker and in a child
 * process.
 */
#include "agent/src/startup.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "agent/src/icon.hpp"
#include "agent/tests/support/agent_test_support.hpp"
#include "core/src/security/security.hpp"
#include "core/tests/support/test_files.hpp"

namespace varno::agent {
namespace {

namespace fs = std::filesystem;
using core::testing::EnvGuard;
using core::testing::read_file;
using core::testing::TempFolder;
using core::testing::write_file;

class StartupTest : public ::testing::Test {
protected:
  StartupTest() {
    settings_.data_folder = folder_.path() / "data";
    settings_.executable_path = folder_.path() / "kurulum" / "varno-agent";
    ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "share").c_str(), 1);
  }
  fs::path autostart_file() const { return folder_.path() / "config" / "autostart" / "varno-agent.desktop"; }

  TempFolder folder_;
  core::ClientSettings settings_;
  // Members are built before the constructor's body runs, so both guards exist before the
  // variables are changed. Being declared last, they are also destroyed before the temporary
  // folder.
  EnvGuard config_{"XDG_CONFIG_HOME"};
  EnvGuard share_{"XDG_DATA_HOME"};
};

TEST(TestToastOptionTest, OnlyTheWholeWordCounts) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"varno-agent", "--test-toast"}, true},
      {{"varno-agent", "x", "--test-toast", "y"}, true},
      {{"--test-toast"}, true}, // the program name is looked at too
      {{"varno-agent"}, false},
      {{"varno-agent", "--TEST-TOAST"}, false},
      {{"varno-agent", "--test-toast=1"}, false},
      {{"varno-agent", " --test-toast"}, false},
      {{"varno-agent", "-test-toast"}, false},
  };
  for (const auto &[args, expected] : cases)
    EXPECT_EQ(has_test_toast_option(args), expected) << fmt::format("{}", fmt::join(args, " "));
}

// Quotes and backslashes in the path each get a backslash in front, and a missing path shows as
// None without quotes.
TEST(StartLineTest, ShowsThePathAsTheLogQuotesIt) {
  EXPECT_EQ(start_line(fs::path("/opt/varno/varno-agent")),
            R"(=== ajan başlatılıyor (v0.14.6, exe=Some("/opt/varno/varno-agent")) ===)");
  EXPECT_EQ(start_line(fs::path(R"(/tmp/a"b\c)")), R"(=== ajan başlatılıyor (v0.14.6, exe=Some("/tmp/a\"b\\c")) ===)");
  EXPECT_EQ(start_line(std::nullopt), "=== ajan başlatılıyor (v0.14.6, exe=None) ===");
}

TEST_F(StartupTest, IconFileIsLeftAloneOnlyWhenItHoldsTheImage) {
  const fs::path icon = core::data_dir(settings_) / "toast_icon.png";
  const std::string image(toast_icon_png());
  ASSERT_GT(image.size(), 8u);
  // The first byte of a PNG file is not a letter, so the name is compared from the second one.
  EXPECT_EQ(image.substr(1, 3), "PNG");

  ASSERT_EQ(write_toast_icon(settings_), fs::absolute(icon));
  EXPECT_EQ(read_file(icon), image);

  // The file is dated a day back so that a rewrite would show; two writes in quick succession
  // could carry the same time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(icon, old);
  ASSERT_TRUE(write_toast_icon(settings_));
  EXPECT_EQ(fs::last_write_time(icon), old) << "an exact copy is not written again";

  // One byte too many, one too few, the right size with other content, and an empty file:
  // comparing sizes alone would miss the third.
  for (const std::string &other :
       {image + "x", image.substr(0, image.size() - 1), std::string(image.size(), 'a'), std::string()}) {
    write_file(icon, other);
    ASSERT_TRUE(write_toast_icon(settings_));
    EXPECT_EQ(read_file(icon), image);
  }

  core::ClientSettings blocked = settings_;
  // A plain file in the place of a parent folder makes creating the data folder fail whatever
  // rights the test runs with.
  write_file(folder_.path() / "not-a-folder", "x");
  blocked.data_folder = folder_.path() / "not-a-folder" / "data";
  EXPECT_EQ(write_toast_icon(blocked), std::nullopt);
}

TEST_F(StartupTest, NotificationIdentityNamesTheIcon) {
  register_notification_identity(settings_);
  const fs::path entry = folder_.path() / "share" / "applications" / "com.tavik.varno.agent.desktop";
  const std::string icon = fs::absolute(core::data_dir(settings_) / "toast_icon.png").string();
  EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=Varno\nNoDisplay=true\nIcon=" + icon + "\n");
  EXPECT_EQ(read_file(icon), std::string(toast_icon_png()));

  // Without an icon this time, the earlier one stays named.
  const std::string earlier = "[Desktop Entry]\nName=Eski\nIcon=/eski/simge.png\n";
  EXPECT_EQ(notification_identity_entry(std::nullopt, earlier),
            "[Desktop Entry]\nType=Application\nName=Varno\nNoDisplay=true\nIcon=/eski/simge.png\n");
  // A line break in the path would start a new key in the entry, so the icon line is left out
  // altogether.
  EXPECT_EQ(notification_identity_entry(fs::path("/tmp/a\nExec=x"), ""),
            "[Desktop Entry]\nType=Application\nName=Varno\nNoDisplay=true\n");
}

TEST_F(StartupTest, AutostartEntryKeepsTheUsersSwitchOff) {
  const std::string head = "[Desktop Entry]\nType=Application\nName=Varno Agent\nExec=\"/opt/v/varno-agent\"\n";
  // Only a switch that turns the entry off is carried over, in the form it was found. The old
  // Exec, comments and switches that are on are dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"", head},
      {"[Desktop Entry]\nExec=/eski/yer\nHidden=true\n", head + "Hidden=true\n"},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nComment=x\n", head + "X-GNOME-Autostart-enabled=false\n"},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", head},
  };
  for (const auto &[previous, expected] : cases)
    EXPECT_EQ(autostart_entry("/opt/v/varno-agent", previous), expected) << previous;
  // Here the whole entry is refused, since it would be useless without its Exec line.
  EXPECT_EQ(autostart_entry("/opt/v\n[Desktop Entry]\nExec=/bin/evil/varno-agent", ""), std::nullopt);
}

TEST_F(StartupTest, AutostartLogsWhatReallyHappened) {
  register_autostart(settings_);
  EXPECT_EQ(read_file(autostart_file()), *autostart_entry(settings_.executable_path, ""));
  // Plays a user who switches autostart off, followed by a move of the program: the new entry must
  // name the new path and stay hidden.
  write_file(autostart_file(), read_file(autostart_file()) + "Hidden=true\n");
  settings_.executable_path = folder_.path() / "taşındı" / "varno-agent";
  register_autostart(settings_);
  EXPECT_EQ(read_file(autostart_file()), *autostart_entry(settings_.executable_path, "Hidden=true"));
  for (const auto &entry : fs::directory_iterator(autostart_file().parent_path()))
    EXPECT_EQ(entry.path().filename(), "varno-agent.desktop") << "no temporary file is left behind";

  core::ClientSettings control = settings_;
  control.executable_path = folder_.path() / "a\tb" / "varno-agent";
  register_autostart(control);

  // With a plain file named config, the autostart folder below it cannot be created, so this call
  // fails in the file system and not on the path check.
  fs::remove_all(folder_.path() / "config");
  write_file(folder_.path() / "config", "bir dosya, klasör değil");
  register_autostart(settings_);

  const auto lines = testing::log_lines(settings_);
  // One line for each of the four calls, in order. The last is compared by its beginning only,
  // because the reason after it comes from the failed operation.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "autostart kaydı yazıldı (" + autostart_file().string() + " \"Varno Agent\")");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2], "autostart kaydı YAZILAMADI: program yolunda denetim karakteri var");
  EXPECT_TRUE(lines[3].starts_with("autostart kaydı YAZILAMADI: ")) << lines[3];
}

TEST_F(StartupTest, OneInstanceHoldsTheLock) {
  // The lock outlives the call that took it, so a second call is refused even within the same
  // process. Another data folder has a lock of its own. A lock that cannot be set up at all is
  // reported as unavailable, which callers can tell apart from busy.
  EXPECT_EQ(acquire_single_instance(settings_), InstanceLock::held);
  EXPECT_EQ(acquire_single_instance(settings_), InstanceLock::busy);
  core::ClientSettings elsewhere = settings_;
  elsewhere.data_folder = folder_.path() / "başka";
  EXPECT_EQ(acquire_single_instance(elsewhere), InstanceLock::held);
  write_file(folder_.path() / "dosya", "x");
  elsewhere.data_folder = folder_.path() / "dosya" / "data";
  EXPECT_EQ(acquire_single_instance(elsewhere), InstanceLock::unavailable);
}

TEST_F(StartupTest, PanicsAreLoggedWithTheirPlace) {
  int line = 0;
  run_guarded(
      [&] {
        // The expected place is the line right below this statement, so nothing may be inserted
        // between the two.
        line = static_cast<int>(std::source_location::current().line()) + 1;
        panic("kayıt bozuk");
      },
      settings_);
  run_guarded([] { throw std::runtime_error("standart hata"); }, settings_);
  // A thrown value that is not a standard exception has no message to log, so a fixed text stands
  // in for it.
  run_guarded([] { throw 42; }, settings_);
  std::atomic<bool> done = false;
  start_worker(
      [&] {
        done = true;
        panic("işçide");
      },
      settings_);
  // The worker is not joined, so the test polls for its line, for about two seconds at most.
  for (int i = 0; i < 200 && testing::log_lines(settings_).size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const auto lines = testing::log_lines(settings_);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], fmt::format("PANİK @ {}:{}: kayıt bozuk", __FILE__, line));
  EXPECT_EQ(lines[1], "PANİK @ bilinmeyen konum: standart hata");
  EXPECT_EQ(lines[2], "PANİK @ bilinmeyen konum: <bilinmeyen panik>");
  EXPECT_TRUE(lines[3].starts_with(fmt::format("PANİK @ {}:", __FILE__))) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(": işçide")) << lines[3];
}

TEST_F(StartupTest, MainThreadPanicIsLoggedThenEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast"); // the child must write into this fixture's folder
  // As on the main thread: nothing catches the panic on its way out.
  auto unguarded = [this]() noexcept {
    // The hook acts when an exception ends the process. The lambda is noexcept, so the panic leads
    // to std::terminate instead of reaching the test framework.
    install_panic_hook(settings_);
    panic("ana iş parçacığında");
  };
  // The call runs in a forked child, so the hook is not installed in the test process itself. The
  // log line reaches the parent through the shared folder on disk.
  EXPECT_DEATH(unguarded(), "");
  const auto lines = testing::log_lines(settings_);
  // A single line shows that the panic is not logged a second time on its way out.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(fmt::format("PANİK @ {}:", __FILE__))) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": ana iş parçacığında")) << lines[0];
}

} // namespace
} // namespace varno::agent
