/*
 * Exercises saving and loading of a project's session file, with the process-wide job state as the
 * other end of the round trip. A test typically fills that state under its lock, lets the lock go,
 * calls a save or a load, and then compares the file's text or the state. The interim save takes
 * its pages and folder as arguments instead. Failures are provoked on the real file system or by a
 * memory limit, and must leave the earlier file or state as it was. Because the state is shared,
 * the fixture resets it around each test.
 */
#include "doclayer/src/jobs/session.hpp"

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/project_record.hpp"
#include "doclayer/tests/support/service_process.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::read_text_file;
using varno::testing::ScratchDir;
using varno::testing::write_file;

// Each test starts from an idle job state and leaves one behind.
class SessionFile : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() { *lock_job_state() = JobState{}; }

  ScratchDir out{"varno_session"};
  fs::path pages_dir() const { return out.path / ".varno_pages"; }
  fs::path file() const { return pages_dir() / "_session.json"; }
};

TEST_F(SessionFile, SavedCompactWithItsFiveKeysInOrder) {
  {
    // The block ends the lock before save_session, which is given no pages and has to read them
    // from the shared state.
    auto job = lock_job_state();
    job->pages = {parse_page_record({{"doc", "a.pdf"}, {"page", 1}, {"raw_path", "r"}})};
    job->output = out.path.string();
    job->opts = {{"zone_mode", "full"}};
  }
  save_session("analyzed", base::log_to_stderr);
  // The text is compared exactly: nlohmann::json keeps object members sorted by name, hence
  // drafts, opts, output, stats, status. The statistics were not set, yet they are written as an
  // empty object.
  EXPECT_EQ(read_text_file(file()),
            R"({"drafts":[{"doc":"a.pdf","page":1,"raw_path":"r"}],"opts":{"zone_mode":"full"},)"
            R"("output":")" +
                out.path.string() + R"(","stats":{},"status":"analyzed"})");
  EXPECT_FALSE(fs::exists(pages_dir() / "_session.json.varno-tmp"));

  // Without pages nothing is written, but the status is remembered for the next re-save.
  lock_job_state()->pages.clear();
  save_session("recognized", base::log_to_stderr);
  EXPECT_NE(read_text_file(file()).find("\"status\":\"analyzed\""), std::string::npos);
  EXPECT_EQ(lock_job_state()->session_status, "recognized");
  lock_job_state()->pages = {parse_page_record({{"page", 1}})};
  // resave_session has no status argument, so "recognized" has to come from session_status, which
  // was set by the save that wrote nothing.
  resave_session(base::log_to_stderr);
  EXPECT_NE(read_text_file(file()).find("\"status\":\"recognized\""), std::string::npos);
}

TEST_F(SessionFile, InterimFileHasNoOptionsNorStatisticsAndCountsPagesInTheRecord) {
  // These options must not show up below: the interim save writes an empty opts instead of taking
  // them from the job state.
  lock_job_state()->opts = {{"zone_mode", "strict"}};
  save_interim_session(out.path.string(), {parse_page_record({{"page", 1}}), parse_page_record({{"page", 2}})},
                       base::log_to_stderr);
  EXPECT_EQ(read_text_file(file()), R"({"drafts":[{"page":1},{"page":2}],"opts":{},"output":")" + out.path.string() +
                                        R"(","status":"analyzing"})");
  const auto record = read_project_record(out.path);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["status"], "analyzing");
  EXPECT_EQ((*record)["counts"], json({{"pages", 2}}));
}

TEST_F(SessionFile, WriteFailureKeepsThePreviousFile) {
  write_file(file(), R"({"drafts":[],"status":"analyzed"})");
  // A folder where the temporary file would go makes the write fail.
  fs::create_directories(pages_dir() / "_session.json.varno-tmp" / "x");
  {
    auto job = lock_job_state();
    job->pages = {parse_page_record({{"page", 1}})};
    job->output = out.path.string();
  }
  ::testing::internal::CaptureStderr();
  save_session("recognized", base::log_to_stderr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[HATA] oturum kaydedilemedi ("), std::string::npos) << err;
  EXPECT_NE(err.find("— çökme sonrası kurtarma ÇALIŞMAYACAK"), std::string::npos) << err;
  EXPECT_EQ(read_text_file(file()), R"({"drafts":[],"status":"analyzed"})");
}

// A session that cannot be written is told to the caller's log (the job's log in a job), where the user reads that
// crash recovery will not work, not to standard error behind it.
TEST_F(SessionFile, WriteFailuresAreToldToTheCallersLog) {
  // The child folder x keeps the obstacle from being taken away by a plain remove, which fails on
  // a folder that is not empty.
  fs::create_directories(pages_dir() / "_session.json.varno-tmp" / "x");
  {
    auto job = lock_job_state();
    job->pages = {parse_page_record({{"page", 1}})};
    job->output = out.path.string();
  }
  const std::vector<std::pair<std::function<void(const base::LogSink &)>, std::string>> cases = {
      {[](const base::LogSink &log) { save_session("recognized", log); }, "[HATA] oturum kaydedilemedi ("},
      {[&](const base::LogSink &log) {
         save_interim_session(out.path.string(), {parse_page_record({{"page", 1}})}, log);
       },
       "[UYARI] ara oturum yazılamadı ("},
  };
  for (const auto &[save, start] : cases) {
    std::vector<std::string> lines;
    ::testing::internal::CaptureStderr();
    save([&](const std::string &line) { lines.push_back(line); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(lines.size(), 1u) << start << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(start + file().string() + "): ")) << lines[0];
    EXPECT_EQ(err, "") << start;
  }
}

// Everything the writer stores comes back into the job state as it was, so a review or a recognition goes on
// after a restart with the same pages, options, statistics and the analysis's problems.
TEST_F(SessionFile, WhatIsSavedLoadsBackAsItWas) {
  // Loading assigns keys anew, so the keys here must already be those it gives: doc for a.pdf, and
  // doc_rel, "alt/b.pdf", for the page that has one. Other keys would break the equality below.
  const std::vector<PageRecord> pages = parse_page_records(json::array({
      {{"doc", "a.pdf"}, {"page", 1}, {"key", "a.pdf"}, {"needs_review", true}, {"text", "bir"}},
      {{"doc", "a.pdf"}, {"page", 2}, {"key", "a.pdf"}, {"zones", json::array({{{"x", 1}}})}},
      {{"doc", "b.pdf"}, {"doc_rel", "alt/b.pdf"}, {"page", 1}, {"key", "alt/b.pdf"}, {"score", 0.5}},
  }));
  const json opts = {{"zone_mode", "strict"}};
  const json stats = {{"ocr_pages", 2}, {"hata", 1}};
  // The first test, which sets no problems, finds just five keys in the file, so an empty list
  // adds none.
  const std::vector<std::string> problems = {"[HATA] c.pdf: okunamadı"};
  {
    auto job = lock_job_state();
    job->pages = pages;
    job->output = out.path.string();
    job->opts = opts;
    job->stats = stats;
    job->analysis_problems = problems;
  }
  save_session("recognized", base::log_to_stderr);
  // Without this the checks could pass on values left from before the save, even if the load
  // restored nothing.
  reset();

  const auto loaded = load_session(out.path.string(), base::log_to_stderr);
  ASSERT_EQ(loaded.outcome, SessionLoad::loaded);
  EXPECT_EQ(loaded.status, "recognized");
  EXPECT_EQ(loaded.needs_review, 1u);
  EXPECT_EQ(loaded.pages, pages);
  const auto job = lock_job_state();
  EXPECT_EQ(job->pages, pages);
  EXPECT_EQ(job->result_pages, pages);
  EXPECT_EQ(job->opts, opts);
  EXPECT_EQ(job->stats, stats);
  EXPECT_EQ(job->analysis_problems, problems);
  EXPECT_EQ(job->session_status, "recognized");
  EXPECT_EQ(job->output, out.path.string());
}

// A session written by another version: members this one does not know, members of an unexpected type, null
// members, integer and floating numbers and Turkish text all come back out of a load and a save byte for byte.
TEST_F(SessionFile, ALoadAndASaveKeepTheDraftsBytes) {
  // The text must already be in the writer's form to come back unchanged: members sorted by name,
  // no spaces, Turkish letters as plain UTF-8, and keys equal to those a load assigns. The numbers
  // 1754 and 1240.0, or 1 and 0.0, show that the integer or floating form is kept.
  const std::string drafts =
      R"([{"auto_zones":[{"h":5,"type":"text","w":5,"x":1,"y":1}],"doc":"dava dilekçesi.pdf","gelecek":{"a":[1,2.5]},)"
      R"("key":"dava dilekçesi.pdf","kind":"pdf","layout_warn":null,"md":"# Şikâyet","needs_review":true,)"
      R"("ocr_h":1754,"ocr_w":1240.0,"orient":-90,"page":1,"pages_total":"iki","score":0.0,"source":"taranmış",)"
      R"("text":"İğdır ılık"},)"
      R"({"doc":"dava dilekçesi.pdf","key":"dava dilekçesi.pdf","page":2,"score":1,"source":"ocr","zones":null,)"
      R"("zz_son":true}])";
  write_file(file(), R"({"drafts":)" + drafts + R"(,"opts":{},"status":"analyzed"})");
  ASSERT_EQ(load_session(out.path.string(), base::log_to_stderr).outcome, SessionLoad::loaded);
  save_session("analyzed", base::log_to_stderr);
  const std::string saved = read_text_file(file());
  // Just the start is compared, since the save adds output and stats, which the file written above
  // lacks, after the drafts.
  EXPECT_TRUE(saved.starts_with(R"({"drafts":)" + drafts + ",")) << saved;
}

// The address space the process holds now, from /proc/self/status.
std::uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) {
      // Skips the seven characters of "VmSize:"; stoull passes over the blanks that follow and
      // stops before "kB". A line with 20480 kB gives 20480 * 1024 = 20971520 bytes.
      return std::stoull(line.substr(7)) * 1024;
    }
  }
  return 0;
}

// Writes `kept` as the session file, then saves a session whose text needs far more memory than the process may
// still take; exits 0 when the file is still `kept`.
[[noreturn]] void save_beyond_memory(const fs::path &file, const std::string &output, const std::string &kept) {
  write_file(file, kept);
  {
    auto job = lock_job_state();
    // Each control character is written as six bytes.
    job->pages = {parse_page_record({{"page", 1}, {"text", std::string(std::size_t{8} << 20, '\x01')}})};
    job->output = output;
  }
  // The limit is taken after the 8 MiB text exists, so the 24 MiB on top are the new address space
  // left for the save. Serialising needs about 8 * 6 = 48 MiB for the text alone, which does not
  // fit.
  const rlimit limit{address_space_bytes() + (std::uint64_t{24} << 20), RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    // Code 2 tells a limit that could not be set apart from code 1, a changed file.
    std::_Exit(2);
  }
  save_session("recognized", base::log_to_stderr);
  std::_Exit(read_text_file(file) == kept ? 0 : 1);
}

// A session whose text cannot be made (memory runs out while it is serialised) is reported and leaves the previous
// file whole; an empty text written in its place would lose the review it holds.
TEST_F(SessionFile, ASessionThatCannotBeSerialisedKeepsThePreviousFile) {
  const std::string kept = R"({"drafts":[{"page":1}],"status":"analyzed"})";
  // Runs in a child process, as the memory limit and the early exit must not reach the other
  // tests. The pattern is matched against the child's standard error.
  EXPECT_EXIT(save_beyond_memory(file(), out.path.string(), kept), ::testing::ExitedWithCode(0),
              "oturum serileştirilemedi: .* — kurtarma dosyası GÜNCELLENMEDİ");
}

TEST_F(SessionFile, UnusableFilesAreNotFoundAndChangeNothing) {
  lock_job_state()->output = "önceki";
  // An empty file, JSON cut off before its end, plain text, bytes that are not valid UTF-8, and
  // arrays nested 200 deep, which are well-formed but hold no session object.
  const std::vector<std::string> contents = {"", R"({"drafts":[{"page":1})", "bozuk", "\xff\xfe{}",
                                             std::string(200, '[') + std::string(200, ']')};
  EXPECT_EQ(load_session(out.path.string(), base::log_to_stderr).outcome, SessionLoad::not_found) << "no file";
  for (const auto &content : contents) {
    write_file(file(), content);
    EXPECT_EQ(load_session(out.path.string(), base::log_to_stderr).outcome, SessionLoad::not_found) << content;
  }
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_EQ(load_session(out.path.string(), base::log_to_stderr).outcome, SessionLoad::not_found) << "a folder";
  const auto job = lock_job_state();
  EXPECT_EQ(job->output, "önceki");
  // A successful load would have set Done, as the next test shows.
  EXPECT_EQ(job->state, doclayer::JobStatus::Idle);
}

TEST_F(SessionFile, LoadRestoresTheJobStateWithFreshKeysAndConfinedPaths) {
  fs::create_directories(pages_dir() / "a");
  const auto inside = pages_dir() / "a" / "prev_1.jpg";
  write_file(inside, "jpeg");
  ScratchDir elsewhere{"varno_elsewhere"};
  const auto outside = elsewhere.path / "secret.jpg";
  write_file(outside, "secret");
  // The link lies inside the pages folder but its target does not, so a check on the path's text
  // alone would let it through.
  fs::create_symlink(outside, pages_dir() / "a" / "link.jpg");
  // The first and last paths lie inside and are kept. The second is plainly outside, the third
  // leaves through the link, and the fourth climbs from a past the pages folder and the project
  // folder to its parent. Pages 1 and 2 of d.pdf occur twice, which matters for the keys.
  const json drafts = json::array({
      {{"doc", "d.pdf"}, {"page", 1}, {"key", "eski"}, {"prev_path", inside.string()}, {"needs_review", true}},
      {{"doc", "d.pdf"}, {"page", 2}, {"prev_path", outside.string()}},
      {{"doc", "d.pdf"}, {"page", 1}, {"work_path", (pages_dir() / "a" / "link.jpg").string()}},
      {{"doc", "d.pdf"}, {"page", 2}, {"raw_path", (pages_dir() / "a" / "../../../x.png").string()}},
      {{"doc", "e.pdf"}, {"page", 1}, {"raw_path", (pages_dir() / "a" / "raw_not_yet.png").string()}},
  });
  // No output is stored, so the one checked below comes from the folder given to load_session.
  write_file(file(), json({{"drafts", drafts},
                           {"opts", {{"zone_mode", "strict"}}},
                           {"stats", {{"ocr_pages", 1}}},
                           {"status", "recognized"}})
                         .dump());
  ::testing::internal::CaptureStderr();
  const auto loaded = load_session(out.path.string(), base::log_to_stderr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded.outcome, SessionLoad::loaded);
  EXPECT_EQ(loaded.status, "recognized");
  EXPECT_EQ(loaded.needs_review, 1u);
  EXPECT_EQ(loaded.pages, lock_job_state()->pages);
  EXPECT_NE(err.find("[UYARI] oturumdaki prev_path proje klasörü dışını gösteriyor → yok sayıldı: " + outside.string()),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[UYARI] oturumdaki work_path proje klasörü dışını gösteriyor"), std::string::npos) << err;
  EXPECT_NE(err.find("[UYARI] oturumdaki raw_path proje klasörü dışını gösteriyor"), std::string::npos) << err;

  const auto job = lock_job_state();
  EXPECT_EQ(job->state, JobStatus::Done);
  EXPECT_EQ(job->output, out.path.string());
  EXPECT_EQ(job->session_status, "recognized");
  EXPECT_EQ(job->opts, json({{"zone_mode", "strict"}}));
  EXPECT_EQ(job->stats, json({{"ocr_pages", 1}}));
  ASSERT_EQ(job->pages.size(), 5u);
  EXPECT_EQ(job->result_pages, job->pages);
  std::vector<std::string> keys;
  for (const auto &page : job->pages) {
    keys.push_back(text_or_empty(page.key));
  }
  // The stored key "eski" is replaced. The first pages 1 and 2 share the key d.pdf; their second
  // occurrence gets "d.pdf ~2", so the repeated page numbers do not collide under one key. e.pdf
  // occurs once and needs no suffix.
  EXPECT_EQ(keys, (std::vector<std::string>{"d.pdf", "d.pdf", "d.pdf ~2", "d.pdf ~2", "e.pdf"}));
  EXPECT_EQ(job->pages[0].prev_path, inside.string());
  // A path that leaves the folder is emptied, and its page stays in the list.
  EXPECT_EQ(job->pages[1].prev_path, "");
  EXPECT_EQ(job->pages[2].work_path, "");
  EXPECT_EQ(job->pages[3].raw_path, "");
  EXPECT_EQ(job->pages[4].raw_path, (pages_dir() / "a" / "raw_not_yet.png").string()) << "not written yet, inside";
}

TEST_F(SessionFile, ALoadedFileWithoutStatusOrDraftsIsAnalysedAndEmpty) {
  // The file names another folder here, and the folder asked for still wins.
  write_file(file(), R"({"output":"başka"})");
  const auto loaded = load_session(out.path.string(), base::log_to_stderr);
  ASSERT_EQ(loaded.outcome, SessionLoad::loaded);
  EXPECT_EQ(loaded.status, "analyzed");
  EXPECT_TRUE(loaded.pages.empty());
  const auto job = lock_job_state();
  EXPECT_TRUE(job->result_pages.empty());
  EXPECT_EQ(job->stats, json::object());
  EXPECT_EQ(job->output, out.path.string());
}

TEST_F(SessionFile, ARunningJobIsNotReplaced) {
  // The file itself is loadable, so busy can come only from the running state.
  write_file(file(), R"({"drafts":[{"doc":"a.pdf","page":1}],"status":"analyzed"})");
  {
    auto job = lock_job_state();
    job->state = JobStatus::Running;
    job->output = "iş";
  }
  EXPECT_EQ(load_session(out.path.string(), base::log_to_stderr).outcome, SessionLoad::busy);
  const auto job = lock_job_state();
  EXPECT_EQ(job->output, "iş");
  EXPECT_TRUE(job->pages.empty());
}

} // namespace
} // namespace varno::doclayer
