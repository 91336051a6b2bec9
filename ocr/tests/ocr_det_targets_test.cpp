// The detection model's training asks for kernels that the engine's own post-processing must grow back into the
// boxes of the truth, marks included. The training's target writer draws a map for a fixture page; the engine's
// boxes_from_probability_map must give every line and cell back around its truth box, each on its own.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/bench/det_truth.hpp"
#include "ocr/src/detect.hpp"
#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

struct TargetFixture {
  bench::PageTruth truth;
  cv::Mat map;
  cv::Mat weight; // 0 where the training lets the network draw either way
  MapToImage back;
};

cv::Mat read_map(const std::string &path, int rows, int cols) {
  cv::Mat map(rows, cols, CV_32FC1);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char *>(map.data), static_cast<std::streamsize>(map.total() * sizeof(float)));
  if (!in)
    throw std::runtime_error("the target map is short: " + path);
  return map;
}

TargetFixture make_fixture(const testing::TempDir &folder) {
  const std::string out = folder.file("script.out");
  const std::string command = "/usr/bin/python3 '" + testing::source_dir() +
                              "/models/train/det_targets.py' --fixture '" + folder.path().string() + "' > '" + out +
                              "' 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("the target writer failed: " + testing::read_file(out));
  TargetFixture f;
  auto truth = bench::read_page_truth(folder.file("fixture.json"));
  if (!truth)
    throw std::runtime_error(truth.error());
  f.truth = *truth;
  const auto geometry = nlohmann::json::parse(testing::read_file(folder.file("fixture.map.json")));
  const int rows = geometry.at("height").get<int>();
  const int cols = geometry.at("width").get<int>();
  f.map = read_map(folder.file("fixture.f32"), rows, cols);
  f.weight = read_map(folder.file("fixture.weight.f32"), rows, cols);
  f.back = {geometry.at("back_x").get<float>(), geometry.at("back_y").get<float>()};
  return f;
}

// How far a point lies outside a quadrilateral (0 inside).
double outside_by(const Quad &quad, cv::Point2f p) {
  const std::vector<cv::Point2f> contour(quad.begin(), quad.end());
  return std::max(0.0, -cv::pointPolygonTest(contour, p, true));
}

TEST(OcrDetectionTargets, EveryKernelUnclipsBackAroundItsBox) {
  testing::TempDir folder;
  const TargetFixture f = make_fixture(folder);
  ASSERT_GE(f.truth.boxes.size(), 10u);
  // The targets as drawn, and the targets with every point the training leaves free drawn as text: a network may
  // learn either, and the engine must give the boxes back from both.
  cv::Mat free_on = f.map.clone();
  free_on.setTo(1.0f, f.weight == 0.0f);
  for (const auto &[name, map] :
       {std::pair<const char *, cv::Mat>{"the targets", f.map}, {"free points on", free_on}}) {
    const std::vector<Quad> found = boxes_from_probability_map(map, f.back, OcrConfig{});
    // One box each: the cells one em apart are not joined, no line is lost to the size filter.
    EXPECT_EQ(found.size(), f.truth.boxes.size()) << name;
    for (size_t i = 0; i < f.truth.boxes.size(); ++i) {
      const Quad &want = f.truth.boxes[i].quad;
      size_t best = 0;
      double best_iou = 0.0;
      for (size_t j = 0; j < found.size(); ++j) {
        const double iou = bench::quad_iou(want, found[j]);
        if (iou > best_iou) {
          best_iou = iou;
          best = j;
        }
      }
      ASSERT_GT(best_iou, 0.0) << name << ": box " << i << " not found";
      // Close to the box: the grown kernel adds at most a few map pixels of the page around it.
      EXPECT_GE(best_iou, 0.7) << name << ": box " << i;
      // Around the box: the marks above the capitals and the tails below the line stay inside (a pixel of rounding).
      for (const cv::Point2f &corner : want)
        EXPECT_LE(outside_by(found[best], corner), 1.5) << name << ": box " << i << " corner " << corner;
    }
  }
}

TEST(OcrDetectionTruth, MalformedFilesAreErrors) {
  struct Case {
    const char *text;
    const char *why;
  };
  for (const Case &c : {Case{"{\"width\": 10, \"height\": 10, \"boxes\": [{\"kind\": \"line\", \"quad\": "
                             "[[0, 0], [1, 0], [1, 1]]}]}",
                             "three corners"},
                        Case{"{\"width\": 10, \"height\": 10, \"boxes\": [{\"kind\": \"word\", \"quad\": "
                             "[[0, 0], [1, 0], [1, 1], [0, 1]]}]}",
                             "unknown kind"},
                        Case{"{\"width\": 10, \"boxes\": []}", "no height"}, Case{"[1, 2", "not JSON"}}) {
    EXPECT_FALSE(bench::parse_page_truth(c.text).has_value()) << c.why;
  }
  const auto good = bench::parse_page_truth(
      "{\"width\": 10, \"height\": 12, \"boxes\": [{\"kind\": \"cell\", \"quad\": [[0, 0], [4, 0], [4, 2], [0, 2]]}]}");
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(good->boxes.size(), 1u);
  EXPECT_TRUE(good->boxes[0].cell);
  EXPECT_FLOAT_EQ(good->boxes[0].quad[2].x, 4.0f);
}

} // namespace
} // namespace varno::ocr
