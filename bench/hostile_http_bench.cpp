// GET /health of the real service under hostile clients: p50 and p99 latency from 32 clients, first on an idle
// service, then while 4 clients that never read their replies, 200 connections sending one byte a second and
// 1,000 silent connections are open. Prints both, how many requests were answered, and the ratio of the p99s on
// its own line. Run by hand.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/service_spawn.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClients = 32;
constexpr int kRequestsPerClient = 40;
constexpr int kNonReaders = 4;
constexpr int kSlow = 200;
constexpr int kSilent = 1000;

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

const std::string health_request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// One GET /health on a fresh connection; the time to the complete reply, or a negative value when unanswered
// within 30 s.
double health_seconds(std::uint16_t port) {
  const auto start = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0)
    return -1;
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  if (::send(fd, health_request.data(), health_request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(health_request.size())) {
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
      reply.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!reply.starts_with("HTTP/1.1 200"))
    return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Figures measure(std::uint16_t port) {
  std::vector<double> times;
  std::mutex lock;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const double t = health_seconds(port);
        if (t < 0) {
          ++failed;
          continue;
        }
        std::lock_guard guard(lock);
        times.push_back(t);
      }
    });
  for (auto &client : clients)
    client.join();
  return figures_of(std::move(times), kClients * kRequestsPerClient);
}

} // namespace

int main() {
  // The hostile clients alone need more descriptors than the common soft limit.
  prepare_many_clients();

  const std::string program = std::string(VARNO_BUILD_DIR) + "/varno_docsvc";
  const std::uint16_t port = free_port();
  std::vector<std::string> env_items = {"VARNO_PORT=" + std::to_string(port), "VARNO_NO_WARMUP=1",
                                        "PATH=/usr/bin:/bin"};
  const pid_t service = spawn_quiet(program, env_items);
  if (service < 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  const auto ready_by = Clock::now() + 30s;
  while (health_seconds(port) < 0) {
    if (Clock::now() > ready_by) {
      std::fprintf(stderr, "the service did not answer\n");
      ::kill(service, SIGKILL);
      return 1;
    }
    std::this_thread::sleep_for(20ms);
  }

  const Figures idle = measure(port);

  std::atomic<bool> stop{false};
  // Clients that send requests without end and never read a reply.
  std::vector<std::thread> hostile;
  for (int i = 0; i < kNonReaders; ++i)
    hostile.emplace_back([&] {
      const int fd = connect_to(port);
      std::string burst;
      for (int k = 0; k < 200; ++k)
        burst += "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      while (!stop && fd >= 0) {
        if (::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK)
            break;
          std::this_thread::sleep_for(50ms);
        }
      }
      if (fd >= 0)
        ::close(fd);
    });
  // Slow connections: one byte of a request head a second each, and reopened when the service closes them.
  hostile.emplace_back([&] {
    std::vector<int> slow(kSlow, -1);
    std::vector<std::size_t> sent(kSlow, 0);
    while (!stop) {
      for (int i = 0; i < kSlow; ++i) {
        if (slow[i] < 0) {
          slow[i] = connect_to(port);
          sent[i] = 0;
        }
        const char byte = health_request[sent[i] % health_request.size()];
        if (slow[i] >= 0 && ::send(slow[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
          ::close(slow[i]);
          slow[i] = -1;
        }
        ++sent[i];
      }
      std::this_thread::sleep_for(1s);
    }
    for (int fd : slow)
      if (fd >= 0)
        ::close(fd);
  });
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i)
    if (const int fd = connect_to(port); fd >= 0)
      silent.push_back(fd);
  // Measured once the service has taken every hostile connection in: the figure is the steady state, not the
  // moment a thousand connections arrive at once.
  std::this_thread::sleep_for(3s);

  const Figures hostile_figures = measure(port);
  stop = true;
  for (auto &thread : hostile)
    thread.join();
  for (int fd : silent)
    ::close(fd);
  ::kill(service, SIGKILL);
  ::waitpid(service, nullptr, 0);

  std::printf("idle:    p50 %.2f ms  p99 %.2f ms  answered %d/%d\n", idle.p50 * 1e3, idle.p99 * 1e3, idle.answered,
              idle.asked);
  std::printf("hostile: p50 %.2f ms  p99 %.2f ms  answered %d/%d  (%d non-reading, %d slow, %zu silent)\n",
              hostile_figures.p50 * 1e3, hostile_figures.p99 * 1e3, hostile_figures.answered, hostile_figures.asked,
              kNonReaders, kSlow, silent.size());
  std::printf("hostile/idle p99 ratio: %.2f\n", idle.p99 > 0 ? hostile_figures.p99 / idle.p99 : 0.0);
  return hostile_figures.answered == hostile_figures.asked ? 0 : 1;
}
