#pragma once
// Line crops and text recognition: each detected box becomes an upright strip, strips are read in batches
// sorted by width and the model output is decoded by greedy CTC.

#include <expected>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/src/detect.hpp"
#include "ocr/src/engine.hpp"

namespace varno::ocr {

inline constexpr size_t kRecognitionBatch = 8;
inline constexpr int kRecognitionHeight = 48;

struct RecognitionResult {
  std::string text;
  float score = 0.0f;
};

// Top-left, top-right, bottom-right, bottom-left.
Quad order_quad_points(const Quad &points);
// The part of the image a box's crop takes: its corners in order, stretched along the top edge by 0.35 times its
// height at each end (no further than its room), so that a box that stops short of a line's first or last letter
// still reads it, and raised at the top by kTopRise of its height.
inline constexpr float kTopRise = 0.05f;
// How far a crop may reach past the left and the right end of its box: half the gap to the next box on its line,
// below zero (the box trimmed) when the two overlap a little.
struct CropRoom {
  float left = std::numeric_limits<float>::infinity();
  float right = std::numeric_limits<float>::infinity();
};
Quad widened_text_box(const Quad &box, CropRoom room = {});
cv::Mat crop_text_box(const cv::Mat &image, const Quad &box, CropRoom room = {});
// The room of every box among the page's boxes: a box with another beside it on its line, a gap apart, reaches at
// most half-way across the gap, so that an item's number and its text, or two cells, never read each other's
// letters; two that overlap by less than half the lower one's height end at the overlap's middle. Boxes turned far
// from level keep the full widening.
std::vector<CropRoom> crop_rooms(const std::vector<Quad> &boxes);
int target_width(int crop_width, int crop_height);
// Crop indices grouped into batches of at most eight, narrowest first.
std::vector<std::vector<size_t>> plan_recognition_batches(const std::vector<int> &target_widths);
// On the CPU: one crop per run, widest first.
std::vector<std::vector<size_t>> plan_cpu_recognition(const std::vector<int> &target_widths);
// probabilities: T rows of C classes.
RecognitionResult ctc_decode(const float *probabilities, size_t steps, size_t classes,
                             const std::vector<std::string> &dictionary);
[[nodiscard]] std::expected<std::vector<RecognitionResult>, std::string>
recognize_crops(OcrEngine &engine, const std::vector<cv::Mat> &crops);

} // namespace varno::ocr
