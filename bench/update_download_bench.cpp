// The update download against its peers, by hand: a 256 MiB package from the test release server, each connection
// throttled, fetched in 4 parts, in one stream, and by curl, in one run. Prints both ratios.
// Goal: 4 parts at least 3x one stream; one stream within 10% of curl.
//
//   build/bench/update_download_bench [MiB] [MiB/s per connection]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/src/updater/download.hpp"
#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

using namespace varno::core;
using namespace varno::core::testing;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  // The argument counts MiB per second and the server takes bytes, so the default 32 becomes
  // 33,554,432; the shift by 20 bits in the first printout turns it back.
  const std::uint64_t rate = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 32) * 1024 * 1024;
  TempFolder temp;
  FakeReleaseServer server(temp.path() / "server");
  auto package = std::make_shared<const Package>(mebibytes * 1024 * 1024, 99);
  server.route("/pkg", [&](const RecordedRequest &r, int) {
    Reply reply = package_reply(package, r);
    // A request for just the first byte is answered unthrottled; other replies carry the cap. With
    // 32 MiB/s per connection, 256 MiB needs about 8 s in one stream and about 2 s in four.
    if (r.range != "bytes=0-0")
      reply.bytes_per_second = rate;
    return reply;
  });
  std::printf("paket: %llu MiB, bağlantı başına %llu MiB/s; özet hesaplanıyor...\n",
              static_cast<unsigned long long>(mebibytes), static_cast<unsigned long long>(rate >> 20));
  // The whole package is hashed here, before any clock starts, and both of our runs reuse the
  // digest.
  const std::string sha = package->sha256();
  const std::string message = "0.15.0:" + sha;
  const std::string url = server.url(package_host, "/pkg");

  auto run_ours = [&](unsigned parts, const char *name) {
    ClientSettings settings = server.settings(temp.path());
    settings.download_parts = parts;
    // Zero takes the size threshold out of play, so a small package given on the command line is
    // still split.
    settings.multipart_threshold_bytes = 0;
    DownloadRequest request{url, sha, server.key().sign(message), message, temp.path() / name, {}};
    const auto start = std::chrono::steady_clock::now();
    const auto result = download_verified(request, settings);
    const double took = seconds_since(start);
    if (!result) {
      std::fprintf(stderr, "indirme başarısız: %s\n", result.error().c_str());
      std::exit(1);
    }
    // The clock has already stopped, so deleting the file does not count towards the result.
    std::filesystem::remove(temp.path() / name);
    return took;
  };

  const double four = run_ours(4, "four.run");
  const double one = run_ours(1, "one.run");

  std::vector<std::string> args = {"curl",      "-sS",          "-f",
                                   "--http1.1", "--cacert",     (temp.path() / "server" / "ca.pem").string(),
                                   "-A",        "varno-updater"};
  // curl gets the same resolve entries as our client, so the host name in the url leads it to the
  // test server too.
  const ClientSettings settings = server.settings(temp.path());
  for (const auto &entry : settings.resolve)
    args.insert(args.end(), {"--resolve", entry});
  args.insert(args.end(), {"-o", (temp.path() / "curl.run").string(), url});
  // These pointers look into the strings of args, so args must be complete by now and stay
  // unchanged until the exec.
  std::vector<char *> argv_curl;
  for (auto &a : args)
    argv_curl.push_back(a.data());
  argv_curl.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // If the exec fails, _exit ends the child without running destructors or exit handlers, which
  // leaves the parent's temporary folder alone; 127 then fails the status check below.
  if (pid == 0) {
    ::execvp("curl", argv_curl.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double curl = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl başarısız\n");
    return 1;
  }

  std::printf("4 parça: %.2f s, tek akış: %.2f s (doğrulama dahil), curl: %.2f s\n", four, one, curl);
  // Speed is the inverse of time, so the single stream's time goes on top: 8 s against 2 s prints
  // 4.00x. The next line compares times directly: 8.4 s against curl's 8 s prints 1.050.
  std::printf("4 parça / tek akış hız oranı: %.2fx (hedef >= 3)\n", one / four);
  std::printf("tek akış / curl süre oranı: %.3f (hedef <= 1.10)\n", one / curl);
  return 0;
}
