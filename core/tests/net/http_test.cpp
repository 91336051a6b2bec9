/*
 * Runs the HTTP client against a local release server and checks what reaches the caller: status,
 * body, error text, and the requests the server recorded. The fixture builds clients with the
 * updater's own redirect policy, and its fetch helper collects an answer through the head and body
 * handlers. The last test needs no server and covers the parsing of header numbers and the check
 * of header values.
 */
#include "core/src/net/http.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

using namespace varno::core;
using namespace varno::core::testing;
using namespace std::chrono_literals;

namespace {

class HttpTest : public ::testing::Test {
protected:
  HttpTest() : server(temp.path() / "server"), settings(server.settings(temp.path())) {}

  // Without the CA file the client does not know the issuer of the server's certificate, which is
  // how a test gets an untrusted connection. The policy reads the fixture's settings through this,
  // so a client must not outlive the fixture.
  HttpClient client(std::chrono::milliseconds idle = 8000ms, bool with_ca = true) {
    HttpClientOptions options;
    options.idle_timeout = idle;
    options.redirect_policy = [this](const RedirectAttempt &a) { return update_redirect_policy(a, settings); };
    if (with_ca)
      options.ca_file = settings.ca_file;
    options.resolve = settings.resolve;
    return *HttpClient::build(options);
  }

  struct Result {
    std::expected<void, std::string> outcome;
    long status = 0;
    std::string body;
  };
  // Status and body are filled while the answer arrives, so after a failure they still show how
  // much got through.
  Result fetch(const HttpClient &c, const std::string &url, std::vector<Header> headers = {}) {
    Result r;
    r.outcome = c.get(
        url, headers,
        [&](const HttpHead &head) {
          r.status = head.status;
          return true;
        },
        [&](std::string_view piece) {
          r.body.append(piece);
          return true;
        });
    return r;
  }

  // The order of declaration counts: the server is built from the temporary folder, and the
  // settings from the server.
  TempFolder temp;
  FakeReleaseServer server;
  ClientSettings settings;
  std::shared_ptr<const Package> package = std::make_shared<const Package>(200000, 7);
};

} // namespace

TEST_F(HttpTest, FetchesWithItsUserAgentAndVerifiedCertificate) {
  server.route("/p", [this](const RecordedRequest &r, int) { return package_reply(package, r); });
  // Both ends of a byte range are included, so 10-19 asks for ten bytes starting at offset 10.
  const auto r = fetch(client(), server.url(package_host, "/p"), {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error();
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, package->bytes(10, 10));
  const auto requests = server.requests_for("/p");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "varno-updater");
  EXPECT_EQ(requests[0].range, "bytes=10-19");

  // Without the test CA the server is a stranger: certificates are always checked.
  const auto untrusted = fetch(client(8000ms, false), server.url(package_host, "/p"));
  ASSERT_FALSE(untrusted.outcome.has_value());
  // Still the one request from before: the connection failed before a second one could be sent.
  EXPECT_EQ(server.requests_for("/p").size(), 1u);
}

TEST_F(HttpTest, RedirectsFollowThePolicy) {
  // Each hop leads to the next, and the fifth leads to the package by a relative address. Starting
  // at /hop/2 therefore takes four redirects (to 3, 4, 5 and /p), and starting at /hop/1 takes
  // five, one too many.
  for (int hop = 1; hop <= 5; ++hop)
    server.route("/hop/" + std::to_string(hop), [this, hop](const RecordedRequest &, int) {
      return redirect_reply(hop == 5 ? "/p" : server.url(package_host, "/hop/" + std::to_string(hop + 1)));
    });
  server.route("/p", [this](const RecordedRequest &r, int) { return package_reply(package, r); });

  // Four redirects (one of them relative) end at the package.
  const auto four = fetch(client(), server.url(package_host, "/hop/2"));
  ASSERT_TRUE(four.outcome.has_value()) << four.outcome.error();
  EXPECT_EQ(four.status, 200);
  EXPECT_EQ(four.body.size(), package->size());

  // Forgets the package request of the first chain, so that the check for none below speaks only
  // of the second.
  server.clear_requests();
  const auto five = fetch(client(), server.url(package_host, "/hop/1"));
  ASSERT_FALSE(five.outcome.has_value());
  EXPECT_EQ(five.outcome.error(), "çok fazla yönlendirme");
  EXPECT_EQ(five.status, 0); // no redirect answer reaches the caller as an answer
  EXPECT_TRUE(server.requests_for("/p").empty());

  // The same host, port and path as an accepted address, so that the missing TLS is the only thing
  // left to refuse.
  const std::string plain = "http://" + std::string(package_host) + ":" + std::to_string(server.port()) + "/p";
  const std::string foreign = server.url(foreign_host, "/p");
  server.route("/to-http", [plain](const RecordedRequest &, int) { return redirect_reply(plain, 301); });
  server.route("/to-foreign", [foreign](const RecordedRequest &, int) { return redirect_reply(foreign, 307); });
  // The scan of all recorded hosts at the end should cover just the two refused redirects.
  server.clear_requests();
  const auto to_http = fetch(client(), server.url(package_host, "/to-http"));
  ASSERT_FALSE(to_http.outcome.has_value());
  EXPECT_EQ(to_http.outcome.error(), "izin verilmeyen adrese yönlendirme reddedildi: " + plain);
  const auto to_foreign = fetch(client(), server.url(package_host, "/to-foreign"));
  ASSERT_FALSE(to_foreign.outcome.has_value());
  EXPECT_EQ(to_foreign.outcome.error(), "izin verilmeyen adrese yönlendirme reddedildi: " + foreign);
  // The other host would have answered (its name is on the certificate) but never sees a request.
  for (const auto &request : server.requests())
    EXPECT_NE(request.host, foreign_host);
}

TEST_F(HttpTest, SilenceEndsTheRequest) {
  server.route("/stall", [this](const RecordedRequest &r, int) {
    // Sends 1000 bytes of the package and then keeps the connection open in silence, so only the
    // idle limit can end the request.
    Reply reply = package_reply(package, r);
    reply.send_limit = 1000;
    reply.end = Reply::End::stall;
    return reply;
  });
  const auto started = std::chrono::steady_clock::now();
  const auto r = fetch(client(1000ms), server.url(package_host, "/stall"));
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_NE(r.outcome.error().find("zaman aşımı"), std::string::npos) << r.outcome.error();
  EXPECT_EQ(r.body.size(), 1000u);
  // Well above the 1 s idle limit given here and below the helper's default of 8 s, so it fails if
  // the given limit is not the one in force.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpTest, BodiesCutShort) {
  // The announced length stays at 200000 while only 5000 bytes arrive, which lets the client
  // notice the cut. What arrived before it has already gone to the body handler.
  server.route("/cut-length", [this](const RecordedRequest &r, int) {
    Reply reply = package_reply(package, r);
    reply.send_limit = 5000;
    reply.end = Reply::End::abrupt;
    return reply;
  });
  // Without a length there is nothing to compare with, so the end of the connection is a normal
  // end of the body.
  server.route("/ends-without-length", [this](const RecordedRequest &r, int) {
    Reply reply = package_reply(package, r);
    remove_header(reply, "Content-Length");
    return reply;
  });
  const auto cut = fetch(client(), server.url(package_host, "/cut-length"));
  EXPECT_FALSE(cut.outcome.has_value());
  EXPECT_EQ(cut.body.size(), 5000u);
  const auto ends = fetch(client(), server.url(package_host, "/ends-without-length"));
  ASSERT_TRUE(ends.outcome.has_value()) << ends.outcome.error();
  EXPECT_EQ(ends.body, package->bytes(0, package->size()));
}

TEST_F(HttpTest, HandlersCanStopEarly) {
  server.route("/p", [this](const RecordedRequest &r, int) { return package_reply(package, r); });
  int pieces = 0;
  // Refusing the body after the head is a choice of the caller and not an error, and the body
  // handler is then never called.
  const auto head_only = client().get(
      server.url(package_host, "/p"), {}, [](const HttpHead &) { return false; },
      [&](std::string_view) {
        ++pieces;
        return true;
      });
  EXPECT_TRUE(head_only.has_value());
  EXPECT_EQ(pieces, 0);
  const auto one_piece = client().get(
      server.url(package_host, "/p"), {}, [](const HttpHead &) { return true; },
      [&](std::string_view) {
        ++pieces;
        return false;
      });
  EXPECT_TRUE(one_piece.has_value());
  // The counter was still 0 after the first request, so 1 means that no piece followed the one
  // that was refused.
  EXPECT_EQ(pieces, 1);
}

TEST(HeaderNumbers, SixtyThreeBitsAtMost) {
  // Spaces around the number and one leading plus are accepted. The default upper limit is 2^63-1,
  // so 9223372036854775807 passes and the next number gives nothing instead of wrapping or being
  // capped.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {" 42 ", 42},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {"*", std::nullopt},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(parse_header_number(text), expected) << text;
  // With a higher limit given, the full 64 bits are usable: 2^64-1 passes and 2^64 does not.
  EXPECT_EQ(parse_header_number("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(parse_header_number("18446744073709551616", UINT64_MAX), std::nullopt);
  // Quotes, spaces between words and the tab are fine; the two bytes of a UTF-8 "é" are not.
  EXPECT_TRUE(is_visible_header_value("\"abc\"\tW/x"));
  EXPECT_FALSE(is_visible_header_value("caf\xc3\xa9"));
}
