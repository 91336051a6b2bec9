/*
 * Runs ensure_service and stop_service against a fake service and checks the processes, files and
 * error texts they leave. The fixture points the process-wide desktop_settings() at a temporary
 * directory and a free port, so settings must be in place before ensure_service is called. A test
 * steers the fake through script.json, written before the start it is meant for, and learns its
 * pid, environment and working directory from env.json. Processes are then judged from outside,
 * through /proc and the port. The last test needs no service: it kills a small shell tree
 * directly.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <fmt/format.h>

#include <filesystem>

#include "gui/app/src/client/service_client.hpp"
#include "gui/app/src/service/process.hpp"
#include "gui/app/src/service/service_process.hpp"
#include "gui/app/tests/support/desktop_testing.hpp"

namespace varno::desktop {

namespace fs = std::filesystem;

namespace {

using testing::answer;
using testing::FakeService;
using testing::TempDir;

// Polls up to 400 times, 25 ms apart, so a process that outlives its kill fails the test after
// about 10 s.
bool process_gone(pid_t pid) {
  // A killed process may linger as a zombie until its parent reaps it.
  for (int i = 0; i < 400; ++i) {
    // An empty read counts as no such process: the /proc entry goes away once the process is
    // reaped.
    const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads "pid (name) state ...", so the closing bracket ties the Z to the state
    // field and not to a letter in the name.
    if (stat.empty() || stat.find(") Z ") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Each test starts fakes through ensure_service, as the application does: the service program setting names a launcher
// that runs fake_service.py with this test's script, log and environment dump.
class ServiceProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The port goes into the settings here and is compared with VARNO_PORT later, so both must
    // come from this one call.
    port = testing::free_port();
    testing::use_private_settings(dir.path(), port);
    auto &s = desktop_settings();
    s.start_checks = 600; // Python starts slowly on a loaded machine
    s.start_interval = std::chrono::milliseconds(50);
    s.executable_dir = dir.path() / "bin";
    root = dir.path() / "root";
    fs::create_directories(root / "models" / "onnx");
    fs::create_directories(root / "build");
    // An empty file is enough, since the fake only reports the path it was given in VARNO_ORT. No
    // PDFium library is laid out, which is why VARNO_PDFIUM is expected to be absent.
    testing::write_text(root / "build" / "libonnxruntime.so.1", "");
    s.runtime_root = root;
    set_script(json::object());
    launcher = testing::write_fake_launcher(dir.path(), script, dir.path() / "requests.jsonl", env_dump);
    s.service_program = launcher;
  }
  // Runs before the fixture's members are destroyed, so the service is stopped while its record
  // and directory still exist. The settings outlive the fixture, hence the clearing of paths into
  // the directory about to go.
  void TearDown() override {
    stop_service();
    desktop_settings().service_program.clear();
    desktop_settings().runtime_root.clear();
  }
  // Writes beside the script and renames over it. A rename within one directory is atomic, so a
  // fake reading at that moment sees the old script or the new one, not half of one.
  void set_script(const json &value) {
    testing::write_text(script.string() + ".tmp", value.dump());
    fs::rename(script.string() + ".tmp", script);
  }
  // Valid only after a fake has started and written its dump: parsing an empty text throws.
  json started_env() { return json::parse(testing::read_text(env_dump)); }
  fs::path data() const { return core::data_dir(desktop_settings().client); }

  // Must stay the first member: script and env_dump are initialised from dir.path(), and members
  // are initialised in declaration order.
  TempDir dir;
  std::uint16_t port = 0;
  fs::path root;
  fs::path script = dir.path() / "script.json";
  fs::path env_dump = dir.path() / "env.json";
  fs::path launcher;
};

TEST_F(ServiceProcessTest, TwoCallersStartOneServiceWithItsEnvironmentAndLog) {
  // Three earlier runs' logs, the one before them readable by others as an older version left it.
  testing::write_text(data() / "service.prev3.log", "four runs ago\n");
  // Each log is expected to move one place: service.log to prev, prev to prev2, prev2 to prev3.
  // The old prev3, "four runs ago", is overwritten.
  testing::write_text(data() / "service.prev2.log", "three runs ago\n");
  testing::write_text(data() / "service.prev.log", "two runs ago\n");
  testing::write_text(data() / "service.log", "the run before\n");
  fs::permissions(data() / "service.log",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The environment is changed before the threads start and restored after they are joined,
  // because setenv and unsetenv are not safe beside threads that read it.
  setenv("VARNO_TOKEN", "inherited-token-must-not-win", 1);
  // Sized up front so that each thread writes its own element and needs no lock.
  std::vector<std::expected<void, std::string>> results(2);
  std::thread a([&] { results[0] = ensure_service(); });
  std::thread b([&] { results[1] = ensure_service(); });
  a.join();
  b.join();
  unsetenv("VARNO_TOKEN");
  for (const auto &r : results)
    EXPECT_TRUE(r) << r.error();
  const json started = started_env();
  EXPECT_EQ(started["env"]["VARNO_PORT"], std::to_string(port));
  EXPECT_EQ(started["env"]["VARNO_TOKEN"], core::loopback_token(desktop_settings().client));
  EXPECT_EQ(started["env"]["VARNO_DATA"], data().string());
  EXPECT_EQ(started["env"]["VARNO_ORT"], (root / "build" / "libonnxruntime.so.1").string());
  EXPECT_FALSE(started["env"].contains("VARNO_PDFIUM"));
  EXPECT_EQ(started["cwd"], root.string());
  // One start: the record names the one process that answers.
  const std::string record = testing::read_text(service_record_path());
  // The trailing space makes the pid match whole: without it, pid 123 would also match a record
  // starting with 1234.
  EXPECT_TRUE(record.starts_with(std::to_string(started["pid"].get<int>()) + " ")) << record;
  EXPECT_EQ(fs::status(service_record_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string log = testing::read_text(data() / "service.log");
  EXPECT_NE(log.find("fake service: stdout"), std::string::npos) << log;
  EXPECT_NE(log.find("fake service: stderr"), std::string::npos) << log;
  EXPECT_EQ(testing::read_text(data() / "service.prev.log"), "the run before\n");
  EXPECT_EQ(testing::read_text(data() / "service.prev2.log"), "two runs ago\n");
  EXPECT_EQ(testing::read_text(data() / "service.prev3.log"), "three runs ago\n");
  // The old log was made readable by group and others above, so owner-only here shows that the new
  // log did not inherit its mode.
  EXPECT_EQ(fs::status(data() / "service.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The token never goes on the command line.
  const std::string cmdline = testing::read_text("/proc/" + std::to_string(started["pid"].get<int>()) + "/cmdline");
  EXPECT_EQ(cmdline.find(core::loopback_token(desktop_settings().client)), std::string::npos);

  // Copied before the stop, since the check afterwards needs the pid of a process that no longer
  // answers.
  const pid_t pid = started["pid"].get<int>();
  stop_service();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(fs::exists(service_record_path()));
}

TEST_F(ServiceProcessTest, ANeverAnsweringServiceIsKilledWithItsWholeTree) {
  const fs::path grandchild = dir.path() / "grandchild.pid";
  set_script({{"silent", true}, {"grandchild", grandchild.string()}});
  auto &s = desktop_settings();
  s.health_timeout = std::chrono::milliseconds(100);
  s.start_interval = std::chrono::milliseconds(20);
  // Keeps the wait from running out before the grandchild exists: a million checks 20 ms apart far
  // exceed the 60 s (2400 × 25 ms) that the loop below allows.
  s.start_checks = 1000000;
  std::expected<void, std::string> result;
  std::thread caller([&result] { result = ensure_service(); });
  std::string grandchild_text;
  for (int i = 0; i < 2400 && grandchild_text.empty(); ++i) {
    grandchild_text = testing::read_text(grandchild);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const pid_t service_pid = json::parse(testing::read_text(env_dump))["pid"].get<int>();
  s.start_checks = 0; // the checks run out now
  // Joined before the ASSERT lines: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  caller.join();
  ASSERT_FALSE(grandchild_text.empty());
  ASSERT_FALSE(result);
  // The text names 90 sn although this test sets its own limits, so the figure is part of the
  // wording and not measured.
  EXPECT_EQ(result.error(),
            fmt::format("Belge servisi 90 sn içinde yanıt vermedi — servis canlıydı ama yanıt vermiyordu — yanıtsız "
                        "servis sonlandırıldı, bir sonraki denemede yeniden başlatılacak. Günlükler: {}/ "
                        "(service.log = güncel, service.prev.log = bir önceki çalıştırma, service.prev2.log ve "
                        "service.prev3.log daha öncekiler). Sorun sürerse uygulamayı kapatıp yeniden açın.",
                        data().string()));
  EXPECT_TRUE(process_gone(service_pid));
  EXPECT_TRUE(process_gone(std::stoi(grandchild_text)));
}

TEST_F(ServiceProcessTest, AnEndedChildIsNotedAndReplaced) {
  struct Case {
    json ending_route; // how the first service ends
    std::string note;
  };
  const std::vector<Case> cases{
      {{{"status", 200}, {"body", json::object()}, {"exit", 3}}, "önceki servis süreci sonlanmış (çıkış kodu 3)"},
  };
  for (const auto &c : cases) {
    // The fake answers POST /bitir with 200 and then exits with code 3, the code the note must
    // repeat.
    set_script({{"routes", {{"POST /bitir", c.ending_route}}}});
    ASSERT_TRUE(ensure_service());
    HttpRequest end;
    end.method = "POST";
    end.url = base_address() + "/bitir";
    (void)http_send(end);
    // Waits until the port is closed, up to 10 s. Otherwise the next ensure_service could still
    // find the first service answering and start nothing.
    for (int i = 0; i < 400 && testing::port_accepts(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The next one never answers: the time-out text carries the note about the first.
    set_script({{"exit", 0}});
    auto &s = desktop_settings();
    // Three checks 50 ms apart make the expected failure quick, in place of the long wait set for
    // real starts.
    s.start_checks = 3;
    s.start_interval = std::chrono::milliseconds(50);
    const auto result = ensure_service();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("yanıt vermedi — " + c.note + " — yanıtsız servis sonlandırıldı"), std::string::npos)
        << result.error();
  }
}

TEST_F(ServiceProcessTest, ASignalledChildIsNoted) {
  ASSERT_TRUE(ensure_service());
  // SIGKILL cannot be caught, so the process ends by the signal and has no exit code. The note
  // must therefore say "sinyal 9".
  kill(started_env()["pid"].get<int>(), SIGKILL);
  for (int i = 0; i < 400 && testing::port_accepts(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  set_script({{"exit", 0}});
  desktop_settings().start_checks = 3;
  desktop_settings().start_interval = std::chrono::milliseconds(50);
  const auto result = ensure_service();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("— önceki servis süreci sonlanmış (sinyal 9) —"), std::string::npos) << result.error();
}

TEST_F(ServiceProcessTest, StopByRecordKillsOnlyTheRecordedService) {
  FakeService fake(dir.path(), port); // started by someone else: answers /health with its own pid
  // Asks the service itself for its pid, so the records written below name the process that holds
  // the port.
  const pid_t pid = [&] {
    HttpRequest health;
    health.url = base_address() + "/health";
    return static_cast<pid_t>(json::parse(http_send(health)->body)["pid"].get<int>());
  }();
  // No record: a service started by hand is left running.
  stop_service();
  EXPECT_TRUE(testing::port_accepts(port));
  // A record of another start of the same pid does not match either.
  testing::write_text(service_record_path(), fmt::format("{} 1\n", pid));
  stop_service();
  EXPECT_TRUE(testing::port_accepts(port));
  // A record is the pid and the process's start time. Both must match, which protects an unrelated
  // process that was later given the same pid.
  testing::write_text(service_record_path(), fmt::format("{} {}\n", pid, *process_start_time(pid)));
  stop_service();
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(ServiceProcessTest, AnotherUsersServiceIsNotUsed) {
  FakeService fake(dir.path(), port);
  const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  // A listening socket (state 0A) in the layout of /proc/net/tcp, with the port in hexadecimal, so
  // 8080 would be 1F90. The uid column holds this user's id plus one, which makes the running fake
  // look like someone else's.
  testing::write_text(dir.path() / "tcp", header + fmt::format("   0: 00000000:{:04X} 00000000:0000 0A "
                                                               "00000000:00000000 00:00000000 00000000 {} 0 1\n",
                                                               port, getuid() + 1));
  // Only the header, so the IPv6 table offers no second owner for the port.
  testing::write_text(dir.path() / "tcp6", header);
  desktop_settings().proc_net_tcp = dir.path() / "tcp";
  desktop_settings().proc_net_tcp6 = dir.path() / "tcp6";
  const auto result = ensure_service();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Doküman servisi doğrulanamadı: 127.0.0.1:")) << result.error();
  EXPECT_FALSE(fs::exists(env_dump)); // nothing was started
}

TEST(ProcessTree, DescendantsInTheirOwnGroupsDie) {
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  // A parent whose child leaves for a group of its own, as engines do.
  const std::string script = "setsid sh -c 'echo $$ > " + pids.string() + "; sleep 60' & sleep 60";
  pid_t parent = 0;
  std::vector<std::string> argv_text{"sh", "-c", script};
  // Holds pointers into argv_text, which must not change or go away before the spawn.
  std::vector<char *> argv;
  for (auto &a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(posix_spawnp(&parent, "sh", nullptr, nullptr, argv.data(), environ), 0);
  std::string child_text;
  for (int i = 0; i < 400 && child_text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    child_text = testing::read_text(pids);
  }
  ASSERT_FALSE(child_text.empty());
  const pid_t child = std::stoi(child_text);
  // Looked up while the parent lives: once it dies, its children get another parent and can no
  // longer be traced to it.
  const auto found = process_descendants(parent);
  EXPECT_NE(std::find(found.begin(), found.end(), child), found.end());
  kill_process_tree(parent);
  EXPECT_TRUE(process_gone(child));
  // The parent is this program's own child and may remain as a zombie after the kill, which
  // process_gone accepts.
  EXPECT_TRUE(process_gone(parent));
}

} // namespace
} // namespace varno::desktop
