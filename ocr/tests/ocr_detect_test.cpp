#include "ocr/src/detect.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

void expect_bounds(const Quad &q, Bounds want) {
  const Bounds got = bounds_of(q);
  EXPECT_NEAR(got.min_x, want.min_x, 1e-3);
  EXPECT_NEAR(got.min_y, want.min_y, 1e-3);
  EXPECT_NEAR(got.max_x, want.max_x, 1e-3);
  EXPECT_NEAR(got.max_y, want.max_y, 1e-3);
}

TEST(OcrDetectionInput, ScaleAndSidesRoundedTo32) {
  struct Case {
    int rows, cols, limit;
    float scale;
    int height, width;
  };
  for (const Case &c : {Case{700, 1000, 960, 0.96f, 672, 960}, Case{20, 20, 960, 1.0f, 32, 32},
                        Case{200, 400, 960, 1.0f, 192, 416}, // 6.25 and 12.5 sixteenths: half away from zero
                        Case{4000, 3000, 960, 0.24f, 960, 736}, Case{700, 1000, 0, 0.96f, 672, 960},
                        Case{700, 1000, -5, 0.96f, 672, 960}, Case{2400, 1000, 2816, 1.0f, 2400, 992}}) {
    const DetectionInputSize size = detection_input_size(c.rows, c.cols, c.limit);
    EXPECT_FLOAT_EQ(size.scale, c.scale) << c.rows << "x" << c.cols;
    EXPECT_EQ(size.height, c.height) << c.rows << "x" << c.cols;
    EXPECT_EQ(size.width, c.width) << c.rows << "x" << c.cols;
  }
}

TEST(OcrDetectionInput, PlanarRgbNormalised) {
  cv::Mat image(32, 32, CV_8UC3, cv::Scalar(255, 255, 255));
  image.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 255); // pure red in blue-green-red order
  const std::vector<float> tensor = make_detection_tensor(image, {1.0f, 32, 32});
  ASSERT_EQ(tensor.size(), 3u * 32 * 32);
  const size_t plane = 32 * 32;
  EXPECT_NEAR(tensor[1], (1.0f - 0.485f) / 0.229f, 1e-5);
  EXPECT_NEAR(tensor[plane + 1], (0.0f - 0.456f) / 0.224f, 1e-5);
  EXPECT_NEAR(tensor[2 * plane + 1], (0.0f - 0.406f) / 0.225f, 1e-5);
  EXPECT_NEAR(tensor[2 * plane], (1.0f - 0.406f) / 0.225f, 1e-5);
}

cv::Mat map_with(std::initializer_list<std::pair<cv::Rect, float>> rects, int rows = 200, int cols = 300) {
  cv::Mat map = cv::Mat::zeros(rows, cols, CV_32FC1);
  for (const auto &[rect, value] : rects)
    map(rect).setTo(value);
  return map;
}

TEST(OcrBoxesFromMap, BlankPageGivesNoBox) {
  EXPECT_TRUE(boxes_from_probability_map(map_with({}), {}, OcrConfig{}).empty());
}

TEST(OcrBoxesFromMap, RectangleIsUnclippedAndScaledBack) {
  // Pixels 50..150 by 40..60: the contour's rectangle is 100 x 20, so every side moves out by 12.5.
  const auto boxes =
      boxes_from_probability_map(map_with({{cv::Rect(50, 40, 101, 21), 1.0f}}), {2.0f, 2.0f}, OcrConfig{});
  ASSERT_EQ(boxes.size(), 1u);
  expect_bounds(boxes[0], {(50 - 12.5f) / 0.5f, (40 - 12.5f) / 0.5f, (150 + 12.5f) / 0.5f, (60 + 12.5f) / 0.5f});
}

TEST(OcrBoxesFromMap, BoxAtTheCornerReachesPastTheImage) {
  const auto boxes = boxes_from_probability_map(map_with({{cv::Rect(0, 0, 101, 21), 1.0f}}), {}, OcrConfig{});
  ASSERT_EQ(boxes.size(), 1u);
  expect_bounds(boxes[0], {-12.5f, -12.5f, 112.5f, 32.5f});
}

TEST(OcrBoxesFromMap, CandidatesFilteredBySizeAndScore) {
  struct Case {
    const char *name;
    cv::Mat map;
    size_t boxes;
  };
  const Case cases[] = {
      {"two pixels high", map_with({{cv::Rect(20, 20, 100, 3), 1.0f}}), 0},
      {"three pixels high", map_with({{cv::Rect(20, 20, 100, 4), 1.0f}}), 1},
      {"a one-pixel stroke", map_with({{cv::Rect(20, 20, 100, 1), 1.0f}}), 0},
      {"mean below the box threshold", map_with({{cv::Rect(20, 20, 100, 30), 0.45f}}), 0},
      {"mean exactly at the box threshold", map_with({{cv::Rect(20, 20, 100, 30), 0.5f}}), 1},
      {"probability at the binarisation threshold", map_with({{cv::Rect(20, 20, 100, 30), 0.2f}}), 0},
      {"two lines", map_with({{cv::Rect(20, 20, 100, 30), 0.9f}, {cv::Rect(20, 100, 100, 30), 0.9f}}), 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(boxes_from_probability_map(c.map, {}, OcrConfig{}).size(), c.boxes) << c.name;
}

TEST(OcrBoxScore, MeanInsideTheQuadrilateral) {
  cv::Mat map = map_with({{cv::Rect(0, 0, 50, 200), 1.0f}});
  const Quad all{cv::Point2f(0, 0), cv::Point2f(99, 0), cv::Point2f(99, 9), cv::Point2f(0, 9)};
  EXPECT_NEAR(score_text_box(map, all), 0.5f, 1e-6);
  const Quad outside{cv::Point2f(400, 400), cv::Point2f(410, 400), cv::Point2f(410, 410), cv::Point2f(400, 410)};
  EXPECT_EQ(score_text_box(map, outside), 0.0f);
  const Quad clipped{cv::Point2f(-20, -20), cv::Point2f(10, -20), cv::Point2f(10, 10), cv::Point2f(-20, 10)};
  EXPECT_NEAR(score_text_box(map, clipped), 1.0f, 1e-6);
}

// An engine whose detection map is 1 exactly on the dark pixels of its input.
std::expected<std::unique_ptr<OcrEngine>, std::string> dark_pixel_engine() {
  OcrConfig config;
  config.det_model_path = (testing::synthetic_models() / "dark_det.onnx").string();
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  std::ostringstream err;
  return create_ocr_engine(config, err);
}

TEST(OcrDetectTextBoxes, DarkPixelModelGivesTheExpectedBox) {
  auto engine = dark_pixel_engine();
  ASSERT_TRUE(engine.has_value()) << engine.error();
  // 416 x 192 is a multiple of 32 on both sides, so the map is pixel for pixel the image.
  cv::Mat image(192, 416, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(image, cv::Rect(100, 80, 101, 21), cv::Scalar(0, 0, 0), cv::FILLED);
  auto boxes = detect_text_boxes(**engine, image);
  ASSERT_TRUE(boxes.has_value()) << boxes.error();
  ASSERT_EQ(boxes->size(), 1u);
  expect_bounds((*boxes)[0], {87.5f, 67.5f, 212.5f, 112.5f});

  cv::Mat blank(192, 416, CV_8UC3, cv::Scalar(255, 255, 255));
  auto none = detect_text_boxes(**engine, blank);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(OcrDetectTextBoxes, BoxesLandOnTheirLineWhereTheSidesRoundApart) {
  // Each side of the model's input is rounded to a multiple of 32 on its own: a lone line on a wide strip
  // (3113 x 160 becomes 960 x 64, so the height shrinks by 2.5 where the width shrinks by 3.24) and the pages of
  // A4 scans. A box mapped back with one factor for both axes lands off its line, most at the far edges, where
  // the last characters of a line are.
  auto engine = dark_pixel_engine();
  ASSERT_TRUE(engine.has_value()) << engine.error();
  struct Case {
    const char *name;
    cv::Size image;
    cv::Rect line;
    int limit;
  };
  const Case cases[] = {
      {"a lone line with wide margins", {3113, 160}, {600, 57, 1913, 46}, 960},
      {"A4 at 300 dpi, line at the right margin", {2480, 3508}, {1400, 3000, 980, 50}, 960},
      {"A4 at 300 dpi, a larger limit", {2480, 3508}, {1400, 3000, 980, 50}, 1920},
      {"A4 at 200 dpi, line at the right margin", {1654, 2339}, {900, 2000, 654, 34}, 960},
  };
  for (const Case &c : cases) {
    (*engine)->config.det_limit = c.limit;
    cv::Mat image(c.image, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(image, c.line, cv::Scalar(0, 0, 0), cv::FILLED);
    auto boxes = detect_text_boxes(**engine, image);
    ASSERT_TRUE(boxes.has_value()) << boxes.error();
    ASSERT_EQ(boxes->size(), 1u) << c.name;
    const Bounds got = bounds_of((*boxes)[0]);
    // The unclipped box reaches past the line by the same margin on both ends, give or take a pixel of the map.
    const DetectionInputSize size = detection_input_size(c.image.height, c.image.width, c.limit);
    const float pixel_x = static_cast<float>(c.image.width) / static_cast<float>(size.width);
    const float pixel_y = static_cast<float>(c.image.height) / static_cast<float>(size.height);
    const float left = static_cast<float>(c.line.x) - got.min_x;
    const float right = got.max_x - static_cast<float>(c.line.x + c.line.width);
    const float top = static_cast<float>(c.line.y) - got.min_y;
    const float bottom = got.max_y - static_cast<float>(c.line.y + c.line.height);
    EXPECT_GT(right, 0.0f) << c.name;
    EXPECT_GT(bottom, 0.0f) << c.name;
    EXPECT_NEAR(left, right, 2.0f * pixel_x) << c.name;
    EXPECT_NEAR(top, bottom, 2.0f * pixel_y) << c.name;
  }
}

TEST(OcrDetectTextBoxes, AModelThatGivesNoProbabilityMapIsAnError) {
  // The recognition model in the detection slot: either its input shape or its output is refused, never a crash.
  OcrConfig config;
  config.det_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  for (const cv::Size size : {cv::Size(416, 192), cv::Size(64, 48)}) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(255, 255, 255));
    auto boxes = detect_text_boxes(**engine, image);
    EXPECT_FALSE(boxes.has_value()) << size;
  }
}

} // namespace
} // namespace varno::ocr
