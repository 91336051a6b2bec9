/*
 * Drives the agent's event handler and event loop directly, and starts a real child process for
 * the launch. The handler tests feed events one by one into handle_agent_event, with a state, a
 * recording UI and a settings folder that live as long as the test, then compare the UI calls, the
 * flag file and the agent log. The loop tests run AgentEventLoop with a handler of their own while
 * threads post through copies of its proxy. The launch test puts a shell script in the
 * application's place and reads back what the script noted about its own process.
 */
#include "agent/src/tray.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "agent/tests/support/agent_test_support.hpp"
#include "core/src/security/security.hpp"
#include "core/tests/support/test_files.hpp"

namespace varno::agent {
namespace {

namespace fs = std::filesystem;
using core::testing::read_file;
using core::testing::TempFolder;
using core::testing::write_file;
using testing::RecordingSink;

// What the loop asked of the desktop, in order.
class RecordingUi final : public AgentUi {
public:
  // The proxy is noted as present or absent, so an expected "toast 0.14.7 +proxy" also checks that
  // the handler passed one on.
  void show_update_toast(const core::UpdateInfo &info, const std::optional<EventProxy> &proxy) override {
    calls.push_back("toast " + info.version + (proxy ? " +proxy" : ""));
  }
  // The call is recorded before the failure is decided, so a refused tray still leaves "tray" in
  // the list and retries can be counted. The ids returned here are the ones the tests send back in
  // MenuSelected.
  std::optional<MenuIds> build_tray(const EventProxy &) override {
    calls.push_back("tray");
    if (tray_fails)
      return std::nullopt;
    return MenuIds{"m-open", "m-update", "m-quit"};
  }
  void launch_desktop_app() override { calls.push_back("launch"); }
  // Must not return, so it aborts: a handler that quit by itself instead of returning
  // LoopControl::exit would bring the test program down.
  [[noreturn]] void quit() override { std::abort(); }

  bool tray_fails = false;
  std::vector<std::string> calls;
};

core::UpdateInfo offer(std::string version) {
  core::UpdateInfo info;
  info.version = std::move(version);
  return info;
}

class LoopHandlerTest : public ::testing::Test {
protected:
  LoopHandlerTest() { settings_.data_folder = folder_.path() / "data"; }
  LoopControl handle(const AgentEvent &event) { return handle_agent_event(event, state_, ui_, settings_); }
  // Keeps "no file" apart from "empty file": nullopt means that no flag was written.
  std::optional<std::string> flag() const {
    const fs::path path = core::pending_update_flag_path(settings_);
    if (!fs::exists(path))
      return std::nullopt;
    return read_file(path);
  }

  // The order of these members matters: sink_ must exist before state_ takes a proxy to it, and
  // folder_ is destroyed last, after the members that use its path.
  TempFolder folder_;
  core::ClientSettings settings_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  AgentLoopState state_{EventProxy(sink_)};
  RecordingUi ui_;
};

// Even "m-quit" gives wait here, because the ids mean nothing until a tray has been built.
TEST_F(LoopHandlerTest, NothingHappensBeforeAnUpdateIsAnnounced) {
  EXPECT_EQ(handle(TriggerUpdate{}), LoopControl::wait);
  EXPECT_EQ(handle(MenuSelected{"m-quit"}), LoopControl::wait);
  EXPECT_EQ(handle(MenuSelected{"m-open"}), LoopControl::wait);
  EXPECT_TRUE(ui_.calls.empty());
  EXPECT_EQ(flag(), std::nullopt);
}

// The second offer gets a toast but no second tray, since the first build succeeded. The trigger
// then uses the latest offer, so 0.15.0 and not 0.14.7 lands in the flag.
TEST_F(LoopHandlerTest, AnnouncementsShowToastsAndOneTray) {
  handle(UpdateFound{offer("0.14.7")});
  handle(UpdateFound{offer("0.15.0")});
  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"toast 0.14.7 +proxy", "tray", "toast 0.15.0 +proxy"}));
  handle(TriggerUpdate{});
  EXPECT_EQ(flag(), "0.15.0") << "the newer offer, without prefix or line end";
  EXPECT_EQ(ui_.calls.back(), "launch");
  EXPECT_EQ(testing::log_lines(settings_), (std::vector<std::string>{"toast + tray gösteriliyor (güncelleme v0.14.7)",
                                                                     "toast + tray gösteriliyor (güncelleme v0.15.0)",
                                                                     "GUI güncelleme akışı tetikleniyor (v0.15.0)"}));
}

TEST_F(LoopHandlerTest, MenuItems) {
  handle(UpdateFound{offer("0.14.7")});
  ui_.calls.clear();

  EXPECT_EQ(handle(MenuSelected{"m-open"}), LoopControl::wait);
  EXPECT_EQ(ui_.calls, std::vector<std::string>{"launch"});
  EXPECT_EQ(flag(), std::nullopt) << "opening writes no flag";

  // Choosing the update item only posts TriggerUpdate; the flag is written when that event is
  // handled. The sink does not feed events back, so the test hands the posted one to the handler
  // itself.
  EXPECT_EQ(handle(MenuSelected{"m-update"}), LoopControl::wait);
  ASSERT_EQ(sink_->events().size(), 1u) << "the update item goes round the loop once more";
  EXPECT_TRUE(std::holds_alternative<TriggerUpdate>(sink_->events()[0]));
  EXPECT_EQ(flag(), std::nullopt);
  handle(sink_->events()[0]);
  EXPECT_EQ(flag(), "0.14.7");

  EXPECT_EQ(handle(MenuSelected{"başka"}), LoopControl::wait);
  EXPECT_EQ(handle(MenuSelected{"m-quit"}), LoopControl::exit);
}

// A failed build leaves no ids behind, so the next announcement tries again: the first "tray" is
// refused, the second accepted, and the third announcement adds just a toast.
TEST_F(LoopHandlerTest, FailedTrayIsTriedAgainAndTheToastStillShows) {
  ui_.tray_fails = true;
  handle(UpdateFound{offer("0.14.7")});
  EXPECT_EQ(handle(MenuSelected{"m-quit"}), LoopControl::wait) << "no menu exists";
  ui_.tray_fails = false;
  handle(UpdateFound{offer("0.14.7")});
  handle(UpdateFound{offer("0.14.8")});
  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"toast 0.14.7 +proxy", "tray", "toast 0.14.7 +proxy", "tray",
                                                 "toast 0.14.8 +proxy"}));
}

TEST_F(LoopHandlerTest, UnwritableFlagStillLaunches) {
  handle(UpdateFound{offer("0.14.7")});
  // A folder at this path makes the write fail for root too, which a read-only file mode would
  // not.
  fs::create_directories(core::pending_update_flag_path(settings_)); // a folder where the file should be
  handle(TriggerUpdate{});
  EXPECT_EQ(ui_.calls.back(), "launch");
  EXPECT_EQ(testing::log_lines(settings_).back(), "GUI güncelleme akışı tetikleniyor (v0.14.7)");
}

TEST(EventLoopTest, EventsArriveInOrderAndPostsFailOnceTheLoopHasEnded) {
  AgentEventLoop loop;
  const EventProxy proxy = loop.proxy();
  ASSERT_TRUE(proxy.post(MenuSelected{"önce"})); // queued before the loop runs
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([proxy, t] {
      for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(proxy.post(MenuSelected{std::to_string(t) + ":" + std::to_string(i)}));
    });
  // Joining first makes the trigger the last event in the queue, so the exit cannot cut off a
  // sender's events.
  for (auto &sender : senders)
    sender.join();
  ASSERT_TRUE(proxy.post(TriggerUpdate{}));

  std::vector<std::string> seen;
  // The next number expected from each sender. A sender not seen yet starts at 0, so "2:0" must
  // come before "2:1", while different senders may interleave freely.
  std::map<int, int> next_of_sender;
  loop.run([&](const AgentEvent &event) {
    if (std::holds_alternative<TriggerUpdate>(event))
      return LoopControl::exit;
    const std::string id = std::get<MenuSelected>(event).id;
    seen.push_back(id);
    // The early event has no number in it, and std::stoi would throw on it.
    if (id != "önce") {
      const int sender = std::stoi(id.substr(0, id.find(':')));
      EXPECT_EQ(std::stoi(id.substr(id.find(':') + 1)), next_of_sender[sender]++) << "one sender's order holds";
    }
    return LoopControl::wait;
  });
  // One early event plus 4 senders times 50; the trigger returns before it is counted.
  EXPECT_EQ(seen.size(), 201u);
  EXPECT_EQ(seen.front(), "önce");
  EXPECT_FALSE(proxy.post(TriggerUpdate{}));
}

TEST(EventLoopTest, EventsPostedWhileRunningWakeTheLoop) {
  AgentEventLoop loop;
  const EventProxy proxy = loop.proxy();
  std::thread later([proxy] {
    // The delay gives run() time to be waiting on an empty queue, so that the post has to wake it.
    // If the post came first after all, the test would still pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)proxy.post(UpdateFound{offer("1.0.0")});
  });
  std::string version;
  loop.run([&](const AgentEvent &event) {
    version = std::get<UpdateFound>(event).info.version;
    return LoopControl::exit;
  });
  later.join();
  EXPECT_EQ(version, "1.0.0");
}

// A stub application that records how it was started: its arguments, its open descriptors and its session. The
// descriptors are listed first, by a plain command: while a pipeline runs, the shell itself briefly holds the pipe
// ends, and a listing taken then would show them.
void write_stub(const fs::path &program, const fs::path &record) {
  const std::string fds = "'" + record.string() + ".fds'";
  // The record is written under a temporary name and moved into place when complete. Field 6 of
  // /proc/PID/stat is the session id; cutting at blanks finds it as long as the program's name,
  // field 2, has none.
  write_file(program,
             "#!/bin/sh\n"
             "ls /proc/$$/fd > " +
                 fds +
                 "\n"
                 "{ echo \"args=$#\"; sort -n " +
                 fds +
                 " | tr '\\n' ' '; echo; "
                 "echo \"sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$\"; } > '" +
                 record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n",
             0700);
}

TEST(LaunchTest, StartsVarnoBesideTheAgentDetachedAndWithoutOurDescriptors) {
  TempFolder folder;
  core::ClientSettings settings;
  settings.executable_path = folder.path() / "varno-agent";
  const fs::path record = folder.path() / "kayit.txt";
  EXPECT_EQ(launch_desktop_app(settings), std::nullopt) << "no Varno beside the agent: nothing starts";

  write_stub(folder.path() / "Varno", record);
  const int inherited = ::open("/dev/null", O_RDONLY); // without close-on-exec, as a careless library might
  ASSERT_GE(inherited, 3);
  const auto child = launch_desktop_app(settings);
  ::close(inherited);
  ASSERT_TRUE(child);
  int status = 0;
  // Waiting reaps the child and also ensures that the record is finished before it is read.
  ASSERT_EQ(::waitpid(*child, &status, 0), *child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = read_file(record);
  EXPECT_NE(text.find("args=0\n"), std::string::npos) << text;
  // The shell itself holds one descriptor for the script (10 or 255), nothing of ours.
  std::istringstream fds(text.substr(text.find('\n') + 1, text.find("sid=") - text.find('\n') - 1));
  // The descriptor opened above got the lowest free number, so a leaked one would be expected
  // between 3 and 9.
  for (int fd; fds >> fd;)
    EXPECT_TRUE(fd <= 2 || fd >= 10) << text;
  // A process that starts a session leads it, so its session id equals its own pid.
  const auto sid = text.substr(text.find("sid=") + 4);
  EXPECT_EQ(sid.substr(0, sid.find(' ')), sid.substr(sid.find("pid=") + 4, sid.find('\n') - sid.find("pid=") - 4))
      << "a session of its own";
}

TEST(ToastTest, BodyNamesTheVersion) {
  EXPECT_EQ(toast_body(offer("0.14.7")),
            "Yeni sürüm v0.14.7 mevcut.\nGüncellemek için tıklayın veya tepsi simgesini kullanın (Varno açılır, "
            "ilerleme görünür).");
}

} // namespace
} // namespace varno::agent
