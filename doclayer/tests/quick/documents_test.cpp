// Quick processing of one PDF: how pages are labelled, what a huge page box becomes, and a ruled table on a
// digital page, with canned recognition and no layout model.

#include "doclayer/src/quick/documents.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::PageSetup;
using varno::testing::RawPdf;
using varno::testing::text_op;

const std::string sentence = "Davacinin talebi uzerine dosya incelendi ve karar verildi.";
// Fifty characters, and one fewer: the least text a page needs to be taken from its text layer.
const std::string fifty = "Davacinin talebi uzerine dosya incelendi ve karar.";
const std::string forty_nine = "Davacinin talebi uzerine dosya incelendi ve karar";

json canned_page(const std::string &text) {
  return json{{"w", 600},
              {"h", 800},
              {"score", 0.9135},
              {"text", text},
              {"regions", json::array({json{{"x", 50}, {"y", 60}, {"w", 300}, {"h", 30}, {"text", text}}})}};
}

RunCounters counted(std::initializer_list<std::pair<RunCounter, std::uint64_t>> values) {
  RunCounters counters;
  for (const auto &[counter, value] : values)
    counters[counter] = value;
  return counters;
}

struct PdfRun {
  std::vector<std::string> lines;
  std::vector<json> events;
  RunCounters stats;
  std::vector<json> records; // as the result file writes them
};

class QuickPdf : public ::testing::Test {
protected:
  PdfRun process(const std::string &pdf_bytes, const CannedOcrData &canned, JobOptions options = {}) {
    const auto pdf = dir.path / "belge.pdf";
    std::ofstream(pdf, std::ios::binary) << pdf_bytes;
    fs::create_directories(work);
    CannedOcrBackend backend(canned);
    PdfRun run;
    const LayoutDetector no_layout;
    const ProgressSink progress = [&](const json &event) { run.events.push_back(event); };
    const base::LogSink log = [&](const std::string &line) { run.lines.push_back(line); };
    const std::function<bool()> wait = [] { return false; };
    const PageRun context{.pdfium = varno::testing::shared_pdfium(),
                          .ocr = backend,
                          .layout = no_layout,
                          .options = options,
                          .progress = progress,
                          .log = log,
                          .wait = wait,
                          .stats = &run.stats,
                          .settings = varno::doclayer::current_settings()};
    auto records = process_pages(context, pdf, "belge.pdf", work, 0, 1);
    EXPECT_TRUE(records) << (records ? "" : records.error());
    if (records) {
      for (const auto &record : *records) {
        run.records.push_back(page_record_json(record));
      }
    }
    return run;
  }
  varno::testing::ScratchDir dir;
  fs::path work = dir.path / "doc000";
};

// A page of text with an image stretched over the whole width and the given share of the height.
PageSetup text_and_image(double share) {
  return {text_op(72, 770, 12, sentence) +
          fmt::format("q 612 0 0 {} 0 0 cm /Im1 Do Q\n", static_cast<int>(792 * share))};
}

JobOptions no_text_layer() {
  JobOptions options;
  options.use_digital = false;
  return options;
}

TEST_F(QuickPdf, PagesAreLabelledByTextLengthAndFullPageImages) {
  auto bytes = varno::testing::make_pdf(
      {{text_op(72, 700, 12, fifty)}, {text_op(72, 700, 12, forty_nine)}, text_and_image(0.9), text_and_image(0.3)},
      [](RawPdf &pdf, std::vector<PageSetup> &pages) {
        const int image = pdf.add(varno::testing::image_object(64, 64, 3, 1));
        pages[2].xobjects = pages[3].xobjects = fmt::format("/Im1 {} 0 R", image);
      });
  // Recognition sees pages 2 and 3; the image of page 4 (images below 64 pixels are ignored) is read as a stamp.
  CannedOcrData canned{{canned_page("kisa sayfa"), canned_page("taranmis sayfa")}, {"  MÜHÜR  "}, 0};
  auto run = process(bytes, canned);
  ASSERT_EQ(run.records.size(), 4u);
  struct Expect {
    std::string source;
    std::string text;
  };
  const std::vector<Expect> expected = {
      {"dijital", fifty}, {"ocr", "kisa sayfa"}, {"ocr", "taranmis sayfa"}, {"karma", sentence + "\nMÜHÜR"}};
  for (std::size_t p = 0; p < expected.size(); ++p) {
    const auto &record = run.records[p];
    SCOPED_TRACE(p + 1);
    EXPECT_EQ(record["source"], expected[p].source);
    EXPECT_EQ(record["text"], expected[p].text);
    EXPECT_EQ(record["page"], p + 1);
    EXPECT_EQ(record["pages_total"], 4);
    EXPECT_TRUE(fs::exists(work / fmt::format("prev_{:04}.jpg", p + 1)));
    EXPECT_EQ(fs::exists(work / fmt::format("ocr_{:04}.png", p + 1)), expected[p].source == "ocr");
  }
  EXPECT_EQ(run.records[0]["score"].dump(), "1.0");
  EXPECT_TRUE(run.records[0]["layout_warn"].is_object() || run.records[0]["layout_warn"].is_null());
  EXPECT_TRUE(run.records[0].contains("layout_warn"));
  EXPECT_EQ(run.records[1]["score"].dump(), "0.914");
  EXPECT_TRUE(run.records[1]["layout_warn"].is_null());
  const auto figure = std::find_if(run.records[3]["blocks"].begin(), run.records[3]["blocks"].end(),
                                   [](const json &block) { return block["type"] == "figure"; });
  ASSERT_NE(figure, run.records[3]["blocks"].end());
  EXPECT_EQ((*figure)["text"], "MÜHÜR");
  EXPECT_EQ((*figure)["fs"], 11);
  EXPECT_EQ((*figure)["score"].dump(), "0.9");
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                      "[KARAR] belge.pdf s3: tam-sayfa görüntü (%90) + metin katmanı → TARANMIŞ sayfa olarak OCR "
                      "(katman yok sayıldı)"),
            run.lines.end());
  EXPECT_EQ(run.stats, counted({{RunCounter::DigitalPages, 2}, {RunCounter::OcrPages, 2}}));
  for (const auto &entry : fs::directory_iterator(work)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("emb_")) << entry.path();
  }

  // Without the text layer every page is recognised; pages the engine gave nothing for are empty, not lost.
  auto scanned = process(bytes, CannedOcrData{{canned_page("bir")}, {}, 0}, no_text_layer());
  ASSERT_EQ(scanned.records.size(), 4u);
  for (const auto &record : scanned.records) {
    EXPECT_EQ(record["source"], "ocr");
  }
  EXPECT_EQ(scanned.records[3]["score"].dump(), "0.0");
  EXPECT_EQ(scanned.records[3]["ocr_w"], 0);
  EXPECT_EQ(scanned.stats, counted({{RunCounter::OcrPages, 4}}));
}

// A preview that cannot be written leaves the page without one, and the log line says why.
TEST_F(QuickPdf, APreviewThatCannotBeWrittenIsLoggedWithItsReason) {
  fs::create_directories(work / "prev_0001.jpg");
  auto run = process(varno::testing::make_pdf({{text_op(72, 700, 12, fifty)}}), CannedOcrData{});
  ASSERT_EQ(run.records.size(), 1u);
  const std::string prefix = "[UYARI] sayfa 1 önizlemesi üretilemedi (encode/yazma) → QC'de görüntüsüz kalacak: JPEG "
                             "yazılamadı (";
  const auto line =
      std::find_if(run.lines.begin(), run.lines.end(), [&](const std::string &l) { return l.starts_with(prefix); });
  ASSERT_NE(line, run.lines.end());
  EXPECT_NE(line->find("prev_0001.jpg): "), std::string::npos) << *line;
}

// The recognition image keeps the cap of 4000 pixels; the preview is made at the size the window shows it at.
TEST_F(QuickPdf, AHugePageBoxGivesImagesOfAtMost4000Pixels) {
  auto bytes = varno::testing::make_pdf({{text_op(72, 700, 12, "uzun"), "", "", "", "", "[0 0 612 14400]"}});
  auto run = process(bytes, CannedOcrData{{canned_page("uzun sayfa")}, {}, 0});
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0]["text"], "uzun sayfa");
  for (const auto &[name, longer] : {std::pair{"prev_0001.jpg", 1600u}, std::pair{"ocr_0001.png", 4000u}}) {
    auto frames = decode_by_content(work / name);
    ASSERT_TRUE(frames && !frames->empty() && frames->front()) << name;
    const auto &image = *frames->front();
    EXPECT_EQ(std::max(image.width, image.height), longer) << name;
    EXPECT_LT(std::min(image.width, image.height), 200u) << name;
  }
}

TEST_F(QuickPdf, ARuledTableOnADigitalPageBecomesAMarkdownTable) {
  const std::vector<std::vector<std::string>> cells = {
      {"Ad", "Soyad", "Yas"}, {"Ali", "Demir", "34"}, {"Ayse", "Kaya", "29"}, {"Mehmet", "Celik", "41"}};
  std::string content = "0.8 w\n";
  const double left = 72, width = 150, top = 700, height = 30;
  for (int row = 0; row <= 4; ++row) {
    content += fmt::format("{} {} m {} {} l S\n", left, top - row * height, left + 3 * width, top - row * height);
  }
  for (int col = 0; col <= 3; ++col) {
    content += fmt::format("{} {} m {} {} l S\n", left + col * width, top, left + col * width, top - 4 * height);
  }
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) {
      content += text_op(left + col * width + 8, top - row * height - 20, 11, cells[row][col]);
    }
  }
  auto run = process(varno::testing::make_pdf({{content}}), CannedOcrData{});
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0]["source"], "dijital");
  const auto md = run.records[0]["md"].get<std::string>();
  EXPECT_NE(md.find("| Ad | Soyad | Yas |\n| --- | --- | --- |\n"), std::string::npos) << md;
  EXPECT_NE(md.find("| Mehmet | Celik | 41 |"), std::string::npos) << md;
  const auto &blocks = run.records[0]["blocks"];
  const auto table =
      std::find_if(blocks.begin(), blocks.end(), [](const json &block) { return block["type"] == "table"; });
  ASSERT_NE(table, blocks.end()) << blocks.dump();
  EXPECT_EQ((*table)["ncols"], 3);
  EXPECT_EQ((*table)["nrows"], 4);
  EXPECT_EQ((*table)["bordered"], true);
}

// The canned engine, keeping the pixels of every page it is handed as it decodes them (by content, in colour).
class HandedPixels : public OcrBackend {
public:
  explicit HandedPixels(std::int64_t angle) : angle_(angle) {}

  std::int64_t detect_orientation_ocr(const std::string &image) override {
    keep(image);
    return angle_;
  }
  // Upright, the first page's reading as it is comes with its orientation.
  PageOrientation orient_page(const std::string &image) override {
    PageOrientation found{detect_orientation_ocr(image), std::nullopt};
    if (angle_ == 0)
      found.upright = parse_ocr_page_result(canned_page("yön sayfası"));
    return found;
  }
  std::vector<OcrPageRecord> ocr_page_images(const std::vector<std::string> &pages) override {
    std::vector<OcrPageRecord> read;
    requests.push_back(pages.size());
    for (const auto &page : pages) {
      keep(page);
      read.push_back(parse_ocr_page_result(canned_page(fmt::format("sayfa {}", ++pages_read))));
    }
    return read;
  }
  std::vector<OcrPageRecord> ocr_tiled(const std::vector<std::string> &pages,
                                       std::vector<OcrPageRecord> single_pass) override {
    for (const auto &page : pages)
      keep(page);
    return single_pass;
  }
  std::string ocr_embedded_images(const std::string &) override { return {}; }
  std::size_t ocr_batch_size() override { return 1; }
  std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &pages) override {
    return ocr_page_images(pages);
  }
  void release_daemon() override {}
  void warm_up_engine() override {}

  std::vector<std::string> paths;
  std::vector<cv::Mat> handed;       // in the order asked
  std::vector<std::size_t> requests; // the pages of each recognition request
  std::size_t pages_read = 0;

private:
  void keep(const std::string &path) {
    paths.push_back(path);
    handed.push_back(cv::imread(path, cv::IMREAD_COLOR));
  }
  std::int64_t angle_;
};

// Two scanned pages in one TIFF; the text bars lean by `lean` degrees.
cv::Mat scanned_page(int seed, double lean) {
  cv::Mat page(420, 300, CV_8UC3, cv::Scalar(246, 244, 240));
  for (int y = 40 + 7 * seed; y + 12 < 380; y += 34)
    cv::rectangle(page, cv::Rect(30, y, 220 - 9 * seed, 12), cv::Scalar(30, 25, 20), cv::FILLED);
  cv::Mat leaning;
  cv::warpAffine(page, leaning, cv::getRotationMatrix2D(cv::Point2f(150, 210), lean, 1.0), page.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
  return leaning;
}

// The engine is handed each page's pixels through memory, while its working PNG is written beside the road: the
// working copies must be the bytes the road wrote before (the frame's PNG turned, then straightened, each in its
// file), and what the engine decodes must be their pixels.
TEST(QuickImageDocument, TheEngineReadsThePixelsOfTheWorkingCopiesWrittenAsBefore) {
  const struct {
    const char *name;
    std::int64_t angle;
    double lean;
  } cases[] = {
      {"upright and straight", 0, 0.0},
      {"upright and leaning", 0, 2.0},
      {"turned and straight", 90, 0.0},
      {"turned and leaning", 270, -1.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    varno::testing::ScratchDir dir;
    const fs::path tiff = dir.path / "tarama.tif";
    ASSERT_TRUE(
        cv::imwritemulti(tiff.string(), std::vector<cv::Mat>{scanned_page(0, c.lean), scanned_page(1, c.lean)}));
    const fs::path work = dir.path / "doc000";
    fs::create_directories(work);

    HandedPixels engine(c.angle);
    const LayoutDetector no_layout;
    const JobOptions options;
    std::vector<std::string> lines;
    const ProgressSink progress = [](const json &) {};
    const base::LogSink log = [&](const std::string &line) { lines.push_back(line); };
    const std::function<bool()> wait = [] { return false; };
    const PageRun context{.pdfium = varno::testing::shared_pdfium(),
                          .ocr = engine,
                          .layout = no_layout,
                          .options = options,
                          .progress = progress,
                          .log = log,
                          .wait = wait,
                          .settings = varno::doclayer::current_settings()};
    ::testing::internal::CaptureStderr();
    const auto records = process_document(context, tiff, "tarama.tif", work, 0, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(records.size(), 2u);
    for (const auto &line : lines) {
      EXPECT_EQ(line.find("HATA"), std::string::npos) << line;
      EXPECT_EQ(line.find("başarısız"), std::string::npos) << line;
    }

    // The road as it was: each frame written as its PNG, turned in its file, straightened in its file.
    auto frames = load_image_frames(tiff, base::log_to_stderr);
    ASSERT_TRUE(frames && frames->size() == 2);
    const RgbImage &first = *frames->front();
    cv::Mat first_frame;
    cv::cvtColor(cv::Mat(static_cast<int>(first.height), static_cast<int>(first.width), CV_8UC3,
                         const_cast<std::uint8_t *>(first.pixels.data())),
                 first_frame, cv::COLOR_RGB2BGR);
    std::vector<cv::Mat> expected;
    for (std::size_t k = 0; k < 2; ++k) {
      const fs::path before = dir.path / fmt::format("before_{}.png", k);
      ASSERT_TRUE(write_png(before, *(*frames)[k]).has_value());
      ASSERT_TRUE(rotate_quarter_turns(before, c.angle).has_value());
      const DeskewResult straightened = deskew_image(before, std::nullopt, min_skew_degrees);
      ASSERT_NE(straightened.kind, DeskewResult::Kind::Failed);
      const fs::path copy = work / fmt::format("img_000{}.png", k + 1);
      EXPECT_TRUE(varno::testing::read_text_file(copy) == varno::testing::read_text_file(before)) << copy;
      EXPECT_EQ(records[k].prev_path.value_or(""), base::path_text(copy));
      expected.push_back(cv::imread(before.string(), cv::IMREAD_COLOR));
    }
    // The orientation's page is the first frame as decoded; then each copy, as it was written, once.
    ASSERT_EQ(engine.handed.size(), 3u);
    EXPECT_EQ(cv::norm(engine.handed[0], first_frame, cv::NORM_INF), 0.0);
    for (std::size_t k = 0; k < 2; ++k) {
      const auto same = [&](const cv::Mat &read) {
        return read.size() == expected[k].size() && cv::norm(read, expected[k], cv::NORM_INF) == 0.0;
      };
      EXPECT_EQ(std::count_if(engine.handed.begin() + 1, engine.handed.end(), same), 1) << k;
    }
    // Every page went through memory, under its working copy's name, and nothing of it is left.
    ASSERT_EQ(engine.paths.size(), 3u);
    for (const auto &path : engine.paths) {
      EXPECT_EQ(fs::path(path).parent_path().filename(), "doc000") << path;
      EXPECT_NE(fs::path(path).parent_path(), work) << path;
      EXPECT_FALSE(fs::exists(path)) << path;
    }
  }
}

// Bars of text on a small page, leaning by `lean` degrees.
PageSetup leaning_page(int seed, double lean) {
  const double r = lean * 3.14159265358979 / 180.0;
  std::string content =
      fmt::format("q {:.6f} {:.6f} {:.6f} {:.6f} 0 0 cm 0.1 g\n", std::cos(r), std::sin(r), -std::sin(r), std::cos(r));
  for (int y = 30 + 4 * seed; y + 8 < 230; y += 20)
    content += fmt::format("{} {} {} 7 re f\n", 25, y, 140 - 6 * seed);
  return {content + "Q\n", "", "", "", "", "[0 0 200 260]"};
}

// A scanned PDF "tarama.pdf" in `dir` whose page p leans by `lean` with the bars of seed p % `seeds`, and the empty
// work folder "doc000" beside it.
struct LeaningScan {
  fs::path pdf;
  fs::path work;
};
LeaningScan write_leaning_scan(const fs::path &dir, std::size_t pages, std::size_t seeds, double lean) {
  std::vector<PageSetup> setups;
  for (std::size_t p = 0; p < pages; ++p)
    setups.push_back(leaning_page(static_cast<int>(p % seeds), lean));
  LeaningScan scan{dir / "tarama.pdf", dir / "doc000"};
  std::ofstream(scan.pdf, std::ios::binary) << varno::testing::make_pdf(setups);
  fs::create_directories(scan.work);
  return scan;
}

// The pages to recognise go to the engine a few at a time, as pixels in stored files: the working PNGs must be the
// bytes the road wrote when it turned and straightened each page's PNG in its file, what the engine decodes must be
// their pixels, and the readings must land on their pages in order, in a document whose page count is no multiple
// of the pages of one request.
TEST(QuickPdfChunks, TheEngineReadsThePagesInChunksFromThePixelsOfTheWorkingPngs) {
  const struct {
    const char *name;
    std::int64_t angle;
    double lean;
  } cases[] = {
      {"upright and straight", 0, 0.0},
      {"upright and leaning", 0, 2.0},
      {"turned and leaning", 90, -1.5},
  };
  constexpr std::size_t page_count = 7;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    varno::testing::ScratchDir dir;
    const auto [pdf, work] = write_leaning_scan(dir.path, page_count, 3, c.lean);

    HandedPixels engine(c.angle);
    const LayoutDetector no_layout;
    JobOptions options = no_text_layer();
    std::vector<std::string> lines;
    const ProgressSink progress = [](const json &) {};
    const base::LogSink log = [&](const std::string &line) { lines.push_back(line); };
    const std::function<bool()> wait = [] { return false; };
    const PageRun context{.pdfium = varno::testing::shared_pdfium(),
                          .ocr = engine,
                          .layout = no_layout,
                          .options = options,
                          .progress = progress,
                          .log = log,
                          .wait = wait,
                          .settings = varno::doclayer::current_settings()};
    ::testing::internal::CaptureStderr();
    const auto records = process_pages(context, pdf, "tarama.pdf", work, 0, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), page_count);
    for (const auto &line : lines)
      EXPECT_EQ(line.find("HATA"), std::string::npos) << line;

    // The road as it was: each page's PNG written, turned in its file, straightened in its file.
    std::vector<cv::Mat> expected;
    cv::Mat first_page;
    for (std::size_t p = 0; p < page_count; ++p) {
      auto image = render_recognition_image(varno::testing::shared_pdfium(), pdf, p, options.dpi);
      ASSERT_TRUE(image) << image.error();
      const fs::path before = dir.path / fmt::format("before_{}.png", p);
      ASSERT_TRUE(write_png(before, *image).has_value());
      if (p == 0) {
        // The first page as the orientation is asked about it: as rendered, straightened.
        const fs::path straight = dir.path / "first_straightened.png";
        ASSERT_TRUE(write_png(straight, *image).has_value());
        ASSERT_NE(deskew_image(straight, std::nullopt, min_skew_degrees).kind, DeskewResult::Kind::Failed);
        first_page = cv::imread(straight.string(), cv::IMREAD_COLOR);
      }
      ASSERT_TRUE(rotate_quarter_turns(before, c.angle).has_value());
      const DeskewResult straightened = deskew_image(before, std::nullopt, min_skew_degrees);
      ASSERT_NE(straightened.kind, DeskewResult::Kind::Failed);
      const fs::path copy = work / fmt::format("ocr_{:04}.png", p + 1);
      EXPECT_TRUE(varno::testing::read_text_file(copy) == varno::testing::read_text_file(before)) << copy;
      expected.push_back(cv::imread(before.string(), cv::IMREAD_COLOR));
      // The preview is turned with its page, so that the window lays the page's boxes over it as they fit.
      const cv::Mat preview = cv::imread((work / fmt::format("prev_{:04}.jpg", p + 1)).string(), cv::IMREAD_COLOR);
      ASSERT_FALSE(preview.empty()) << p;
      EXPECT_LE(std::max(preview.cols, preview.rows), 1600) << p;
      const double page_ratio = static_cast<double>(expected.back().cols) / expected.back().rows;
      EXPECT_NEAR(static_cast<double>(preview.cols) / preview.rows, page_ratio, 0.02 * page_ratio) << p;
    }

    // The orientation's page is the first page as rendered and straightened; then each page, as its PNG holds it,
    // once. An upright first page was read by the orientation pass as its PNG holds it.
    ASSERT_EQ(engine.handed.size(), page_count + 1);
    EXPECT_EQ(cv::norm(engine.handed[0], first_page, cv::NORM_INF), 0.0);
    for (std::size_t p = 0; p < page_count; ++p) {
      const cv::Mat &read = engine.handed[p + 1];
      ASSERT_EQ(read.size(), expected[p].size()) << p;
      EXPECT_EQ(cv::norm(read, expected[p], cv::NORM_INF), 0.0) << p;
    }
    const bool first_as_read = c.angle == 0;
    if (first_as_read) {
      EXPECT_EQ(cv::norm(engine.handed[0], expected[0], cv::NORM_INF), 0.0);
    }
    // No request holds more than a few pages, and together they hold every page not read with the orientation.
    std::size_t asked = 0;
    for (const std::size_t request : engine.requests) {
      EXPECT_LE(request, 4u);
      asked += request;
    }
    EXPECT_EQ(asked, page_count - (first_as_read ? 1 : 0));
    EXPECT_GE(engine.requests.size(), 2u);
    for (std::size_t p = 0; p < page_count; ++p) {
      const std::string text =
          first_as_read ? (p == 0 ? "yön sayfası" : fmt::format("sayfa {}", p)) : fmt::format("sayfa {}", p + 1);
      EXPECT_EQ(text_or_empty((*records)[p].text), text) << p;
    }
    for (const auto &path : engine.paths) {
      EXPECT_EQ(fs::path(path).parent_path().filename(), "doc000") << path;
      EXPECT_NE(fs::path(path).parent_path(), work) << path;
      EXPECT_FALSE(fs::exists(path)) << path;
    }
  }
}

// The bytes of a file or a text as their length and CRC-32, short enough to keep in a table.
std::string fingerprint(const std::string &bytes) {
  const auto crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size()));
  return fmt::format("{}:{:08x}", bytes.size(), crc);
}

// Scanned pages read sideways or leaning: the quick road turns and straightens each page and its preview in memory
// before their one encode. What the run leaves (the log lines in order, every page file, the records with the turn
// and straightening in their origins, the events) must stay what it was when these cases were recorded; five pages
// make a full chunk and one more.
TEST(QuickPdfStraightening, SidewaysAndLeaningPagesLeaveWhatTheyLeftWhenRecorded) {
  const struct {
    const char *name;
    std::int64_t angle;
    double lean;
    std::vector<std::string> lines; // before the layout lines every case logs
    std::vector<std::string> files;
    std::string records;
  } cases[] = {
      {"sideways",
       90,
       0.0,
       {"[ORIENT] tarama.pdf: 90° döndürülüyor (OCR sayfaları)"},
       {"ocr_0001.png 2347:441b175b", "ocr_0002.png 2335:2a28c7c3", "ocr_0003.png 2348:dd8ea33d",
        "ocr_0004.png 2259:8b0b5536", "ocr_0005.png 2258:2c2816a4", "prev_0001.jpg 19025:b80e550e",
        "prev_0002.jpg 19269:9c2c8377", "prev_0003.jpg 18894:171bced9", "prev_0004.jpg 16880:3e312b39",
        "prev_0005.jpg 15480:e74b785c"},
       "2246:88f882e1"},
      // Upright, the first page is straightened before its orientation is asked, and the orientation's reading of
      // it ("yön sayfası") is its record's; the files are those of a page straightened after.
      {"leaning",
       0,
       2.0,
       {},
       {"ocr_0001.png 19216:8f2dbe78", "ocr_0002.png 18187:c671a77b", "ocr_0003.png 17820:cbdd588a",
        "ocr_0004.png 19368:101e011e", "ocr_0005.png 18576:0bfe74a3", "prev_0001.jpg 25785:30c1e447",
        "prev_0002.jpg 25002:57594381", "prev_0003.jpg 23816:a8c1d45c", "prev_0004.jpg 21035:81237f78",
        "prev_0005.jpg 20353:87482dad"},
       "2276:4721c6d3"},
      {"sideways and leaning",
       270,
       -1.5,
       {"[ORIENT] tarama.pdf: 270° döndürülüyor (OCR sayfaları)"},
       {"ocr_0001.png 19202:e966bfab", "ocr_0002.png 18384:273a97b2", "ocr_0003.png 17834:f0e103a3",
        "ocr_0004.png 15820:606fa911", "ocr_0005.png 15221:949476f4", "prev_0001.jpg 25760:17ffc238",
        "prev_0002.jpg 24887:44ce14f0", "prev_0003.jpg 24195:3fe73a86", "prev_0004.jpg 21695:8428bb36",
        "prev_0005.jpg 20598:1c18f287"},
       "2316:1c0089f1"},
  };
  constexpr std::size_t page_count = 5;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    varno::testing::ScratchDir dir;
    const auto [pdf, work] = write_leaning_scan(dir.path, page_count, page_count, c.lean);

    HandedPixels engine(c.angle);
    const LayoutDetector no_layout;
    const JobOptions options = no_text_layer();
    std::vector<std::string> lines;
    std::vector<json> events;
    RunCounters stats;
    const ProgressSink progress = [&](const json &event) { events.push_back(event); };
    const base::LogSink log = [&](const std::string &line) { lines.push_back(line); };
    const std::function<bool()> wait = [] { return false; };
    const PageRun context{
        .pdfium = varno::testing::shared_pdfium(),
        .ocr = engine,
        .layout = no_layout,
        .options = options,
        .progress = progress,
        .log = log,
        .wait = wait,
        .stats = &stats,
        // Pages kept for a later correction carry their turn and straightening in their origin.
        .zones_of_layout = [](const std::vector<LayoutBox> &, double, double) { return std::vector<ZoneRecord>{}; },
        .settings = varno::doclayer::current_settings()};
    ::testing::internal::CaptureStderr();
    const auto records = process_pages(context, pdf, "tarama.pdf", work, 0, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), page_count);

    std::vector<std::string> expected_lines = c.lines;
    for (std::size_t p = 1; p <= page_count; ++p)
      expected_lines.push_back(fmt::format("[UYARI] Layout atlandı (tarama.pdf s{}): layout modeli yok", p));
    EXPECT_EQ(lines, expected_lines);
    std::vector<fs::path> paths;
    for (const auto &entry : fs::directory_iterator(work))
      paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> files;
    for (const auto &path : paths)
      files.push_back(path.filename().string() + " " + fingerprint(varno::testing::read_text_file(path)));
    EXPECT_EQ(files, c.files);
    json written = json::array();
    for (const auto &record : *records)
      written.push_back(page_record_json(record));
    EXPECT_EQ(fingerprint(base::replace_all(written.dump(), base::path_text(dir.path), "<dir>")), c.records);
    EXPECT_EQ(fingerprint(json(events).dump()), "728:f907ef84");
    EXPECT_EQ(stats, counted({{RunCounter::OcrPages, page_count}}));
  }
}
} // namespace
} // namespace varno::doclayer
