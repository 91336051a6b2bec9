// Drives the real varno_docsvc program over loopback HTTP.

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/tests/support/service_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using nlohmann::json;

using varno::testing::docsvc_program;
using varno::testing::free_loopback_port;
using varno::testing::ServiceLaunch;
using varno::testing::ServiceProcess;

// Header names are stored in lower case, so the tests can look up "content-type" whatever case the
// service wrote. If a name is repeated in the reply, the later value replaces the earlier one.
// Looking up an absent name with [] gives an empty string, so a missing header shows as a failed
// comparison, not as an exception.
struct Response {
  unsigned status = 0;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;
};

// Sends raw request bytes on a fresh connection and reads one response.
Response exchange(std::uint16_t port, const std::string &raw) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(socket, net::buffer(raw));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the bound on the reply body to 1 << 24 bytes, which is 16 MiB; a longer body makes the
  // read below throw.
  parser.body_limit(1 << 24);
  // This overload throws on a network or parse error, so callers get either a complete reply or an
  // exception. Chunked framing is undone here, and Response.body holds the joined data.
  http::read(socket, buffer, parser);
  Response response;
  response.status = parser.get().result_int();
  for (const auto &field : parser.get()) {
    std::string name(field.name_string());
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte can have.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    response.headers[name] = std::string(field.value());
  }
  response.body = parser.get().body();
  return response;
}

// Builds the raw text of one request. No Host line is added: callers pass it in headers, so a test
// can forge it or leave it out. The closing "Connection: close" suits exchange, which uses a
// connection for one reply; tests that reuse a connection write their requests by hand.
std::string request(const std::string &method, const std::string &target, const std::vector<std::string> &headers,
                    const std::string &body = {}) {
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  for (const auto &header : headers) {
    raw += header + "\r\n";
  }
  // A POST states its length even when the body is empty ("Content-Length: 0"), while a GET
  // without a body carries no length at all.
  if (!body.empty() || method == "POST") {
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  raw += "Connection: close\r\n\r\n" + body;
  return raw;
}

const std::string token_header = "X-Varno-Token: tok";
const std::string local_host = "Host: 127.0.0.1";

// One service process is shared by the tests of this suite, which saves a start for each. They
// must therefore leave its state alone: HealthBeforeAnyJob expects progress_seq 0 and status
// "idle" whatever ran before it, so a test that starts a job needs a process of its own.
class DocsvcService : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    service_ = new ServiceProcess({"VARNO_NO_WARMUP=1"});
    ASSERT_TRUE(service_->wait_ready()) << service_->err();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  static Response send(const std::string &raw) { return exchange(service_->port(), raw); }

  // A pointer, so that the process starts in SetUpTestSuite and not during static initialization,
  // and ends at a known point in TearDownTestSuite.
  static ServiceProcess *service_;
};
ServiceProcess *DocsvcService::service_ = nullptr;

TEST_F(DocsvcService, StartLineShowsTheListeningAddress) {
  // The start line comes first; warm-up lines may follow it.
  auto out = service_->out();
  // Takes the first line with its newline. If no newline has been printed, find gives npos, npos +
  // 1 wraps to 0, and the empty string fails the comparison.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "[varno_docsvc] http://127.0.0.1:" + std::to_string(service_->port()) + " — port açık, hazırlık sürüyor\n");
}

TEST_F(DocsvcService, HealthBeforeAnyJob) {
  // Health must give the same answer with and without the token.
  for (bool with_token : {false, true}) {
    std::vector<std::string> headers = {local_host};
    if (with_token) {
      headers.push_back(token_header);
    }
    auto response = send(request("GET", "/health", headers));
    ASSERT_EQ(response.status, 200u);
    EXPECT_EQ(response.headers["content-type"], "application/json; charset=utf-8");
    auto body = json::parse(response.body);
    // Parsing puts the keys into a sorted map and dump writes no spaces, so the round trip gives
    // back the same bytes only if the service sent that form already.
    EXPECT_EQ(body.dump(), response.body) << "compact, keys in byte order";
    std::vector<std::string> keys;
    for (const auto &item : body.items()) {
      keys.push_back(item.key());
    }
    // The whole list is compared, so an added key fails the test just as a missing or renamed one
    // does.
    EXPECT_EQ(keys, (std::vector<std::string>{"engine", "kind", "motor", "ok", "output", "pages", "pause_ack", "paused",
                                              "pid", "progress_done", "progress_seq", "status"}));
    EXPECT_TRUE(body["engine"].is_boolean());
    EXPECT_EQ(body["kind"], "");
    EXPECT_EQ(body["motor"], "hazir");
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["output"], "");
    EXPECT_EQ(body["pages"], 0);
    EXPECT_EQ(body["pause_ack"], false);
    EXPECT_EQ(body["paused"], false);
    // The pid ties the reply to the process this fixture started, not to some other service on the
    // port.
    EXPECT_EQ(body["pid"], service_->pid());
    EXPECT_EQ(body["progress_done"], true);
    EXPECT_EQ(body["progress_seq"], 0);
    EXPECT_EQ(body["status"], "idle");
  }
}

TEST_F(DocsvcService, AccessChecksAndUnknownRoutes) {
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    unsigned status;
    std::string body;
  };
  // Read in pairs, the rows show the order of the checks. A bad Host is refused even with a good
  // token. On /result a missing token gives 403, while /nowhere with a token gets as far as 404.
  // POST /health without a token gives 404 and not 403, so that path is exempt from the token
  // whatever the method. The header's name may be in any case, but its value may not: "TOK" is
  // refused where "tok" passes.
  const Case cases[] = {
      {"GET", "/health", {"Host: LOCALHOST:8756"}, 200, ""},
      {"GET", "/health?x=1", {local_host}, 200, ""},
      {"GET", "/health", {"Host: example.test:8756", token_header}, 403, R"({"error":"geçersiz Host"})"},
      {"POST", "/health", {local_host}, 404, R"({"error":"bilinmeyen uç"})"},
      {"GET", "/Health", {local_host, token_header}, 404, R"({"error":"bilinmeyen uç"})"},
      {"GET", "/health/", {local_host, token_header}, 404, R"({"error":"bilinmeyen uç"})"},
      {"GET", "/result", {local_host}, 403, R"({"error":"yetkisiz"})"},
      {"GET", "/result", {local_host, "x-varno-token: TOK"}, 403, R"({"error":"yetkisiz"})"},
      {"GET", "/nowhere", {local_host, "x-VARNO-token: tok"}, 404, R"({"error":"bilinmeyen uç"})"},
      {"DELETE", "/health", {local_host, token_header}, 404, R"({"error":"bilinmeyen uç"})"},
      // A route asked with the other method answers like any unknown route.
      {"GET", "/analyze", {local_host, token_header}, 404, R"({"error":"bilinmeyen uç"})"},
  };
  for (const auto &c : cases) {
    auto response = send(request(c.method, c.target, c.headers));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    // An empty body in the table means that only the status is checked; the successful health
    // replies hold values such as the pid that the table can't know.
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body) << c.method << " " << c.target;
      EXPECT_EQ(response.headers["content-type"], "application/json; charset=utf-8");
    }
  }
}

TEST_F(DocsvcService, ProgressBeforeAnyJobIsExactlyTheEndEvent) {
  // The first line begins with a colon, which makes it a comment in an event stream that clients
  // skip. The sizes add up as 2 + 8192 + 1 = 8195 for the padding line and 22 for the event with
  // its blank line, 8217 in all.
  const std::string expected = ": " + std::string(8192, 'x') + "\n" + "data: {\"kind\":\"end\"}\n\n";
  ASSERT_EQ(expected.size(), 8217u);
  // A from value that is not a number, is negative or is empty must not be an error: each gives
  // the same stream as no from at all.
  for (const std::string target : {"/progress", "/progress?from=abc", "/progress?from=-1", "/progress?from="}) {
    // No Host check on this path.
    auto response = send(request("GET", target, {"Host: example.test", token_header}));
    ASSERT_EQ(response.status, 200u) << target;
    EXPECT_EQ(response.headers["content-type"], "text/event-stream");
    EXPECT_EQ(response.headers["cache-control"], "no-cache");
    EXPECT_EQ(response.headers["transfer-encoding"], "chunked");
    EXPECT_EQ(response.body, expected) << target;
  }
  // The token counts only as a header here; the same value in the query string is refused.
  auto refused = send(request("GET", "/progress?t=tok", {local_host}));
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, R"({"error":"yetkisiz"})");
}

TEST_F(DocsvcService, KeepAliveConnectionServesSeveralRequests) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service_->port()));
  // The buffer outlives the loop because a read may take in bytes past the end of one reply, and
  // the next read must start with them.
  beast::flat_buffer buffer;
  for (const char *target : {"/health", "/nowhere", "/health?x=1"}) {
    std::string raw = std::string("GET ") + target + " HTTP/1.1\r\nHost: localhost\r\nX-Varno-Token: tok\r\n\r\n";
    net::write(socket, net::buffer(raw));
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    // The 404 in the middle matters: an error reply must leave the connection open for the third
    // request too.
    EXPECT_EQ(response.result_int(), std::string(target) == "/nowhere" ? 404 : 200) << target;
    EXPECT_TRUE(response.keep_alive());
  }
}

TEST_F(DocsvcService, ProgressToAnHttp10ClientIsNotChunked) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service_->port()));
  // HTTP/1.0 has no chunked coding, so the end of this body is marked by the service closing the
  // connection. That is why the loop below reads until an error, normally end of stream, and keeps
  // the raw bytes.
  net::write(socket, net::buffer(std::string("GET /progress HTTP/1.0\r\nX-Varno-Token: tok\r\n\r\n")));
  std::string raw;
  std::array<char, 4096> chunk;
  beast::error_code ec;
  while (!ec) {
    auto n = socket.read_some(net::buffer(chunk), ec);
    // On an error n is 0, so the last append adds nothing.
    raw.append(chunk.data(), n);
  }
  auto body_at = raw.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  EXPECT_EQ(raw.find("chunked"), std::string::npos);
  EXPECT_EQ(raw.substr(body_at + 4), ": " + std::string(8192, 'x') + "\n" + "data: {\"kind\":\"end\"}\n\n");
}

TEST_F(DocsvcService, BodiesNeverConfuseTheConnection) {
  // A body on a route that does not read it, then a second request on the same connection.
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service_->port()));
  // Both requests go out in one write, so the second is already waiting when the first is
  // answered. Content-Length 1 covers just the "{". If that byte were left in the stream, the next
  // request would begin with "{GET" and the second reply would not be 200.
  std::string raw = "POST /nowhere HTTP/1.1\r\nHost: localhost\r\nX-Varno-Token: tok\r\nContent-Length: 1\r\n\r\n{"
                    "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  net::write(socket, net::buffer(raw));
  beast::flat_buffer buffer;
  // The 404 must arrive in any case: an error while 404 is expected fails the check below. An
  // error is accepted only in place of the second reply.
  for (unsigned expected : {404u, 200u}) {
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    if (ec) {
      // The service may close after a reply whose body it left unread; then the second request is lost, not
      // mixed up. Either way nothing else may come back.
      EXPECT_EQ(expected, 200u) << ec.message();
      break;
    }
    EXPECT_EQ(response.result_int(), expected);
  }
}

TEST_F(DocsvcService, MalformedRequestsAndIdleConnectionsDoNotTakeWorkersDown) {
  const std::string garbage[] = {
      "\x01\x02\x03 nonsense\r\n\r\n",
      "GET /health HTTP/9.9\r\n\r\n",
      "GET /health HTTP/1.1\r\nBad Header Without Colon\r\n\r\n",
      "POST /health HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "POST /health HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
      "GET /health HTTP/1.1\r\nX: " + std::string(200000, 'a') + "\r\n\r\n",
  };
  // Two rounds of six make twelve bad requests, so workers lost to them one by one would be missed
  // by the health requests at the end.
  for (int round = 0; round < 2; ++round) {
    for (const auto &raw : garbage) {
      net::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service_->port()));
      beast::error_code ec;
      // The error is taken but not checked, since the service may answer and close before the
      // 200000-byte header has been sent in full. What counts is the reply read afterwards.
      net::write(socket, net::buffer(raw), ec);
      std::string reply;
      std::array<char, 4096> chunk;
      while (true) {
        auto n = socket.read_some(net::buffer(chunk), ec);
        if (ec) {
          break;
        }
        reply.append(chunk.data(), n);
      }
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply.substr(0, 40);
    }
  }
  // More silent connections than there are workers.
  net::io_context io;
  // The sockets are kept in a vector so that they stay open during the health requests below;
  // closing them would free whatever they hold in the service.
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 8; ++i) {
    idle.emplace_back(io);
    idle.back().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), service_->port()));
  }
  // Half a request head, never finished.
  net::write(idle[0], net::buffer(std::string("GET /health HTTP/1.1\r\nHost: loc")));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(send(request("GET", "/health", {local_host})).status, 200u);
  }
  // A wait of 0 ms asks without blocking, and an empty result means that the process has not
  // exited.
  EXPECT_FALSE(service_->exit_status(0ms).has_value()) << "the service must still run";
}

TEST(DocsvcServiceLimits, SilentConnectionsBeyondTheDescriptorLimitLeaveHealthAnswered) {
  // Far more silent clients than the service has descriptors for.
  ServiceLaunch launch;
  // With 64 descriptors the 150 clients below can't all be held at once, so the service has to
  // keep answering under that shortage.
  launch.descriptor_limit = 64;
  ServiceProcess service({"VARNO_NO_WARMUP=1"}, "", launch);
  ASSERT_TRUE(service.wait_ready()) << service.err();
  std::vector<int> silent;
  for (int i = 0; i < 150; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect does not fail the test, because the service is deliberately short of
    // descriptors. The client is dropped and the loop goes on.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      ::close(fd);
      continue;
    }
    silent.push_back(fd);
  }
  // The silent clients are still open here, so each of these requests needs a connection in spite
  // of them.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(exchange(service.port(), request("GET", "/health", {local_host})).status, 200u) << i;
  }
  for (int fd : silent) {
    ::close(fd);
  }
  EXPECT_FALSE(service.exit_status(0ms).has_value()) << service.err();
}

// An installation laid out as the service expects it: the program in a folder of its own, the engine in
// build/ and the dictionary in models/onnx/ of a common root.
class Installation {
public:
  // mkdtemp writes the chosen name over the XXXXXX in place, so pattern must be a writable string
  // and holds the real folder afterwards.
  Installation() {
    std::string pattern = (fs::temp_directory_path() / "varno_inst_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp");
    }
    root_ = pattern;
    fs::create_directories(root_ / "svc");
    // The program is copied, not linked, so the path of the running file lies under root_ and not
    // in the build folder.
    fs::copy_file(docsvc_program(), root_ / "svc" / "varno_docsvc");
  }
  // Removes the whole tree, so an Installation must outlive the services started from it. The test
  // below declares it outside the blocks that hold them.
  ~Installation() { fs::remove_all(root_); }
  // Kept apart from the constructor so that a test can have two installations that differ in
  // nothing but the engine.
  void add_engine() {
    fs::create_directories(root_ / "build");
    // The temporary stream closes at the end of the statement, so the file is complete at once. It
    // is a stub that is not made executable, and health must still report the engine as present.
    std::ofstream(root_ / "build" / "varno_ocr") << "#!/bin/sh\n";
    fs::create_directories(root_ / "models" / "onnx");
    std::ofstream dict(root_ / "models" / "onnx" / "latin_dict.txt");
    // Writes 150 entries, c0 to c149, one to a line. The stream is flushed when the method
    // returns, before a service is started on the folder.
    for (int i = 0; i < 150; ++i) {
      dict << "c" << i << "\n";
    }
  }
  fs::path root() const { return root_; }
  fs::path exe() const { return root_ / "svc" / "varno_docsvc"; }

private:
  fs::path root_;
};

bool health_engine(const ServiceProcess &service) {
  auto response = exchange(service.port(), request("GET", "/health", {local_host}));
  // at throws if the key is missing and get<bool> throws if it is not a boolean, so a malformed
  // reply can't pass as "no engine".
  return json::parse(response.body).at("engine").get<bool>();
}

TEST(DocsvcServiceStart, HealthFindsTheEngineFromItsOwnFolderNeverTheWorkingFolder) {
  Installation with_engine;
  with_engine.add_engine();
  Installation without_engine;
  {
    ServiceLaunch launch;
    launch.program = with_engine.exe();
    ServiceProcess service({"VARNO_NO_WARMUP=1"}, "", launch);
    ASSERT_TRUE(service.wait_ready()) << service.err();
    EXPECT_TRUE(health_engine(service));
  }
  {
    // Started from inside an installation that has an engine: the working folder must not count.
    ServiceLaunch launch;
    launch.program = without_engine.exe();
    // The engine is within reach of the working folder alone. A lookup relative to it would answer
    // true, where the program's own folder gives false.
    launch.cwd = with_engine.root();
    ServiceProcess service({"VARNO_NO_WARMUP=1"}, "", launch);
    ASSERT_TRUE(service.wait_ready()) << service.err();
    EXPECT_FALSE(health_engine(service));
  }
}

TEST(DocsvcServiceStart, PortFromTheEnvironment) {
  {
    // A leading plus is accepted; the start line shows the number.
    auto port = free_loopback_port();
    ServiceLaunch launch;
    launch.port = port;
    // For port 8123, say, the variable reads "+8123" while the start line must show 8123 without
    // the plus.
    ServiceProcess service({"VARNO_NO_WARMUP=1", "VARNO_PORT=+" + std::to_string(port)}, "", launch);
    ASSERT_TRUE(service.wait_ready()) << service.err();
    EXPECT_TRUE(service.out().starts_with("[varno_docsvc] http://127.0.0.1:" + std::to_string(port) + " — "));
  }
  {
    // Port 0 lets the system choose; the line still shows the configured 0.
    ServiceLaunch launch;
    launch.port = 0;
    ServiceProcess service({"VARNO_NO_WARMUP=1"}, "", launch);
    // The printed line holds 0 and not the port the system chose, so there is no address to ask
    // for readiness. The test polls the output instead, for at most 10 seconds.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (service.out().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(service.out().starts_with("[varno_docsvc] http://127.0.0.1:0 — port açık, hazırlık sürüyor\n"));
    EXPECT_FALSE(service.exit_status(0ms).has_value());
  }
}

TEST(DocsvcServiceStart, PortInUseExitsWithOne) {
  net::io_context io;
  // Binding to port 0 picks a free port, and the acceptor listens on it from here on. It must stay
  // alive until the service has exited, or the port would be free again.
  tcp::acceptor taken(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  auto port = taken.local_endpoint().port();
  ServiceLaunch launch;
  launch.port = port;
  ServiceProcess service({"VARNO_NO_WARMUP=1"}, "", launch);
  auto status = service.exit_status(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // Nothing on standard output means that the start line is not printed before the port has been
  // won.
  EXPECT_EQ(service.out(), "");
  auto prefix = "[HATA] servis başlatılamadı (port " + std::to_string(port) + " dolu olabilir): ";
  auto err = service.err();
  // Only the prefix is compared, because what follows is the reason for the failure, whose wording
  // is not fixed here.
  EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
  // Exactly one newline: the whole failure is reported on a single line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(DocsvcServiceStart, WithoutTokenEveryRouteAnswersWithoutOne) {
  // Empty, and not valid UTF-8: both leave the token checks off.
  for (const std::string token : {"VARNO_TOKEN=", "VARNO_TOKEN=t\xffk"}) {
    ServiceProcess service({"VARNO_NO_WARMUP=1", token}, "");
    ASSERT_TRUE(service.wait_ready()) << service.err();
    // 404 is the proof that the token check is off: with a token set, a request without one to a
    // path other than /health gets 403.
    EXPECT_EQ(exchange(service.port(), request("GET", "/nowhere", {local_host})).status, 404u) << token;
    EXPECT_EQ(exchange(service.port(), request("GET", "/progress", {})).status, 200u) << token;
  }
}

TEST(DocsvcServiceLearning, RoutesReadAndSwitchTheStoreOfTheDataFolder) {
  // An array and not a pointer to a literal, since mkdtemp overwrites the XXXXXX in place.
  char pattern[] = "/tmp/varno_svc_learning_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path data = pattern;
  {
    ServiceProcess service({"VARNO_NO_WARMUP=1", "VARNO_DATA_DIR=" + data.string()});
    ASSERT_TRUE(service.wait_ready()) << service.err();
    auto summary = json::parse(exchange(service.port(), request("GET", "/learning", {local_host, token_header})).body);
    EXPECT_EQ(summary["enabled"], true);
    EXPECT_EQ(summary["dir"], data.string());
    EXPECT_EQ(summary["entries"], 0);
    // The same switch is sent twice and must give the same reply: the second must not list the id
    // again in "disabled" or fail because the rule is off already.
    for (int i = 0; i < 2; ++i) {
      auto reply = exchange(service.port(), request("POST", "/learning/rule", {local_host, token_header},
                                                    R"({"id":"r0123456789","enabled":false})"));
      ASSERT_EQ(reply.status, 200u);
      EXPECT_EQ(reply.body, R"({"auto_disabled":{},"disabled":["r0123456789"],"ok":true})");
    }
    EXPECT_EQ(exchange(service.port(), request("GET", "/learning", {local_host})).status, 403u);
  }
  // Checked after the block has ended the service, so the switched rule must have left its state
  // on disk and not just in the process's memory.
  EXPECT_TRUE(fs::exists(data / "rules_state.json"));
  fs::remove_all(data);
}

} // namespace
