// The session routes and the page images against the real service: a session file written by the test is
// reopened after a restart, its previews are served under their versioned addresses, and corrections are saved.

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// Only the opening and closing markers are those of a JPEG. The service has to return the bytes
// unchanged, so nothing here needs to be decodable.
const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "JFIF preview bytes" + std::string("\xff\xd9", 2);

// Members are destroyed in reverse order, so the service goes before the folders it works in are
// removed.
class ReviewRoutes : public ::testing::Test {
protected:
  ScratchDir data{"varno_review_data"};
  ScratchDir out{"varno_review_out"};
  ScratchDir elsewhere{"varno_review_elsewhere"};
  std::unique_ptr<ServiceProcess> service;

  // Each call makes a new process over the same data folder, which is how a test restarts the
  // service. ASSERT_TRUE needs a function returning void.
  void start() {
    service = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"VARNO_NO_WARMUP=1", "VARNO_DATA_DIR=" + data.path.string()});
    ASSERT_TRUE(service->wait_ready()) << service->err();
  }
  fs::path preview() const { return out.path / ".varno_pages" / "dava" / "prev_0001.jpg"; }
  fs::path session() const { return out.path / ".varno_pages" / "_session.json"; }

  // An analysed folder: page 1 with its preview inside the project, page 2 pointing at a file elsewhere.
  void write_session() {
    write_file(preview(), jpeg);
    write_file(elsewhere.path / "gizli.jpg", "not a page");
    const json drafts = json::array({
        {{"doc", "dava.pdf"},
         {"doc_rel", "dava.pdf"},
         {"page", 1},
         {"source", "ocr"},
         {"needs_review", true},
         {"prev_path", preview().string()},
         {"zones", json::array()}},
        {{"doc", "dava.pdf"},
         {"doc_rel", "dava.pdf"},
         {"page", 2},
         {"source", "dijital"},
         {"needs_review", false},
         {"prev_path", (elsewhere.path / "gizli.jpg").string()}},
    });
    write_file(session(), json({{"drafts", drafts},
                                {"opts", {{"zone_mode", "full"}}},
                                {"output", out.path.string()},
                                {"stats", json::object()},
                                {"status", "analyzed"}})
                              .dump());
  }
};

// Follows one preview address through its life: absent until the session is loaded, valid while
// the file is unchanged, refused after a rewrite, and gone after a restart until the session is
// loaded again.
TEST_F(ReviewRoutes, ASessionSurvivesARestartAndServesItsPreviews) {
  write_session();
  start();
  EXPECT_EQ(service->get("/analyze_result").json()["pages"], json::array());

  const auto loaded = service->post("/load_review", {{"output", out.path.string()}});
  ASSERT_EQ(loaded.status, 200u) << loaded.body;
  const auto body = loaded.json();
  EXPECT_EQ(body["found"], true);
  // Counts the drafts with needs_review set: page 1 has it, page 2 does not.
  EXPECT_EQ(body["review"], 1);
  EXPECT_EQ(body["session_status"], "analyzed");
  ASSERT_EQ(body["pages"].size(), 2u);
  EXPECT_EQ(body["pages"][0]["key"], "dava.pdf");
  EXPECT_FALSE(body["pages"][0].contains("prev_path"));
  EXPECT_EQ(body["pages"][1]["img"], "") << "a preview outside the project is never addressed";
  EXPECT_NE(service->err().find("[UYARI] oturumdaki prev_path proje klasörü dışını gösteriyor → yok sayıldı: " +
                                (elsewhere.path / "gizli.jpg").string()),
            std::string::npos)
      << service->err();

  const std::string img = body["pages"][0]["img"];
  ASSERT_TRUE(img.starts_with("http://127.0.0.1:" + std::to_string(service->port()) + "/page_img?src=drafts&i=0&v="))
      << img;
  EXPECT_TRUE(img.ends_with("&t=tok")) << img;
  // The address carries the token, so the image element needs no header.
  const auto image = varno::testing::http_call(service->port(), "GET", target_of(img));
  ASSERT_EQ(image.status, 200u) << image.body;
  EXPECT_EQ(image.headers.at("content-type"), "image/jpeg");
  EXPECT_EQ(image.headers.at("cache-control"), "private, max-age=3600");
  EXPECT_EQ(image.body, jpeg);
  // With a valid token the made-up tag would give 404; the 403 shows that the token is checked
  // first.
  EXPECT_EQ(varno::testing::http_call(service->port(), "GET", "/page_img?src=drafts&i=0&v=x").status, 403u);

  // The preview rewritten (a turn, a re-processing): the old address stops working.
  write_file(preview(), jpeg + "turned");
  // The two entries are access and modification time. A fixed modification time makes the
  // rewritten file differ in time as well as in size, so the check does not hang on how finely the
  // clock ticks between two writes.
  const timespec later[2] = {{1'900'000'000, 0}, {1'900'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, preview().c_str(), later, 0), 0);
  const auto stale = service->get(target_of(img));
  EXPECT_EQ(stale.status, 404u);
  EXPECT_EQ(stale.body, R"({"error":"sayfa görüntüsü yok"})");
  // The address is built from the file as it is now, so a fresh one appears without loading the
  // session again.
  const std::string fresh = service->get("/analyze_result").json()["pages"][0]["img"];
  EXPECT_NE(fresh, img);
  EXPECT_EQ(service->get(target_of(fresh)).body, jpeg + "turned");

  // Restarted: nothing in memory until the session is reopened.
  service->kill();
  start();
  EXPECT_EQ(service->get("/analyze_result").json()["pages"], json::array());
  // File and tag still match here; the 404 comes from the new process having no page at index 0.
  EXPECT_EQ(service->get(target_of(fresh)).status, 404u);
  EXPECT_EQ(service->post("/load_review", {{"output", out.path.string()}}).json()["found"], true);
  const auto result = service->get("/analyze_result").json();
  // The job status reads done, although the session file and the load_review reply say analyzed.
  EXPECT_EQ(result["status"], "done");
  EXPECT_EQ(result["pages"].size(), 2u);
  EXPECT_EQ(service->get(target_of(result["pages"][0]["img"])).status, 200u);
}

TEST_F(ReviewRoutes, SavingCorrectionsKeepsThemInTheSession) {
  write_session();
  start();
  ASSERT_EQ(service->post("/load_review", {{"output", out.path.string()}}).json()["found"], true);

  // The extra pair of braces matters: nlohmann::json turns a list of pairs that start with strings
  // into an object, and the braces around it into an array of one. A correction without a matching
  // page is no error, just counted as requested but not applied.
  const auto unmatched = service->post("/save_zones", {{"pages", {{{"doc", "yok.pdf"}, {"page", 9}}}}});
  EXPECT_EQ(unmatched.json(), json({{"applied", 0}, {"ok", true}, {"requested", 1}}));
  EXPECT_NE(service->err().find("[UYARI] save_zones: düzeltmelerin 0/1 tanesi eşleşti (doc/page uyuşmayanlar ATLANDI)"),
            std::string::npos)
      << service->err();

  const json zone = {{"type", "text"}, {"x", 0.1}, {"y", 0.1}, {"w", 0.5}, {"h", 0.2}};
  // This correction names its page by key instead of doc, together with the page number.
  const auto matched =
      service->post("/save_zones", {{"pages", {{{"key", "dava.pdf"}, {"page", 1}, {"zones", {zone}}}}}});
  EXPECT_EQ(matched.json(), json({{"applied", 1}, {"ok", true}, {"requested", 1}}));
  // Read straight after the reply, so the session must be on disk before the service answers.
  const auto saved = json::parse(read_text_file(session()));
  EXPECT_EQ(saved["drafts"][0]["zones"], json::array({zone}));
  EXPECT_EQ(saved["status"], "analyzed");
  EXPECT_EQ(saved["drafts"][1]["prev_path"], "") << "the confined path is what is saved again";

  // A body that is not JSON is refused and changes nothing.
  const auto bad = service->call("POST", "/save_zones", R"({"pages":[)");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(json::parse(read_text_file(session()))["drafts"][0]["zones"], json::array({zone}));
}

// Cut-off JSON, bytes that are not UTF-8 and an empty file all count as no session, as do a
// missing folder and an unreadable request body. The idle status at the end shows that failed
// loads leave the job state alone.
TEST_F(ReviewRoutes, UnusableSessionFilesAreNotFound) {
  start();
  for (const std::string &content : {std::string(R"({"drafts":[{"page":1)"), std::string("\xff\xfe"), std::string()}) {
    write_file(session(), content);
    EXPECT_EQ(service->post("/load_review", {{"output", out.path.string()}}).json(), json({{"found", false}}));
  }
  EXPECT_EQ(service->post("/load_review", {{"output", (out.path / "yok").string()}}).json(), json({{"found", false}}));
  EXPECT_EQ(service->call("POST", "/load_review", "bozuk").json(), json({{"found", false}}));
  EXPECT_EQ(service->get("/analyze_result").json()["status"], "idle");
}

} // namespace
} // namespace varno::docsvc
