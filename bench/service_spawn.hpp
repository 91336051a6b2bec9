// Starting the real service for a benchmark (a free loopback port, and the program with only the given environment
// and its output discarded), one request to it on a fresh connection, readying the benchmark for many clients, and
// the latency figures of a run against it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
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

// The process id of the started program, or -1 when it cannot be started. Its standard error goes to `error_log`.
inline pid_t spawn_quiet(std::string program, std::vector<std::string> env_items,
                         const std::string &error_log = "/dev/null") {
  std::vector<char *> envp;
  for (auto &item : env_items)
    envp.push_back(item.data());
  envp.push_back(nullptr);
  char *argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

struct Reply {
  int status = 0; // 0: no reply
  std::string body;
};

// One request on a fresh connection with Connection: close; the status and body of the reply.
inline Reply http_exchange(std::uint16_t port, const std::string &request) {
  Reply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return reply;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[16384];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
      raw.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (raw.size() < 12 || !raw.starts_with("HTTP/1.1 "))
    return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  if (const auto head_end = raw.find("\r\n\r\n"); head_end != std::string::npos)
    reply.body = raw.substr(head_end + 4);
  return reply;
}

inline std::string get_request(const std::string &target, const std::string &token) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Varno-Token: " + token + "\r\nConnection: close\r\n\r\n";
}

inline std::string post_request(const std::string &target, const std::string &token, const std::string &body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Varno-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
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
