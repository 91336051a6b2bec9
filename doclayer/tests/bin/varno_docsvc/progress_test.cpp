/*
 * Checks the exact bytes ProgressStream hands out while events and the done flag change in the
 * process-wide job state. The tests write that state through the job functions, then pull the body
 * with read() until it returns 0. Expected bodies are put together from the fixture's frame
 * helpers, so padding, framing and order are compared at once. Because the state outlives a test,
 * it is reset before each one, and a job's last event has to be pushed before progress_done is
 * set.
 */
#include "doclayer/src/bin/varno_docsvc/progress.hpp"

#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "doclayer/src/service/job_log.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string end_frame = "data: {\"kind\":\"end\"}\n\n";

class DocsvcProgressStream : public ::testing::Test {
protected:
  void SetUp() override { *doclayer::lock_job_state() = doclayer::JobState{}; }

  // Sets up a running job without a thread behind it. A stream over the fresh state from SetUp
  // ends at once, so progress_done has to be cleared to keep one open until end_job. One lock
  // covers the three writes.
  static void start_job_events() {
    auto job = doclayer::lock_job_state();
    job->events.clear();
    job->progress_seq = 0;
    job->progress_done = false;
  }
  static void end_job() { doclayer::lock_job_state()->progress_done = true; }

  // Reads until the body ends, with small rooms so frames are split across reads.
  static std::string read_all(ProgressStream &stream, std::size_t room = 1000) {
    std::string out;
    std::vector<char> buffer(room);
    while (auto n = stream.read(buffer.data(), buffer.size())) {
      out.append(buffer.data(), n);
    }
    return out;
  }
  // The padding is a comment line ended by a single newline, so it stays in one event block with
  // the data line; the blank line at the end completes the event.
  static std::string frame(const std::string &json_text) { return stream_padding() + "data: " + json_text + "\n\n"; }
  static std::string heartbeat() { return stream_padding() + ": kalp\n\n"; }
  // How often a stream idles into a heartbeat depends on how fast the machine polls.
  static std::string without_heartbeats(std::string body) {
    // The search resumes at the same index, because the erase moves the rest of the body there and
    // it may start with another heartbeat.
    for (auto at = body.find(heartbeat()); at != std::string::npos; at = body.find(heartbeat(), at)) {
      body.erase(at, heartbeat().size());
    }
    return body;
  }
};

TEST_F(DocsvcProgressStream, PaddingLine) {
  ASSERT_EQ(stream_padding().size(), 8195u);
  EXPECT_EQ(stream_padding().substr(0, 3), ": x");
  EXPECT_EQ(stream_padding().back(), '\n');
}

TEST_F(DocsvcProgressStream, BeforeAnyJobOnlyTheEndEvent) {
  ProgressStream stream(0, 1ms);
  EXPECT_EQ(read_all(stream), stream_padding() + end_frame);
  char c;
  EXPECT_EQ(stream.read(&c, 1), 0u) << "stays ended";
}

// Events count from 0 and stay in the log after being read, so each case replays the same three: 1
// skips the first, 3 is one past the last and 99 far beyond it, which leaves only the end event.
TEST_F(DocsvcProgressStream, ReplaysFromTheChosenEventThenEnds) {
  start_job_events();
  doclayer::emit_progress(json{{"stage", "a"}});
  doclayer::push_event(json{{"kind", "log"}, {"line", "[+0.0s] ş"}});
  doclayer::push_event(json{{"kind", "done"}, {"status", "done"}});
  end_job();
  struct Case {
    std::uint64_t from;
    std::string body;
  };
  const std::string e0 = frame(R"({"kind":"progress","stage":"a"})");
  const std::string e1 = frame(R"({"kind":"log","line":"[+0.0s] ş"})");
  const std::string e2 = frame(R"({"kind":"done","status":"done"})");
  const std::string end = stream_padding() + end_frame;
  const Case cases[] = {{0, e0 + e1 + e2 + end}, {1, e1 + e2 + end}, {3, end}, {99, end}};
  for (const auto &c : cases) {
    ProgressStream stream(c.from, 1ms);
    EXPECT_EQ(read_all(stream, 777), c.body) << "from " << c.from;
  }
}

// After 4001 pushes event 0 has fallen out of the log, so a stream asked to start at 0 begins with
// i = 1.
TEST_F(DocsvcProgressStream, DroppedEventsAreSkippedSilently) {
  start_job_events();
  for (int i = 0; i < 4001; ++i) {
    doclayer::push_event(json{{"kind", "progress"}, {"i", i}});
  }
  end_job();
  ProgressStream stream(0, 1ms);
  auto body = read_all(stream, 1 << 16);
  auto first = frame(R"({"i":1,"kind":"progress"})");
  EXPECT_EQ(body.substr(0, first.size()), first);
}

TEST_F(DocsvcProgressStream, FollowsARunningJobWithHeartbeatsAndEndsAfterDone) {
  start_job_events();
  ProgressStream stream(0, 1ms);
  // An idle running job gives heartbeats (one per 50 idle polls), however slowly the machine polls.
  std::string body;
  std::vector<char> buffer(1000);
  // A heartbeat is 8195 + 8 = 8203 bytes and so needs at least nine reads of 1000; the equality
  // below holds only if a read does not run on into the next frame.
  while (body.size() < heartbeat().size()) {
    body.append(buffer.data(), stream.read(buffer.data(), buffer.size()));
  }
  ASSERT_EQ(body, heartbeat());
  doclayer::push_event(json{{"kind", "done"}, {"status", "cancelled"}});
  auto reader = std::async(std::launch::async, [&] { return read_all(stream); });
  std::this_thread::sleep_for(20ms);
  end_job();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  body += reader.get();
  auto done = frame(R"({"kind":"done","status":"cancelled"})");
  auto done_at = body.find(done);
  ASSERT_NE(done_at, std::string::npos);
  EXPECT_EQ(body.size() - (stream_padding().size() + end_frame.size()), body.rfind(stream_padding() + end_frame))
      << "exactly one end event, last";
  EXPECT_LT(done_at, body.size() - end_frame.size());
  // Only whole heartbeats and frames: nothing else between them.
  EXPECT_EQ(without_heartbeats(body), done + stream_padding() + end_frame);
}

TEST_F(DocsvcProgressStream, JobStartedThroughTheSlotStreamsItsEventsThenEnds) {
  // The job runs on a thread the test joins, so nothing of it outlives the test.
  std::thread worker;
  auto starter = [&worker](doclayer::JobBody body) -> std::expected<void, std::string> {
    worker = std::thread(std::move(body));
    return {};
  };
  auto started = doclayer::start_job(
      [] {
        auto begun = doclayer::JobClock::now();
        doclayer::begin_job("/out", doclayer::JobKind::Process);
        doclayer::emit_progress(json{{"type", "doc"}, {"i", 1}, {"n", 1}});
        doclayer::log_line(begun, "[UYARI] dosya okunamadı");
        std::string status;
        {
          // The inner scope gives the lock back before the code below, which takes it again to set
          // progress_done.
          auto job = doclayer::lock_job_state();
          job->state = doclayer::JobStatus::Done;
          status = to_string(job->state);
        }
        doclayer::push_event(json{{"kind", "done"}, {"status", status}});
        // Set last: a reader that saw the flag before the done event was pushed could end without
        // it.
        doclayer::lock_job_state()->progress_done = true;
      },
      starter);
  ASSERT_TRUE(started.has_value());
  ProgressStream stream(0, 1ms);
  testing::internal::CaptureStderr();
  auto body = read_all(stream);
  worker.join();
  testing::internal::GetCapturedStderr();
  auto expected = frame(R"({"i":1,"kind":"progress","n":1,"type":"doc"})") +
                  frame(R"({"kind":"log","line":"[+T] [UYARI] dosya okunamadı"})") +
                  frame(R"({"kind":"done","status":"done"})") + stream_padding() + end_frame;
  // Heartbeats and the time stamp depend on scheduling; both have their own tests.
  EXPECT_EQ(std::regex_replace(without_heartbeats(body), std::regex(R"(\[\+[0-9]+\.[0-9]s\])"), "[+T]"), expected);
  // The warning is also kept as a problem, without the time stamp its log event carries; the
  // output is the folder given to begin_job.
  EXPECT_EQ(doclayer::problems_snapshot(), std::vector<std::string>{"[UYARI] dosya okunamadı"});
  EXPECT_EQ(doclayer::job_output(), "/out");
}

} // namespace
} // namespace varno::docsvc
