/*
 * Takes the shared job state through a job's life: the slot is claimed, a body is started on a
 * thread, events and log lines are pushed, and the job is paused, cancelled or failed. The state
 * and the problem list outlive a single test, so the fixture resets both before each test built on
 * it. start_job gets its threads from a starter passed in, which lets a test join them or make the
 * start fail. The remaining tests cover scan progress, the form and sorting of log lines, the text
 * for failed pages and the killing of engine processes.
 */
#include "doclayer/src/service/job_log.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/scan_progress.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "doclayer/src/engine/process.hpp"

namespace varno::doclayer {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every test starts from the state of a fresh process.
class ProjectJobState : public ::testing::Test {
protected:
  void SetUp() override {
    {
      // The block ends the lock before the test body runs. Problems are kept outside JobState, so
      // a fresh state alone would leave those of the test before.
      auto job = lock_job_state();
      *job = JobState{};
    }
    clear_problems();
  }
};

// Starts the body on a thread the test can wait for.
struct JoinableStarter {
  std::vector<std::thread> threads;
  // The returned function keeps a pointer to this object, so the object has to stay in place for
  // as long as the function may be called.
  ThreadStarter starter() {
    return [this](JobBody body) -> std::expected<void, std::string> {
      threads.emplace_back(std::move(body));
      return {};
    };
  }
  // Destroying a std::thread that was not joined ends the process. The join waits for each body to
  // return, so a blocked body has to be released before this runs.
  ~JoinableStarter() {
    for (auto &t : threads) {
      t.join();
    }
  }
};

TEST_F(ProjectJobState, SecondStartIsRefusedWithoutTouchingTheRunningJob) {
  JoinableStarter threads;
  // Declared after the threads, so it is destroyed before them: should an assertion leave the test
  // early, the abandoned promise still wakes the body and the join can finish.
  std::promise<void> release;
  // A shared future can be copied into the body along with the lambda, which a plain one can't.
  auto released = release.get_future().share();
  auto first = start_job([released] { released.wait(); }, threads.starter());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, JobStart::Started);
  // Brings the sequence number to 1, so that a reset by the refused start would show as 0.
  push_event(json{{"kind", "log"}, {"line", "x"}});

  bool second_ran = false;
  auto second = start_job([&] { second_ran = true; }, threads.starter());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, JobStart::Busy);
  auto reply = reply_job_start(*second);
  EXPECT_EQ(reply.status, 409u);
  EXPECT_EQ(reply.body, json({{"error", "Şu an başka bir iş çalışıyor."}}));
  EXPECT_EQ(lock_job_state()->progress_seq, 1u) << "a refused start must not reset the running job's events";
  release.set_value();
  EXPECT_FALSE(second_ran);
}

TEST_F(ProjectJobState, StartAfterAnEndedJobResetsFlagsEventsAndProblems) {
  // Any state other than Running leaves the slot free, a failed or cancelled job as much as a
  // finished one.
  for (const JobStatus ended : {JobStatus::Error, JobStatus::Cancelled, JobStatus::Done, JobStatus::Idle}) {
    {
      auto job = lock_job_state();
      job->state = ended;
      job->error = "eski hata";
      // Each flag is set beforehand, so that a flag the start forgot to reset would show.
      job->cancel = job->paused = job->pause_ack = true;
      job->kind = "analyze";
      job->output = "/eski";
      job->progress_done = true;
    }
    push_event(json{{"kind", "log"}});
    add_problem("[HATA] eski");
    JoinableStarter threads;
    auto started = start_job([] {}, threads.starter());
    ASSERT_TRUE(started.has_value()) << to_string(ended);
    // Declared after the threads, so the lock is given up before they are joined.
    auto job = lock_job_state();
    EXPECT_EQ(job->state, JobStatus::Running) << to_string(ended);
    EXPECT_FALSE(job->error.has_value());
    EXPECT_FALSE(job->cancel || job->paused || job->pause_ack || job->progress_done);
    EXPECT_TRUE(job->events.empty());
    EXPECT_EQ(job->progress_seq, 0u);
    // The previous job's kind and output stay until the body calls begin_job.
    EXPECT_EQ(job->kind, "analyze");
    EXPECT_EQ(job->output, "/eski");
    // The empty body doesn't end the job, so the test does it by hand.
    job->state = JobStatus::Done;
    EXPECT_TRUE(problems_snapshot().empty());
  }
}

TEST_F(ProjectJobState, ThreadThatCannotStartEndsTheJobAsErrorAndFreesTheSlot) {
  // Stands for a system that has no thread to give: the body is dropped unrun and the reason
  // handed back.
  auto failing = [](JobBody) -> std::expected<void, std::string> { return std::unexpected("kaynak yok"); };
  auto started = start_job([] {}, failing);
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("kaynak yok"), std::string::npos);
  {
    auto job = lock_job_state();
    EXPECT_EQ(job->state, JobStatus::Error);
    // Since no body will run, start_job has to mark the progress as ended itself.
    EXPECT_TRUE(job->progress_done) << "an open stream must be able to end";
    ASSERT_TRUE(job->error.has_value());
  }
  JoinableStarter threads;
  EXPECT_TRUE(start_job([] {}, threads.starter()).has_value()) << "the slot must not stay taken";
}

TEST_F(ProjectJobState, ReplyJobStartPicksStatusAndBody) {
  struct Case {
    JobStart started;
    unsigned status;
    json body;
  };
  const Case cases[] = {
      {JobStart::Started, 200, json{{"started", true}}},
      {JobStart::Busy, 409, json{{"error", "Şu an başka bir iş çalışıyor."}}},
  };
  for (const auto &c : cases) {
    auto reply = reply_job_start(c.started);
    EXPECT_EQ(reply.status, c.status) << c.body.dump();
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(ProjectJobState, BeginAndFailJob) {
  {
    // Everything begin_job should clear is filled first. The progress mark is set to false so that
    // the last check can tell whether fail_job touched it.
    auto job = lock_job_state();
    job->state = JobStatus::Running;
    job->pages = {parse_page_record(json{{"page", 1}})};
    job->result_pages = {parse_page_record(json{{"page", 1}})};
    job->stats = json{{"n", 1}};
    job->opts = json{{"dpi", 1}};
    job->session_status = "recognized";
    job->progress_done = false;
  }
  begin_job("/cikti", JobKind::Process);
  {
    auto job = lock_job_state();
    EXPECT_EQ(job->kind, "process");
    EXPECT_EQ(job->output, "/cikti");
    EXPECT_TRUE(job->pages.empty() && job->result_pages.empty());
    // Stats and options go back to empty objects, not to null.
    EXPECT_EQ(job->stats, json::object());
    EXPECT_EQ(job->opts, json::object());
    EXPECT_EQ(job->session_status, "analyzed");
  }
  fail_job("olmadı");
  EXPECT_EQ(job_output(), "/cikti");
  auto job = lock_job_state();
  EXPECT_EQ(job->state, JobStatus::Error);
  EXPECT_EQ(job->error, "olmadı");
  EXPECT_FALSE(job->progress_done) << "the body ends the job itself";
}

TEST_F(ProjectJobState, JobSlotGivesTheStateBackOnEveryWayOut) {
  // Done is the state the slot should give back; it differs from the fixture's fresh state, so a
  // slot that merely reset the state would be caught.
  lock_job_state()->state = JobStatus::Done;
  {
    auto slot = JobSlot::claim();
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(lock_job_state()->state, JobStatus::Running);
    EXPECT_FALSE(JobSlot::claim().has_value()) << "a second edit is kept out";
    JoinableStarter threads;
    auto refused = start_job([] {}, threads.starter());
    EXPECT_EQ(reply_job_start(*refused).status, 409u) << "a job start is kept out";
  }
  EXPECT_EQ(lock_job_state()->state, JobStatus::Done);

  // The exception unwinds the stack and destroys the slot, which is then the only thing that can
  // free the state.
  try {
    auto slot = JobSlot::claim();
    throw std::runtime_error("edit failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(lock_job_state()->state, JobStatus::Done);

  // A failure recorded meanwhile stays.
  auto previous = claim_job_slot();
  ASSERT_EQ(previous, JobStatus::Done);
  fail_job("x");
  // Done is handed back, yet the Error set in between survives: a release must not write over a
  // state that changed after the claim.
  release_job_slot(*previous);
  EXPECT_EQ(lock_job_state()->state, JobStatus::Error);
}

TEST_F(ProjectJobState, LockStaysUsableAfterAHolderFails) {
  // The exception lets go of the lock while the stack unwinds, but the change made before it
  // stays, as nothing is rolled back. The join makes sure the holder is finished before the state
  // is read.
  std::thread([] {
    try {
      auto job = lock_job_state();
      job->kind = "yarım";
      throw std::runtime_error("boom");
    } catch (...) {
    }
  }).join();
  auto job = lock_job_state();
  EXPECT_EQ(job->kind, "yarım");
}

TEST_F(ProjectJobState, EventBufferKeepsTheLastFourThousandInOrder) {
  // Events are numbered from 0, so 4001 of them run from 0 to 4000. The buffer holds 4000 and
  // drops number 0, leaving 1 at the front; progress_seq is the number the next event will get.
  for (int i = 0; i < 4001; ++i) {
    push_event(json{{"kind", "progress"}, {"i", i}});
  }
  auto job = lock_job_state();
  ASSERT_EQ(job->events.size(), max_progress_events);
  EXPECT_EQ(job->events.front().seq, 1u);
  EXPECT_EQ(job->events.front().payload["i"], 1);
  EXPECT_EQ(job->events.back().seq, 4000u);
  EXPECT_EQ(job->progress_seq, 4001u);
  EXPECT_FALSE(job->events.front().payload.contains("seq"));
}

TEST_F(ProjectJobState, EmitProgressForcesKind) {
  emit_progress(json{{"kind", "log"}, {"stage", "engine_warm"}, {"i", 0}});
  // A payload that is no object can't take a kind, so it is replaced by an object holding only
  // that. The exact dumps work because the JSON library sorts keys by default.
  emit_progress(json::array({1, 2}));
  auto job = lock_job_state();
  ASSERT_EQ(job->events.size(), 2u);
  EXPECT_EQ(job->events[0].payload.dump(), R"({"i":0,"kind":"progress","stage":"engine_warm"})");
  EXPECT_EQ(job->events[1].payload.dump(), R"({"kind":"progress"})");
}

TEST(ProjectScanProgress, StartsAsBosAndTakesHookValues) {
  // Holds only as long as nothing earlier in the process has called the hook, as this test has no
  // fixture to reset the scan progress.
  EXPECT_EQ(scan_progress_snapshot(), json({{"asama", "bos"}}));
  scan_progress_hook("boyut", 3, 10);
  EXPECT_EQ(scan_progress_snapshot().dump(), R"({"asama":"boyut","i":3,"n":10})");
}

TEST(ProjectJobLog, TimePrefixHasOneDecimal) {
  struct Case {
    std::chrono::milliseconds elapsed;
    const char *expected;
  };
  // The time is rounded, not cut off: 61960 ms gives 62.0 and 99 ms gives 0.1. Seconds are not
  // split into minutes.
  const Case cases[] = {{0ms, "[+0.0s] m"}, {1240ms, "[+1.2s] m"}, {61960ms, "[+62.0s] m"}, {99ms, "[+0.1s] m"}};
  for (const auto &c : cases) {
    EXPECT_EQ(format_log_line(c.elapsed, "m"), c.expected);
  }
}

TEST(ProjectJobLog, NotableLines) {
  struct Case {
    const char *message;
    bool notable;
  };
  // [HATA] or the ⛔ sign is enough alone, while [UYARI] also needs a failure word. The words are
  // compared in lower case without Turkish rules, so "BAŞARISIZ" becomes "başarisiz" and misses
  // "başarısız".
  const Case cases[] = {
      {"[HATA] bir şey", true},
      {"sayfa ⛔ boş", true},
      {"[UYARI] dosya açılamadı", true},
      {"[EK] ek çıkarılamadı", true},
      {"[ARŞİV] üye atlandı", true},
      {"[UYARI] her şey yolunda", false},
      {"dosya açılamadı", false},            // failure word without a tag
      {"[hata] küçük harfli etiket", false}, // tags are matched exactly
      {"[UYARI] OKUNAMADI", true},           // no I in the word: upper case still matches
      {"[UYARI] DESTEKLENMIYOR", true},      // the word has a dotted i
      {"[UYARI] AÇILAMADI", false},          // I lower-cases to dotted i, the word has dotless ı
      {"[UYARI] İŞLENEMEDİ", false},         // İ lower-cases to i + combining dot
      {"[UYARI] işlenemedi", true},
      {"[UYARI] BAŞARISIZ", false},
      {"[UYARI] başarısız oldu", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_notable_line(c.message), c.notable) << c.message;
  }
}

TEST_F(ProjectJobState, LogLineWritesEventAndKeepsDistinctTrimmedProblems) {
  auto start = JobClock::now();
  testing::internal::CaptureStderr();
  log_line(start, "  [HATA] disk dolu ");
  log_line(start, "  [HATA] disk dolu ");
  log_line(start, "[BİLGİ] sıradan");
  auto err = testing::internal::GetCapturedStderr();
  // Standard error gets each line as it was passed, spaces and repeats included; only the problem
  // list trims and drops duplicates. The 0.0 needs the three calls to come within 50 ms of the
  // start.
  EXPECT_EQ(err, "[+0.0s]   [HATA] disk dolu \n[+0.0s]   [HATA] disk dolu \n[+0.0s] [BİLGİ] sıradan\n");
  EXPECT_EQ(problems_snapshot(), std::vector<std::string>{"[HATA] disk dolu"});
  testing::internal::CaptureStderr();
  // Trimming also covers Unicode spaces, here a no-break space in front and an em space behind.
  log_line(start, "\u00a0\t[HATA] nbsp\u2003\n");
  // The byte 0xff is not valid UTF-8; it must neither stop the trimming nor be lost from the
  // problem.
  log_line(start, "[HATA] bozuk \xff ");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(problems_snapshot(), (std::vector<std::string>{"[HATA] disk dolu", "[HATA] nbsp", "[HATA] bozuk \xff"}));
  auto job = lock_job_state();
  // Five calls give five events, the repeated line among them.
  ASSERT_EQ(job->events.size(), 5u);
  EXPECT_EQ(job->events[0].payload.dump(), R"({"kind":"log","line":"[+0.0s]   [HATA] disk dolu "})");
}

TEST_F(ProjectJobState, ProblemListHoldsTheFirstTwoThousand) {
  // The texts differ, so none is dropped as a duplicate. Once 2000 are held, later ones are turned
  // away and 1999 stays last; the event buffer does the opposite and drops its oldest.
  for (int i = 0; i < 2001; ++i) {
    add_problem("[HATA] " + std::to_string(i));
  }
  auto problems = problems_snapshot();
  ASSERT_EQ(problems.size(), max_problems);
  EXPECT_EQ(problems.back(), "[HATA] 1999");
}

TEST(ProjectPageProblems, TextOfAFailedPage) {
  struct Case {
    json record;
    std::optional<std::string> text;
  };
  // The name comes from doc_rel, then from doc if that is empty or absent, then "?". A page that
  // is fractional or too large for a signed 64-bit number shows as 0, while -4 is kept. An empty
  // or non-string render_error means there is no problem to tell.
  const Case cases[] = {
      {json{{"render_error", "bozuk"}, {"page", 3}}, "? — sayfa 3: bozuk"},
      {json{{"render_error", "bozuk"}, {"page", 2}, {"doc_rel", ""}, {"doc", "a.pdf"}}, "a.pdf — sayfa 2: bozuk"},
      {json{{"render_error", "bozuk"}, {"page", 2}, {"doc_rel", "K\\a.pdf"}, {"doc", "a.pdf"}},
       "K\\a.pdf — sayfa 2: bozuk"},
      {json{{"render_error", "e"}, {"page", 2.5}}, "? — sayfa 0: e"},
      {json{{"render_error", "e"}, {"page", -4}}, "? — sayfa -4: e"},
      {json{{"render_error", "e"}, {"page", 18446744073709551615ull}}, "? — sayfa 0: e"},
      {json{{"render_error", ""}, {"page", 1}}, std::nullopt},
      {json{{"render_error", 5}, {"page", 1}}, std::nullopt},
      {json{{"page", 1}}, std::nullopt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(page_problem_text(parse_page_record(c.record)), c.text) << c.record.dump();
  }
}

TEST_F(ProjectJobState, CollectProblemsAppendsNewPageTextsOnce) {
  add_problem("x.pdf — sayfa 1: bozuk");
  add_problem("[HATA] genel");
  std::vector<PageRecord> pages = parse_page_records(json::array({
      json{{"doc", "x.pdf"}, {"page", 1}, {"render_error", "bozuk"}},
      json{{"doc", "y.pdf"}, {"page", 2}, {"render_error", "kayıp"}},
      json{{"doc", "y.pdf"}, {"page", 2}, {"render_error", "kayıp"}},
      json{{"doc", "z.pdf"}, {"page", 1}},
  }));
  // Problems already listed come first in their order. The text for x.pdf equals one of them and
  // is not added again, the two equal y.pdf records give one line, and z.pdf has no error.
  EXPECT_EQ(collect_problems(pages),
            (std::vector<std::string>{"x.pdf — sayfa 1: bozuk", "[HATA] genel", "y.pdf — sayfa 2: kayıp"}));
}

TEST_F(ProjectJobState, PausePointWaitsUntilResumedOrCancelled) {
  EXPECT_FALSE(wait_while_paused(1ms)) << "not paused: passes at once";

  for (bool cancel : {false, true}) {
    lock_job_state()->paused = true;
    auto waiter = std::async(std::launch::async, [] { return wait_while_paused(5ms); });
    auto deadline = std::chrono::steady_clock::now() + 2s;
    // The lock is held only while the condition is checked, not during the sleep, so the waiter
    // can get in to set its acknowledgement. The deadline turns a missing one into a failed check.
    while (!lock_job_state()->pause_ack && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(lock_job_state()->pause_ack);
    // 20 ms spans several of the waiter's 5 ms rounds, so it has looked at the flag again and
    // stayed.
    ASSERT_EQ(waiter.wait_for(20ms), std::future_status::timeout) << "must keep waiting while paused";
    {
      // The flags change under one lock, so the waiter can't see the pause lifted before the
      // cancel is set.
      auto job = lock_job_state();
      if (cancel) {
        job->cancel = true;
        job->paused = false;
      } else {
        job->paused = false;
      }
      job->pause_ack = false;
    }
    ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
    // The result tells the caller whether to stop: true after a cancel, false after a resume.
    EXPECT_EQ(waiter.get(), cancel);
    EXPECT_FALSE(lock_job_state()->pause_ack);
    // Cancel would otherwise stay set for whatever waits next.
    lock_job_state()->cancel = false;
  }

  // Cancel while still paused also releases the pause point.
  {
    auto job = lock_job_state();
    job->paused = true;
    job->cancel = true;
  }
  EXPECT_TRUE(wait_while_paused(5ms));
}

TEST(ProjectEngineProcesses, CancelKillsOnlyRegisteredProcesses) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(kill_own_engine_processes(), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing to kill: no line";

  SpawnRequest request;
  // Sleeps long enough to be still running when the kill comes.
  request.exe = "/bin/sleep";
  request.args = {"30"};
  request.cwd = "/";
  request.pipe_stdout = false;
  request.pipe_stderr = false;
  auto spawned = spawn_process(request);
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  register_engine_process(spawned->child);
  testing::internal::CaptureStderr();
  EXPECT_EQ(kill_own_engine_processes(), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[İPTAL] 1 motor süreci sonlandırıldı (yalnız bu servisin doğurdukları)\n");
  auto status = spawned->child->wait_and_reap();
  ASSERT_TRUE(status.has_value());
  // Shows that the child was ended by a signal and did not simply run out its 30 seconds.
  EXPECT_TRUE(WIFSIGNALED(*status));
}

} // namespace
} // namespace varno::doclayer
