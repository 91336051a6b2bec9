/*
 * Runs the release feed listener against a fake server and checks its log lines, delays, requests
 * and posted versions. Each run scripts the feed's answers and ends with a 404, which the listener
 * takes as final, so the loop returns on the test's own thread. Delays are recorded instead of
 * slept. The manifest, checker, notified version and sink belong to the fixture and carry over
 * between runs within one test.
 */
#include "agent/src/release_feed.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tests/support/agent_test_support.hpp"
#include "core/src/security/security.hpp"
#include "core/tests/support/fake_release_server.hpp"
#include "core/tests/support/test_files.hpp"

namespace varno::agent {
namespace {

namespace fs = std::filesystem;
using core::testing::FakeReleaseServer;
using core::testing::read_file;
using core::testing::RecordedRequest;
using core::testing::Reply;
using core::testing::TempFolder;
using core::testing::text_reply;
using testing::RecordingSink;

Reply stream(std::string body, std::string type = "text/event-stream") {
  return text_reply(200, std::move(body), type);
}

class ReleaseFeedTest : public ::testing::Test {
protected:
  ReleaseFeedTest() : server_(folder_.path()) {
    settings_ = server_.settings(folder_.path());
    const std::string digest(64, 'a');
    // The signature covers the version, a colon and the digest, so changing either value here
    // without signing again would make the manifest fail its check.
    const nlohmann::json manifest = {{"version", "0.15.0"},
                                     {"url", "https://dl.varno.test/tam.run"},
                                     {"sha256", digest},
                                     {"sig", server_.key().sign("0.15.0:" + digest)}};
    manifest_ = manifest.dump();
    // The handler reads manifest_ at request time, so a test can swap the manifest between runs
    // without setting the route again.
    server_.route("/latest.json", [this](const RecordedRequest &, int) { return text_reply(200, manifest_); });
    timing_.wait = [this](std::chrono::seconds delay) { delays_.push_back(delay.count()); };
  }

  // Answers of the feed in turn; after the last one the feed is gone (404), which ends the listener.
  void run(std::vector<Reply> replies, std::string address = "") {
    // Request counts after a run therefore cover that run alone, while the log and the sink keep
    // adding up.
    server_.clear_requests();
    // The answers are captured by value because the route stays in place after this call has
    // returned.
    server_.route("/feed", [replies](const RecordedRequest &, int index) {
      return static_cast<std::size_t>(index) < replies.size() ? replies[index] : text_reply(404, "yok", "text/plain");
    });
    release_feed_loop(address.empty() ? server_.url(core::testing::update_host, "/feed") : address, notified_,
                      EventProxy(sink_), checker_, settings_, timing_);
  }
  std::size_t count(const std::string &line) const {
    const auto lines = testing::log_lines(settings_);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Declared ahead of server_, whose constructor needs the folder's path.
  TempFolder folder_;
  FakeReleaseServer server_;
  core::ClientSettings settings_;
  std::string manifest_;
  FeedTiming timing_;
  std::vector<long> delays_;
  // The loop takes this by reference and leaves the last announced version in it, so a later run
  // does not post that version again.
  std::string notified_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  AgentManifestChecker checker_;
};

const std::string connected = "sürüm yayını bağlandı (anlık güncelleme bildirimi açık)";
const std::string unavailable = "sürüm yayını yok (uç hazır değil) → yalnız periyodik denetim";
const std::string gone = "sürüm yayını ucu yok (404) → bu oturumda bir daha denenmeyecek";
const std::string announced = "sürüm yayını: bildirim alındı → manifest denetleniyor";
const std::string confirmed = "sürüm yayını → güncelleme doğrulandı: v0.15.0 (app_only=false)";

TEST_F(ReleaseFeedTest, BlankAddressDoesNothing) {
  // Blanks, tabs and line breaks count as no address: the listener returns without a request or a
  // log line.
  for (const char *address : {"", "   ", "\t\n"}) {
    std::string notified;
    release_feed_loop(address, notified, EventProxy(sink_), checker_, settings_, timing_);
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(core::data_dir(settings_) / "agent.log"));
}

TEST_F(ReleaseFeedTest, GoneFeedStopsTheListener) {
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    // Starting from an empty log makes each status prove that it writes the line itself.
    fs::remove(core::data_dir(settings_) / "agent.log");
    run({text_reply(status, "", "text/plain")});
    EXPECT_EQ(testing::log_lines(settings_), std::vector<std::string>{gone});
  }
  EXPECT_TRUE(delays_.empty());
}

TEST_F(ReleaseFeedTest, FailuresBackOffAndAreLoggedOnce) {
  const Reply moved = core::testing::redirect_reply(server_.url(core::testing::update_host, "/elsewhere"));
  // None of these counts as a live stream: an error status, a wrong, differently capitalised or
  // empty content type, a redirect, and a body with no line the listener recognises. The wait
  // grows from 30 to 60 and 120 s, then stays at 300 s.
  run({text_reply(500, "hata", "text/plain"), stream("event: version\ndata: x\n", "text/html"),
       stream("event: version\ndata: x\n", "Text/Event-Stream"), moved, stream("id: 1\nmerhaba\n"),
       stream(": kalp\n", "")});
  EXPECT_EQ(delays_, (std::vector<long>{30, 60, 120, 300, 300, 300}));
  EXPECT_EQ(testing::log_lines(settings_), (std::vector<std::string>{unavailable, gone}));
  const auto requests = server_.requests_for("/feed");
  // Six failed answers and the closing 404.
  ASSERT_EQ(requests.size(), 7u);
  for (const auto &request : requests) {
    EXPECT_EQ(request.accept, "text/event-stream");
    EXPECT_EQ(request.user_agent, "varno-updater");
  }
  EXPECT_TRUE(server_.requests_for("/elsewhere").empty()) << "redirects are not followed";
  // The version events in the bodies with a refused content type must not lead to a check.
  EXPECT_TRUE(server_.requests_for("/latest.json").empty());
}

TEST_F(ReleaseFeedTest, ALiveStreamResetsTheBackOff) {
  run({text_reply(503, "", "text/plain"), text_reply(503, "", "text/plain"),
       stream(": kalp\n", "text/event-stream; charset=utf-8"), text_reply(503, "", "text/plain"),
       stream("retry: 5000\n")});
  // Two failures wait 30 and 60 s. The live stream brings the wait down to 15 s, the next failure
  // starts again at 30 s, and the last stream gives 15 s once more.
  EXPECT_EQ(delays_, (std::vector<long>{30, 60, 15, 30, 15}));
  // The failure after the first live stream is not logged again: the line appears once per
  // listener, not once per outage.
  EXPECT_EQ(count(unavailable), 1u);
  EXPECT_EQ(count(connected), 2u) << "one line per live connection";
}

TEST_F(ReleaseFeedTest, VersionEventsRunTheCheck) {
  struct Case {
    const char *name;
    std::string body;
    std::size_t checks;
  };
  // Each data line under a version event starts a check at once, without waiting for the blank
  // line that closes the block. A blank line forgets the event name, so the data after it starts
  // nothing.
  const Case cases[] = {
      {"one event block", "event: version\ndata: 0.15.0\n\n", 1},
      {"two data lines are two announcements", "event: version\ndata: a\ndata: b\n\n", 2},
      {"data without the event name", "data: x\n\nevent: version\n\ndata: y\n", 0},
      {"another event", "event: other\ndata: x\n", 0},
      {"carriage returns and blanks", "event:  version \r\ndata:x\r\n", 1},
      {"prefixes are case-sensitive", "Event: version\ndata: x\n", 0},
      {"a line that is not UTF-8 ends the stream", "event: version\n\xff\ndata: x\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    delays_.clear();
    run({stream(c.body)});
    EXPECT_EQ(server_.requests_for("/latest.json").size(), c.checks);
  }
  EXPECT_EQ(sink_->versions(), std::vector<std::string>{"0.15.0"}) << "a version is posted once";
  EXPECT_EQ(notified_, "0.15.0");
  // The cases add up to 1 + 2 + 1 checks. Each one is logged as confirmed, though only the first
  // posts the version.
  EXPECT_EQ(count(confirmed), 4u);
  EXPECT_EQ(count(announced), 4u);
}

TEST_F(ReleaseFeedTest, CheckOutcomesAfterAnAnnouncement) {
  // The first manifest is valid JSON but names no newer version; the second cannot be parsed, and
  // its line may go on after the part compared here.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":"0.14.6"})", "sürüm yayını geldi ama manifest hâlâ eski → bildirim yok"},
      {"{bozuk", "sürüm yayını sonrası denetim HATA: güncelleme yanıtı okunamadı (JSON)"},
  };
  for (const auto &[manifest, line] : cases) {
    SCOPED_TRACE(line);
    manifest_ = manifest;
    fs::remove(core::data_dir(settings_) / "agent.log");
    run({stream("event: version\ndata: x\n")});
    const auto lines = testing::log_lines(settings_);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], connected);
    EXPECT_EQ(lines[1], announced);
    EXPECT_TRUE(lines[2].starts_with(line)) << lines[2];
    EXPECT_EQ(lines[3], gone);
  }
  EXPECT_TRUE(sink_->versions().empty());
}

} // namespace
} // namespace varno::agent
