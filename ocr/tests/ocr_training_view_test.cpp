// The recognition model learns from what its training code makes of a page; what it reads is what the engine makes
// of it. The training's crops of a fixture page (models/train/render.py) must be the engine's crops, at the width the
// engine scales them to, and the training's classes must be the engine's dictionary, line for line.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "ocr/src/engine.hpp"
#include "ocr/src/recognize.hpp"
#include "ocr/tests/test_support.hpp"

namespace varno::ocr {
namespace {

namespace t = varno::ocr::testing;

// Runs one of the training code's scripts; its output goes to `out`.
void run_training_script(const t::TempDir &folder, const std::string &arguments, const std::string &out) {
  const std::string command = "/usr/bin/python3 '" + t::source_dir() + "/models/train/" + arguments + " > '" + out +
                              "' 2> '" + folder.file("script.err") + "'";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("the training code failed: " + t::read_file(folder.file("script.err")));
}

TEST(TrainingView, CropsOfAFixturePageAreTheEngines) {
  t::TempDir folder;
  run_training_script(folder, "render.py' --crop-fixture '" + folder.path().string() + "'", folder.file("script.out"));
  const cv::Mat page = cv::imread(folder.file("page.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(page.empty());
  const auto table = nlohmann::json::parse(t::read_file(folder.file("crops.json")));
  ASSERT_GE(table.size(), 4u);
  for (const auto &entry : table) {
    SCOPED_TRACE(entry.at("crop").get<std::string>());
    Quad quad;
    for (size_t k = 0; k < 4; ++k)
      quad[k] = {entry.at("quad")[k][0].get<float>(), entry.at("quad")[k][1].get<float>()};
    const cv::Mat ours = crop_text_box(page, quad);
    const cv::Mat theirs = cv::imread(folder.file(entry.at("crop").get<std::string>()), cv::IMREAD_COLOR);
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.type(), theirs.type());
    // The same OpenCV warps the same corners: at most a level of rounding apart, nowhere more.
    EXPECT_LE(cv::norm(ours, theirs, cv::NORM_INF), 1.0);
    EXPECT_EQ(target_width(ours.cols, ours.rows), entry.at("target_width").get<int>());
  }
}

TEST(TrainingView, ClassesAreTheShippedDictionarysLines) {
  t::TempDir folder;
  run_training_script(folder, "charset.py'", folder.file("classes.json"));
  const auto classes = nlohmann::json::parse(t::read_file(folder.file("classes.json")));
  const auto labels = classes.at("labels").get<std::vector<std::string>>();
  const std::vector<std::string> dictionary =
      parse_dictionary(t::read_file(t::source_dir() + "/models/latin_dict.txt"));
  ASSERT_EQ(dictionary.size(), classes.at("classes").get<size_t>());
  for (size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(dictionary[i + 1], labels[i]) << "class " << i + 1;
  EXPECT_EQ(dictionary.at(classes.at("space_class").get<size_t>()), " ");
}

} // namespace
} // namespace varno::ocr
