// The test release server as a program: `fake_release_server <folder>` writes ca.pem, pubkey.b64 and
// fixtures.json into the folder, prints "PORT <n>" and serves until it is told to stop (SIGTERM, SIGINT) or its
// standard input closes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "core/tests/support/fake_release_server.hpp"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "kullanım: fake_release_server <klasör>\n");
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); // every thread inherits the mask; only sigwait sees them

  const std::filesystem::path folder = argv[1];
  varno::core::testing::FakeReleaseServer server(folder);
  std::ofstream(folder / "fixtures.json") << varno::core::testing::install_standard_cases(server) << "\n";
  std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);

  std::thread stdin_watch([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
