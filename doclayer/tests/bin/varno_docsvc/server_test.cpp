// The listener and request workers driven over real sockets with routes made for the test.

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "doclayer/src/bin/varno_docsvc/server.hpp"
#include "doclayer/src/service/project.hpp"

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

} // namespace
} // namespace varno::docsvc
