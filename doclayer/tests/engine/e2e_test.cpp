// The driver against the real engine and the installed stand-in models.
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/tests/support/engine_fixture.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cctype>
#include <filesystem>

namespace {

using namespace varno::doclayer;
namespace fs = std::filesystem;
using namespace varno::doclayer::testing;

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
    out += c == '0' ? 'O' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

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
    cv::Mat text(128, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::putText(text, "VARNO 2024 OCR", cv::Point(20, 84), cv::FONT_HERSHEY_SIMPLEX, 1.8, cv::Scalar(0, 0, 0), 4,
                cv::LINE_AA);
    text_image = (dir.path / "text page.png").string();
    ASSERT_TRUE(cv::imwrite(text_image, text));
    white_image = (dir.path / "white.png").string();
    ASSERT_TRUE(cv::imwrite(white_image, cv::Mat(100, 200, CV_8UC3, cv::Scalar(255, 255, 255))));
  }
};

TEST_F(EngineEndToEnd, RecognisesThroughTheWarmDaemon) {
  OcrClient client(paths, false,
                   OcrClientOptions{EngineTimeouts{120, 10, 30}, log.sink(), {}, [] { return std::int64_t{-1}; }});
  const auto pages = client.ocr_page_images({text_image, white_image});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(pages[0].contains("ocr_error")) << pages[0].dump();
  EXPECT_EQ(pages[0]["w"], 640);
  EXPECT_EQ(pages[0]["h"], 128);
  EXPECT_EQ(letters(pages[0]["text"]), letters("VARNO 2024 OCR")) << pages[0].dump();
  ASSERT_FALSE(pages[0]["regions"].empty());
  EXPECT_GT(pages[0]["score"].get<double>(), 0.5);
  EXPECT_EQ(pages[1]["text"], "");
  EXPECT_EQ(pages[1]["w"], 200);
  EXPECT_TRUE(client.has_daemon());
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  client.release_daemon();
  EXPECT_TRUE(client.has_daemon());
  const std::string daemon_log = read_text_file(paths.data_dir / "engine_daemon.stderr.log");
  EXPECT_NE(daemon_log.find("[serve] RELEASE"), std::string::npos) << daemon_log;
}

TEST_F(EngineEndToEnd, RecognisesInAOneShotRun) {
  auto pages =
      run_ocr_once(paths, {text_image}, false, page_engine_args(paths), EngineTimeouts{120, 10, 30}, log.sink());
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(letters((*pages)[0]["text"]), letters("VARNO 2024 OCR")) << (*pages)[0].dump();
  EXPECT_EQ(registered_engine_process_count(), 0u);
}

} // namespace
