#include "core/src/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/src/security/security.hpp"
#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

namespace varno::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::EnvGuard;
using testing::FakeReleaseServer;
using testing::read_file;
using testing::RecordedRequest;
using testing::Reply;
using testing::TempFolder;
using testing::write_file;

constexpr const char *project = "varno-test";
constexpr const char *api_key = "AIzaTESTKEY0123456789abcdefghijklmnopqr";
const std::string commit_target =
    fmt::format("/v1/projects/{}/databases/(default)/documents:commit?key={}", project, api_key);

// 2026-03-04 05:06:07 UTC
const system_clock::time_point fixed_moment = sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7};

class TelemetryTest : public ::testing::Test {
protected:
  TelemetryTest() : server_(folder_.path()) {
    settings_.base_url = fmt::format("https://{}:{}", testing::update_host, server_.port());
    settings_.project = project;
    settings_.api_key = api_key;
    settings_.client = server_.settings(folder_.path());
    write_file(folder_.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
    settings_.client.machine_id_files = {folder_.path() / "machine-id"};
    settings_.clock = [] { return fixed_moment; };
    settings_.sleep = [](milliseconds) {};
    answer_with(Reply{});
  }

  void answer_with(Reply reply) {
    server_.route(commit_target, [reply](const RecordedRequest &, int) { return reply; });
  }
  fs::path data() const { return data_dir(settings_.client); }
  std::string log() const { return read_file(data() / "agent.log"); }
  std::string document_name() const {
    return fmt::format("projects/{}/databases/(default)/documents/kurulumlar/{}", project,
                       machine_hash(settings_.client));
  }

  TempFolder folder_;
  FakeReleaseServer server_;
  TelemetrySettings settings_;
  EnvGuard computer_{"COMPUTERNAME"};
  EnvGuard user_{"USERNAME"};
};

TEST_F(TelemetryTest, OpeningReportBodyIsExactAndKeepsFirstSeen) {
  struct Case {
    const char *name;
    std::optional<std::string> first_seen_file; // nothing: absent
    std::optional<std::string> computer, user;
    std::string sent_first_seen, sent_host, sent_user;
  };
  const Case cases[] = {
      {"absent file: made with the report's time", std::nullopt, "MASA-01", "ayşe", "2026-03-04T05:06:07Z", "MASA-01",
       "ayşe"},
      {"line end dropped", "2024-01-02T03:04:05Z\r\n", std::nullopt, std::nullopt, "2024-01-02T03:04:05Z", "", ""},
      {"not a time: sent unchanged", "dün", "", "x", "dün", "", "x"},
      {"blank file: a new time", "  \n", std::nullopt, "u", "2026-03-04T05:06:07Z", "", "u"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    fs::remove(data() / "first_seen.txt");
    if (c.first_seen_file)
      write_file(data() / "first_seen.txt", *c.first_seen_file);
    c.computer ? (void)::setenv("COMPUTERNAME", c.computer->c_str(), 1) : (void)::unsetenv("COMPUTERNAME");
    c.user ? (void)::setenv("USERNAME", c.user->c_str(), 1) : (void)::unsetenv("USERNAME");

    ASSERT_TRUE(build_open_report(settings_).has_value());
    const auto requests = server_.requests_for(commit_target);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].content_type, "application/json");
    const std::string expected = fmt::format(
        R"({{"writes":[{{"update":{{"fields":{{"first_seen":{{"timestampValue":"{}"}},"hostname":{{"stringValue":"{}"}},)"
        R"("last_seen":{{"timestampValue":"2026-03-04T05:06:07Z"}},"machine_id":{{"stringValue":"{}"}},)"
        R"("username":{{"stringValue":"{}"}},"version":{{"stringValue":"0.14.6"}}}},"name":"{}"}},)"
        R"("updateMask":{{"fieldPaths":["machine_id","hostname","username","version","first_seen","last_seen"]}},)"
        R"("updateTransforms":[{{"fieldPath":"open_count","increment":{{"integerValue":"1"}}}}]}}]}})",
        c.sent_first_seen, c.sent_host, machine_hash(settings_.client), c.sent_user, document_name());
    EXPECT_EQ(requests[0].body, expected);
    if (!c.first_seen_file || c.sent_first_seen == "2026-03-04T05:06:07Z") {
      EXPECT_EQ(read_file(data() / "first_seen.txt"), "2026-03-04T05:06:07Z");
    }
  }
}

TEST_F(TelemetryTest, HeartbeatWritesOnlyVersionAndLastSeen) {
  ASSERT_TRUE(send_heartbeat(settings_).has_value());
  const auto requests = server_.requests_for(commit_target);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0].body,
      fmt::format(R"({{"writes":[{{"update":{{"fields":{{"last_seen":{{"timestampValue":"2026-03-04T05:06:07Z"}},)"
                  R"("version":{{"stringValue":"0.14.6"}}}},"name":"{}"}},)"
                  R"("updateMask":{{"fieldPaths":["version","last_seen"]}}}}]}})",
                  document_name()));
}

TEST_F(TelemetryTest, RefusalsCarryStatusAndAtMost160Characters) {
  std::string long_body;
  for (int i = 0; i < 300; ++i)
    long_body += "ğ";
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {403, long_body, "HTTP 403 " + long_body.substr(0, 320)}, // 160 two-byte characters
      {500, "", "HTTP 500 "},
      {400, "kısa", "HTTP 400 kısa"},
      {404,
       "a\xff"
       "b",
       "HTTP 404 a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    answer_with(testing::text_reply(c.status, c.body, "text/plain"));
    auto sent = send_heartbeat(settings_);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), c.error);
  }
}

TEST_F(TelemetryTest, OutcomesAreLoggedWithoutTheKey) {
  send_open_report(settings_);
  heartbeat_loop(settings_, 1);
  answer_with(testing::text_reply(403, "yasak", "text/plain"));
  heartbeat_loop(settings_, 1);
  settings_.base_url = "https://127.0.0.1:1"; // nothing listens there
  send_open_report(settings_);

  const std::string text = log();
  EXPECT_NE(text.find("telemetri açılış raporu: OK (Firestore commit başarılı)\n"), std::string::npos);
  EXPECT_NE(text.find("telemetri heartbeat: OK\n"), std::string::npos);
  EXPECT_NE(text.find("telemetri heartbeat HATA: HTTP 403 yasak\n"), std::string::npos);
  EXPECT_NE(text.find("telemetri açılış raporu HATA: "), std::string::npos);
  EXPECT_EQ(text.find(api_key), std::string::npos);
}

TEST(TelemetrySettingsTest, AddressesThatMayCarryTheKey) {
  struct Case {
    std::string base, project, key;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"https://firestore.googleapis.com", "p", "k", std::nullopt},
      {"http://127.0.0.1:8080", "p", "k", std::nullopt},
      {"http://localhost:1", "p", "k", std::nullopt},
      {"http://[::1]:5", "p", "k", std::nullopt},
      {"http://firestore.googleapis.com", "p", "k", "adres https değil"},
      {"http://127.example.com", "p", "k", "adres https değil"},
      {"ftp://127.0.0.1", "p", "k", "adres https değil"},
      {"", "p", "k", ""},
      {"https://firestore.googleapis.com", "", "k", ""},
      {"https://firestore.googleapis.com", "p", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.base + " " + c.project + " " + c.key);
    TelemetrySettings settings;
    settings.base_url = c.base;
    settings.project = c.project;
    settings.api_key = c.key;
    EXPECT_EQ(telemetry_disabled_reason(settings), c.reason);
  }
}

TEST(TelemetrySettingsTest, SwitchedOffStartsNothingAndSaysSoOnce) {
  TempFolder folder;
  TelemetrySettings settings;
  settings.base_url = "https://firestore.googleapis.com";
  settings.project = "p";
  settings.client.data_folder = folder.path() / "data";
  int started = 0;
  start_telemetry(settings, [&](std::function<void()>) { ++started; });
  EXPECT_EQ(started, 0);
  const std::string log = read_file(folder.path() / "data" / "agent.log");
  EXPECT_EQ(log.substr(log.find(']') + 2), "telemetri kapalı\n");
}

TEST(TelemetrySettingsTest, EnvironmentOverridesTheBuild) {
  EnvGuard url("VARNO_USAGE_URL"), project_guard("VARNO_USAGE_PROJECT"), key("VARNO_USAGE_KEY");
  ::unsetenv("VARNO_USAGE_URL");
  ::setenv("VARNO_USAGE_PROJECT", " proje ", 1);
  ::setenv("VARNO_USAGE_KEY", "anahtar", 1);
  const TelemetrySettings settings = telemetry_settings_from_environment(ClientSettings{});
  EXPECT_EQ(settings.base_url, "https://firestore.googleapis.com");
  EXPECT_EQ(settings.project, "proje");
  EXPECT_EQ(settings.api_key, "anahtar");
}

TEST(TelemetryTimeTest, TimeTexts) {
  EXPECT_EQ(time_text(fixed_moment + milliseconds(999)), "2026-03-04T05:06:07Z");
  EXPECT_EQ(time_text(system_clock::time_point{} - hours(1)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(string_value("a").dump(), R"({"stringValue":"a"})");
  EXPECT_EQ(timestamp_value("b").dump(), R"({"timestampValue":"b"})");
}

} // namespace
} // namespace varno::core
