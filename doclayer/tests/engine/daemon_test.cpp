/*
 * Exercises the layer beneath the client: starting the daemon, sending it one request line,
 * reading back one JSON reply and turning faults into messages. The engine is a fake in a scratch
 * install; a test that wants a fault sets the mode before start(), and the fake records the lines
 * it receives. Faults come back to the caller as error text. The process belongs to the handle, so
 * destroying the handle ends it and takes it out of the registered count.
 */
#include "doclayer/src/engine/daemon.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/tests/support/engine_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using namespace varno::doclayer::testing;

// Whether the process has ended (a zombie its parent has not reaped yet, or gone), waited for by its state.
bool wait_until_dead(pid_t pid) {
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  // 60000 rounds of 2 ms allow at least 120 seconds before giving up.
  for (int i = 0; i < 60000; ++i) {
    const std::string stat = read_text_file(stat_path);
    // The state letter follows the process name, which stands in parentheses and may itself hold
    // spaces or brackets. Searching for the last ") " finds the real end: in "12 (a) b) Z 1" the
    // state is Z.
    const auto state = stat.rfind(") ");
    if (stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Tests start the daemon themselves, so they can first set a mode or damage the install. The paths
// member is built from dir and must stay declared after it.
class EngineDaemon : public ::testing::Test {
protected:
  ScratchDir dir{"varno_driver_test"};
  EnginePaths paths = make_fake_install(dir.path / "inst");
  CollectLog log;
  // For the one fault that is a timeout.
  EngineTimeouts quick{1, 0, 1};
  // For everything else: a reply is waited for however long a loaded machine takes to start the fake engine,
  // so a timeout message can only come from a fault.
  EngineTimeouts patient{120, 0, 120};

  void SetUp() override { fs::create_directories(paths.data_dir); }

  std::string image(const std::string &name) {
    write_file(dir.path / "img" / name, "img");
    return (dir.path / "img" / name).string();
  }

  // Uses EXPECT because ASSERT cannot return from a function that has a result. Callers get null
  // on failure and must check it before use.
  std::unique_ptr<OcrDaemon> start() {
    auto d = start_ocr_daemon(paths, process_environment());
    EXPECT_TRUE(d) << (d ? "" : d.error());
    return d ? std::move(*d) : nullptr;
  }

  // Gives just the requests, without their five-character "LINE " mark; other records, such as the
  // start of a process, are left out.
  std::vector<std::string> request_lines() {
    std::vector<std::string> out;
    for (const auto &l : fake_calls(paths))
      if (l.starts_with("LINE "))
        out.push_back(l.substr(5));
    return out;
  }
};

// A request is RUN, the options and the images, parted by tabs, with byte 0x1f between options so
// that they may contain spaces. The tabs stay when a part is empty, as in "RUN\t\t". The literals
// are split after \x1f because a hex escape swallows the hex digits that follow, such as 960.
TEST(EngineDaemonLine, OptionsJoinedWithUnitSeparatorAndTrtAddedOnce) {
  const EngineProfile profile = {"--det-limit", "960", "--trt-cache", "/a b/trt_cache"};
  const struct {
    EngineProfile args;
    bool use_trt;
    std::vector<std::string> images;
    std::string line;
  } cases[] = {
      {profile,
       false,
       {"/i/1.png", "/i/2 x.png"},
       "RUN\t--det-limit\x1f"
       "960\x1f--trt-cache\x1f/a b/trt_cache\t/i/1.png\t/i/2 x.png"},
      {profile,
       true,
       {"/i/1.png"},
       "RUN\t--det-limit\x1f"
       "960\x1f--trt-cache\x1f/a b/trt_cache\x1f--trt\t/i/1.png"},
      {{"--trt", "--fp32"}, true, {}, "RUN\t--trt\x1f--fp32\t"},
      {{}, false, {}, "RUN\t\t"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(daemon_run_line(c.images, c.use_trt, c.args), c.line);
}

TEST(EngineDaemonLog, RotatesOnlyAboveFiveMebibytes) {
  ScratchDir dir{"varno_driver_test"};
  const fs::path log = dir.path / "engine_daemon.stderr.log";
  const fs::path prev = dir.path / "engine_daemon.stderr.prev.log";
  // Exactly at the limit the log stays where it is; one more byte moves it.
  write_file(log, std::string(kDaemonLogRotateBytes, 'x'));
  rotate_daemon_log(dir.path);
  EXPECT_TRUE(fs::exists(log));
  EXPECT_FALSE(fs::exists(prev));
  // An older rotated log is in the way on purpose. The size checked at the end shows that it was
  // replaced, not appended to.
  write_file(prev, "old");
  write_file(log, std::string(kDaemonLogRotateBytes + 1, 'x'));
  rotate_daemon_log(dir.path);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(fs::file_size(prev), kDaemonLogRotateBytes + 1);
}

TEST(EngineDaemonLog, FileTimeCountsFrom1601) {
  // 2020-01-01T00:00:00Z is 132223104000000000 in 100 ns ticks since 1601.
  EXPECT_GT(file_time_now(), 132223104000000000ull);
  // The bounds are wide but catch a wrong epoch or unit: a count from 1970 would be about
  // 116444736000000000 ticks lower and miss the lower one. The upper one adds 100 years of 365
  // days.
  EXPECT_LT(file_time_now(), 132223104000000000ull + 100ull * 365 * 24 * 3600 * 10000000ull);
}

TEST_F(EngineDaemon, AnswersRunRequestsAndWritesTheLogHeader) {
  auto d = start();
  ASSERT_TRUE(d);
  const auto a = image("a.png"), b = image("b.png");
  auto pages = daemon_run(*d, {a, b}, true, page_engine_args(paths), patient, log.sink());
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ(ocr_page_result_json((*pages)[1])["text"], "b.png");
  // An empty list is still sent to the daemon and answered, as the second recorded line shows.
  auto none = daemon_run(*d, {}, false, {}, patient, log.sink());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const auto lines = request_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], daemon_run_line({a, b}, true, page_engine_args(paths)));
  EXPECT_EQ(lines[1], "RUN\t\t");
  const std::string daemon_log = read_text_file(paths.data_dir / "engine_daemon.stderr.log");
  EXPECT_TRUE(daemon_log.starts_with("---- daemon başlatılıyor (")) << daemon_log;
  EXPECT_NE(daemon_log.find("[serve] hazır"), std::string::npos); // the daemon's stderr goes there
  // Masking with all permission bits makes this exact: the owner may read and write the log, and
  // group and others have no access.
  EXPECT_EQ(fs::status(paths.data_dir / "engine_daemon.stderr.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(registered_engine_process_count(), 1u);
  d.reset();
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

TEST_F(EngineDaemon, RepliesWithBlanksAndCarriageReturnParseTheSame) {
  set_fake_mode(paths, "serve=crlf");
  auto d = start();
  ASSERT_TRUE(d);
  auto pages = daemon_run(*d, {image("a.png")}, false, {}, patient, log.sink());
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(ocr_page_result_json((*pages)[0])["text"], "a.png");
}

// NaN is not valid JSON, and neither is a raw tab inside a string. The reply is repaired instead
// of refused: the score becomes 0.0, the tab stays in the text, and one warning is logged.
TEST_F(EngineDaemon, NonNumbersAndRawControlBytesAreRepairedWithAWarning) {
  set_fake_mode(paths, "serve=nan");
  auto d = start();
  ASSERT_TRUE(d);
  auto pages = daemon_run(*d, {image("a.png")}, false, {}, patient, log.sink());
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(ocr_page_result_json((*pages)[0])["text"], "a\tb");
  EXPECT_EQ(ocr_page_result_json((*pages)[0])["score"], 0.0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("[UYARI][OCR] motor JSON'u geçersizdi ("));
}

TEST_F(EngineDaemon, FaultsEndInTheirMessages) {
  // Only the hang waits for its timeout; every other fault ends in its own message long before the patient
  // timeout could speak.
  const struct {
    const char *mode;
    std::string error;
    bool hangs;
  } cases[] = {
      {"serve=error", "daemon hata bildirdi: model yüklenemedi", false},
      {"serve=extra", "motor 1 sayfa istendi, 2 döndü", false},
      {"serve=hang", "daemon 1 sn içinde yanıt vermedi (asılı)", true},
      {"serve=die", "daemon yanıt vermedi (EOF)", false},
      {"serve=half", "[json.exception.parse_error.", false}, // half a line, then the end: the part is not JSON
      {"serve=badutf8", "daemon çıktısı geçerli UTF-8 değil", false},
  };
  // Each round has its own daemon, which ends with the round. That is why the count is zero after
  // the loop, whichever fault occurred.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    set_fake_mode(paths, c.mode);
    auto d = start();
    ASSERT_TRUE(d);
    auto r = daemon_run(*d, {image("a.png")}, false, {}, c.hangs ? quick : patient, log.sink());
    ASSERT_FALSE(r);
    // The rest of this message is worded by the JSON library, so only its beginning is compared.
    if (std::string(c.mode) == "serve=half")
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

TEST_F(EngineDaemon, ADaemonThatDiedBetweenRequestsFailsAtOnce) {
  auto d = start();
  ASSERT_TRUE(d);
  ASSERT_TRUE(daemon_run(*d, {image("a.png")}, false, {}, patient, log.sink()));
  ::kill(d->pid(), SIGKILL);
  // Kill returns before the process has ended. Without this wait the request could reach a daemon
  // that is still dying.
  ASSERT_TRUE(wait_until_dead(d->pid()));
  // The end of the pipe or a broken pipe, never the patient timeout's message: the request did not wait.
  auto r = daemon_run(*d, {image("a.png")}, false, {}, patient, log.sink());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == "daemon yanıt vermedi (EOF)" || r.error() == std::system_category().message(EPIPE))
      << r.error();
}

TEST_F(EngineDaemon, ReleaseGoesThroughTheExchange) {
  auto d = start();
  ASSERT_TRUE(d);
  // RELEASE has no fields, so the bare word is the whole line, and the parsed reply comes back as
  // it is.
  auto r = daemon_exchange(*d, "RELEASE", patient.release_seconds, log.sink());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nlohmann::json::parse(R"({"ok":true})"));
}

TEST_F(EngineDaemon, StartFailsWhenTheLogCannotBeOpened) {
  fs::create_directories(paths.data_dir / "engine_daemon.stderr.log"); // a folder in its place
  auto d = start_ocr_daemon(paths, process_environment());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "bu bir klasör");
  EXPECT_FALSE(fs::exists(paths.root / "fake_calls.log")); // no process was started
}

TEST_F(EngineDaemon, AMissingDataFolderIsCreatedForTheLog) {
  // SetUp has already made the folder, so it must be removed for the start to have something to
  // create.
  fs::remove_all(paths.data_dir);
  auto d = start();
  ASSERT_TRUE(d);
  EXPECT_TRUE(fs::exists(paths.data_dir / "engine_daemon.stderr.log"));
}

TEST_F(EngineDaemon, StartFailsWhenTheEngineCannotBeStarted) {
  // With the program gone the start itself reports the error, so the caller does not get a handle
  // to a daemon that never ran.
  fs::remove(paths.exe);
  auto d = start_ocr_daemon(paths, process_environment());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "dosya ya da klasör bulunamadı");
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

} // namespace
