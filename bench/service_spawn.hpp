// Starting the real service for a benchmark (a free loopback port, and the program with only the given environment
// and its output discarded), readying the benchmark for many clients, and the latency figures of a run against it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "doclayer/src/bin/varno_docsvc/server.hpp"

inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The process id of the started program, or -1 when it cannot be started.
inline pid_t spawn_quiet(std::string program, std::vector<std::string> env_items) {
  std::vector<char *> envp;
  for (auto &item : env_items)
    envp.push_back(item.data());
  envp.push_back(nullptr);
  char *argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : child;
}

// Hundreds of client sockets need more descriptors than the common soft limit, and a connection the service has
// closed must fail only its own request instead of ending the benchmark with SIGPIPE.
inline void prepare_many_clients() {
  varno::docsvc::raise_descriptor_limit();
  std::signal(SIGPIPE, SIG_IGN);
}

// Latencies of a run: the median and the 99th percentile of the answered requests' times, in seconds.
struct Figures {
  double p50 = 0, p99 = 0;
  int answered = 0, asked = 0;
};

inline Figures figures_of(std::vector<double> times, int asked) {
  Figures f;
  f.asked = asked;
  f.answered = static_cast<int>(times.size());
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    f.p50 = times[times.size() / 2];
    f.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  return f;
}
