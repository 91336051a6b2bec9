#include "ocr/src/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>

#include "ocr/src/files.hpp"
#include "ocr/src/recognize.hpp"

namespace varno::ocr {

TextRegion make_text_region(const Quad &box, std::string text, float score) {
  TextRegion region{box, std::move(text), score, 0.0f, 0.0f};
  for (const auto &p : box) {
    region.cx += p.x;
    region.cy += p.y;
  }
  region.cx *= 0.25f;
  region.cy *= 0.25f;
  return region;
}

cv::Mat read_image_unicode(const std::string &path) {
  // Only regular files within the decode budget, read with that bound: a FIFO or device would block the daemon
  // for good, and a huge (or sparse) file would hold it and its memory for nothing.
  auto bytes = read_regular_file(path, kImageFileByteLimit);
  if (!bytes || bytes->empty())
    return {};
  try {
    const cv::Mat encoded(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
    cv::Mat image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    if (!image.empty())
      return image;
    // Some decoders read only from files; the file has passed the checks above.
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception &) {
    return {};
  }
}

std::expected<DetectedLines, std::string> detect_lines(OcrEngine &engine, const cv::Mat &bgr) {
  auto boxes = detect_text_boxes(engine, bgr);
  if (!boxes)
    return std::unexpected(boxes.error());
  DetectedLines lines;
  for (const auto &box : *boxes) {
    cv::Mat crop = crop_text_box(bgr, box);
    if (crop.empty())
      continue;
    lines.boxes.push_back(box);
    lines.crops.push_back(std::move(crop));
  }
  return lines;
}

std::expected<std::vector<TextRegion>, std::string> recognize_lines(OcrEngine &engine, DetectedLines lines) {
  auto recognised = recognize_crops(engine, lines.crops);
  if (!recognised)
    return std::unexpected(recognised.error());
  std::vector<TextRegion> regions;
  for (size_t i = 0; i < lines.boxes.size(); ++i) {
    auto &result = (*recognised)[i];
    if (result.text.empty())
      continue;
    regions.push_back(make_text_region(lines.boxes[i], std::move(result.text), result.score));
  }
  sort_reading_order(regions);
  return regions;
}

std::expected<std::vector<TextRegion>, std::string> ocr_image(OcrEngine &engine, const cv::Mat &bgr) {
  auto lines = detect_lines(engine, bgr);
  if (!lines)
    return std::unexpected(lines.error());
  return recognize_lines(engine, std::move(*lines));
}

void sort_reading_order(std::vector<TextRegion> &regions) {
  std::stable_sort(regions.begin(), regions.end(),
                   [](const TextRegion &a, const TextRegion &b) { return a.cy < b.cy; });
  std::vector<TextRegion> ordered;
  ordered.reserve(regions.size());
  size_t start = 0;
  while (start < regions.size()) {
    const TextRegion &first = regions[start];
    const float reference = first.cy;
    // The line height is the side from corner 0 to corner 3, the side the rectangle finder calls its width. The
    // finder calls the line's length its width when the line leans a hair clockwise, and half a line's length as
    // the threshold merges a whole page into one line; so when that side runs more across than down, the
    // other side at corner 0 is the height.
    const cv::Point2f side = first.box[3] - first.box[0];
    const cv::Point2f other = first.box[1] - first.box[0];
    const cv::Point2f &upright = std::abs(side.y) >= std::abs(side.x) ? side : other;
    const float threshold = std::max(0.5f * static_cast<float>(cv::norm(upright)), 8.0f);
    size_t end = start + 1;
    while (end < regions.size() && regions[end].cy - reference <= threshold)
      ++end;
    std::stable_sort(regions.begin() + static_cast<std::ptrdiff_t>(start),
                     regions.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const TextRegion &a, const TextRegion &b) { return a.cx < b.cx; });
    for (size_t i = start; i < end; ++i)
      ordered.push_back(std::move(regions[i]));
    start = end;
  }
  regions = std::move(ordered);
}

} // namespace varno::ocr
