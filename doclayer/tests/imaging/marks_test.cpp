#include "doclayer/src/imaging/marks.hpp"

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace varno::doclayer;

namespace {

using Box = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>; // left, top, right, bottom

// OpenCV's 8-connected components of the same pixels, in the order of each one's first pixel row by row.
std::vector<Box> reference_marks(const std::vector<std::uint8_t> &gray, int width, int height, int threshold) {
  cv::Mat ink(height, width, CV_8UC1);
  for (std::size_t i = 0; i < gray.size(); ++i)
    ink.data[i] = gray[i] < threshold ? 255 : 0;
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  std::vector<int> order;
  std::vector<bool> seen(static_cast<std::size_t>(count), false);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int label = labels.at<int>(y, x);
      if (label != 0 && !seen[static_cast<std::size_t>(label)]) {
        seen[static_cast<std::size_t>(label)] = true;
        order.push_back(label);
      }
    }
  std::vector<Box> boxes;
  for (const int c : order) {
    const auto left = static_cast<std::uint32_t>(stats.at<int>(c, cv::CC_STAT_LEFT));
    const auto top = static_cast<std::uint32_t>(stats.at<int>(c, cv::CC_STAT_TOP));
    boxes.emplace_back(left, top, left + static_cast<std::uint32_t>(stats.at<int>(c, cv::CC_STAT_WIDTH)) - 1,
                       top + static_cast<std::uint32_t>(stats.at<int>(c, cv::CC_STAT_HEIGHT)) - 1);
  }
  return boxes;
}

std::vector<Box> boxes_of(const std::vector<DarkMark> &marks) {
  std::vector<Box> boxes;
  for (const DarkMark &m : marks)
    boxes.emplace_back(m.left, m.top, m.right, m.bottom);
  return boxes;
}

} // namespace

// Noise of every density (from lone specks to one mark over the whole raster), thin rasters and rasters whose marks
// touch only at corners or wind back up (a "U" whose arms meet at its foot, a spiral-like comb): the same boxes in
// the same order as OpenCV's components.
TEST(DarkMarks, AreTheEightConnectedComponentsInTheOrderOfTheirFirstPixel) {
  struct Case {
    const char *name;
    int width, height;
    std::vector<std::uint8_t> gray;
  };
  std::vector<Case> cases;
  std::mt19937 rng(11);
  for (const double density : {0.02, 0.2, 0.45, 0.6, 0.9}) {
    for (const auto &[w, h] : {std::pair{97, 61}, std::pair{1, 40}, std::pair{40, 1}}) {
      std::bernoulli_distribution dark(density);
      std::vector<std::uint8_t> gray(static_cast<std::size_t>(w) * h);
      for (auto &g : gray)
        g = dark(rng) ? 20 : 230;
      cases.push_back({"noise", w, h, std::move(gray)});
    }
  }
  // Corners only: a diagonal chain is one mark, two diagonals crossing at a corner one more.
  {
    std::vector<std::uint8_t> gray(20 * 20, 255);
    for (int i = 0; i < 20; ++i)
      gray[static_cast<std::size_t>(i) * 20 + i] = 0;
    for (int i = 0; i < 10; ++i)
      gray[static_cast<std::size_t>(i) * 20 + (19 - i)] = 0;
    cases.push_back({"diagonals", 20, 20, std::move(gray)});
  }
  // A comb whose teeth hang from a bar at the bottom: each tooth starts as its own run and joins only below.
  {
    std::vector<std::uint8_t> gray(30 * 12, 255);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x)
        if (y == 11 || x % 4 == 1)
          gray[static_cast<std::size_t>(y) * 30 + x] = 0;
    cases.push_back({"comb", 30, 12, std::move(gray)});
  }
  cases.push_back({"blank", 13, 9, std::vector<std::uint8_t>(13 * 9, 255)});
  cases.push_back({"threshold", 4, 1, {109, 110, 111, 0}});

  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.width << "×" << c.height);
    const auto marks =
        dark_marks(c.gray, static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height), 110);
    EXPECT_EQ(boxes_of(marks), reference_marks(c.gray, c.width, c.height, 110));
  }
}

TEST(DarkMarks, AShortRasterHasNone) { EXPECT_TRUE(dark_marks(std::vector<std::uint8_t>(10, 0), 4, 4, 110).empty()); }
