#pragma once
// Text detection: the page is scaled for the detection model and its probability map becomes one rotated
// quadrilateral per text line, in the coordinates of the input image.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr/src/engine.hpp"
#include "ocr/src/settings.hpp"

namespace varno::ocr {

using Quad = std::array<cv::Point2f, 4>;

// The smallest upright rectangle around a quad.
struct Bounds {
  float min_x, min_y, max_x, max_y;
};
Bounds bounds_of(const Quad &box);

struct DetectionInputSize {
  float scale = 1.0f;
  int width = 32;
  int height = 32;
};

// How far a point of the probability map moves to land on the input image, per axis. Each side is rounded to a
// multiple of 32 on its own, so the two factors differ from 1 / scale and from each other.
struct MapToImage {
  float x = 1.0f;
  float y = 1.0f;
};
MapToImage map_to_image(const DetectionInputSize &size, int rows, int columns);

DetectionInputSize detection_input_size(int rows, int columns, int det_limit);
// Planar RGB, normalised by the ImageNet means and deviations, in a 1 x 3 x H x W layout.
std::vector<float> make_detection_tensor(const cv::Mat &bgr, const DetectionInputSize &size);
float score_text_box(const cv::Mat &probability_map, const Quad &corners);
// The candidate boxes of a probability map (CV_32F), mapped back onto the input image, in the order found. A box
// that is not a line of text (shorter than three times its height) and whose rectangle lies more than 5 degrees
// off the page's lines is set at the lines' angle (0 when the page has none). Pieces of one line that the map all
// but joins (a list item's number, the tab after it, the first letter) come out as one box.
std::vector<Quad> boxes_from_probability_map(const cv::Mat &probability_map, MapToImage back, const OcrConfig &config);

// A detection model may carry its own post-processing in its file's metadata, under the names of the settings
// ("det_threshold", "box_threshold", "unclip_ratio", "min_box_side"): a model trained to draw its kernels thinner or
// thicker than the stand-in's is read as it was trained. Each value found replaces the engine's; one that is not a
// number in its range is an error, never silently the engine's own.
using MetadataLookup = std::function<std::optional<std::string>(const std::string &key)>;
[[nodiscard]] std::expected<OcrConfig, std::string> with_model_detection_settings(const OcrConfig &config,
                                                                                  const MetadataLookup &lookup);
[[nodiscard]] std::expected<OcrConfig, std::string> detection_settings_of(OrtSession *session, const OcrConfig &config);
[[nodiscard]] std::expected<std::vector<Quad>, std::string> detect_text_boxes(OcrEngine &engine, const cv::Mat &bgr);

} // namespace varno::ocr
