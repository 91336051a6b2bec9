// The listener and request workers driven over real sockets with routes made for the test.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "doclayer/src/bin/varno_docsvc/server.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using nlohmann::json;

std::promise<void> &slow_release() {
  static std::promise<void> release;
  return release;
}

const RouteTable &test_routes() {
  static const RouteTable table = [] {
    RouteTable t;
    t.add("POST", "/strict", [](Request &request) {
      auto body = read_json_body_strict(request);
      if (auto *reply = std::get_if<Reply>(&body)) {
        return *reply;
      }
      return json_response(json{{"body", std::get<json>(body)}}, 200);
    });
    t.add("POST", "/lenient", [](Request &request) {
      return json_response(json{{"body", read_json_body(request)}}, 200);
    });
    t.add("POST", "/ignore", [](Request &) { return json_response(json{{"ok", true}}, 200); });
    t.add("GET", "/boom", [](Request &) -> Reply {
      auto job = doclayer::lock_job_state();
      throw std::runtime_error("beklenmeyen durum");
    });
    t.add("GET", "/slow", [](Request &) {
      static auto released = slow_release().get_future().share();
      released.wait();
      return json_response(json{{"slow", true}}, 200);
    });
    t.add("GET", "/fast", [](Request &) { return json_response(json{{"fast", true}}, 200); });
    return t;
  }();
  return table;
}

class DocsvcServer : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto served = serve_in_background(test_routes());
    ASSERT_TRUE(served.has_value()) << served.error();
    port_ = *served;
  }

  static tcp::socket connect(net::io_context &io) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  // Sends raw bytes and reads one reply on a fresh connection.
  static http::response<http::string_body> exchange(const std::string &raw) {
    net::io_context io;
    auto socket = connect(io);
    net::write(socket, net::buffer(raw));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
  }

  static std::string post(const std::string &target, const std::string &body) {
    return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  static inline std::uint16_t port_ = 0;
};

TEST_F(DocsvcServer, BodiesArriveWholeWhateverTheirFraming) {
  struct Case {
    std::string name;
    std::string raw;
    std::string body;
  };
  const std::string chunked = "POST /strict HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "3\r\n{\"a\r\n6\r\n\":\"ş\"\r\n1\r\n}\r\n0\r\n\r\n";
  const Case cases[] = {
      {"length", post("/strict", R"({"a":"ş"})"), R"({"body":{"a":"ş"}})"},
      {"chunked", chunked, R"({"body":{"a":"ş"}})"},
      {"empty", post("/strict", ""), R"({"body":{}})"},
      {"lenient garbage", post("/lenient", "{{{"), R"({"body":{}})"},
      {"large", post("/lenient", "[" + std::string(300000, ' ') + "1]"), R"({"body":[1]})"},
  };
  for (const auto &c : cases) {
    auto response = exchange(c.raw);
    EXPECT_EQ(response.result_int(), 200) << c.name;
    EXPECT_EQ(response.body(), c.body) << c.name;
  }
  auto bad = exchange(post("/strict", "{"));
  EXPECT_EQ(bad.result_int(), 400);
  EXPECT_TRUE(bad.body().starts_with(R"({"error":"istek gövdesi geçersiz JSON: )")) << bad.body();
}

TEST_F(DocsvcServer, ContinueIsSentBeforeTheBodyIsRead) {
  net::io_context io;
  auto socket = connect(io);
  net::write(socket, net::buffer(std::string("POST /strict HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                                             "Content-Length: 7\r\n\r\n")));
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> interim;
  http::read_header(socket, buffer, interim);
  EXPECT_EQ(interim.get().result_int(), 100);
  net::write(socket, net::buffer(std::string(R"({"b":2})")));
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response.body(), R"({"body":{"b":2}})");
}

TEST_F(DocsvcServer, ReadBodyKeepsTheConnectionUnreadBodyClosesIt) {
  net::io_context io;
  auto socket = connect(io);
  // The first body is read by its route, so the second request on the connection is served.
  net::write(socket, net::buffer(post("/strict", "[1]") + post("/strict", "[2]")));
  beast::flat_buffer buffer;
  for (const char *expected : {R"({"body":[1]})", R"({"body":[2]})"}) {
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.body(), expected);
    EXPECT_TRUE(response.keep_alive());
  }
  // A route that leaves its body unread: the reply says close, and the bytes are never taken for a request.
  net::write(socket, net::buffer(post("/ignore", "GET /fast HTTP/1.1\r\n\r\n")));
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  EXPECT_EQ(response.body(), R"({"ok":true})");
  EXPECT_FALSE(response.keep_alive());
  beast::error_code ec;
  http::response<http::string_body> none;
  http::read(socket, buffer, none, ec);
  EXPECT_TRUE(ec) << "nothing may follow";
}

TEST_F(DocsvcServer, StrictBodyStopsAt64MiB) {
  std::string body = "{\"a\":1}";
  body.resize(strict_body_limit + 1000, ' ');
  body.back() = 'x';
  auto response = exchange(post("/strict", body));
  EXPECT_EQ(response.result_int(), 200) << "the trailing x lies beyond the limit and is not read";
  EXPECT_EQ(response.body(), R"({"body":{"a":1}})");
}

TEST_F(DocsvcServer, FailingHandlersNeverUseUpTheWorkers) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) {
    auto response = exchange("GET /boom HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(response.result_int(), 500);
    EXPECT_EQ(response.body(), "{\"error\":\"iç hata (panik)\"}");
  }
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[HATA] istek işlenirken iç hata (panik) — bağlantı 500 ile kapatıldı\n"), std::string::npos);
  EXPECT_EQ(exchange("GET /fast HTTP/1.1\r\n\r\n").body(), R"({"fast":true})");
}

TEST_F(DocsvcServer, ABusyWorkerDoesNotHoldUpTheOthers) {
  net::io_context io;
  auto slow = connect(io);
  net::write(slow, net::buffer(std::string("GET /slow HTTP/1.1\r\n\r\n")));
  // The other three workers answer while one waits in /slow.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(exchange("GET /fast HTTP/1.1\r\n\r\n").body(), R"({"fast":true})");
  }
  slow_release().set_value();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(slow, buffer, response);
  EXPECT_EQ(response.body(), R"({"slow":true})");
}

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(DocsvcServer, ConnectionClosedAfterAReplyIsReleasedWhileTheClientStaysSilent) {
  // Plain sockets, so the client side adds exactly one descriptor per connection.
  auto baseline = open_descriptor_count();
  constexpr int connections = 3;
  std::vector<int> clients;
  for (int i = 0; i < connections; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    std::string request = "GET /fast HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
      reply.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_NE(reply.find(R"({"fast":true})"), std::string::npos);
  }
  // The clients neither send nor close; the service must still let go of its ends after a short drain.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (open_descriptor_count() > baseline + connections && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(open_descriptor_count(), baseline + connections);
  for (int fd : clients) {
    ::close(fd);
  }
}

// Tight bounds, so that each hostile client shows its effect within a test's time.
const RouteTable &hostile_routes() {
  static const RouteTable table = [] {
    RouteTable t;
    t.add("GET", "/fast", [](Request &) { return json_response(json{{"fast", true}}, 200); });
    t.add("GET", "/big", [](Request &) { return json_response(json{{"big", std::string(1 << 20, 'b')}}, 200); });
    return t;
  }();
  return table;
}

class DocsvcHostileClients : public ::testing::Test {
protected:
  static constexpr std::size_t cap = 16;
  static void SetUpTestSuite() {
    ConnectionLimits limits;
    limits.head_timeout = 400ms;
    limits.body_timeout = 400ms;
    limits.write_timeout = 400ms;
    limits.max_connections = cap;
    auto served = serve_in_background(hostile_routes(), limits);
    ASSERT_TRUE(served.has_value()) << served.error();
    port_ = *served;
  }

  static int connect_raw() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return fd;
  }

  // One GET /fast on a fresh connection, answered within `patience`.
  static bool fast_answered(std::chrono::milliseconds patience) {
    int fd = connect_raw();
    timeval wait{static_cast<time_t>(patience.count() / 1000),
                 static_cast<suseconds_t>(patience.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string request = "GET /fast HTTP/1.1\r\nConnection: close\r\n\r\n";
    bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string reply;
    char chunk[4096];
    for (ssize_t n; sent && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
      reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply.find(R"({"fast":true})") != std::string::npos;
  }

  // Whether the service has closed its end: the read sees the end of the stream within `patience`.
  static bool closed_by_service(int fd, std::chrono::milliseconds patience) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(patience.count())) <= 0) {
      return false;
    }
    char sink[4096];
    for (ssize_t n; (n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0;) {
    }
    return ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0;
  }

  // Connections the service still holds a descriptor for: sockets on its port other than the listener, as the
  // system lists them (a socket the service has closed but still drains to its client has no inode any more).
  static std::size_t service_held_connections() {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    std::size_t held = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.find(':');
      if (colon == std::string::npos || state == "0A" || inode == "0") {
        continue;
      }
      held += std::stoul(local.substr(colon + 1), nullptr, 16) == port_ ? 1 : 0;
    }
    return held;
  }

  static inline std::uint16_t port_ = 0;
};

TEST_F(DocsvcHostileClients, SlowAndSilentHeadsAreClosedAfterTheHeadTimeout) {
  int silent = connect_raw();
  int slow = connect_raw();
  const auto start = std::chrono::steady_clock::now();
  // One byte every 100 ms never completes a head within the bound.
  const std::string head = "GET /fast HTTP/1.1\r\nHost: localhost\r\n\r\n";
  bool slow_closed = false;
  for (char c : head) {
    if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) {
      slow_closed = true;
      break;
    }
    if (closed_by_service(slow, 100ms)) {
      slow_closed = true;
      break;
    }
  }
  EXPECT_TRUE(slow_closed);
  EXPECT_TRUE(closed_by_service(silent, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(silent);
  ::close(slow);
}

TEST_F(DocsvcHostileClients, ClientsThatNeverReadHoldNoWorker) {
  // More non-reading clients than workers, each with requests for large replies queued up.
  std::vector<int> hogs;
  std::string burst;
  constexpr std::size_t requests = 32;
  for (std::size_t i = 0; i < requests; ++i) {
    burst += "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n";
  }
  for (int i = 0; i < 6; ++i) {
    hogs.push_back(connect_raw());
    ASSERT_EQ(::send(hogs.back(), burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
  }
  // Every hog is being answered: its first reply has begun to arrive and is left unread.
  for (int fd : hogs) {
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 120'000), 1);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(fast_answered(30s)) << i;
  }
  // A reply that does not drain within the write bound ends its connection: once the service has let go of every
  // hog, each client finds the end of the stream before all its replies.
  const auto let_go = std::chrono::steady_clock::now() + 120s;
  while (service_held_connections() > 0 && std::chrono::steady_clock::now() < let_go) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(service_held_connections(), 0u);
  for (int fd : hogs) {
    std::size_t total = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, 100);
      char sink[65536];
      const auto n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) {
        total += static_cast<std::size_t>(n);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended = true;
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(total, requests * (std::size_t(1) << 20));
    ::close(fd);
  }
}

TEST_F(DocsvcHostileClients, SilentConnectionsBeyondTheCapMakeRoomForNewOnes) {
  std::vector<int> silent;
  for (std::size_t i = 0; i < 3 * cap; ++i) {
    silent.push_back(connect_raw());
  }
  EXPECT_TRUE(fast_answered(3s));
  // The oldest silent connections were closed to make room, long before their head timeout. A close the service
  // has just made may still be on its way to this end, so the check waits a little, well under that timeout.
  std::size_t closed = 0;
  const auto deadline = std::chrono::steady_clock::now() + 100ms;
  for (int fd : silent) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    closed += closed_by_service(fd, std::max(left, 0ms)) ? 1 : 0;
  }
  EXPECT_GE(closed, 2 * cap - 1);
  for (int fd : silent) {
    ::close(fd);
  }
}

TEST(DocsvcDescriptorLimit, SoftLimitIsRaisedToTheHardOne) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max <= 256) {
    GTEST_SKIP() << "hard limit too low to lower the soft one";
  }
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_descriptor_limit(), original.rlim_max);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, original.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &original);
}

} // namespace
} // namespace varno::docsvc
