// The driver against the real engine and the installed stand-in models.
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/engine/page_file.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/tests/support/engine_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <filesystem>
#include <optional>

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using namespace varno::doclayer::testing;

// The environment variable wins over the path fixed at build time. A variable that is set but
// empty still counts and gives an empty path.
fs::path source_dir() {
  const char *env = std::getenv("VARNO_SOURCE_DIR");
  return env ? fs::path(env) : fs::path(VARNO_SOURCE_DIR);
}

// The stand-in dictionary is Chinese: blanks come and go, and a round O is now and then read as a zero.
std::string letters(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\n')
      continue;
    // Both the reading and the expected text pass through here, so zeros and letters O compare
    // equal: "VARNO 2024 OCR" becomes "VARNO2O24OCR". The cast is needed because toupper is
    // undefined for negative values.
    out += c == '0' ? 'O' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Draws its own input pages, so the expected text and sizes are known exactly. Where the engine
// was not built, the skip in SetUp keeps the test bodies from running.
class EngineEndToEnd : public ::testing::Test {
protected:
  ScratchDir dir{"varno_driver_test"};
  CollectLog log;
  EnginePaths paths;
  std::string text_image, white_image;

  void SetUp() override {
    const fs::path exe = build_dir() / "varno_ocr";
    if (!fs::exists(exe))
      GTEST_SKIP() << "varno_ocr is not in the build folder";
    // The engine reads its models beside its own build folder, so the root is the source tree.
    paths = EnginePaths{source_dir(), exe, dir.path / "data"};
    fs::create_directories(paths.data_dir);
    // OpenCV takes the height first, so this page is 640 wide and 128 high, as the reading must
    // report.
    cv::Mat text(128, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::putText(text, "VARNO 2024 OCR", cv::Point(20, 84), cv::FONT_HERSHEY_SIMPLEX, 1.8, cv::Scalar(0, 0, 0), 4,
                cv::LINE_AA);
    // The space in the name checks that a path containing one reaches the engine whole.
    text_image = (dir.path / "text page.png").string();
    ASSERT_TRUE(cv::imwrite(text_image, text));
    white_image = (dir.path / "white.png").string();
    ASSERT_TRUE(cv::imwrite(white_image, cv::Mat(100, 200, CV_8UC3, cv::Scalar(255, 255, 255))));
  }
};

TEST_F(EngineEndToEnd, RecognisesThroughTheWarmDaemon) {
  // The limits are far longer than those used with the fake, since the real engine has models to
  // load before it can answer.
  OcrClient client(paths, false,
                   OcrClientOptions{EngineTimeouts{120, 10, 30},
                                    log.sink(),
                                    {},
                                    [] { return std::int64_t{-1}; },
                                    fs::temp_directory_path(),
                                    process_environment()});
  const auto pages = client.ocr_page_images({text_image, white_image});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(ocr_page_result_json(pages[0]).contains("ocr_error")) << ocr_page_result_json(pages[0]).dump();
  EXPECT_EQ(ocr_page_result_json(pages[0])["w"], 640);
  EXPECT_EQ(ocr_page_result_json(pages[0])["h"], 128);
  EXPECT_EQ(letters(ocr_page_result_json(pages[0])["text"]), letters("VARNO 2024 OCR"))
      << ocr_page_result_json(pages[0]).dump();
  ASSERT_FALSE(ocr_page_result_json(pages[0])["regions"].empty());
  EXPECT_GT(ocr_page_result_json(pages[0])["score"].get<double>(), 0.5);
  // A blank page is a successful reading without text. Its size is what tells it from a page that
  // could not be read.
  EXPECT_EQ(ocr_page_result_json(pages[1])["text"], "");
  EXPECT_EQ(ocr_page_result_json(pages[1])["w"], 200);
  EXPECT_TRUE(client.has_daemon());
  // An empty log means that the daemon answered and no fallback took place. The front line is only
  // evaluated when the check fails, and then there is one.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  client.release_daemon();
  EXPECT_TRUE(client.has_daemon());
  const std::string daemon_log = read_text_file(paths.data_dir / "engine_daemon.stderr.log");
  // The daemon's own log shows that the release reached it; has_daemon alone would also be true if
  // nothing had been sent.
  EXPECT_NE(daemon_log.find("[serve] RELEASE"), std::string::npos) << daemon_log;
}

// The quick road hands the engine a page's pixels through memory instead of its working PNG: the engine must read
// the same page from both, and answer the same orientation with the same reading of the page as it is.
TEST_F(EngineEndToEnd, ThePixelsThroughMemoryReadAsTheWorkingPng) {
  cv::Mat page(900, 700, CV_8UC3, cv::Scalar(250, 248, 244));
  const char *texts[] = {"DOSYA NO 2024/1187", "KARAR TARIHI 12.03.2024", "VARNO 2024 OCR"};
  for (int i = 0; i < 3; ++i)
    cv::putText(page, texts[i], cv::Point(40, 120 + 110 * i), cv::FONT_HERSHEY_SIMPLEX, 1.3, cv::Scalar(20, 20, 30), 3,
                cv::LINE_AA);
  cv::Mat leaning;
  // Turns the page by 1.5 degrees about its centre, half of 700 by 900. The corners this uncovers
  // are filled with white.
  cv::warpAffine(page, leaning, cv::getRotationMatrix2D(cv::Point2f(350, 450), 1.5, 1.0), page.size(), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
  cv::Mat rgb;
  // OpenCV keeps blue first, while RgbImage holds red first. Without the swap both files would
  // carry the wrong colours.
  cv::cvtColor(leaning, rgb, cv::COLOR_BGR2RGB);
  // The count of pixels times three channels is 1890000 bytes. Copying them in one run needs rows
  // without gaps, which a newly made matrix has.
  const RgbImage image{static_cast<std::uint32_t>(rgb.cols), static_cast<std::uint32_t>(rgb.rows),
                       std::vector<std::uint8_t>(rgb.data, rgb.data + rgb.total() * 3)};
  const fs::path png = dir.path / "img_0001.png";
  ASSERT_TRUE(write_png(png, image).has_value());
  auto written = EnginePageFile::write(image, png, std::filesystem::temp_directory_path());
  ASSERT_TRUE(written.has_value()) << written.error();
  // Held in an optional so that the test can end the handle's life before its own end.
  std::optional<EnginePageFile> handed(std::move(*written));

  OcrClient client(paths, false,
                   OcrClientOptions{EngineTimeouts{120, 10, 30},
                                    log.sink(),
                                    {},
                                    [] { return std::int64_t{-1}; },
                                    fs::temp_directory_path(),
                                    process_environment()});
  // Both forms go in one call, so the same client and settings read them.
  const auto pages = client.ocr_page_images({png.string(), handed->path().string()});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(ocr_page_result_json(pages[0]).contains("ocr_error")) << ocr_page_result_json(pages[0]).dump();
  EXPECT_EQ(ocr_page_result_json(pages[0])["w"], 700);
  ASSERT_GE(ocr_page_result_json(pages[0])["regions"].size(), 3u) << ocr_page_result_json(pages[0]).dump();
  // Comparing the dumps covers every field of the reading, not just the text.
  EXPECT_EQ(ocr_page_result_json(pages[1]).dump(), ocr_page_result_json(pages[0]).dump());

  const PageOrientation from_png = client.orient_page(png.string());
  const PageOrientation from_memory = client.orient_page(handed->path().string());
  EXPECT_EQ(from_memory.angle, from_png.angle);
  // Must hold before the branch below, which looks at one of the two and then reads both.
  ASSERT_EQ(from_memory.upright.has_value(), from_png.upright.has_value());
  if (from_png.upright) {
    EXPECT_EQ(ocr_page_result_json(*from_memory.upright).dump(), ocr_page_result_json(*from_png.upright).dump());
  }
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  // Its pixels read back as they went, and the file goes with its handle.
  auto back = handed->read();
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(back->pixels == image.pixels);
  // Copied first, because the handle can no longer be asked for its path once it is reset.
  const fs::path handed_path = handed->path();
  handed.reset();
  EXPECT_FALSE(fs::exists(handed_path));
}

// Runs the same page without a client or daemon, so the text must come out right from a process
// started for this one call.
TEST_F(EngineEndToEnd, RecognisesInAOneShotRun) {
  auto pages = run_ocr_once(paths, {text_image}, false, page_engine_args(paths), process_environment(),
                            EngineTimeouts{120, 10, 30}, log.sink());
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(letters(ocr_page_result_json((*pages)[0])["text"]), letters("VARNO 2024 OCR"))
      << ocr_page_result_json((*pages)[0]).dump();
  // The process has left the count by the time the call returns; there is no handle for the caller
  // to release.
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

} // namespace
