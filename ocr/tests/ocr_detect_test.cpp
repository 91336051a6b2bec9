#include "ocr/src/detect.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include <vector>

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

cv::Mat map_with(const std::vector<std::pair<cv::Rect, float>> &rects, int rows = 200, int cols = 300) {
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
      // The least rectangle of this one measures 41 × 2.9999995: three pixels high all the same.
      {"three pixels high, 42 wide", map_with({{cv::Rect(20, 20, 42, 4), 1.0f}}), 1},
      {"three pixels high, 48 wide", map_with({{cv::Rect(21, 20, 48, 4), 1.0f}}), 1},
      {"a one-pixel stroke", map_with({{cv::Rect(20, 20, 100, 1), 1.0f}}), 0},
      {"mean below the box threshold", map_with({{cv::Rect(20, 20, 100, 30), 0.45f}}), 0},
      {"mean exactly at the box threshold", map_with({{cv::Rect(20, 20, 100, 30), 0.5f}}), 1},
      {"probability at the binarisation threshold", map_with({{cv::Rect(20, 20, 100, 30), 0.2f}}), 0},
      {"two lines", map_with({{cv::Rect(20, 20, 100, 30), 0.9f}, {cv::Rect(20, 100, 100, 30), 0.9f}}), 2},
      // A line's kernel with a hole where it runs thin between a colon's dots: one line, the hole no box of its own.
      {"a line with a hole", map_with({{cv::Rect(20, 20, 200, 12), 0.9f}, {cv::Rect(80, 25, 6, 2), 0.1f}}), 1},
      // A mark inside the hole of a ring (a stamp's round line of text) is a box of its own all the same.
      {"a mark inside a ring",
       map_with(
           {{cv::Rect(20, 20, 120, 120), 0.9f}, {cv::Rect(50, 50, 60, 60), 0.0f}, {cv::Rect(60, 76, 40, 8), 0.9f}}),
       2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(boxes_from_probability_map(c.map, {}, OcrConfig{}).size(), c.boxes) << c.name;
  // A model whose kernels of a lone digit come out two points wide asks for them to count.
  OcrConfig narrow;
  narrow.min_box_side = 2.0f;
  EXPECT_EQ(boxes_from_probability_map(map_with({{cv::Rect(20, 20, 3, 12), 0.9f}}), {}, OcrConfig{}).size(), 0u);
  EXPECT_EQ(boxes_from_probability_map(map_with({{cv::Rect(20, 20, 3, 12), 0.9f}}), {}, narrow).size(), 1u);
  EXPECT_EQ(boxes_from_probability_map(map_with({{cv::Rect(20, 20, 100, 2), 0.9f}}), {}, narrow).size(), 0u);
}

TEST(OcrBoxesFromMap, PiecesOfOneLineAreJoined) {
  // A list item whose number, tab and first letter the map splits off the rest by a pixel: each piece's box,
  // grown on its own, reads its neighbour's letters too ("1- A Alınması"). Rows 20 to 29 unless given.
  struct Case {
    const char *name;
    std::vector<std::pair<cv::Rect, float>> pieces;
    size_t boxes;
  };
  const Case cases[] = {
      {"number, first letter and line a pixel apart",
       {{cv::Rect(20, 20, 41, 10), 0.9f}, {cv::Rect(62, 20, 39, 10), 0.9f}, {cv::Rect(102, 20, 180, 10), 0.9f}},
       1},
      {"a word space of the line's height apart",
       {{cv::Rect(20, 20, 41, 10), 0.9f}, {cv::Rect(71, 20, 200, 10), 0.9f}},
       2},
      {"a mark half a line lower", {{cv::Rect(20, 25, 41, 10), 0.9f}, {cv::Rect(62, 20, 200, 10), 0.9f}}, 2},
      {"twice as tall", {{cv::Rect(20, 15, 41, 20), 0.9f}, {cv::Rect(62, 20, 200, 10), 0.9f}}, 2},
      {"two short marks side by side", {{cv::Rect(20, 20, 10, 10), 0.9f}, {cv::Rect(31, 20, 10, 10), 0.9f}}, 2},
      {"two lines, one under the other", {{cv::Rect(20, 20, 200, 10), 0.9f}, {cv::Rect(20, 31, 200, 10), 0.9f}}, 2},
  };
  for (const Case &c : cases)
    EXPECT_EQ(boxes_from_probability_map(map_with(c.pieces), {}, OcrConfig{}).size(), c.boxes) << c.name;

  // The joined box reaches over every piece and keeps the line's height.
  const auto joined = boxes_from_probability_map(
      map_with(
          {{cv::Rect(20, 20, 41, 10), 0.9f}, {cv::Rect(62, 20, 39, 10), 0.9f}, {cv::Rect(102, 20, 180, 10), 0.9f}}),
      {}, OcrConfig{});
  ASSERT_EQ(joined.size(), 1u);
  const Bounds b = bounds_of(joined[0]);
  EXPECT_LT(b.min_x, 20.0f);
  EXPECT_GT(b.max_x, 281.0f);
  // 261 by 9 map points, grown by 261 * 9 * 1.5 / (2 * 270) on each side.
  EXPECT_NEAR(b.max_y - b.min_y, 9.0f + 2.0f * 6.525f, 0.5f);
}

// The direction of a box's side from corner 0 to corner 1 or corner 1 to corner 2, whichever runs more across
// than down, in degrees folded onto (-45, 45].
float along_angle(const Quad &q) {
  cv::Point2f side = q[1] - q[0];
  if (std::abs(side.y) > std::abs(side.x))
    side = q[2] - q[1];
  float a = std::atan2(side.y, side.x) * 180.0f / static_cast<float>(CV_PI);
  while (a > 45.0f)
    a -= 90.0f;
  while (a <= -45.0f)
    a += 90.0f;
  return a;
}

void fill_turned(cv::Mat &map, cv::Point2f centre, cv::Size2f size, float angle) {
  Quad corners;
  cv::RotatedRect(centre, size, angle).points(corners.data());
  std::vector<cv::Point> polygon;
  for (const auto &p : corners)
    polygon.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  cv::fillConvexPoly(map, polygon, cv::Scalar(1.0));
}

TEST(OcrBoxesFromMap, ShortBoxesTakeThePageLinesAngle) {
  struct Case {
    const char *name;
    float page;       // the lines' angle, none when NaN
    float blob_angle; // the blob's own
    cv::Size2f blob;  // its size in map points
    float want;       // the box's angle
  };
  const float none = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"a square mark turned by 35 degrees on a page without lines", none, 35.0f, {9, 8}, 0.0f},
      {"a square mark turned by 35 degrees among straight lines", 0.0f, 35.0f, {9, 8}, 0.0f},
      {"a short word turned by 20 degrees on a page turned by 3", 3.0f, 23.0f, {16, 7}, 3.0f},
      {"a short word turned by 30 degrees on a page turned by -8", -8.0f, 30.0f, {16, 7}, -8.0f},
      {"a box within the tolerance keeps its own angle", 0.0f, 3.0f, {40, 20}, 3.0f},
      {"a line of its own keeps its angle", 0.0f, 20.0f, {60, 8}, 20.0f},
  };
  for (const Case &c : cases) {
    cv::Mat map = cv::Mat::zeros(400, 400, CV_32FC1);
    if (!std::isnan(c.page))
      for (int i = 0; i < 3; ++i)
        fill_turned(map, {200.0f, 60.0f + 40.0f * static_cast<float>(i)}, {300, 9}, c.page);
    fill_turned(map, {200.0f, 320.0f}, c.blob, c.blob_angle);
    const auto boxes = boxes_from_probability_map(map, {}, OcrConfig{});
    ASSERT_EQ(boxes.size(), std::isnan(c.page) ? 1u : 4u) << c.name;
    const Quad *blob = nullptr;
    for (const Quad &q : boxes)
      if (bounds_of(q).min_y > 250.0f)
        blob = &q;
    ASSERT_NE(blob, nullptr) << c.name;
    EXPECT_NEAR(along_angle(*blob), c.want, 1.0f) << c.name;
    // The box still holds its blob: every corner of the blob lies inside it.
    Quad corners;
    cv::RotatedRect({200.0f, 320.0f}, c.blob, c.blob_angle).points(corners.data());
    const std::vector<cv::Point2f> contour(blob->begin(), blob->end());
    for (const auto &p : corners)
      EXPECT_GE(cv::pointPolygonTest(contour, p, true), -1.0) << c.name << " corner " << p;
  }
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

TEST(OcrDetectTextBoxes, ALoneDigitBesideATableRuleIsBoxedUpright) {
  // A "7" alone in a table cell with the cell's rule to its right, on A4 pages at 200 and 300 dpi, read by our
  // detection model: at the engine's scale each digit's blob is a few points across and leans with the digit's
  // stem, and its least rectangle came out turned by 15 to 45 degrees, so the crop was read on its side. A sheet
  // of them, in four faces, two sizes and three strokes, gives the blob many shapes.
  OcrConfig config;
  config.det_model_path = testing::source_dir() + "/models/text_det.onnx";
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  for (const int dpi : {200, 300}) {
    const int width = static_cast<int>(8.27 * dpi);
    const int height = static_cast<int>(11.69 * dpi);
    cv::Mat page(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    struct Digit {
      cv::Rect cell; // from the digit's left to its rule, a line above and below
      int rule_x;
    };
    std::vector<Digit> digits;
    const int faces[] = {cv::FONT_HERSHEY_SIMPLEX, cv::FONT_HERSHEY_DUPLEX, cv::FONT_HERSHEY_COMPLEX,
                         cv::FONT_HERSHEY_TRIPLEX};
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 6; ++column) {
        const double em = (column < 3 ? 10.0 : 12.0) / 72.0 * dpi;
        const int stroke = std::max(1, static_cast<int>(std::lround((column % 3 + 1) * dpi / 200.0)));
        const cv::Point origin(static_cast<int>(width * (0.1 + 0.14 * column)),
                               static_cast<int>(height * (0.1 + 0.2 * row)));
        cv::putText(page, "7", origin, faces[row], em * 0.72 / 22.0, cv::Scalar(0, 0, 0), stroke, cv::LINE_AA);
        const int rule_x = origin.x + static_cast<int>(em * 1.2);
        cv::line(page, {rule_x, origin.y - static_cast<int>(3 * em)}, {rule_x, origin.y + static_cast<int>(2 * em)},
                 cv::Scalar(0, 0, 0), std::max(1, dpi / 100));
        digits.push_back({cv::Rect(origin.x - static_cast<int>(em), origin.y - static_cast<int>(2 * em),
                                   rule_x - 3 - (origin.x - static_cast<int>(em)), static_cast<int>(3 * em)),
                          rule_x});
      }
    auto boxes = detect_text_boxes(**engine, page);
    ASSERT_TRUE(boxes.has_value()) << boxes.error();
    size_t found = 0;
    for (const Digit &digit : digits) {
      cv::Mat ink;
      cv::inRange(page(digit.cell), cv::Scalar(0, 0, 0), cv::Scalar(120, 120, 120), ink);
      std::vector<cv::Point> ink_points;
      cv::findNonZero(ink, ink_points);
      ASSERT_FALSE(ink_points.empty());
      for (const Quad &q : *boxes) {
        const Bounds b = bounds_of(q);
        const cv::Point2f centre(0.5f * (b.min_x + b.max_x), 0.5f * (b.min_y + b.max_y));
        if (!digit.cell.contains(cv::Point(static_cast<int>(centre.x), static_cast<int>(centre.y))))
          continue;
        ++found;
        const cv::Point at = digit.cell.tl();
        EXPECT_NEAR(along_angle(q), 0.0f, 0.5f) << dpi << " dpi, the digit at " << at;
        // Around the digit and clear of the rule, whose stroke in the crop would read as a letter.
        const std::vector<cv::Point2f> contour(q.begin(), q.end());
        cv::Point2f middle(0.0f, 0.0f);
        for (const cv::Point &p : ink_points)
          middle += cv::Point2f(static_cast<float>(p.x + at.x), static_cast<float>(p.y + at.y));
        middle *= 1.0f / static_cast<float>(ink_points.size());
        EXPECT_GE(cv::pointPolygonTest(contour, middle, false), 0.0) << dpi << " dpi, the digit at " << at;
        EXPECT_LT(b.max_x, static_cast<float>(digit.rule_x) - 1.0f) << dpi << " dpi, the digit at " << at;
      }
    }
    // Enough digits are found for the checks above to mean something: a sheet that gave none would test nothing.
    // (Lone marks are the detector's known miss: the first round found half of these digits, the second a quarter.)
    EXPECT_GE(found, digits.size() / 6) << dpi << " dpi";
  }
}

TEST(OcrDetectTextBoxes, AModelsOwnSettingsReplaceTheEngines) {
  // The same dark-pixel map read with the model's unclip ratio 0.5: the 100 x 20 rectangle grows by
  // 100 * 20 * 0.5 / 240 on every side instead of 12.5.
  OcrConfig config;
  config.det_model_path = (testing::synthetic_models() / "dark_det_own.onnx").string();
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  cv::Mat image(192, 416, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(image, cv::Rect(100, 80, 101, 21), cv::Scalar(0, 0, 0), cv::FILLED);
  auto boxes = detect_text_boxes(**engine, image);
  ASSERT_TRUE(boxes.has_value()) << boxes.error();
  ASSERT_EQ(boxes->size(), 1u);
  const float d = 100.0f * 20.0f * 0.5f / 240.0f;
  expect_bounds((*boxes)[0], {100 - d, 80 - d, 200 + d, 100 + d});
  // The engine's own settings are left as they were for the next model.
  EXPECT_FLOAT_EQ((*engine)->config.unclip_ratio, 1.5f);

  config.det_model_path = (testing::synthetic_models() / "dark_det_bad_setting.onnx").string();
  // A model whose file names a bad value is refused when the engine is made, not on each page.
  auto refused = create_ocr_engine(config, err);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("unclip_ratio"), std::string::npos) << refused.error();
}

TEST(OcrDetectionSettings, ModelValuesCheckedAndApplied) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> metadata;
    bool ok;
    float det_threshold, box_threshold, unclip_ratio;
    float min_box_side = 3.0f;
  };
  const Case cases[] = {
      {"none: the engine's", {}, true, 0.2f, 0.5f, 1.5f},
      {"all three",
       {{"det_threshold", "0.4"}, {"box_threshold", "0.6"}, {"unclip_ratio", "0.7"}},
       true,
       0.4f,
       0.6f,
       0.7f},
      {"one of them", {{"unclip_ratio", "2"}}, true, 0.2f, 0.5f, 2.0f},
      {"the least box side", {{"min_box_side", "2"}}, true, 0.2f, 0.5f, 1.5f, 2.0f},
      {"a least box side under a point", {{"min_box_side", "0.5"}}, false, 0, 0, 0},
      {"other keys are not ours", {{"producer", "x"}, {"author", "0.1"}}, true, 0.2f, 0.5f, 1.5f},
      {"not a number", {{"det_threshold", "high"}}, false, 0, 0, 0},
      {"a number with more after it", {{"unclip_ratio", "0.7x"}}, false, 0, 0, 0},
      {"empty", {{"box_threshold", ""}}, false, 0, 0, 0},
      {"a threshold past 1", {{"det_threshold", "1.5"}}, false, 0, 0, 0},
      {"a negative ratio", {{"unclip_ratio", "-1"}}, false, 0, 0, 0},
      {"not finite", {{"unclip_ratio", "nan"}}, false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    auto lookup = [&c](const std::string &key) -> std::optional<std::string> {
      const auto it = c.metadata.find(key);
      return it == c.metadata.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto got = with_model_detection_settings(OcrConfig{}, lookup);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (!got)
      continue;
    EXPECT_FLOAT_EQ(got->det_threshold, c.det_threshold) << c.name;
    EXPECT_FLOAT_EQ(got->box_threshold, c.box_threshold) << c.name;
    EXPECT_FLOAT_EQ(got->unclip_ratio, c.unclip_ratio) << c.name;
    EXPECT_FLOAT_EQ(got->min_box_side, c.min_box_side) << c.name;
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
