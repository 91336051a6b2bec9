// Quick processing of one PDF: how pages are labelled, what a huge page box becomes, and a ruled table on a
// digital page, with canned recognition and no layout model.

#include "doclayer/src/quick/documents.hpp"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include "doclayer/src/engine/backend.hpp"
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
                          .stats = &run.stats};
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

TEST_F(QuickPdf, AHugePageBoxGivesImagesOfAtMost4000Pixels) {
  auto bytes = varno::testing::make_pdf({{text_op(72, 700, 12, "uzun"), "", "", "", "", "[0 0 612 14400]"}});
  auto run = process(bytes, CannedOcrData{{canned_page("uzun sayfa")}, {}, 0});
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0]["text"], "uzun sayfa");
  for (const char *name : {"prev_0001.jpg", "ocr_0001.png"}) {
    auto frames = decode_by_content(work / name);
    ASSERT_TRUE(frames && !frames->empty() && frames->front()) << name;
    const auto &image = *frames->front();
    EXPECT_EQ(std::max(image.width, image.height), 4000u) << name;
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

} // namespace
} // namespace varno::doclayer
