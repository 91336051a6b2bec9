#include <unistd.h>

#include <gtest/gtest.h>

#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;

json health(const std::vector<Header> &headers, const std::string &token) {
  auto request = make_request("GET", "/health", headers);
  request.token = token;
  auto reply = route_request(service_routes(), request);
  EXPECT_EQ(reply.status, 200u);
  return json::parse(reply.body);
}

TEST(DocsvcHealthRoute, ShowsTheJobStateAndHidesTheOutputWithoutTheToken) {
  {
    auto job = doclayer::lock_job_state();
    *job = doclayer::JobState{};
    job->state = doclayer::JobStatus::Running;
    job->kind = "analyze";
    job->output = "/dava/çıktı";
    job->pages = {doclayer::PageRecord{}, doclayer::PageRecord{}};
    job->progress_seq = 7;
    job->progress_done = false;
    job->paused = true;
    job->pause_ack = true;
  }
  struct Case {
    std::vector<Header> headers;
    std::string token;
    std::string output;
  };
  const Case cases[] = {
      {{}, "tok", ""},
      {{{"X-Varno-Token", "nope"}}, "tok", ""},
      {{{"x-varno-token", "tok"}}, "tok", "/dava/çıktı"},
      {{}, "", "/dava/çıktı"}, // no token configured: nothing to hide behind
  };
  for (const auto &c : cases) {
    auto body = health(c.headers, c.token);
    EXPECT_EQ(body["output"], c.output);
    EXPECT_EQ(body["status"], "running");
    EXPECT_EQ(body["kind"], "analyze");
    EXPECT_EQ(body["pages"], 2);
    EXPECT_EQ(body["progress_seq"], 7);
    EXPECT_EQ(body["progress_done"], false);
    EXPECT_EQ(body["paused"], true);
    EXPECT_EQ(body["pause_ack"], true);
    EXPECT_EQ(body["pid"], ::getpid());
  }
  *doclayer::lock_job_state() = doclayer::JobState{};
}

TEST(DocsvcHealthRoute, MotorFollowsTheWarmUpFlag) {
  engine_warming() = true;
  EXPECT_EQ(health({}, "")["motor"], "hazirlaniyor");
  engine_warming() = false;
  EXPECT_EQ(health({}, "")["motor"], "hazir");
}

TEST(DocsvcJobStartResponse, StatusesAndBodies) {
  auto started = job_start_response(doclayer::JobStart::Started);
  EXPECT_EQ(started.status, 200u);
  EXPECT_EQ(started.body, R"({"started":true})");
  auto busy = job_start_response(doclayer::JobStart::Busy);
  EXPECT_EQ(busy.status, 409u);
  EXPECT_EQ(busy.body, R"({"error":"Şu an başka bir iş çalışıyor."})");
  auto failed = job_start_response(std::unexpected(std::string("iş başlatılamadı: x")));
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, R"({"error":"iş başlatılamadı: x"})");
}

} // namespace
} // namespace varno::docsvc
