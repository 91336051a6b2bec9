// Test helpers of the desktop application: a private folder (the client library's), a free loopback port, and the
// scriptable fake service (fake_service.py) started on that port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tests/support/test_files.hpp"
#include "gui/app/src/settings.hpp"

extern char **environ;

namespace varno::desktop::testing {

using nlohmann::json;

inline std::filesystem::path source_dir() { return std::filesystem::path(VARNO_SOURCE_DIR); }
inline std::filesystem::path fake_service_script() { return source_dir() / "gui/app/tests/support/fake_service.py"; }

using TempDir = core::testing::TempFolder;

inline std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

inline bool port_accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

inline void write_text(const std::filesystem::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Points the application at a private data folder and the given port, with short waits.
inline void use_private_settings(const std::filesystem::path &data, std::uint16_t port) {
  auto &s = desktop_settings();
  s.port = port;
  s.client.data_folder = data / "data";
  s.client.update_folder = data / "update";
  s.start_checks = 40;
  s.start_interval = std::chrono::milliseconds(100);
  s.proc_net_tcp = "/proc/net/tcp";
  s.proc_net_tcp6 = "/proc/net/tcp6";
}

// A shell script that starts the fake service with a script and a log: usable as VARNO_DOCSVC.
inline std::filesystem::path write_fake_launcher(const std::filesystem::path &folder,
                                                 const std::filesystem::path &script, const std::filesystem::path &log,
                                                 const std::filesystem::path &env_dump = {}) {
  const std::filesystem::path launcher = folder / "varno_docsvc";
  std::string text = "#!/bin/sh\nexec python3 '" + fake_service_script().string() + "' --script '" + script.string() +
                     "' --log '" + log.string() + "'";
  if (!env_dump.empty())
    text += " --env-dump '" + env_dump.string() + "'";
  text += "\n";
  write_text(launcher, text);
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  return launcher;
}

// The fake service run by the test itself, in a process group of its own.
class FakeService {
public:
  FakeService(const std::filesystem::path &folder, std::uint16_t port, const json &script = json::object())
      : script_(folder / "fake_script.json"), log_(folder / "fake_requests.jsonl"), port_(port) {
    set_script(script);
    std::vector<std::string> argv_text{"python3",  fake_service_script().string(),
                                       "--port",   std::to_string(port),
                                       "--script", script_.string(),
                                       "--log",    log_.string()};
    std::vector<char *> argv;
    for (auto &a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, "python3", nullptr, &attr, argv.data(), environ) != 0)
      throw std::runtime_error("python3");
    posix_spawnattr_destroy(&attr);
    // Python starts slowly on a loaded machine.
    for (int i = 0; i < 2400 && !port_accepts(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~FakeService() {
    killpg(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Replaced whole, so the fake never reads half a script.
  void set_script(const json &script) {
    write_text(script_.string() + ".tmp", script.dump());
    std::filesystem::rename(script_.string() + ".tmp", script_);
  }
  std::vector<json> requests() const {
    std::vector<json> out;
    std::istringstream lines(read_text(log_));
    std::string line;
    while (std::getline(lines, line))
      if (!line.empty())
        out.push_back(json::parse(line));
    return out;
  }
  std::uint16_t port() const { return port_; }
  void clear_requests() { write_text(log_, ""); }

private:
  std::filesystem::path script_;
  std::filesystem::path log_;
  std::uint16_t port_;
  pid_t pid_ = 0;
};

// The tests of a suite share one fake service (starting Python is the slow part on a busy machine); each test
// starts from private settings on its port, an empty script and no recorded requests.
class FakeServiceSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    port = free_port();
    fake = new FakeService(dir->path(), port);
  }
  static void TearDownTestSuite() {
    delete fake;
    delete dir;
    fake = nullptr;
    dir = nullptr;
  }
  void SetUp() override {
    use_private_settings(dir->path(), port);
    fake->set_script(json::object());
    fake->clear_requests();
  }
  static inline TempDir *dir = nullptr;
  static inline std::uint16_t port = 0;
  static inline FakeService *fake = nullptr;
};

// A one-answer route of the fake.
inline json answer(int status, const json &body) { return json{{"status", status}, {"body", body}}; }

} // namespace varno::desktop::testing
