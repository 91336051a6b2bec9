// The analysis and recognition jobs and the page edits against the real service, with canned recognition, over a
// folder the test writes: a digital PDF and a scanned page image.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/jobs/job_frame.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/service_process.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::docsvc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::read_text_file;
using varno::testing::ScratchDir;
using varno::testing::ServiceProcess;
using varno::testing::target_of;
using varno::testing::write_file;

// A page scan: dark text lines on light paper.
// `variant` changes the line lengths, so scans are not byte-identical copies that the duplicate filter drops.
void write_scan(const fs::path &path, int variant = 0) {
  // The dark bars stay inside the image: the last one starts at y = 80 + 11 * 50 = 630 and ends at
  // row 643 of 800, and x never reaches 540 of 600. The fill below indexes without a bounds check,
  // so new sizes must keep this.
  constexpr int w = 600;
  constexpr int h = 800;
  doclayer::RgbImage image{w, h, std::vector<std::uint8_t>(w * h * 3, 235)};
  for (int line = 0; line < 12; ++line) {
    for (int y = 80 + line * 50; y < 80 + line * 50 + 14; ++y) {
      // The right edge steps through 540, 480, 420 and 360, so the pattern repeats every four
      // variants: 0 and 4 draw the same lines and differ in just the single pixel set at the end.
      for (int x = 60; x < 540 - ((line + variant) % 4) * 60; ++x) {
        // Columns are grouped in blocks of 9 pixels, four dark and one light, which breaks a bar
        // into word-like runs. Starting at x = 60 (block 6), the first run ends at x = 80 and the
        // first gap covers 81 to 89.
        if ((x / 9) % 5 != 4) {
          std::fill_n(image.pixels.begin() + (static_cast<std::size_t>(y) * w + x) * 3, 3, std::uint8_t{30});
        }
      }
    }
  }
  // One pixel a shade off the paper makes each variant a file of its own, which no stage can see.
  image.pixels[static_cast<std::size_t>(variant) % (w * h) * 3] = 234;
  fs::create_directories(path.parent_path());
  // A failed ASSERT returns from this helper alone; the calling test goes on and is merely marked
  // as failed.
  ASSERT_TRUE(doclayer::write_png(path, image));
}

// The page size and the region match what write_scan draws for variant 0: its first bar runs from
// x = 60 to 540 at y = 80 and is 14 rows high, hence 480 by 14. Change both together.
json canned_page(const std::string &text) {
  return {{"w", 600},
          {"h", 800},
          {"score", 0.9},
          {"text", text},
          {"regions", json::array({{{"x", 60}, {"y", 80}, {"w", 480}, {"h", 14}, {"text", text}, {"score", 0.9}}})}};
}

// Searches from the end, so the latest "done" wins if the list holds several. With none it returns
// a null json; comparing that, or its "status", with an expected value then fails the test instead
// of throwing.
json done_event(const std::vector<json> &events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->value("kind", "") == "done") {
      return *it;
    }
  }
  return nullptr;
}

// Follows the progress stream until `marker` appears in it, then drops the connection mid-stream.
void wait_in_stream(std::uint16_t port, const std::string &marker) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  // This overload throws if the connection fails, so a service that is not listening ends the test
  // here.
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  const std::string request = "GET /progress?from=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Varno-Token: tok\r\n\r\n";
  net::write(socket, net::buffer(request));
  std::string seen;
  char buffer[65536];
  // The marker may be split over two reads, so the search runs over all text received so far, not
  // over the latest block. There is no timeout: the loop ends with the marker or with a read error
  // such as the stream closing, and the caller is not told which.
  while (seen.find(marker) == std::string::npos) {
    boost::system::error_code ec;
    const auto n = socket.read_some(net::buffer(buffer), ec);
    if (ec) {
      break;
    }
    seen.append(buffer, n);
  }
}

// Matches a part of the line, so callers can leave out whatever surrounds the text they look for.
// The kind is tested first, so other events may lack a "line".
bool has_log(const std::vector<json> &events, const std::string &text) {
  return std::any_of(events.begin(), events.end(), [&](const json &event) {
    return event.value("kind", "") == "log" && event.value("line", "").find(text) != std::string::npos;
  });
}

// Member order matters: `in` and `out` are built from `dir`, and `service` comes last so that it
// is destroyed first, while the folder it works in still exists. SetUp does not start the service,
// which lets each test add inputs and choose its environment beforehand.
class AnalysisJobs : public ::testing::Test {
protected:
  ScratchDir dir{"varno_analysis_jobs"};
  fs::path in = dir.path / "girdi";
  fs::path out = dir.path / "cikti";
  std::unique_ptr<ServiceProcess> service;

  void SetUp() override {
    // A petition as a word processor writes it: a text layer in a standard font, Turkish letters included.
    fs::create_directories(in);
    // copy_file throws if the sample is absent. This is the document the tests later find under
    // the source "dijital"; the scan written next is the one found under "ocr".
    fs::copy_file(fs::path(VARNO_SOURCE_DIR) / "samples" / "dilekce.pdf", in / "dilekce.pdf");
    write_scan(in / "tarama.png");
    std::vector<json> pages;
    // Each page carries its own number in the text, so the canned answers can be told apart.
    for (int i = 0; i < 8; ++i) {
      pages.push_back(canned_page("tarama sayfasi " + std::to_string(i)));
    }
    write_file(dir.path / "canned.json", json({{"orient", 0}, {"pages", pages}}).dump());
  }
  // Can be called again to imitate a restart: the data folder and the canned file keep their
  // paths, so what was written to disk is still there. Kill the old service first, because the new
  // process is created before the assignment destroys the old object.
  void start(std::vector<std::string> env = {}) {
    env.push_back("VARNO_NO_WARMUP=1");
    env.push_back("VARNO_CANNED=" + (dir.path / "canned.json").string());
    env.push_back("VARNO_DATA_DIR=" + (dir.path / "data").string());
    service = std::make_unique<ServiceProcess>(std::move(env));
    ASSERT_TRUE(service->wait_ready()) << service->err();
  }
  // Runs an analysis and hands back its events. Keys in `extra` replace the default input and
  // output or add to them. The check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::vector<json> analyse(const json &extra = json::object()) {
    json body = {{"input", in.string()}, {"output", out.string()}};
    body.update(extra);
    const auto started = service->post("/analyze", body);
    EXPECT_EQ(started.body, R"({"started":true})");
    return service->events();
  }
  // Returns a copy of the first page with this source, or a null json if there is none, so callers
  // check is_object() before using its fields. The reply must have "pages": reading a missing key
  // from a const json is not allowed.
  json page_where(const std::string &source) {
    const json result = service->get("/analyze_result").json();
    for (const auto &page : result["pages"]) {
      if (page.value("source", "") == source) {
        return page;
      }
    }
    return nullptr;
  }
};

TEST_F(AnalysisJobs, AnalyseReviewAndRecognise) {
  start();
  const auto analysed = analyse();
  // The whole event is compared, so an additional key in it would fail the test as well.
  EXPECT_EQ(done_event(analysed), json({{"kind", "done"}, {"status", "done"}})) << service->err();
  EXPECT_TRUE(std::any_of(analysed.begin(), analysed.end(), [](const json &e) {
    return e.value("type", "") == "analyzed_total" && e.contains("review");
  }));
  const auto session = json::parse(read_text_file(out / ".varno_pages" / "_session.json"));
  EXPECT_EQ(session["status"], "analyzed");
  // The request named no options, so this pins the default that the session stores.
  EXPECT_EQ(session["opts"], json({{"zone_mode", "full"}}));
  const auto record = json::parse(read_text_file(out / "varno_proje.json"));
  EXPECT_EQ(record["status"], "analyzed");
  EXPECT_EQ(record["app_version"], "0.14.6");
  EXPECT_EQ(record["opts"]["file_types"], nullptr);
  // The two documents are the PDF and the scan made in SetUp.
  EXPECT_EQ(record["counts"]["docs"], 2);
  // The closing asterisks are left out, so the report may add words after "Analiz" inside the bold
  // text.
  EXPECT_NE(read_text_file(out / "Varno_Islem_Raporu.md").find("- İş: **Analiz"), std::string::npos);

  const json digital = page_where("dijital");
  const json scanned = page_where("ocr");
  ASSERT_TRUE(digital.is_object()) << service->get("/analyze_result").body;
  ASSERT_TRUE(scanned.is_object()) << service->get("/analyze_result").body;
  // The path of the raw image on disk must not reach the client, which gets the picture through
  // "img" instead.
  EXPECT_FALSE(scanned.contains("raw_path"));
  const auto image = service->get(target_of(scanned["img"]));
  EXPECT_EQ(image.status, 200u);
  EXPECT_EQ(image.headers.at("content-type"), "image/jpeg");

  // Turning: refused on a digital page and for an unknown page; a scanned page gets a new preview address.
  const auto refused = service->post("/relayout", {{"doc", digital["key"]}, {"page", 1}, {"orient", 90}});
  EXPECT_EQ(refused.status, 409u);
  EXPECT_TRUE(refused.json()["error"].get<std::string>().starts_with("Yön uygulanamadı: ")) << refused.body;
  EXPECT_EQ(service->post("/relayout", {{"doc", "yok.pdf"}, {"page", 1}, {"orient", 90}}).json(),
            json({{"error", "sayfa bulunamadı"}}));
  const auto turned = service->post("/relayout", {{"doc", scanned["key"]}, {"page", scanned["page"]}, {"orient", 90}});
  ASSERT_EQ(turned.status, 200u) << turned.body;
  EXPECT_EQ(turned.json()["orient"], 90);
  // `scanned` was copied before the turn, so it still holds the earlier address; that is what
  // makes this comparison and the 404 check below meaningful.
  EXPECT_NE(turned.json()["img"], scanned["img"]);
  EXPECT_EQ(service->get(target_of(scanned["img"])).status, 404u) << "the old preview address is stale";

  // A page that matches nothing is not an error: it counts as requested but not as applied, and
  // the reply is still ok.
  const auto unmatched = service->post("/save_zones", {{"pages", {{{"doc", "yok.pdf"}, {"page", 3}}}}});
  EXPECT_EQ(unmatched.json(), json({{"applied", 0}, {"ok", true}, {"requested", 1}}));

  // Runs before any recognition, so the result file checked below comes from this single-page
  // rebuild.
  const auto rebuilt = service->post("/reprocess_page", {{"doc", digital["key"]}, {"page", 1}});
  ASSERT_EQ(rebuilt.status, 200u) << rebuilt.body;
  EXPECT_EQ(rebuilt.json()["mode"], "dijital-yeniden-kurgu");
  EXPECT_EQ(rebuilt.json()["outputs_written"], true);
  EXPECT_TRUE(fs::exists(out / "varno_gui_result.json"));

  // The empty body names neither input nor output; the job takes both from the analysis still in
  // memory.
  ASSERT_EQ(service->post("/recognize", json::object()).body, R"({"started":true})");
  const auto recognised = service->events();
  EXPECT_EQ(done_event(recognised), json({{"kind", "done"}, {"status", "done"}})) << service->err();
  const auto result = json::parse(read_text_file(out / "varno_gui_result.json"));
  // Without this check an empty result would let the loop below pass without testing a single
  // page.
  ASSERT_FALSE(result.empty());
  // These fields belong to the review views and must stay out of the exported file.
  for (const auto &page : result) {
    for (const char *key : {"key", "needs_review", "img", "raw_path", "prev_path"}) {
      EXPECT_FALSE(page.contains(key)) << key;
    }
  }
  EXPECT_EQ(json::parse(read_text_file(out / ".varno_pages" / "_session.json"))["status"], "recognized");
  EXPECT_EQ(json::parse(read_text_file(out / "varno_proje.json"))["status"], "recognized");
  // Searches the subfolders too, since a raw page image left at any depth counts as a failed
  // clean-up.
  for (const auto &entry : fs::recursive_directory_iterator(out / ".varno_pages")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("raw_")) << entry.path();
  }
  EXPECT_NE(read_text_file(out / "Varno_Islem_Raporu.md").find("- İş: **Tanıma (OCR)**"), std::string::npos);
  const auto views = service->get("/result").json();
  EXPECT_EQ(views["status"], "done");
  EXPECT_EQ(views["pages"].size(), result.size());

  // The clean-up after the recognition leaves what a later correction of the scan needs.
  const auto again = service->post("/reprocess_page", {{"doc", scanned["key"]}, {"page", scanned["page"]}});
  // This succeeds although the raw_ files are gone, so the correction must not depend on them.
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.json()["mode"], "ocr");
  EXPECT_EQ(again.json()["outputs_written"], true);
}

TEST_F(AnalysisJobs, TheRecognitionReportsWhatTheAnalysisCouldNotRead) {
  // An upload that left a 0-byte Word file, and a PDF saved with an opening password.
  write_file(in / "vekaletname.docx", "");
  write_file(in / "sifreli.pdf", varno::testing::encrypted_pdf());
  start();
  // Two unreadable files do not fail the job: it still ends as "done", and the problems are to be
  // found in the report.
  EXPECT_EQ(done_event(analyse())["status"], "done") << service->err();
  // Reads the report afresh on each call, so the same checks serve the analysis and both
  // recognitions. The job name is matched with its closing asterisks, which shows that the report
  // was rewritten for the latest job and still names both files.
  const auto check_report = [&](const std::string &job) {
    const auto report = read_text_file(out / "Varno_Islem_Raporu.md");
    EXPECT_NE(report.find("- İş: **" + job + "**"), std::string::npos) << report;
    EXPECT_EQ(report.find("Sorun yok"), std::string::npos) << report;
    EXPECT_NE(report.find("vekaletname.docx | Dosya boş (0 bayt)"), std::string::npos) << report;
    EXPECT_NE(report.find("PDF açılamadı (şifreli/bozuk olabilir): sifreli.pdf"), std::string::npos) << report;
  };
  check_report("Analiz");

  ASSERT_EQ(service->post("/recognize", json::object()).body, R"({"started":true})");
  EXPECT_EQ(done_event(service->events())["status"], "done") << service->err();
  check_report("Tanıma (OCR)");
  // One error for the empty Word file and one for the locked PDF; a lower bound leaves room for
  // further entries.
  EXPECT_GE(json::parse(read_text_file(out / "varno_proje.json"))["stats"]["hata"], 2);
  EXPECT_GE(service->get("/result").json()["sorunlar"].size(), 2u);

  // The problems travel with the session: a recognition after a restart still names them.
  service->kill();
  start();
  // The new process has no pages in memory, so the session must be loaded from the output folder
  // before recognition can start.
  ASSERT_EQ(service->post("/load_review", {{"output", out.string()}}).json()["found"], true);
  ASSERT_EQ(service->post("/recognize", json::object()).body, R"({"started":true})");
  EXPECT_EQ(done_event(service->events())["status"], "done") << service->err();
  check_report("Tanıma (OCR)");
  EXPECT_GE(json::parse(read_text_file(out / "varno_proje.json"))["stats"]["hata"], 2);
}

TEST_F(AnalysisJobs, ABusySlotRefusesAndKeepsTheExclusions) {
  start({"VARNO_TEST_ISINMA_MS=4000"});
  // "x.pdf" matches neither input file, so the exclusion can be followed through the service
  // without changing the work done.
  ASSERT_EQ(service->post("/analyze", {{"input", in.string()}, {"output", out.string()}, {"exclude", {"x.pdf"}}}).body,
            R"({"started":true})");
  // Sends a different list, "y", so a refused request that overwrote the running job's exclusions
  // would show up in the comparison further down.
  const auto busy = service->post("/process", {{"input", in.string()}, {"output", out.string()}, {"exclude", {"y"}}});
  EXPECT_EQ(busy.status, 409u);
  EXPECT_EQ(busy.body, R"({"error":"Şu an başka bir iş çalışıyor."})");
  EXPECT_EQ(service->post("/recognize", json::object()).json()["error"], "Bir iş çalışırken tanıma başlatılamaz.");
  EXPECT_EQ(service->post("/load_review", {{"output", out.string()}}).status, 409u);
  // Document "a" does not exist, yet the answer is the busy message and not "sayfa bulunamadı":
  // the slot is checked before the page is looked up.
  EXPECT_EQ(service->post("/relayout", {{"doc", "a"}, {"page", 1}}).json()["error"],
            "Bir iş çalışırken yeniden düzen yapılamaz.");
  // A scan runs beside the job.
  EXPECT_EQ(service->post("/scan", {{"input", in.string()}}).json()["total_files"], 2);
  // The job thread sets its list as it starts, which on a loaded machine may come after the requests above.
  json excluded = json::array();
  // Polls every 20 ms for at most two seconds and stops at the first non-empty list. On a timeout
  // the list stays empty and the comparison below fails.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       excluded.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    excluded = service->get("/result").json()["haric"];
  }
  EXPECT_EQ(excluded, json({"x.pdf"}));
  EXPECT_EQ(done_event(service->events())["status"], "done");
  // The list must outlive the job and appear in the analysis result too.
  EXPECT_EQ(service->get("/analyze_result").json()["haric"], json({"x.pdf"}));
}

TEST_F(AnalysisJobs, RecognitionAfterARestartNeedsTheSessionBack) {
  start();
  // A body that is not JSON gives 400, while a valid one with no pages to recognise gives 409
  // below.
  EXPECT_EQ(service->call("POST", "/recognize", "bozuk").status, 400u);
  const auto empty = service->post("/recognize", json::object());
  EXPECT_EQ(empty.status, 409u);
  EXPECT_EQ(empty.json()["error"], "Tanınacak sayfa yok — analiz sonuçları bellekte değil (servis yeniden başlamış "
                                   "olabilir). Oturumu geri yükleyin (load_review) veya analizi yeniden çalıştırın.");
  EXPECT_EQ(done_event(analyse())["status"], "done");

  service->kill();
  start();
  // A restart alone does not bring the session back, even though its files are still in the output
  // folder.
  EXPECT_EQ(service->post("/recognize", json::object()).status, 409u);
  const auto loaded = service->post("/load_review", {{"output", out.string()}}).json();
  EXPECT_EQ(loaded["found"], true);
  EXPECT_EQ(loaded["session_status"], "analyzed");
  ASSERT_EQ(service->post("/recognize", json::object()).body, R"({"started":true})");
  EXPECT_EQ(done_event(service->events())["status"], "done") << service->err();
  EXPECT_EQ(json::parse(read_text_file(out / ".varno_pages" / "_session.json"))["status"], "recognized");
}

TEST_F(AnalysisJobs, PausedThenCancelledAnalysisKeepsItsSession) {
  // Enough documents that the job is still running when the pause arrives: documents ahead are read while the
  // first one is finished, so a handful could all be done by then.
  constexpr std::size_t documents = 40;
  // Variants run from 1 to 40 because SetUp already used 0 for tarama.png. With that scan and the
  // PDF the folder holds 42 files.
  for (std::size_t i = 0; i < documents; ++i) {
    write_scan(in / fmt::format("tarama_{:02}.png", i), static_cast<int>(i) + 1);
  }
  start();
  // Posts directly instead of using analyse(), which would collect the events before the test
  // could pause the job.
  ASSERT_EQ(service->post("/analyze", {{"input", in.string()}, {"output", out.string()}}).status, 200u);
  // Paused once the first document is done, then cancelled while paused, so the outcome does not depend on timing.
  wait_in_stream(service->port(), R"("stage":"analyzed")");
  service->post("/pause", json::object());
  // The pause request returns before the job has stopped, so the test waits for the
  // acknowledgement: 600 tries 50 ms apart, about 30 seconds plus the time of the requests.
  for (int i = 0; i < 600 && !service->get("/health").json()["pause_ack"].get<bool>(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(service->get("/health").json()["pause_ack"].get<bool>())
      << service->get("/health").body << service->err();
  EXPECT_EQ(service->post("/cancel", json::object()).body, R"({"cancelled":true})");
  const auto events = service->events();
  EXPECT_EQ(done_event(events), json({{"kind", "done"}, {"status", "cancelled"}}));
  EXPECT_EQ(service->get("/health").json()["status"], "cancelled");
  const auto pages = service->get("/analyze_result").json()["pages"];
  // At least one page exists because the stream has already shown a finished document; staying
  // below 40 proves that the cancel cut the job short.
  EXPECT_GE(pages.size(), 1u);
  EXPECT_LT(pages.size(), documents);
  // A cancelled analysis is stored as "analyzed", not as "cancelled", so the pages it finished
  // remain usable.
  EXPECT_EQ(json::parse(read_text_file(out / ".varno_pages" / "_session.json"))["status"], "analyzed");
  EXPECT_EQ(json::parse(read_text_file(out / "varno_proje.json"))["status"], "analyzed");
  // The report says how many of the documents the analysis announced it did not finish, and nothing about "no
  // problems".
  std::size_t announced = 0;
  std::size_t finished = 0;
  // The expected number comes from the events, not from a constant, as it depends on how far the
  // job got. With 42 announced and 3 finished, the report must speak of 39.
  for (const auto &event : events) {
    if (event.value("type", "") == "start") {
      announced = event.value("ndocs", std::size_t{0});
    } else if (event.value("type", "") == "doc" && event.value("stage", "") == "analyzed") {
      ++finished;
    }
  }
  // Both counts are unsigned, so the subtraction below would wrap around if more were finished
  // than announced; the ASSERT stops the test before that.
  ASSERT_GT(announced, finished);
  const auto report = read_text_file(out / "Varno_Islem_Raporu.md");
  EXPECT_EQ(report.find("Sorun yok"), std::string::npos) << report;
  EXPECT_NE(report.find(fmt::format("## ⛔ İş iptal edildi\n\nİş kullanıcı tarafından iptal edildi; {} belge "
                                    "işlenmedi ya da yarım kaldı.",
                                    announced - finished)),
            std::string::npos)
      << report;
}

TEST_F(AnalysisJobs, AnOutputThatCannotBeWrittenRefusesTheRecognition) {
  start();
  EXPECT_EQ(done_event(analyse())["status"], "done");
  const auto blocked = dir.path / "dosya";
  write_file(blocked, "bir dosya, klasör değil");
  // A folder cannot be created below a regular file. The error names that file, "dosya", and not
  // the longer path that was asked for.
  const auto refused = service->post("/recognize", {{"output", (blocked / "alt").string()}});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.json()["error"], "Çıktı yolu bir klasör değil: " + blocked.string());
  EXPECT_EQ(json::parse(read_text_file(out / ".varno_pages" / "_session.json"))["status"], "analyzed")
      << "the session is not touched";
}

// A job that cannot or need not run leaves an existing project as it was: its session, its record and its report.
TEST_F(AnalysisJobs, AJobWithNothingToProcessLeavesTheProjectAlone) {
  start();
  EXPECT_EQ(done_event(analyse())["status"], "done");
  // Sets the contrast for the runs below, where the same field must be false.
  EXPECT_EQ(service->get("/analyze_result").json()["report_written"], true);
  // The three files are kept as text right after the good run and compared in full at the end, so
  // even a rewrite that changed just a time stamp would be noticed.
  const auto session = read_text_file(out / ".varno_pages" / "_session.json");
  const auto record = read_text_file(out / "varno_proje.json");
  const auto report = read_text_file(out / "Varno_Islem_Raporu.md");
  const auto missing = dir.path / "yok";
  const auto empty = dir.path / "bos";
  fs::create_directories(empty);
  const auto blocked = dir.path / "dosya";
  write_file(blocked, "bir dosya, klasör değil");

  struct Refused {
    json body;
    std::string error;
  };
  // Three ways to be refused before a job starts: an input folder that was never created, an empty
  // input path, and an output that lies below a regular file.
  const Refused refusals[] = {
      {{{"input", missing.string()}, {"output", out.string()}}, "Girdi klasörü bulunamadı: " + missing.string()},
      {{{"input", ""}, {"output", out.string()}}, "Girdi klasörü seçilmedi."},
      {{{"input", in.string()}, {"output", (blocked / "proje").string()}},
       "Çıktı yolu bir klasör değil: " + blocked.string()},
  };
  for (const char *route : {"/analyze", "/process"}) {
    for (const auto &[body, error] : refusals) {
      const auto reply = service->post(route, body);
      EXPECT_EQ(reply.status, 400u) << route << " " << body;
      EXPECT_EQ(reply.json()["error"], error) << route;
    }
    // An empty folder starts, finds nothing and ends before it touches the output.
    ASSERT_EQ(service->post(route, {{"input", empty.string()}, {"output", out.string()}}).status, 200u) << route;
    const auto events = service->events();
    EXPECT_EQ(done_event(events)["status"], "error") << route;
    EXPECT_TRUE(has_log(events, "[HATA] İşlenecek belge yok")) << route;
    // Each route reports through its own address, so the result has to be read from the one that
    // belongs to the job just run.
    const json result = service->get(std::string(route) == "/analyze" ? "/analyze_result" : "/result").json();
    EXPECT_EQ(result["error"], std::string(doclayer::nothing_to_process_message)) << route;
    EXPECT_EQ(result["report_written"], false) << route;
  }
  EXPECT_EQ(read_text_file(out / ".varno_pages" / "_session.json"), session);
  EXPECT_EQ(read_text_file(out / "varno_proje.json"), record);
  EXPECT_EQ(read_text_file(out / "Varno_Islem_Raporu.md"), report);
  // Comparing the three files would not reveal an additional entry beside them, so the top level
  // of the output folder is searched by name as well.
  for (const auto &entry : fs::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".varno_pages_onceki")) << entry.path();
  }
}

} // namespace
} // namespace varno::docsvc
