// The shipped recognition model: ONNX Runtime gives what the training framework gave on the same crops, and the
// program reads printed Turkish and English lines with it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/src/utf8.hpp"
#include "ocr/src/pipeline.hpp"
#include "ocr/src/recognize.hpp"
#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

namespace t = varno::ocr::testing;

std::string shipped(const std::string &name) { return t::source_dir() + "/models/" + name; }
std::string fixture(const std::string &name) { return t::source_dir() + "/ocr/tests/data/" + name; }

nlohmann::json read_json(const std::string &path) { return nlohmann::json::parse(t::read_file(path)); }

double character_error_rate(const std::string &got, const std::string &want) {
  const std::u32string a = base::utf32_from_utf8(got), b = base::utf32_from_utf8(want);
  return static_cast<double>(t::edit_distance(a, b)) / static_cast<double>(std::max<size_t>(b.size(), 1));
}

using t::shipped_engine;

TEST(ShippedRecognitionModel, OnnxRuntimeGivesWhatTrainingGaveOnTheReferenceCrops) {
  auto engine = shipped_engine();
  // Blank, the dictionary's lines and the engine's space: the model's class count.
  const auto manifest = read_json(fixture("rec_reference/manifest.json"));
  ASSERT_FALSE(manifest.empty());
  for (const auto &entry : manifest) {
    const cv::Mat crop = cv::imread(fixture("rec_reference/" + entry["image"].get<std::string>()), cv::IMREAD_COLOR);
    ASSERT_EQ(crop.rows, kRecognitionHeight);
    const std::string expected_bytes = t::read_file(fixture("rec_reference/" + entry["probs"].get<std::string>()));
    const auto steps = entry["steps"].get<size_t>(), classes = entry["classes"].get<size_t>();
    ASSERT_EQ(expected_bytes.size(), steps * classes * sizeof(float));
    ASSERT_EQ(classes, engine->dictionary.size());
    std::vector<float> expected(steps * classes);
    std::memcpy(expected.data(), expected_bytes.data(), expected_bytes.size());

    std::vector<float> tensor(3 * static_cast<size_t>(crop.rows * crop.cols));
    const size_t plane = static_cast<size_t>(crop.rows * crop.cols);
    for (int y = 0; y < crop.rows; ++y)
      for (int x = 0; x < crop.cols; ++x)
        for (size_t c = 0; c < 3; ++c)
          tensor[c * plane + static_cast<size_t>(y * crop.cols + x)] =
              (static_cast<float>(crop.at<cv::Vec3b>(y, x)[static_cast<int>(c)]) / 255.0f - 0.5f) * 2.0f;
    const int64_t shape[] = {1, 3, crop.rows, crop.cols};
    float largest = 0.0f;
    std::string text;
    auto done = run_session_in_place(engine->rec_session.get(), engine->rec_io, tensor, shape,
                                     [&](const FloatTensorView &out) -> std::expected<void, std::string> {
                                       if (out.shape.size() != 3 || static_cast<size_t>(out.shape[1]) != steps ||
                                           static_cast<size_t>(out.shape[2]) != classes)
                                         return std::unexpected("output shape differs");
                                       for (size_t i = 0; i < expected.size(); ++i)
                                         largest = std::max(largest, std::abs(out.data[i] - expected[i]));
                                       text = ctc_decode(out.data.data(), steps, classes, engine->dictionary).text;
                                       return {};
                                     });
    ASSERT_TRUE(done) << done.error();
    EXPECT_LT(largest, 1e-4f) << entry["image"];
    EXPECT_EQ(text, entry["text"].get<std::string>());
  }
}

TEST(ShippedRecognitionModel, ReadsPrintedTurkishAndEnglishLines) {
  const auto table = read_json(fixture("turkish_lines/lines.json"));
  std::vector<std::string> argv{t::ocr_program(),
                                "--det",
                                t::standin_model("PP-OCRv5_server_det.onnx"),
                                "--rec",
                                shipped("latin_rec.onnx"),
                                "--dict",
                                shipped("latin_dict.txt")};
  for (const auto &row : table)
    argv.push_back(fixture("turkish_lines/" + row["image"].get<std::string>()));
  const t::RunResult r = t::run_program(argv);
  ASSERT_EQ(r.status, 0) << r.err;

  // The plain form: "##### <file> #####" and then the page's lines; a page's lines are joined with a space.
  std::map<std::string, std::string> read;
  std::string current;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    if (line.starts_with("##### ") && line.ends_with(" #####")) {
      current = line.substr(6, line.size() - 12);
      read[current];
    } else if (!line.empty() && !current.empty()) {
      read[current] += (read[current].empty() ? "" : " ") + line;
    }
  }
  for (const auto &row : table) {
    const std::string image = fixture("turkish_lines/" + row["image"].get<std::string>());
    const std::string want = row["text"].get<std::string>();
    ASSERT_TRUE(read.contains(image)) << image << "\n" << r.out;
    // Clean lines come back exactly, unless the detection box cuts marks off (see make_rec_fixtures.py): there
    // two marks of a 30-character line may be gone with the part of the image the box left out. A 200-dpi scan of
    // the line may lose a few letters.
    if (row["exact"].get<bool>())
      EXPECT_EQ(read[image], want) << image;
    else
      EXPECT_LE(character_error_rate(read[image], want), row["degraded"].get<bool>() ? 0.10 : 0.07)
          << image << ": " << read[image];
  }
}

TEST(ShippedRecognitionModel, KeepsTheLastCharactersOfALineAtTheRightOfAnA4Page) {
  // Each line is set on a whole A4 page, once at the right margin and once a few pixels from the page's edge: there
  // the detection scale's rounding and the ends of the box decide whether a final ".", "ı" or ")" is read.
  const auto engine = shipped_engine();
  const auto table = read_json(fixture("line_ends/lines.json"));
  for (const auto &row : table) {
    const std::string image = fixture("line_ends/" + row["image"].get<std::string>());
    const std::string want = row["text"].get<std::string>();
    const int dpi = row["dpi"].get<int>();
    const cv::Mat line = cv::imread(image, cv::IMREAD_COLOR);
    ASSERT_FALSE(line.empty()) << image;
    const cv::Size a4(static_cast<int>(std::lround(8.27 * dpi)), static_cast<int>(std::lround(11.69 * dpi)));
    for (const int right : {a4.width - static_cast<int>(0.7 * dpi), a4.width - 2}) {
      cv::Mat page(a4, CV_8UC3, cv::Scalar(255, 255, 255));
      line.copyTo(page(cv::Rect(right - line.cols, a4.height / 3, line.cols, line.rows)));
      auto regions = ocr_image(*engine, page);
      ASSERT_TRUE(regions.has_value()) << regions.error();
      std::string got;
      for (const auto &region : *regions)
        got += (got.empty() ? "" : " ") + region.text;
      const std::u32string want32 = base::utf32_from_utf8(want), got32 = base::utf32_from_utf8(got);
      const std::u32string ending = want32.substr(want32.size() - 2);
      EXPECT_TRUE(got32.size() >= 2 && got32.substr(got32.size() - 2) == ending)
          << image << " ending at x=" << right << ": " << got;
      EXPECT_LE(character_error_rate(got, want), 0.06) << image << ": " << got;
    }
  }
}

} // namespace
} // namespace varno::ocr
