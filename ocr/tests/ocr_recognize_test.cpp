#include "ocr/src/recognize.hpp"

#include <cmath>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

using P = cv::Point2f;

TEST(OcrOrderQuad, CornersComeOutClockwiseFromTopLeft) {
  struct Case {
    const char *name;
    Quad in, out;
  };
  const Case cases[] = {
      {"axis aligned, shuffled",
       {P(10, 40), P(210, 10), P(10, 10), P(210, 40)},
       {P(10, 10), P(210, 10), P(210, 40), P(10, 40)}},
      {"tilted", {P(0, 50), P(100, 0), P(110, 20), P(10, 70)}, {P(0, 50), P(100, 0), P(110, 20), P(10, 70)}},
      {"equal y: the second of each pair is on top",
       {P(0, 5), P(0, 5.0f), P(9, 5), P(9, 5)},
       {P(0, 5), P(9, 5), P(9, 5), P(0, 5)}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(order_quad_points(c.in), c.out) << c.name;
  // With equal y in a pair, its second point (the one further right) is the upper one.
  EXPECT_EQ(order_quad_points({P(0, 5), P(1, 5), P(8, 5), P(9, 5)}), (Quad{P(1, 5), P(9, 5), P(8, 5), P(0, 5)}));
}

TEST(OcrCropTextBox, SizesAfterWidening) {
  const cv::Mat page(300, 400, CV_8UC3, cv::Scalar(200, 200, 200));
  struct Case {
    const char *name;
    Quad box;
    int cols, rows;
  };
  const Case cases[] = {
      {"200 x 30 grows by 10.5 at each end and 1.5 at the top",
       {P(10, 10), P(210, 10), P(210, 40), P(10, 40)},
       221,
       32},
      {"20 x 100 grows to 90 x 105 and is not turned", {P(50, 50), P(70, 50), P(70, 150), P(50, 150)}, 90, 105},
      {"1 x 30 is not widened and is turned", {P(50, 50), P(51, 50), P(51, 80), P(50, 80)}, 30, 1},
      {"corners past the page are allowed", {P(-20, -5), P(80, -5), P(80, 15), P(-20, 15)}, 114, 21},
  };
  for (const Case &c : cases) {
    const cv::Mat crop = crop_text_box(page, c.box);
    EXPECT_EQ(crop.cols, c.cols) << c.name;
    EXPECT_EQ(crop.rows, c.rows) << c.name;
    EXPECT_EQ(crop.type(), CV_8UC3) << c.name;
  }
  EXPECT_TRUE(crop_text_box(page, {P(5, 5), P(5, 5), P(5, 5), P(5, 5)}).empty());
  EXPECT_TRUE(crop_text_box(page, {P(5, 5), P(5.2f, 5), P(5.2f, 5.3f), P(5, 5.3f)}).empty());
}

TEST(OcrCropTextBox, TakesThePixelsOfTheBoxAndReplicatesTheBorder) {
  cv::Mat page(100, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(0, 0, 100, 100)).setTo(cv::Scalar(0, 0, 0));
  // A box straddling the left edge: the part beyond the page repeats the black border column.
  const cv::Mat crop = crop_text_box(page, {P(-10, 40), P(150, 40), P(150, 60), P(-10, 60)});
  ASSERT_EQ(crop.rows, 21);
  EXPECT_EQ(crop.at<cv::Vec3b>(10, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(crop.at<cv::Vec3b>(10, crop.cols - 1), cv::Vec3b(255, 255, 255));
}

TEST(OcrCropTextBox, KeepsTheDotOfAnIThatTheBoxTopCuts) {
  // A capital İ whose dot sits just above a box drawn tight to the capitals' tops, as the stand-in draws them.
  cv::Mat page(120, 300, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(page, cv::Rect(100, 50, 8, 40), cv::Scalar(0, 0, 0), cv::FILLED);
  cv::rectangle(page, cv::Rect(100, 48, 8, 1), cv::Scalar(0, 0, 0), cv::FILLED);
  const cv::Mat crop = crop_text_box(page, {P(20, 50), P(280, 50), P(280, 90), P(20, 90)});
  ASSERT_EQ(crop.rows, 42);
  cv::Mat gray;
  cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
  // The crop starts 14 pixels left of the box: the stem is at columns 94 to 101. Its first rows are the dot, then
  // the white gap under it, then the stem.
  EXPECT_LT(gray.at<uchar>(0, 98), 128) << "the dot";
  EXPECT_GT(gray.at<uchar>(1, 98), 128) << "the gap under the dot";
  EXPECT_LT(gray.at<uchar>(2, 98), 128) << "the stem";
}

TEST(OcrCropTextBox, StopsHalfWayToTheNextBoxOnItsLine) {
  // An item's number "2)" and its text a narrow gap apart, each with its own box: the number's crop must not take
  // the text's first stem, nor the text's crop the number's bracket, or both read the letters between them.
  cv::Mat page(120, 400, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(page, cv::Rect(70, 50, 6, 30), cv::Scalar(0, 0, 0), cv::FILLED); // the bracket, its box's last ink
  cv::rectangle(page, cv::Rect(80, 50, 6, 30), cv::Scalar(0, 0, 0), cv::FILLED); // the text's first stem
  const Quad number{P(40, 50), P(76, 50), P(76, 80), P(40, 80)};
  const Quad text{P(80, 50), P(300, 50), P(300, 80), P(80, 80)};
  const auto ink_columns = [](const cv::Mat &crop) {
    cv::Mat gray;
    cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
    int dark = 0;
    for (int x = 0; x < gray.cols; ++x)
      dark += gray.at<uchar>(gray.rows / 2, x) < 128 ? 1 : 0;
    return dark;
  };
  // Widened by 0.35 of the height at each end without regard to each other, each crop takes the other's ink (its
  // own is six columns wide).
  EXPECT_GE(ink_columns(crop_text_box(page, number)), 9);
  EXPECT_GE(ink_columns(crop_text_box(page, text)), 9);
  const std::vector<CropRoom> rooms = crop_rooms({number, text});
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_FLOAT_EQ(rooms[0].right, 2.0f);
  EXPECT_FLOAT_EQ(rooms[1].left, 2.0f);
  EXPECT_LE(ink_columns(crop_text_box(page, number, rooms[0])), 6);
  EXPECT_LE(ink_columns(crop_text_box(page, text, rooms[1])), 6);
  EXPECT_GE(ink_columns(crop_text_box(page, text, rooms[1])), 5);
  // Their outer ends keep the full widening.
  EXPECT_TRUE(std::isinf(rooms[0].left));
  EXPECT_TRUE(std::isinf(rooms[1].right));

  // A detector's loose boxes of the same two overlap across the gap: each crop ends at the overlap's middle.
  const Quad loose_number{P(40, 50), P(84, 50), P(84, 80), P(40, 80)};
  const Quad loose_text{P(74, 50), P(300, 50), P(300, 80), P(74, 80)};
  EXPECT_GE(ink_columns(crop_text_box(page, loose_text)), 9);
  const std::vector<CropRoom> overlapping = crop_rooms({loose_number, loose_text});
  EXPECT_FLOAT_EQ(overlapping[0].right, -5.0f);
  EXPECT_FLOAT_EQ(overlapping[1].left, -5.0f);
  EXPECT_EQ(ink_columns(crop_text_box(page, loose_number, overlapping[0])), 6);
  EXPECT_EQ(ink_columns(crop_text_box(page, loose_text, overlapping[1])), 6);

  struct Case {
    const char *name;
    Quad other;
  };
  const Case apart[] = {
      {"on the next line", {P(84, 84), P(300, 84), P(300, 114), P(84, 114)}},
      {"overlapping it by half its height or more", {P(60, 50), P(300, 50), P(300, 80), P(60, 80)}},
      {"inside it", {P(50, 50), P(70, 50), P(70, 80), P(50, 80)}},
      {"turned far from level", {P(84, 50), P(120, 20), P(140, 45), P(104, 75)}},
  };
  for (const Case &c : apart) {
    const std::vector<CropRoom> r = crop_rooms({number, c.other});
    EXPECT_TRUE(std::isinf(r[0].right)) << c.name;
    EXPECT_TRUE(std::isinf(r[0].left)) << c.name;
  }
}

TEST(OcrTargetWidth, ScaledToHeight48AndClamped) {
  struct Case {
    int w, h, target;
  };
  for (const Case &c : {Case{10, 48, 16}, Case{10000, 40, 3200}, Case{200, 30, 320}, Case{221, 30, 354},
                        Case{33, 96, 17}, Case{100, 0, 3200}, Case{480, 48, 480}}) {
    EXPECT_EQ(target_width(c.w, c.h), c.target) << c.w << "x" << c.h;
  }
}

TEST(OcrBatches, EightAtATimeNarrowestFirst) {
  const std::vector<int> widths{500, 20, 300, 40, 900, 16, 60, 700, 80, 100, 30, 3200};
  const auto batches = plan_recognition_batches(widths);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 8u);
  EXPECT_EQ(batches[1].size(), 4u);
  std::vector<int> seen;
  for (const auto &batch : batches)
    for (size_t i : batch)
      seen.push_back(widths[i]);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.size(), widths.size());
  EXPECT_TRUE(plan_recognition_batches({}).empty());
}

std::vector<float> one_hot(const std::vector<size_t> &classes, size_t count, float p = 0.9f) {
  std::vector<float> probs(classes.size() * count, (1.0f - p) / static_cast<float>(count - 1));
  for (size_t t = 0; t < classes.size(); ++t)
    probs[t * count + classes[t]] = p;
  return probs;
}

TEST(OcrCtcDecode, GreedyWithBlanksAndRepeats) {
  const std::vector<std::string> dict{"<blank>", "a", "b", " "};
  struct Case {
    std::vector<size_t> steps;
    std::string text;
    float score;
  };
  for (const Case &c : {Case{{1, 1, 0, 1, 2, 2}, "aab", 0.9f}, Case{{0, 0, 0}, "", 0.0f}, Case{{}, "", 0.0f},
                        Case{{3, 0, 3}, "  ", 0.9f}, Case{{2, 1, 2}, "bab", 0.9f}}) {
    const auto probs = one_hot(c.steps, 4);
    const RecognitionResult r = ctc_decode(probs.data(), c.steps.size(), 4, dict);
    EXPECT_EQ(r.text, c.text);
    EXPECT_NEAR(r.score, c.score, 1e-6);
  }
}

TEST(OcrCtcDecode, ClassesBeyondTheDictionaryCountInTheScoreOnly) {
  const std::vector<std::string> short_dict{"<blank>", " "};
  std::vector<float> probs{0.0f, 0.2f, 0.0f, 0.8f,  // class 3: beyond the dictionary, p 0.8
                           0.0f, 0.6f, 0.2f, 0.2f}; // class 1: the blank label, p 0.6
  const RecognitionResult r = ctc_decode(probs.data(), 2, 4, short_dict);
  EXPECT_EQ(r.text, " ");
  EXPECT_NEAR(r.score, 0.7f, 1e-6);
  // Equal probabilities pick the first class.
  std::vector<float> tie{0.5f, 0.5f};
  EXPECT_EQ(ctc_decode(tie.data(), 1, 2, {"<blank>", "x", " "}).text, "");
}

// A crop of `bars` black bars, each 8 columns wide with 8 white columns after it, 48 rows high.
cv::Mat bar_crop(int bars, int extra_white = 0) {
  cv::Mat crop(48, 16 * bars + extra_white, CV_8UC3, cv::Scalar(255, 255, 255));
  for (int i = 0; i < bars; ++i)
    crop(cv::Rect(16 * i, 0, 8, 48)).setTo(cv::Scalar(0, 0, 0));
  return crop;
}

TEST(OcrBatches, OnTheCpuOneCropPerRunWidestFirst) {
  const std::vector<int> widths{500, 20, 300, 40, 900, 16, 60, 700, 80, 100, 30, 3200};
  const auto runs = plan_cpu_recognition(widths);
  ASSERT_EQ(runs.size(), widths.size());
  std::vector<int> seen;
  std::vector<size_t> indices;
  for (const auto &run : runs) {
    ASSERT_EQ(run.size(), 1u);
    seen.push_back(widths[run[0]]);
    indices.push_back(run[0]);
  }
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
  std::sort(indices.begin(), indices.end());
  EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end());
  EXPECT_TRUE(plan_cpu_recognition({}).empty());
}

// Both arrangements, the graphics path's batches of eight and the CPU's single crops run side by side, read every
// crop and put each result back in its own place.
TEST(OcrRecognizeCrops, TwelveCropsComeBackInTheirOwnOrderInBatchesAndOneByOne) {
  auto engine = testing::synthetic_engine();
  EXPECT_TRUE(engine->rec_on_cpu); // no graphics provider on this machine
  std::vector<cv::Mat> crops;
  std::vector<int> bars;
  for (int i = 0; i < 12; ++i) {
    bars.push_back((i * 5) % 12 + 1);
    crops.push_back(bar_crop(bars.back(), i % 3 == 0 ? 8 : 0));
  }
  for (bool on_cpu : {false, true}) {
    engine->rec_on_cpu = on_cpu;
    auto results = recognize_crops(*engine, crops);
    ASSERT_TRUE(results.has_value()) << results.error();
    ASSERT_EQ(results->size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_EQ((*results)[i].text, std::string(static_cast<size_t>(bars[i]), 'X')) << i << " cpu " << on_cpu;
      EXPECT_FLOAT_EQ((*results)[i].score, 1.0f) << i;
    }
  }
}

TEST(OcrRecognizeCrops, NoCropsRunsNothingAndABadModelIsAnError) {
  OcrEngine empty; // no sessions at all: nothing may touch them
  auto none = recognize_crops(empty, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A rank-2 output, and a detection model given as the recognition model.
  for (const char *model : {"bad_rec.onnx", "dark_det.onnx"}) {
    auto engine = testing::synthetic_engine(model);
    for (bool on_cpu : {false, true}) {
      engine->rec_on_cpu = on_cpu;
      auto results = recognize_crops(*engine, {bar_crop(2)});
      ASSERT_FALSE(results.has_value()) << model;
      EXPECT_THAT(results.error(), ::testing::HasSubstr("tanıma modelinin çıktısı")) << model;
    }
  }
}

} // namespace
} // namespace varno::ocr
