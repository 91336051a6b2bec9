#include "doclayer/src/bin/varno_docsvc/session.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/project_record.hpp"
#include "doclayer/tests/support/service_process.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::docsvc {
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
  static void reset() { *doclayer::lock_job_state() = doclayer::JobState{}; }

  ScratchDir out{"varno_session"};
  fs::path pages_dir() const { return out.path / ".varno_pages"; }
  fs::path file() const { return pages_dir() / "_session.json"; }
};

TEST_F(SessionFile, SavedCompactWithItsFiveKeysInOrder) {
  {
    auto job = doclayer::lock_job_state();
    job->pages = {{{"doc", "a.pdf"}, {"page", 1}, {"raw_path", "r"}}};
    job->output = out.path.string();
    job->opts = {{"zone_mode", "full"}};
  }
  save_session("analyzed");
  EXPECT_EQ(read_text_file(file()),
            R"({"drafts":[{"doc":"a.pdf","page":1,"raw_path":"r"}],"opts":{"zone_mode":"full"},)"
            R"("output":")" +
                out.path.string() + R"(","stats":{},"status":"analyzed"})");
  EXPECT_FALSE(fs::exists(pages_dir() / "_session.json.varno-tmp"));

  // Without pages nothing is written, but the status is remembered for the next re-save.
  doclayer::lock_job_state()->pages.clear();
  save_session("recognized");
  EXPECT_NE(read_text_file(file()).find("\"status\":\"analyzed\""), std::string::npos);
  EXPECT_EQ(doclayer::lock_job_state()->session_status, "recognized");
  doclayer::lock_job_state()->pages = {{{"page", 1}}};
  resave_session();
  EXPECT_NE(read_text_file(file()).find("\"status\":\"recognized\""), std::string::npos);
}

TEST_F(SessionFile, InterimFileHasNoOptionsNorStatisticsAndCountsPagesInTheRecord) {
  doclayer::lock_job_state()->opts = {{"zone_mode", "strict"}};
  save_interim_session(out.path.string(), {{{"page", 1}}, {{"page", 2}}});
  EXPECT_EQ(read_text_file(file()), R"({"drafts":[{"page":1},{"page":2}],"opts":{},"output":")" + out.path.string() +
                                        R"(","status":"analyzing"})");
  const auto record = doclayer::read_project_record(out.path);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["status"], "analyzing");
  EXPECT_EQ((*record)["counts"], json({{"pages", 2}}));
}

TEST_F(SessionFile, WriteFailureKeepsThePreviousFile) {
  write_file(file(), R"({"drafts":[],"status":"analyzed"})");
  // A folder where the temporary file would go makes the write fail.
  fs::create_directories(pages_dir() / "_session.json.varno-tmp" / "x");
  {
    auto job = doclayer::lock_job_state();
    job->pages = {{{"page", 1}}};
    job->output = out.path.string();
  }
  ::testing::internal::CaptureStderr();
  save_session("recognized");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[HATA] oturum kaydedilemedi ("), std::string::npos) << err;
  EXPECT_NE(err.find("— çökme sonrası kurtarma ÇALIŞMAYACAK"), std::string::npos) << err;
  EXPECT_EQ(read_text_file(file()), R"({"drafts":[],"status":"analyzed"})");
}

TEST_F(SessionFile, UnusableFilesAreNotFoundAndChangeNothing) {
  doclayer::lock_job_state()->output = "önceki";
  const std::vector<std::string> contents = {"", R"({"drafts":[{"page":1})", "bozuk", "\xff\xfe{}",
                                             std::string(200, '[') + std::string(200, ']')};
  EXPECT_EQ(load_session(out.path.string()).outcome, SessionLoad::not_found) << "no file";
  for (const auto &content : contents) {
    write_file(file(), content);
    EXPECT_EQ(load_session(out.path.string()).outcome, SessionLoad::not_found) << content;
  }
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_EQ(load_session(out.path.string()).outcome, SessionLoad::not_found) << "a folder";
  const auto job = doclayer::lock_job_state();
  EXPECT_EQ(job->output, "önceki");
  EXPECT_EQ(job->state, doclayer::JobStatus::Idle);
}

TEST_F(SessionFile, LoadRestoresTheJobStateWithFreshKeysAndConfinedPaths) {
  fs::create_directories(pages_dir() / "a");
  const auto inside = pages_dir() / "a" / "prev_1.jpg";
  write_file(inside, "jpeg");
  ScratchDir elsewhere{"varno_elsewhere"};
  const auto outside = elsewhere.path / "secret.jpg";
  write_file(outside, "secret");
  fs::create_symlink(outside, pages_dir() / "a" / "link.jpg");
  const json drafts = json::array({
      {{"doc", "d.pdf"}, {"page", 1}, {"key", "eski"}, {"prev_path", inside.string()}, {"needs_review", true}},
      {{"doc", "d.pdf"}, {"page", 2}, {"prev_path", outside.string()}},
      {{"doc", "d.pdf"}, {"page", 1}, {"work_path", (pages_dir() / "a" / "link.jpg").string()}},
      {{"doc", "d.pdf"}, {"page", 2}, {"raw_path", (pages_dir() / "a" / "../../../x.png").string()}},
      {{"doc", "e.pdf"}, {"page", 1}, {"raw_path", (pages_dir() / "a" / "raw_not_yet.png").string()}},
  });
  write_file(file(), json({{"drafts", drafts},
                           {"opts", {{"zone_mode", "strict"}}},
                           {"stats", {{"ocr_pages", 1}}},
                           {"status", "recognized"}})
                         .dump());
  ::testing::internal::CaptureStderr();
  const auto loaded = load_session(out.path.string());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded.outcome, SessionLoad::loaded);
  EXPECT_EQ(loaded.status, "recognized");
  EXPECT_EQ(loaded.needs_review, 1u);
  ASSERT_EQ(loaded.views.size(), 5u);
  EXPECT_NE(loaded.views[0]["img"], "");
  EXPECT_EQ(loaded.views[1]["img"], "");
  EXPECT_NE(err.find("[UYARI] oturumdaki prev_path proje klasörü dışını gösteriyor → yok sayıldı: " + outside.string()),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[UYARI] oturumdaki work_path proje klasörü dışını gösteriyor"), std::string::npos) << err;
  EXPECT_NE(err.find("[UYARI] oturumdaki raw_path proje klasörü dışını gösteriyor"), std::string::npos) << err;

  const auto job = doclayer::lock_job_state();
  EXPECT_EQ(job->state, doclayer::JobStatus::Done);
  EXPECT_EQ(job->output, out.path.string());
  EXPECT_EQ(job->session_status, "recognized");
  EXPECT_EQ(job->opts, json({{"zone_mode", "strict"}}));
  EXPECT_EQ(job->stats, json({{"ocr_pages", 1}}));
  ASSERT_EQ(job->pages.size(), 5u);
  EXPECT_EQ(job->result_pages, job->pages);
  std::vector<std::string> keys;
  for (const auto &page : job->pages) {
    keys.push_back(page["key"]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"d.pdf", "d.pdf", "d.pdf ~2", "d.pdf ~2", "e.pdf"}));
  EXPECT_EQ(job->pages[0]["prev_path"], inside.string());
  EXPECT_EQ(job->pages[1]["prev_path"], "");
  EXPECT_EQ(job->pages[2]["work_path"], "");
  EXPECT_EQ(job->pages[3]["raw_path"], "");
  EXPECT_EQ(job->pages[4]["raw_path"], (pages_dir() / "a" / "raw_not_yet.png").string()) << "not written yet, inside";
}

TEST_F(SessionFile, ALoadedFileWithoutStatusOrDraftsIsAnalysedAndEmpty) {
  write_file(file(), R"({"output":"başka"})");
  const auto loaded = load_session(out.path.string());
  ASSERT_EQ(loaded.outcome, SessionLoad::loaded);
  EXPECT_EQ(loaded.status, "analyzed");
  EXPECT_TRUE(loaded.views.empty());
  const auto job = doclayer::lock_job_state();
  EXPECT_TRUE(job->result_pages.empty());
  EXPECT_EQ(job->stats, json::object());
  EXPECT_EQ(job->output, out.path.string());
}

TEST_F(SessionFile, ARunningJobIsNotReplaced) {
  write_file(file(), R"({"drafts":[{"doc":"a.pdf","page":1}],"status":"analyzed"})");
  {
    auto job = doclayer::lock_job_state();
    job->state = doclayer::JobStatus::Running;
    job->output = "iş";
  }
  EXPECT_EQ(load_session(out.path.string()).outcome, SessionLoad::busy);
  const auto job = doclayer::lock_job_state();
  EXPECT_EQ(job->output, "iş");
  EXPECT_TRUE(job->pages.empty());
}

} // namespace
} // namespace varno::docsvc
