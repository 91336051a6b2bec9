#pragma once
// One page image from file to recognised lines in reading order.

#include <expected>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/src/detect.hpp"
#include "ocr/src/engine.hpp"

namespace varno::ocr {

struct TextRegion {
  Quad box; // corners as detection produced them
  std::string text;
  float score = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
};

// A page after detection: the boxes whose crops are not empty, with their crops, in detection order.
struct DetectedLines {
  std::vector<Quad> boxes;
  std::vector<cv::Mat> crops;
};

TextRegion make_text_region(const Quad &box, std::string text, float score);
// Decodes by content whatever the file name says; an empty image when the file cannot be read.
cv::Mat read_image_unicode(const std::string &path);
// The two halves of ocr_image, so one page can be detected while the one before it is recognised.
[[nodiscard]] std::expected<DetectedLines, std::string> detect_lines(OcrEngine &engine, const cv::Mat &bgr);
[[nodiscard]] std::expected<std::vector<TextRegion>, std::string> recognize_lines(OcrEngine &engine,
                                                                                  DetectedLines lines);
[[nodiscard]] std::expected<std::vector<TextRegion>, std::string> ocr_image(OcrEngine &engine, const cv::Mat &bgr);
// Top to bottom by visual line, left to right within a line.
void sort_reading_order(std::vector<TextRegion> &regions);

} // namespace varno::ocr
