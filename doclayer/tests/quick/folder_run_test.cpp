// The quick road over a folder of documents: read one document after another, or with the image documents ahead
// of their turn read by workers of their own, it gives the same run.

#include "doclayer/src/quick/folder_run.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/analysis/analysis_fakes.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FolderRun {
  std::string records; // as the result file holds them, the output folder's path replaced
  json stats;
  std::vector<json> events;
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;
};

// The canned engine answers pages in the order they are asked for: a page read out of its document's turn would
// come back with another page's text.
CannedOcrBackend canned_engine() {
  CannedOcrData canned;
  canned.orient = 90;
  for (int page = 0; page < 16; ++page)
    canned.pages.push_back(json{
        {"w", 400},
        {"h", 300},
        {"score", 0.9},
        {"regions",
         json::array({json{{"x", 30}, {"y", 40}, {"w", 250}, {"h", 24}, {"text", fmt::format("satır {}", page)}}})}});
  return CannedOcrBackend(canned);
}

FolderRun run_quick(const std::vector<fs::path> &documents, const char *workers, OcrBackend &engine) {
  testing::SettingGuard width(&Settings::analyze_workers, workers);
  testing::ScratchDir output{"varno_quick_width"};
  FolderRun run;
  const LayoutDetector layout = testing::fixed_layout({LayoutBox{"text", 0.9f, 10, 10, 380, 280}});
  const JobOptions options;
  const ProgressSink progress = [&](const json &event) { run.events.push_back(event); };
  const base::LogSink log = [&](const std::string &line) { run.lines.push_back(line); };
  const std::function<bool()> wait = [] { return false; };
  const PageRun context{.pdfium = testing::shared_pdfium(),
                        .ocr = engine,
                        .layout = layout,
                        .options = options,
                        .progress = progress,
                        .log = log,
                        .wait = wait,
                        .settings = varno::doclayer::current_settings()};
  ::testing::internal::CaptureStderr();
  auto result = run_folder(context, documents, output.path);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result) << (result ? "" : result.error());
  if (!result)
    return run;
  json stored = json::array();
  for (const auto &record : result->records)
    stored.push_back(page_record_json(record));
  run.records = stored.dump();
  const std::string place = output.path.string();
  for (auto at = run.records.find(place); at != std::string::npos; at = run.records.find(place, at))
    run.records.replace(at, place.size(), "CIKTI");
  run.stats = run_counters_json(result->stats);
  run.files = testing::files_below(output.path);
  return run;
}

void expect_same_run(const FolderRun &a, const FolderRun &b) {
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.stats, b.stats);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.lines, b.lines);
  ASSERT_EQ(a.files.size(), b.files.size());
  for (const auto &[name, bytes] : a.files) {
    const auto found = b.files.find(name);
    ASSERT_NE(found, b.files.end()) << name;
    EXPECT_TRUE(found->second == bytes) << name << " differs";
  }
}

TEST(QuickFolderRun, SmallDocumentsReadTheSameOneAfterAnotherAndAhead) {
  testing::ScratchDir input{"varno_quick_in"};
  std::vector<fs::path> documents;
  for (std::uint32_t i = 0; i < 5; ++i) {
    documents.push_back(input.path / fmt::format("sayfa_{}.png", i));
    ASSERT_TRUE(write_png(documents.back(), testing::page_image(240 + 40 * i, 320 - 20 * i)).has_value());
  }
  // A scanned PDF between the images (too little text for its text layer), a file that is no image, and a note.
  const std::string short_text(49, 'a');
  documents.insert(documents.begin() + 2, input.path / "tarama.pdf");
  std::ofstream(documents[2], std::ios::binary) << testing::make_pdf(
      {{.content = testing::text_op(72, 700, 12, short_text)}, {.content = testing::text_op(72, 600, 12, short_text)}});
  documents.insert(documents.begin() + 4, input.path / "bozuk.png");
  std::ofstream(documents[4], std::ios::binary) << "PNG değil";
  documents.push_back(input.path / "not.txt");
  std::ofstream(documents.back(), std::ios::binary) << "Dosya No: 2025/88 — duruşma notu.";

  CannedOcrBackend first = canned_engine();
  const FolderRun one = run_quick(documents, "1", first);
  CannedOcrBackend second = canned_engine();
  const FolderRun three = run_quick(documents, "3", second);
  expect_same_run(three, one);
  // Every page was read, each with the canned page of its turn: the images' pages 0, 1, the PDF's 2 and 3, …
  const json records = json::parse(one.records);
  ASSERT_EQ(records.size(), 9u);
  EXPECT_NE(records[0]["text"].get<std::string>().find("satır 0"), std::string::npos);
  EXPECT_NE(records[2]["text"].get<std::string>().find("satır 2"), std::string::npos);
  EXPECT_NE(records[7]["text"].get<std::string>().find("satır 6"), std::string::npos);
}

// Every page the engine was asked to recognise, as "document folder/file".
std::vector<std::string> pages_read(const testing::FakeOcr &ocr) {
  std::vector<std::string> read;
  for (const auto &call : ocr.page_calls)
    for (const auto &path : call)
      read.push_back(fs::path(path).parent_path().filename().string() + "/" + fs::path(path).filename().string());
  return read;
}

// Bars of text on a 400 × 300 page turned by 3 degrees, white where the turn leaves the page.
RgbImage tilted_page() {
  const RgbImage page = testing::page_image(400, 300);
  const std::uint8_t white[] = {255, 255, 255};
  auto tilted = warp_affine(page.pixels, page.width, page.height, 3, page.width, page.height,
                            rotation_about_center(page.width * 0.5, page.height * 0.5, 3.0, 1.0), true, white);
  EXPECT_TRUE(tilted.has_value());
  return RgbImage{page.width, page.height, tilted ? std::move(*tilted) : page.pixels};
}

// The orientation pass's reading of a page found upright is the page's recognition: an upright image, a tilted one
// (straightened before the pass reads it) and the first page of a scanned PDF are read once; the PDF's other pages
// are read by the engine. The run is the same either way.
TEST(QuickFolderRun, AnUprightPageIsReadOnceByTheOrientationPass) {
  testing::ScratchDir input{"varno_quick_in"};
  std::vector<fs::path> documents{input.path / "duz.png", input.path / "egik.png", input.path / "tarama.pdf"};
  ASSERT_TRUE(write_png(documents[0], testing::page_image(400, 300)).has_value());
  ASSERT_TRUE(write_png(documents[1], tilted_page()).has_value());
  const std::string short_text(49, 'a');
  std::ofstream(documents[2], std::ios::binary) << testing::make_pdf(
      {{.content = testing::text_op(72, 700, 12, short_text)}, {.content = testing::text_op(72, 600, 12, short_text)}});

  // Each page answered by its own name, whoever asks and whenever; whether the first bar of an image it was asked
  // to read runs level, by the image's path.
  std::map<std::string, bool> level_first_bar;
  const auto engine = [&level_first_bar](bool keeps) {
    testing::FakeOcr ocr;
    ocr.keeps_upright_reading = keeps;
    ocr.answer = [&level_first_bar](const std::string &path) {
      if (auto image = decode_image_by_extension(path); image && image->width == 400 && image->height == 300) {
        // The bar's middle row, from a tenth of the width to nine tenths, is dark all along only when it is level.
        bool level = true;
        for (std::uint32_t x = 45; x < 355; ++x)
          level = level && image->pixels[(std::size_t{36} * image->width + x) * 3] < 128;
        level_first_bar[path] = level;
      }
      const std::string name =
          fs::path(path).parent_path().filename().string() + " " + fs::path(path).filename().string();
      return json{{"w", 400},
                  {"h", 300},
                  {"score", 0.9},
                  {"regions", json::array({json{{"x", 30}, {"y", 40}, {"w", 250}, {"h", 24}, {"text", name}}})}};
    };
    return ocr;
  };
  for (const char *workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    testing::FakeOcr reading_again = engine(false);
    testing::FakeOcr keeping = engine(true);
    const FolderRun again = run_quick(documents, workers, reading_again);
    const FolderRun kept = run_quick(documents, workers, keeping);
    expect_same_run(again, kept);
    EXPECT_EQ(pages_read(reading_again), (std::vector<std::string>{"doc000/img_0001.png", "doc001/img_0001.png",
                                                                   "doc002/ocr_0001.png", "doc002/ocr_0002.png"}));
    EXPECT_EQ(pages_read(keeping), (std::vector<std::string>{"doc002/ocr_0002.png"}));
    const auto tilted_asked =
        std::find_if(keeping.orientation_calls.begin(), keeping.orientation_calls.end(),
                     [](const std::string &path) { return fs::path(path).parent_path().filename() == "doc001"; });
    ASSERT_NE(tilted_asked, keeping.orientation_calls.end());
    EXPECT_TRUE(level_first_bar[*tilted_asked]) << "the tilted page is read straightened";
    const json records = json::parse(kept.records);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["text"], "doc000 img_0001.png");
  }
}

// A scanned PDF whose first page leans as a sheet fed askew does: the page is straightened before the orientation
// pass reads it, and that reading is its recognition, as for an image. The run is the same either way.
TEST(QuickFolderRun, ATiltedScannedPdfPageIsReadOnceByTheOrientationPass) {
  testing::ScratchDir input{"varno_quick_in"};
  const fs::path document = input.path / "egik_tarama.pdf";
  // Bars where text lines would be, turned by 3 degrees about the page's middle.
  std::string bars = "q 0.99863 0.05234 -0.05234 0.99863 8.124 -10.262 cm\n";
  for (int y = 30; y < 270; y += 40)
    bars += fmt::format("40 {} 320 12 re f\n", y);
  bars += "Q\n";
  std::ofstream(document, std::ios::binary)
      << testing::make_pdf({{.content = bars, .media = "[0 0 400 300]"}, {.content = "", .media = "[0 0 400 300]"}});
  // Whether the top bar of the page the engine was asked to read runs level: its middle row dark from 15 to 85 % of
  // the width, by the page's path.
  std::map<std::string, bool> level_top_bar;
  const auto engine = [&level_top_bar](bool keeps) {
    testing::FakeOcr ocr;
    ocr.keeps_upright_reading = keeps;
    ocr.answer = [&level_top_bar](const std::string &path) {
      if (auto image = decode_image_by_extension(path)) {
        const auto dark = [&](std::uint32_t x, std::uint32_t y) {
          return image->pixels[(std::size_t{y} * image->width + x) * 3] < 128;
        };
        std::uint32_t top = 0;
        while (top < image->height && !dark(image->width / 2, top))
          ++top;
        const std::uint32_t row = top + image->height * 6 / 300;
        bool level = row < image->height;
        for (std::uint32_t x = image->width * 15 / 100; level && x < image->width * 85 / 100; ++x)
          level = dark(x, row);
        level_top_bar[path] = level;
      }
      return json{{"w", 400},
                  {"h", 300},
                  {"score", 0.9},
                  {"regions",
                   json::array({json{
                       {"x", 30}, {"y", 40}, {"w", 250}, {"h", 24}, {"text", fs::path(path).filename().string()}}})}};
    };
    return ocr;
  };
  for (const char *workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    testing::FakeOcr reading_again = engine(false);
    testing::FakeOcr keeping = engine(true);
    const FolderRun again = run_quick({document}, workers, reading_again);
    const FolderRun kept = run_quick({document}, workers, keeping);
    expect_same_run(again, kept);
    EXPECT_EQ(pages_read(reading_again), (std::vector<std::string>{"doc000/ocr_0001.png", "doc000/ocr_0002.png"}));
    EXPECT_EQ(pages_read(keeping), (std::vector<std::string>{"doc000/ocr_0002.png"}));
    const json records = json::parse(kept.records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["text"], "ocr_0001.png");
    ASSERT_FALSE(keeping.orientation_calls.empty());
    EXPECT_TRUE(level_top_bar[keeping.orientation_calls.front()]) << "the tilted page is read straightened";
  }
}

// A page straightened before its orientation is known, then found turned, is turned and straightened from the copy
// as it came, as every turned page is: its working copy holds the bytes of the image turned, then straightened.
TEST(QuickFolderRun, ATiltedPageFoundTurnedIsTurnedThenStraightened) {
  testing::ScratchDir input{"varno_quick_in"};
  const RgbImage leaning = tilted_page();
  const fs::path document = input.path / "egik.png";
  ASSERT_TRUE(write_png(document, leaning).has_value());
  const fs::path before = input.path / "once.png";
  ASSERT_TRUE(write_png(before, leaning).has_value());
  ASSERT_TRUE(rotate_quarter_turns(before, 90).has_value());
  ASSERT_EQ(deskew_image(before, std::nullopt, min_skew_degrees).kind, DeskewResult::Kind::Rotated);
  const std::string expected = testing::read_text_file(before);
  for (const char *workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    testing::FakeOcr engine;
    engine.orientation["img_0001.png"] = 90;
    const FolderRun run = run_quick({document}, workers, engine);
    const auto copy = std::find_if(run.files.begin(), run.files.end(),
                                   [](const auto &file) { return fs::path(file.first).filename() == "img_0001.png"; });
    ASSERT_NE(copy, run.files.end());
    EXPECT_TRUE(copy->second == expected) << copy->first << " is not the page turned, then straightened";
  }
}

} // namespace
} // namespace varno::doclayer
