// Layout box post-processing.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doclayer/src/structure/layout_boxes.hpp"

namespace varno::doclayer {
namespace {

using json = nlohmann::json;

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

LayoutRow row(float cls, float score, float x1, float y1, float x2, float y2) { return {cls, score, x1, y1, x2, y2}; }

TEST(ReadLayoutRows, ChunksAndLimits) {
  std::vector<float> values(14);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i);
  auto rows = read_layout_rows(values, 7, 5);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].class_id, 0.0f);
  EXPECT_EQ((*rows)[0].box.y2, 5.0f);
  EXPECT_EQ((*rows)[1].class_id, 7.0f);
  EXPECT_EQ((*rows)[1].box.y2, 12.0f);
  EXPECT_TRUE(read_layout_rows(values, 7, 0)->empty());
  EXPECT_TRUE(read_layout_rows({}, 6, 10)->empty());

  // Only the chunks taken are checked: 15 values of width 7 hold two full rows and a short one.
  values.push_back(14);
  EXPECT_EQ(read_layout_rows(values, 7, 2)->size(), 2u);
  const auto short_row = read_layout_rows(values, 7, 3);
  ASSERT_FALSE(short_row);
  EXPECT_NE(short_row.error().find("geçersiz"), std::string::npos);

  // A row narrower than six values is the model's invalid output, a width of 0 included.
  for (const std::size_t width : {std::size_t{0}, std::size_t{1}, std::size_t{5}})
    EXPECT_FALSE(read_layout_rows(values, width, 100)) << width;
}

TEST(PostprocessLayoutBoxes, ScoreAndClassFilter) {
  const struct {
    float cls, score;
    const char *label; // nullptr: dropped
  } cases[] = {
      {2, 0.5f, nullptr},     {2, 0.5001f, "text"}, {-1, 0.9f, nullptr},  {-0.5f, 0.9f, "paragraph_title"},
      {1.7f, 0.9f, "image"},  {23, 0.9f, "text"},   {1000, 0.9f, "text"}, {22, 0.9f, "aside_text"},
      {nan_f, 0.9f, nullptr}, {2, nan_f, nullptr},  {8, 0.9f, "table"},   {15.99f, 0.9f, "footer"},
      {3e30f, 0.9f, "text"},  {16, 0.9f, "seal"},
  };
  for (const auto &c : cases) {
    const auto boxes = postprocess_layout_boxes({row(c.cls, c.score, 10, 10, 50, 50)}, 100, 100, 0.5f);
    if (c.label == nullptr) {
      EXPECT_TRUE(boxes.empty()) << c.cls << " " << c.score;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.cls;
      EXPECT_EQ(boxes[0].label, c.label) << c.cls;
      EXPECT_EQ(boxes[0].score, c.score);
    }
  }
}

TEST(PostprocessLayoutBoxes, PageSizedPictures) {
  const auto labels = [](const std::vector<LayoutBox> &boxes) {
    std::vector<std::string> out;
    for (const auto &b : boxes)
      out.push_back(b.label);
    return out;
  };
  const LayoutRow text = row(2, 0.9f, 10, 10, 20, 20);
  // Portrait 100 x 200: a picture of 95 % is dropped, 90 % stays.
  EXPECT_EQ(labels(postprocess_layout_boxes({row(1, 0.9f, 0, 0, 95, 200), text}, 100, 200, 0.5f)),
            (std::vector<std::string>{"text"}));
  EXPECT_EQ(labels(postprocess_layout_boxes({row(1, 0.9f, 0, 0, 90, 200), text}, 100, 200, 0.5f)),
            (std::vector<std::string>{"image", "text"}));
  // Landscape: 85 % is dropped. Square pages use the portrait ratio.
  EXPECT_EQ(labels(postprocess_layout_boxes({text, row(1, 0.9f, 0, 0, 170, 100)}, 200, 100, 0.5f)),
            (std::vector<std::string>{"text"}));
  EXPECT_EQ(labels(postprocess_layout_boxes({text, row(1, 0.9f, 0, 0, 90, 100)}, 100, 100, 0.5f)),
            (std::vector<std::string>{"text", "image"}));
  // A lone full-page picture stays; so do pictures when nothing else is left.
  EXPECT_EQ(postprocess_layout_boxes({row(1, 0.9f, 0, 0, 100, 100)}, 100, 100, 0.5f).size(), 1u);
  EXPECT_EQ(postprocess_layout_boxes({row(1, 0.9f, 0, 0, 100, 100), row(1, 0.8f, 0, 0, 99, 99)}, 100, 100, 0.5f).size(),
            2u);
  // A weak row does not count towards the two that the filter needs.
  EXPECT_EQ(postprocess_layout_boxes({row(1, 0.9f, 0, 0, 100, 100), row(2, 0.1f, 0, 0, 9, 9)}, 100, 100, 0.5f).size(),
            1u);
  // Measured after clipping: a picture reaching beyond the image counts as the full page.
  EXPECT_EQ(labels(postprocess_layout_boxes({row(1, 0.9f, -100, -100, 200, 300), text}, 100, 200, 0.5f)),
            (std::vector<std::string>{"text"}));
  // A large picture of another class index is never dropped by this rule.
  EXPECT_EQ(postprocess_layout_boxes({row(20, 0.9f, 0, 0, 100, 100), text}, 100, 100, 0.5f).size(), 2u);
}

TEST(PostprocessLayoutBoxes, Clipping) {
  const auto one = [](LayoutRow r) { return postprocess_layout_boxes({r}, 100, 80, 0.5f); };
  auto b = one(row(2, 0.9f, -5, 10, 30, 40));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(std::tie(b[0].box.x1, b[0].box.y1, b[0].box.x2, b[0].box.y2), std::make_tuple(0.0f, 10.0f, 30.0f, 40.0f));
  EXPECT_TRUE(one(row(2, 0.9f, 101, 0, 150, 10)).empty());
  EXPECT_TRUE(one(row(2, 0.9f, 30, 0, 30, 10)).empty());
  b = one(row(2, 0.9f, 10.6f, 0, 200, 200));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(std::tie(b[0].box.x1, b[0].box.x2, b[0].box.y2), std::make_tuple(10.6f, 100.0f, 80.0f));
  b = one(row(2, 0.9f, nan_f, nan_f, nan_f, nan_f));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(std::tie(b[0].box.x1, b[0].box.y1, b[0].box.x2, b[0].box.y2), std::make_tuple(0.0f, 0.0f, 100.0f, 80.0f));
  // Boxes are neither sorted nor merged.
  const auto many = postprocess_layout_boxes(
      {row(2, 0.9f, 50, 50, 60, 60), row(2, 0.9f, 0, 0, 10, 10), row(8, 0.9f, 0, 0, 10, 10)}, 100, 80, 0.5f);
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[0].box.x1, 50.0f);
  EXPECT_EQ(many[2].label, "table");
}

// The training code's `LABELS = [...]` list, as written in its network's file (the one list the trainer, the
// evaluation and the export take the class ids from).
std::vector<std::string> training_labels() {
  std::ifstream in(std::string(VARNO_SOURCE_DIR) + "/models/train/layoutmodel.py");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::vector<std::string> labels;
  const auto start = source.find("\nLABELS = [");
  if (start == std::string::npos)
    return labels;
  const auto end = source.find(']', start);
  const std::string list = source.substr(start, end - start);
  const std::regex quoted("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
    labels.push_back((*it)[1].str());
  return labels;
}

// The model's class ids are indices into the label list: the trainer and the service must hold the same list in the
// same order.
TEST(LayoutLabels, SameAsTrainingCode) {
  const std::vector<std::string> ours(layout_labels.begin(), layout_labels.end());
  EXPECT_EQ(training_labels(), ours);
}

} // namespace
} // namespace varno::doclayer
