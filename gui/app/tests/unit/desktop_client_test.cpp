/*
 * Tests how the client talks to the document service. Reply decoding and the listener table parser
 * get plain text; the request functions run against a fake service on a loopback port, whose
 * replies are scripted and whose log shows what was sent. Timeouts, paths and port are global
 * settings, written through `desktop_settings()` before the calls that depend on them. The last
 * test puts files in place of the kernel's socket tables while the fake goes on listening.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include "gui/app/src/client/service_client.hpp"
#include "gui/app/tests/support/desktop_testing.hpp"

namespace varno::desktop {
namespace {

using testing::answer;
using testing::FakeService;
using testing::TempDir;

TEST(ResponseJson, ErrorTextWinsThenStatusDecides) {
  struct Case {
    long status;
    std::string body;
    std::expected<json, std::string> expected;
  };
  // A non-empty error string fails the call even at 200. An empty or non-text `error` leaves it to
  // the status: 200 to 299 returns the body, `error` key included, and from 300 on the message is
  // the code, as the 299 and 300 rows show.
  const std::vector<Case> cases{
      {200, R"({"error":"x"})", std::unexpected("Önek: x")},
      {200, R"({"error":"","a":1})", json{{"error", ""}, {"a", 1}}},
      {409, R"({"error":""})", std::unexpected("Önek: HTTP 409")},
      {500, R"({"error":5})", std::unexpected("Önek: HTTP 500")},
      {200, "null", json(nullptr)},
      {200, "[]", json::array()},
      {299, R"({"ok":true})", json{{"ok", true}}},
      {300, R"({"ok":true})", std::unexpected("Önek: HTTP 300")},
  };
  for (const auto &c : cases) {
    const auto got = response_json(HttpReply{c.status, c.body}, "Önek");
    EXPECT_EQ(got, c.expected) << c.status << " " << c.body;
  }
  // An empty body is the decoding error inside the prefix's wording.
  const auto empty = response_json(HttpReply{204, ""}, "Önek");
  // Status 204 passes, so the failure comes from parsing the empty text.
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Önek: yanıt okunamadı (")) << empty.error();
  EXPECT_TRUE(empty.error().ends_with(")"));
}

TEST(LoopbackListeners, OnlyListenersThatTakeLoopbackConnectionsCount) {
  // Port 8756 is 0x2234.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2234 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
      "   1: 00000000:2234 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 2\n"
      "   2: 0200007F:2234 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 3\n"
      "   3: 0100007F:2234 0100007F:9999 01 00000000:00000000 00:00000000 00000000  1003        0 4\n"
      "   4: 0100007F:2235 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 5\n";
  EXPECT_EQ(loopback_listener_uids(tcp, 8756, false), (std::vector<uid_t>{1000, 1001}));
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:2234 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  2000        0 1\n"
      "   1: 0000000000000000FFFF00000100007F:2234 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  2001        0 2\n"
      "   2: 00000000000000000000000001000000:2234 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  2002        0 3\n";
  EXPECT_EQ(loopback_listener_uids(tcp6, 8756, true), (std::vector<uid_t>{2000, 2001}));
  EXPECT_TRUE(loopback_listener_uids("garbage\nmore garbage\n", 8756, false).empty());
}

// Each test starts with an empty request log, so the counts below cover its own calls alone.
class ServiceClientTest : public testing::FakeServiceSuite {};

TEST(ServiceClient, NothingListening) {
  TempDir dir;
  testing::use_private_settings(dir.path(), testing::free_port());
  const auto status = service_get();
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("bağlantı kurulamadı"), std::string::npos) << status.error();
  // A refused connection means not busy, unlike the timeout in the next test.
  EXPECT_FALSE(service_busy());
  EXPECT_FALSE(service_post("/pause"));
}

TEST_F(ServiceClientTest, BusyTestReadsOnlyAnExactRunningStatus) {
  struct Case {
    json route;
    bool busy;
  };
  // The status code plays no part, while case and a trailing space do. An answer that leaves the
  // state unknown counts as busy: a body that is not JSON, or the idle one whose delay outlasts
  // the 400 ms limit.
  const std::vector<Case> cases{
      {answer(200, {{"status", "running"}}), true},
      {answer(500, {{"status", "running"}}), true},
      {answer(200, {{"status", "Running"}}), false},
      {answer(200, {{"status", "running "}}), false},
      {answer(200, {{"status", "analyzed"}}), false},
      {answer(200, "json değil"), true},
      {json{{"status", 200}, {"body", {{"status", "idle"}}}, {"delay", 1.0}}, true},
  };
  desktop_settings().busy_timeout = std::chrono::milliseconds(400);
  for (const auto &c : cases) {
    fake->set_script({{"routes", {{"GET /health", c.route}}}});
    EXPECT_EQ(service_busy(), c.busy) << c.route.dump();
  }
  // The busy test goes without the token.
  for (const auto &request : fake->requests())
    EXPECT_FALSE(request["headers"].contains("x-varno-token"));
}

TEST_F(ServiceClientTest, StatusAndPostCarryTheTokenAndIgnoreTheStatus) {
  fake->set_script({{"routes",
                     {{"GET /health", answer(500, {{"status", "error"}, {"pid", 1}})},
                      {"POST /pause", answer(409, {{"error", "çalışıyor"}})}}}});
  EXPECT_EQ(service_get(), (json{{"status", "error"}, {"pid", 1}}));
  // Only delivery counts here: the 409 and its error text still give success.
  EXPECT_TRUE(service_post("/pause"));
  const auto requests = fake->requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string token = core::loopback_token(desktop_settings().client);
  EXPECT_EQ(token.size(), 64u);
  for (const auto &request : requests)
    EXPECT_EQ(request["headers"]["x-varno-token"], token);
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], "");

  fake->set_script({{"routes", {{"GET /health", answer(200, "<html>")}}}});
  const auto not_json = service_get();
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("yanıt JSON değil")) << not_json.error();
}

TEST_F(ServiceClientTest, StatusRequestTimesOut) {
  // The scripted delay must stay longer than this limit, or the empty object would arrive as a
  // valid status.
  desktop_settings().status_timeout = std::chrono::milliseconds(300);
  fake->set_script({{"routes", {{"GET /health", {{"status", 200}, {"body", json::object()}, {"delay", 2.0}}}}}});
  const auto status = service_get();
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("zaman aşımı"), std::string::npos) << status.error();
}

TEST_F(ServiceClientTest, AnotherUsersListenerGetsNoToken) {
  const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  const auto listener = [&](uid_t uid) {
    return header + fmt::format("   0: 0100007F:{:04X} 00000000:0000 0A 00000000:00000000 00:00000000 00000000 "
                                " {}        0 1\n",
                                port, uid);
  };
  // The fake runs under the test's own user; only this table claims another owner.
  testing::write_text(dir->path() / "tcp", listener(getuid() + 1));
  testing::write_text(dir->path() / "tcp6", header);
  desktop_settings().proc_net_tcp = dir->path() / "tcp";
  desktop_settings().proc_net_tcp6 = dir->path() / "tcp6";
  const std::string refusal = fmt::format(
      "Doküman servisi doğrulanamadı: 127.0.0.1:{} başka bir kullanıcının sürecinde — belirteç gönderilmedi.", port);
  EXPECT_EQ(service_get(), std::unexpected(refusal));
  EXPECT_EQ(service_post("/cancel"), std::unexpected(refusal));
  EXPECT_TRUE(fake->requests().empty());

  // With the uid alone changed, the same table lets the call through.
  testing::write_text(dir->path() / "tcp", listener(getuid()));
  EXPECT_TRUE(service_get());
  EXPECT_EQ(fake->requests().size(), 1u);
}

} // namespace
} // namespace varno::desktop
