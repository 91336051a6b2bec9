// Drives the test programs as separate processes: the stand-alone release server with its named cases, and the
// client driver, killed in the middle of a multi-part download and run again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "core/src/net/multipart.hpp"
#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

namespace fs = std::filesystem;
using namespace varno::core;
using namespace varno::core::testing;
using namespace std::chrono_literals;

// The C library's table of this process's environment, which spawn copies for the child.
extern char **environ;

namespace {

const fs::path tests_dir = fs::path(VARNO_BUILD_DIR) / "tests";

// A started program with its standard output on a pipe.
struct Child {
  // Stays -1 when the pipes cannot be made, and is also -1 when fork fails, so a caller can test
  // for a positive value.
  pid_t pid = -1;
  int out = -1;
  int in = -1;
};

// Starts args[0] with pipes on its standard input and output; standard error stays shared with the
// test. execve searches no PATH, so args[0] must be a full or relative path. The caller owns both
// returned descriptors and has to close them and reap the process.
Child spawn(const std::vector<std::string> &args, const std::vector<std::string> &extra_env = {}) {
  int out_pipe[2], in_pipe[2];
  // The dup2 copies in the child do not carry O_CLOEXEC, so they survive execve while the original
  // ends close. Without the flag the child would keep the write end of its own input open and
  // never see end of file there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0)
    return {};
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // argv and envp hold bare pointers into args and env, so env must be complete before its
  // pointers are taken: growing the vector could move the strings.
  std::vector<char *> argv, envp;
  for (const auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // Everything that allocates is done before the fork; the child makes nothing but plain system
  // calls. If execve fails, _exit(127) leaves without running the test process's exit handlers or
  // flushing its buffers a second time.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  // The parent has closed its copies of the child's ends by now; otherwise read_all would wait for
  // ever for end of file on out.
  return {pid, out_pipe[0], in_pipe[1]};
}

// Collects output until end of file or a read error, so it blocks until the write end of the pipe
// is closed, normally by the child's exit.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Runs the driver to its end; its one line of output without the line feed.
std::string run_tool(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  std::vector<std::string> full{(tests_dir / "varno_client_tool").string()};
  full.insert(full.end(), args.begin(), args.end());
  Child child = spawn(full, env);
  ::close(child.in);
  // Reading comes before waitpid: a child whose output fills the pipe could not exit while nobody
  // drains it.
  std::string out = read_all(child.out);
  ::close(child.out);
  ::waitpid(child.pid, nullptr, 0);
  if (!out.empty() && out.back() == '\n')
    out.pop_back();
  // The exit status is not looked at. A usage or option error goes to standard error, so it shows
  // up here as an empty string.
  return out;
}

} // namespace

TEST(ClientTool, PureCommands) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--domain", "varno.test", "allowed", "https://dl.varno.test/x"}, "true"},
      {{"--domain", "varno.test", "allowed", "http://dl.varno.test/x"}, "false"},
      {{"allowed", "https://dl.varno.test/x"}, "false"}, // the build's own domain
      {{"version", "  v2.-3.x  "}, "2 0 3"},
      {{"strict", "000001.0.0"}, "true"},
      {{"strict", "1.2.3 "}, "false"},
      {{"installer-path", "1.0"}, "HATA güncelleme sürümü geçersiz"},
  };
  for (const auto &[args, expected] : cases)
    EXPECT_EQ(run_tool(args), expected) << args.back();
  // Test values may also come from the environment; options still win.
  const std::vector<std::string> env = {"VARNO_TEST_UPDATE_DOMAIN=example.test"};
  // The driver loads the environment into its settings before it walks the options, so a later
  // --domain overwrites the value.
  EXPECT_EQ(run_tool({"allowed", "https://a.example.test/x"}, env), "true");
  EXPECT_EQ(run_tool({"--domain", "varno.test", "allowed", "https://a.example.test/x"}, env), "false");
}

TEST(ClientTool, StandAloneServerAndItsNamedCases) {
  TempFolder temp;
  const fs::path folder = temp.path() / "server";
  fs::create_directories(folder);
  Child server = spawn({(tests_dir / "fake_release_server").string(), folder.string()});
  // Catches a failed pipe or fork; a program that could not be executed shows up below as a
  // missing PORT line.
  ASSERT_GT(server.pid, 0);
  std::string first_line;
  char c;
  // Blocks until the server is ready. It prints the port after writing its files, so fixtures.json
  // and pubkey.b64 can be read once this line is complete.
  while (::read(server.out, &c, 1) == 1 && c != '\n')
    first_line.push_back(c);
  ASSERT_TRUE(first_line.starts_with("PORT ")) << first_line;
  const std::string port = first_line.substr(5);
  const auto fixtures = nlohmann::json::parse(read_file(folder / "fixtures.json"));
  const std::string pubkey = read_file(folder / "pubkey.b64");
  // --no-pauses replaces the wait between attempts with an empty function, so the cases that use
  // up eight attempts finish quickly.
  std::vector<std::string> options = {"--domain",   "varno.test",
                                      "--pubkey",   pubkey,
                                      "--ca",       (folder / "ca.pem").string(),
                                      "--data",     (temp.path() / "data").string(),
                                      "--no-pauses"};
  // Points the test host names at the loopback address and the server's port. The option and its
  // value are separate arguments, because the driver takes a value from the next one.
  for (const char *host : {update_host, package_host, foreign_host})
    for (const std::string &o : {std::string("--resolve"), std::string(host) + ":" + port + ":127.0.0.1"})
      options.push_back(o);

  auto check = [&](const std::string &name) {
    // A copy, so that words do not pile up in options: a second "check" would change the word
    // count and end in the usage message.
    auto args = options;
    args.insert(args.end(), {"--manifest", fixtures[name]["url"].get<std::string>(), "check"});
    return run_tool(args);
  };
  EXPECT_EQ(check("manifest_good"), "OK 0.15.0");
  EXPECT_EQ(check("manifest_badsig"), "HATA Güncelleme bilgisinin imzası geçersiz — güncelleme yapılmadı.");
  EXPECT_TRUE(check("manifest_short").starts_with("HATA ")) << check("manifest_short");
  // YOK stands for a check that succeeded but holds no manifest, which is how a 404 is treated
  // here; HATA would mean an error.
  EXPECT_EQ(check("manifest_404"), "YOK");

  auto download = [&](const std::string &name, const fs::path &target) {
    auto args = options;
    const auto &f = fixtures[name];
    args.insert(args.end(), {"download", f["url"].get<std::string>(), f["sha256"].get<std::string>(),
                             f["sig"].get<std::string>(), f["message"].get<std::string>(), target.string()});
    return run_tool(args);
  };
  const fs::path target = temp.path() / "dl" / "Varno_0.15.0_x64-setup.run";
  EXPECT_EQ(download("good", target), "OK " + target.string());
  EXPECT_EQ(download("corrupt", temp.path() / "dl/corrupt.run"),
            "HATA SHA-256 uyuşmadı — indirme reddedildi (bozuk/sahte indirme)");
  EXPECT_FALSE(fs::exists(temp.path() / "dl/corrupt.run"));
  // An HTTP error on a fresh request ends the download at once, while the redirect failures below
  // are retried like broken connections.
  EXPECT_EQ(download("http404", temp.path() / "dl/404.run"), "HATA İndirme HTTP 404");
  EXPECT_EQ(download("redirect5", temp.path() / "dl/r5.run"),
            "HATA İndirme 8 denemede tamamlanamadı (bağlantı koptu): çok fazla yönlendirme");
  const std::string plain = "http://" + std::string(package_host) + ":" + port + "/pkg/good";
  EXPECT_EQ(download("redirect_http", temp.path() / "dl/rh.run"),
            "HATA İndirme 8 denemede tamamlanamadı (bağlantı koptu): izin verilmeyen adrese yönlendirme reddedildi: " +
                plain);

  ::close(server.in); // the server stops when its input closes
  ::close(server.out);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  // Closing the input makes the server's watcher thread send SIGTERM to its own process. The
  // signal is blocked and taken by sigwait, so main returns 0 instead of the process dying from
  // the signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ClientTool, KilledInTheMiddleOfAMultiPartDownloadResumes) {
  TempFolder temp;
  FakeReleaseServer server(temp.path() / "server");
  auto package = std::make_shared<const Package>(2'000'000, 41);
  // Atomic because the route handler reads it while the test thread changes it.
  std::atomic<bool> slow{true};
  server.route("/pkg", [&](const RecordedRequest &r, int) {
    Reply reply = package_reply(package, r);
    // The one-byte probe stays fast. Four parts of 500,000 bytes at 100,000 bytes per second take
    // about five seconds, which leaves time to see progress and kill the driver.
    if (slow && r.range != "bytes=0-0")
      reply.bytes_per_second = 100'000;
    return reply;
  });
  const ClientSettings settings = server.settings(temp.path());
  std::vector<std::string> args = {"--domain", "varno.test",     "--pubkey",   settings.update_public_key,
                                   "--ca",     settings.ca_file, "--no-pauses"};
  for (const auto &entry : settings.resolve)
    args.insert(args.end(), {"--resolve", entry});
  const fs::path target = temp.path() / "dl" / "Varno_0.15.0_x64-setup.run";
  const fs::path sidecar = resume_sidecar_path(target);
  const std::string message = "0.15.0:" + package->sha256();
  args.insert(args.end(), {"download", server.url(package_host, "/pkg"), package->sha256(), server.key().sign(message),
                           message, target.string()});
  std::vector<std::string> full{(tests_dir / "varno_client_tool").string()};
  full.insert(full.end(), args.begin(), args.end());
  // Asks for four parts and a threshold of zero; under the default of 64 MiB this 2,000,000-byte
  // package would come in one stream.
  const std::vector<std::string> env = {"VARNO_INDIRME_PARCA=4", "VARNO_INDIRME_ESIK_MB=0"};

  Child first = spawn(full, env);
  ::close(first.in);
  std::optional<std::vector<std::uint64_t>> counts;
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    counts = load_resume_sidecar(sidecar, package->size(), 4);
    // A sidecar with nothing but zero counts is not enough, since resuming from it would look the
    // same as starting again.
    if (counts && std::any_of(counts->begin(), counts->end(), [](auto v) { return v > 0; }))
      break;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(first.pid, SIGKILL);
  ::waitpid(first.pid, nullptr, 0);
  ::close(first.out);
  ASSERT_TRUE(counts.has_value());
  // The driver may have saved newer counts between the last poll and the kill; it has been reaped,
  // so they can no longer move.
  counts = load_resume_sidecar(sidecar, package->size(), 4); // the last one written before the kill
  ASSERT_TRUE(counts.has_value());
  EXPECT_TRUE(fs::exists(target));

  slow = false;
  // Leaves just the second run's requests for the range checks below.
  server.clear_requests();
  EXPECT_EQ(run_tool(args, env), "OK " + target.string());
  EXPECT_EQ(read_file(target), package->bytes(0, package->size()));
  EXPECT_FALSE(fs::exists(sidecar));
  // Each part went on from at least its recorded count.
  const auto parts = split_ranges(package->size(), 4);
  for (const auto &request : server.requests_for("/pkg")) {
    if (request.range == "bytes=0-0")
      continue;
    // Skips "bytes=", and stoull stops at the dash: "bytes=620000-999999" gives 620000.
    const std::uint64_t from = std::stoull(request.range.substr(6));
    bool matched = false;
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (from >= parts[i].start && from <= parts[i].end) {
        // With 120,000 bytes recorded for the part that starts at 500,000, a request must start at
        // 620,000 or later; an earlier start would fetch recorded bytes again.
        EXPECT_GE(from, parts[i].start + (*counts)[i]) << request.range;
        matched = true;
      }
    EXPECT_TRUE(matched) << request.range;
  }
}
