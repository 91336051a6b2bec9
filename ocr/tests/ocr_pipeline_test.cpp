#include "ocr/src/pipeline.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

using P = cv::Point2f;

// A region centred at (cx, cy) whose corner 0 to corner 3 distance (its left side) is `side`.
TextRegion region_at(const std::string &text, float cx, float cy, float side = 12.0f) {
  const float half_w = 20.0f, half_h = side / 2;
  return make_text_region({P(cx - half_w, cy - half_h), P(cx + half_w, cy - half_h), P(cx + half_w, cy + half_h),
                           P(cx - half_w, cy + half_h)},
                          text, 0.9f);
}

std::string texts(const std::vector<TextRegion> &regions) {
  std::string out;
  for (const auto &r : regions)
    out += r.text + "|";
  return out;
}

TEST(OcrReadingOrder, LinesByFirstRegionThreshold) {
  struct Case {
    const char *name;
    std::vector<TextRegion> regions;
    std::string order;
  };
  const Case cases[] = {
      {"5 apart with side 12: one line by x", {region_at("b", 200, 100), region_at("a", 100, 105)}, "a|b|"},
      {"9 apart with side 12: two lines", {region_at("b", 200, 100), region_at("a", 100, 109)}, "b|a|"},
      {"side 40 joins up to 20 lower",
       {region_at("c", 300, 100, 40), region_at("b", 200, 120, 40), region_at("a", 100, 121, 40)},
       "b|c|a|"},
      {"a tall first region keeps its upright side 60, not its shorter side",
       {region_at("b", 200, 100, 60), region_at("a", 100, 125)},
       "a|b|"},
      {"the reference stays the first region",
       {region_at("z", 300, 0), region_at("y", 200, 7), region_at("x", 100, 14)},
       "y|z|x|"},
      {"unsorted input is sorted by y first",
       {region_at("d", 10, 300), region_at("a", 10, 10), region_at("c", 90, 200), region_at("b", 10, 200)},
       "a|b|c|d|"},
      {"empty", {}, ""},
  };
  for (const Case &c : cases) {
    std::vector<TextRegion> regions = c.regions;
    sort_reading_order(regions);
    EXPECT_EQ(texts(regions), c.order) << c.name;
  }
}

TEST(OcrReadingOrder, ThresholdComesFromTheLineHeightWhicheverSideTheFinderCallsWidth) {
  // Long lines 100 pixels apart, 40 high, tilted by a hair either way; the finder reports the 900-pixel side as
  // the width for one tilt direction and the 40-pixel side for the other.
  std::vector<TextRegion> regions;
  const char *names[] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) {
    const float cx = 500.0f + 40.0f * static_cast<float>(2 - i); // later lines lie further left
    const cv::RotatedRect rect(P(cx, 100.0f + 100.0f * static_cast<float>(i)), cv::Size2f(900, 40),
                               i == 1 ? -0.3f : 0.3f);
    std::vector<P> corners(4);
    rect.points(corners.data());
    const cv::RotatedRect found = cv::minAreaRect(corners);
    Quad box;
    found.points(box.data());
    regions.push_back(make_text_region(box, names[i], 0.9f));
  }
  ASSERT_GT(cv::norm(regions[0].box[0] - regions[0].box[3]), 800.0); // the long side is the reported width
  sort_reading_order(regions);
  EXPECT_EQ(texts(regions), "first|second|third|");
}

TEST(OcrReadingOrder, FinderBoxesOfEitherTiltGiveTheUprightSideAsThreshold) {
  // The first region comes from the rectangle finder; a second region lies `below` pixels lower and further left,
  // so it comes first only when both share a line.
  struct Case {
    const char *name;
    cv::Size2f size;
    float tilt;
    float below;
    bool one_line;
  };
  const Case cases[] = {
      {"long line, level: half its height", {900, 40}, 0.0f, 20.0f, true},
      {"long line, level: beyond half its height", {900, 40}, 0.0f, 21.0f, false},
      {"long line leaning clockwise", {900, 40}, 0.3f, 21.0f, false},
      {"long line leaning anticlockwise", {900, 40}, -0.3f, 21.0f, false},
      {"tall box, level", {24, 60}, 0.0f, 29.0f, true},
      {"tall box leaning clockwise", {24, 60}, 0.3f, 29.0f, true},
      {"tall box leaning anticlockwise", {24, 60}, -0.3f, 29.0f, true},
      {"tall box beyond half its height", {24, 60}, 0.3f, 32.0f, false},
  };
  for (const Case &c : cases) {
    const cv::RotatedRect drawn(P(500, 100), c.size, c.tilt);
    std::vector<P> corners(4);
    drawn.points(corners.data());
    Quad box;
    cv::minAreaRect(corners).points(box.data());
    std::vector<TextRegion> regions{make_text_region(box, "first", 0.9f), region_at("second", 10, 0)};
    regions[1].cy = regions[0].cy + c.below;
    sort_reading_order(regions);
    EXPECT_EQ(texts(regions), c.one_line ? "second|first|" : "first|second|") << c.name;
  }
}

TEST(OcrTextRegion, CentreIsTheMeanOfTheCorners) {
  const TextRegion r = make_text_region({P(0, 0), P(10, 0), P(10, 4), P(0, 4)}, "t", 0.5f);
  EXPECT_FLOAT_EQ(r.cx, 5.0f);
  EXPECT_FLOAT_EQ(r.cy, 2.0f);
}

TEST(OcrReadImage, DecodesByContentAndFailsQuietly) {
  testing::TempDir tmp;
  cv::Mat image(20, 30, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<unsigned char> png;
  cv::imencode(".png", image, png);
  const std::string turkish = tmp.file("görüntü_şğıİ.jpg"); // a PNG under a JPEG name
  testing::write_file(turkish, std::string(png.begin(), png.end()));
  const cv::Mat read = read_image_unicode(turkish);
  ASSERT_EQ(read.cols, 30);
  EXPECT_EQ(read.rows, 20);
  EXPECT_EQ(read.type(), CV_8UC3);
  EXPECT_EQ(read.at<cv::Vec3b>(5, 5), cv::Vec3b(10, 20, 30));

  cv::Mat gray(8, 8, CV_8UC1, cv::Scalar(77));
  cv::imwrite(tmp.file("gray.png"), gray);
  EXPECT_EQ(read_image_unicode(tmp.file("gray.png")).channels(), 3);

  testing::write_file(tmp.file("notes.png"), "this is not an image");
  testing::write_file(tmp.file("empty.png"), "");
  for (const std::string &path : {tmp.file("notes.png"), tmp.file("empty.png"), tmp.file("missing.png"),
                                  tmp.path().string(), turkish + std::string("\0x", 2)}) {
    EXPECT_TRUE(read_image_unicode(path).empty()) << path;
  }
}

TEST(OcrPipeline, LinesOfBarsReadInReadingOrder) {
  OcrConfig config;
  config.det_model_path = (testing::synthetic_models() / "dark_det.onnx").string();
  config.rec_model_path = (testing::synthetic_models() / "bars_rec.onnx").string();
  testing::TempDir tmp;
  testing::write_file(tmp.file("dict.txt"), "X\n");
  config.dict_path = tmp.file("dict.txt");
  std::ostringstream err;
  auto engine = create_ocr_engine(config, err);
  ASSERT_TRUE(engine.has_value()) << engine.error();

  // Blue is dark for the detector (red channel) but blank for the reader (blue channel): a blue band with
  // black bars is one detected line whose text is one X per bar.
  cv::Mat page(256, 512, CV_8UC3, cv::Scalar(255, 255, 255));
  auto line = [&](int x, int y, int bars) {
    page(cv::Rect(x, y, 32 * bars + 16, 30)).setTo(cv::Scalar(255, 0, 0));
    for (int i = 0; i < bars; ++i)
      page(cv::Rect(x + 16 + 32 * i, y + 5, 12, 20)).setTo(cv::Scalar(0, 0, 0));
  };
  line(300, 40, 2);
  line(40, 44, 1);
  line(40, 150, 3);
  auto regions = ocr_image(**engine, page);
  ASSERT_TRUE(regions.has_value()) << regions.error();
  EXPECT_EQ(texts(*regions), "X|XX|XXX|");

  // Without a dictionary, class 1 is the blank-space label: such texts are not empty and keep their regions.
  (*engine)->dictionary = {"<blank>", " "};
  auto blanks = ocr_image(**engine, page);
  ASSERT_TRUE(blanks.has_value()) << blanks.error();
  EXPECT_EQ(texts(*blanks), " |  |   |");

  cv::Mat blank(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  auto none = ocr_image(**engine, blank);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A line with no bars reads as an empty text and gives no region.
  cv::Mat no_ink(128, 256, CV_8UC3, cv::Scalar(255, 255, 255));
  no_ink(cv::Rect(40, 40, 120, 30)).setTo(cv::Scalar(255, 0, 0));
  auto empty_text = ocr_image(**engine, no_ink);
  ASSERT_TRUE(empty_text.has_value());
  EXPECT_TRUE(empty_text->empty());
}

} // namespace
} // namespace varno::ocr
