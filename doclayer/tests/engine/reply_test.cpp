// Odd readings, from a canned file or from the engine's reply, read once into the typed page results and closed
// into page records by the quick road, with and without a layout: the records the road wrote before the results
// were typed.

#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/quick/documents.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "doclayer/src/model/page.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The pages of an engine reply, read and marked as the engine client reads and marks them.
class ReplyBackend : public OcrBackend {
public:
  explicit ReplyBackend(const std::string &reply) : reply_(reply) {}
  std::int64_t detect_orientation_ocr(const std::string &) override { return 0; }
  std::vector<OcrPageRecord> ocr_page_images(const std::vector<std::string> &) override {
    // The parser's log lines are discarded, so a repair or a complaint shows only through the
    // value it returns.
    auto parsed = parse_engine_json(reply_, [](const std::string &) {});
    // A reply that cannot be parsed is reported with EXPECT, because gtest's fatal ASSERT needs a
    // function returning void. The run then goes on with a null JSON in place of the reply.
    EXPECT_TRUE(parsed) << reply_;
    auto pages = parse_engine_pages(parsed ? *parsed : json());
    // Marking comes after parsing and sets this road apart from the canned one: a page whose w and
    // h both read as 0 gets an ocr_error. An empty page object therefore closes with a failure
    // notice here and without one when it is canned. Regions found on such a page stay in the
    // record beside the notice.
    mark_pages_without_ocr(pages);
    return pages;
  }
  std::string ocr_embedded_images(const std::string &) override { return {}; }
  std::size_t ocr_batch_size() override { return 1; }
  std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &pages) override {
    return ocr_page_images(pages);
  }
  void release_daemon() override {}
  void warm_up_engine() override {}
  // The single pass is handed back as it came, so whether or not the road asks for tiling, the
  // record reflects the one reply.
  std::vector<OcrPageRecord> ocr_tiled(const std::vector<std::string> &,
                                       std::vector<OcrPageRecord> single_pass) override {
    return single_pass;
  }

private:
  std::string reply_;
};

// The record the quick road closes from the one reading of a white 64 × 48 image, without the members that name
// the scratch folder.
std::string closed_record(OcrBackend &backend, bool with_layout) {
  // Declared first, so that it is destroyed last and outlives everything below that uses a path
  // inside it.
  varno::testing::ScratchDir dir;
  const fs::path image = dir.path / "sayfa.png";
  // cv::Mat takes rows before columns, so 48, 64 makes an image 64 wide and 48 high. The pixels
  // are blank: text in the record can only come from the backend.
  cv::imwrite(image.string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(255, 255, 255)));
  const fs::path work = dir.path / "doc000";
  fs::create_directories(work);
  const LayoutDetector no_layout;
  // One box over the full page gathers the lines into a single block. The box's own size does not
  // reach the record: two lines spanning x 5 to 55 and y 5 to 30 close as a block at x 4, y 3, w
  // 52, h 30, not as 64 × 48.
  const LayoutDetector one_box = [](const RgbImage &) -> std::expected<std::vector<LayoutBox>, std::string> {
    LayoutBox box;
    box.label = "text";
    box.score = 0.9f;
    box.box.x1 = 0.0f;
    box.box.y1 = 0.0f;
    box.box.x2 = 64.0f;
    box.box.y2 = 48.0f;
    return std::vector<LayoutBox>{box};
  };
  // The options and callbacks are named locals, not temporaries inside the initializer, so they
  // live until process_document has returned even if the context merely refers to them.
  const JobOptions options;
  const ProgressSink progress = [](const json &) {};
  const base::LogSink log = [](const std::string &) {};
  const std::function<bool()> wait = [] { return false; };
  const PageRun context{.pdfium = varno::testing::shared_pdfium(),
                        .ocr = backend,
                        .layout = with_layout ? one_box : no_layout,
                        .options = options,
                        .progress = progress,
                        .log = log,
                        .wait = wait,
                        .settings = varno::doclayer::current_settings()};
  const auto records = process_document(context, image, "sayfa.png", work, 0, 1);
  // A wrong count is returned as text. It fails the caller's comparison with a readable message,
  // and front() is never called on an empty vector.
  if (records.size() != 1)
    return "records: " + std::to_string(records.size());
  json written = page_record_json(records.front());
  for (const char *key : {"prev_path", "work_path", "origin"})
    written.erase(key);
  // nlohmann's default object type keeps its keys sorted, so each record has one spelling and can
  // be compared as text. The kind of number shows in it too: 64.0 differs from 64, and -0.0 from
  // 0.
  return written.dump();
}

// The input stays raw text because its shape depends on the test: one page object for the canned
// road, a whole reply with its pages array for the engine road, where it need not even be strict
// JSON.
struct OddReading {
  std::string given;
  std::string without_layout;
  std::string with_layout;
};

// Without layout, odd values pass through into the blocks as they were given; with layout,
// geometry is forced into integers. An x of 9007199254740993, which a double could not hold,
// survives exactly in the first record and is clamped to 2147483647 in the second. A string "10"
// stays "10" in the first and becomes 0 in the second.
TEST(EngineReadings, OddCannedPagesCloseAsBefore) {
  // In the "Dava" page, the stray 3 among the regions becomes a region without values rather than
  // being dropped: nulls without layout, a line of zeros with it. The layout block lists its lines
  // by y, 0, 2 and 20, and takes fs 4 from line heights 0, 4 and 10. Its score is 0.7 because the
  // string "0.8" and the missing score are left out of the mean. Polygon points are filled up with
  // zeros, so [[1,2],"x",[3]] becomes [[1,2],[0,0],[3,0]].
  const std::vector<OddReading>
      cases =
          {
              {R"({})",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})"},
              {R"(null)",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})"},
              {R"([1,2])",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})"},
              {R"({"w":"640","h":null,"score":"0.9","text":5,"regions":"none","ocr_error":7,"extra":{"a":1}})",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":null,"ocr_w":"640","page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})",
               R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":null,"ocr_w":"640","page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})"},
              {R"({"w":64.0,"h":48,"score":0.91234,"regions":[{"x":"10","y":20.5,"w":30,"h":10,"text":"Dava","score":"0.8"},3,{"text":null,"score":0.7,"x":1,"y":2,"w":3,"h":4,"poly":[[1,2],"x",[3]]}],"ocr_error":"motor çöktü"})",
               R"({"blocks":[{"fs":30,"h":10,"label":"text","score":"0.8","text":"Dava","type":"text","w":30,"x":"10","y":20.5},{"fs":30,"h":null,"label":"text","score":null,"text":null,"type":"text","w":null,"x":null,"y":null},{"fs":30,"h":4,"label":"text","score":0.7,"text":null,"type":"text","w":3,"x":1,"y":2}],"doc":"sayfa.png","img":"","md":"Dava\n\n\n> ⛔ **Bu sayfa işlenemedi** — motor çöktü","ocr_error":"motor çöktü","ocr_h":48,"ocr_w":64.0,"page":1,"pages_total":1,"score":0.912,"source":"ocr","text":"Dava\n\n"})",
               R"({"blocks":[{"fs":4,"h":32,"label":"text","lines":[{"h":0,"text":"","w":0,"x":0,"y":0},{"h":4,"poly":[[1,2],[0,0],[3,0]],"text":"","w":3,"x":1,"y":2},{"h":10,"text":"Dava","w":30,"x":0,"y":20}],"score":0.7,"text":" \nDava","type":"text","w":31,"x":0,"y":0}],"doc":"sayfa.png","img":"","md":"Dava\n\n\n> ⛔ **Bu sayfa işlenemedi** — motor çöktü","ocr_error":"motor çöktü","ocr_h":48,"ocr_w":64.0,"page":1,"pages_total":1,"score":0.912,"source":"ocr","text":" \nDava"})"},
              {R"({"w":18446744073709551615,"h":-0.0,"regions":[{"x":9007199254740993,"y":-0.0,"w":1e300,"h":2,"text":"a","score":null}]})",
               R"({"blocks":[{"fs":30,"h":2,"label":"text","score":null,"text":"a","type":"text","w":1e+300,"x":9007199254740993,"y":-0.0}],"doc":"sayfa.png","img":"","md":"a\n","ocr_h":-0.0,"ocr_w":18446744073709551615,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":"a"})",
               R"({"blocks":[{"fs":2,"h":3,"label":"text","lines":[{"h":2,"text":"a","w":2147483647,"x":2147483647,"y":0}],"score":0.0,"text":"a","type":"text","w":2147483647,"x":2147483647,"y":0}],"doc":"sayfa.png","img":"","md":"a\n","ocr_h":-0.0,"ocr_w":18446744073709551615,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":"a"})"},
              {R"({"w":0,"h":0,"score":1,"regions":[{"x":5,"y":5,"w":50,"h":10,"text":"satır","score":1},{"x":5.0,"y":20,"w":50,"h":10,"text":"ikinci","score":0.25,"poly":[[5,20],[55,20],[55,30],[5,30]]}]})", R"({"blocks":[{"fs":30,"h":10,"label":"text","score":1,"text":"satır","type":"text","w":50,"x":5,"y":5},{"fs":30,"h":10,"label":"text","score":0.25,"text":"ikinci","type":"text","w":50,"x":5.0,"y":20}],"doc":"sayfa.png","img":"","md":"satır\n\nikinci\n","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":1.0,"source":"ocr","text":"satır\nikinci"})",
               R"({"blocks":[{"fs":10,"h":30,"label":"text","lines":[{"h":10,"text":"satır","w":50,"x":5,"y":5},{"h":10,"poly":[[5,20],[55,20],[55,30],[5,30]],"text":"ikinci","w":50,"x":5,"y":20}],"score":0.625,"text":"satır\nikinci","type":"text","w":52,"x":4,"y":3}],"doc":"sayfa.png","img":"","md":"satır ikinci\n","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":1.0,"source":"ocr","text":"satır\nikinci"})"},
          };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    for (const bool layout : {false, true}) {
      // A new backend is built for each run, so no reading is used up by the run before.
      // json::parse throws on malformed text, so the canned cases have to be strict JSON.
      CannedOcrBackend canned(load_canned_ocr(json{{"pages", json::array({json::parse(c.given)})}}));
      const std::string record = closed_record(canned, layout);
      EXPECT_EQ(record, layout ? c.with_layout : c.without_layout);
    }
  }
}

// Unlike canned pages, engine pages are cleaned while being parsed: non-object regions and regions
// with empty text are dropped, and a score that is not a number becomes 0.0. Page text and score
// are worked out from the surviving regions, so a score of 0.1 and a text given on the page itself
// do not reach the record.
TEST(EngineReadings, OddEngineRepliesCloseAsBefore) {
  // In the "Karar" page, the string score "0.9" reads as 0.0 and still counts: (0 + 0.87654) / 2
  // gives 0.438 for the page. The reply after it holds a bare nan and a raw tab inside a string,
  // both invalid in strict JSON; the parser accepts them, and the score becomes (0 + 0.5) / 2 =
  // 0.25.
  const std::vector<OddReading> cases = {
      {R"({"pages":[{}]})",
       R"({"blocks":[],"doc":"sayfa.png","img":"","md":"> ⛔ **Bu sayfa işlenemedi** — motor sayfa görüntüsünü okuyamadı","ocr_error":"motor sayfa görüntüsünü okuyamadı","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})",
       R"({"blocks":[],"doc":"sayfa.png","img":"","md":"> ⛔ **Bu sayfa işlenemedi** — motor sayfa görüntüsünü okuyamadı","ocr_error":"motor sayfa görüntüsünü okuyamadı","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})"},
      {R"({"pages":[{"w":"64","h":48,"regions":[{"text":"Karar","score":"0.9","x":"1","y":2.5,"w":null,"h":4,"poly":null},{"text":"","score":0.5},7,{"text":"Esas","score":0.87654,"x":10,"y":20,"w":30,"h":10,"poly":[[10,20],[40,20],[40,30],[10,30]],"extra":1}]}]})",
       R"({"blocks":[{"fs":30,"h":4,"label":"text","score":0.0,"text":"Karar","type":"text","w":null,"x":"1","y":2.5},{"fs":30,"h":10,"label":"text","score":0.877,"text":"Esas","type":"text","w":30,"x":10,"y":20}],"doc":"sayfa.png","img":"","md":"Karar\n\nEsas\n","ocr_h":48,"ocr_w":"64","page":1,"pages_total":1,"score":0.438,"source":"ocr","text":"Karar\nEsas"})",
       R"({"blocks":[{"fs":10,"h":33,"label":"text","lines":[{"h":4,"text":"Karar","w":0,"x":0,"y":2},{"h":10,"poly":[[10,20],[40,20],[40,30],[10,30]],"text":"Esas","w":30,"x":10,"y":20}],"score":0.438,"text":"Karar\nEsas","type":"text","w":41,"x":0,"y":0}],"doc":"sayfa.png","img":"","md":"Karar Esas\n","ocr_h":48,"ocr_w":"64","page":1,"pages_total":1,"score":0.438,"source":"ocr","text":"Karar\nEsas"})"},
      {R"({"pages":[{"w":64,"h":48,"regions":[{"text":"nan","score":nan,"x":1,"y":1,"w":5,"h":5},{"text":"tab	here","score":0.5,"x":1,"y":10,"w":5,"h":5}]}]})",
       R"({"blocks":[{"fs":30,"h":5,"label":"text","score":0.0,"text":"nan","type":"text","w":5,"x":1,"y":1},{"fs":30,"h":5,"label":"text","score":0.5,"text":"tab\there","type":"text","w":5,"x":1,"y":10}],"doc":"sayfa.png","img":"","md":"nan\n\ntab\there\n","ocr_h":48,"ocr_w":64,"page":1,"pages_total":1,"score":0.25,"source":"ocr","text":"nan\ntab\there"})",
       R"({"blocks":[{"fs":5,"h":17,"label":"text","lines":[{"h":5,"text":"nan","w":5,"x":1,"y":1},{"h":5,"text":"tab\there","w":5,"x":1,"y":10}],"score":0.25,"text":"nan\ntab\there","type":"text","w":7,"x":0,"y":0}],"doc":"sayfa.png","img":"","md":"nan tab\there\n","ocr_h":48,"ocr_w":64,"page":1,"pages_total":1,"score":0.25,"source":"ocr","text":"nan\ntab\there"})"},
      {R"({"pages":[{"w":0,"h":0,"regions":[{"text":"görünmez","score":0.9,"x":1,"y":1,"w":5,"h":5}]}]})", R"({"blocks":[{"fs":30,"h":5,"label":"text","score":0.9,"text":"görünmez","type":"text","w":5,"x":1,"y":1}],"doc":"sayfa.png","img":"","md":"görünmez\n\n\n> ⛔ **Bu sayfa işlenemedi** — motor sayfa görüntüsünü okuyamadı","ocr_error":"motor sayfa görüntüsünü okuyamadı","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.9,"source":"ocr","text":"görünmez"})",
       R"({"blocks":[{"fs":5,"h":8,"label":"text","lines":[{"h":5,"text":"görünmez","w":5,"x":1,"y":1}],"score":0.9,"text":"görünmez","type":"text","w":7,"x":0,"y":0}],"doc":"sayfa.png","img":"","md":"görünmez\n\n\n> ⛔ **Bu sayfa işlenemedi** — motor sayfa görüntüsünü okuyamadı","ocr_error":"motor sayfa görüntüsünü okuyamadı","ocr_h":0,"ocr_w":0,"page":1,"pages_total":1,"score":0.9,"source":"ocr","text":"görünmez"})"},
      {R"({"pages":[{"w":64.5,"h":null,"score":0.1,"text":"yok sayılır","regions":{"text":"x"}}]})",
       R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":null,"ocr_w":64.5,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})",
       R"({"blocks":[],"doc":"sayfa.png","img":"","md":"","ocr_h":null,"ocr_w":64.5,"page":1,"pages_total":1,"score":0.0,"source":"ocr","text":""})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    for (const bool layout : {false, true}) {
      // The reply goes in unparsed, so the tolerant parser is under test together with the page
      // reading.
      ReplyBackend engine(c.given);
      const std::string record = closed_record(engine, layout);
      // The same reading has to match both expectations, since its fields are converted at
      // different points with and without layout.
      EXPECT_EQ(record, layout ? c.with_layout : c.without_layout);
    }
  }
}

} // namespace
} // namespace varno::doclayer
