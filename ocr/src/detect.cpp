#include "ocr/src/detect.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace varno::ocr {

DetectionInputSize detection_input_size(int rows, int columns, int det_limit) {
  // A limit of 0 or less would divide the boxes by zero; the usual limit stands in.
  const int limit = det_limit > 0 ? det_limit : 960;
  DetectionInputSize size;
  size.scale = std::min(static_cast<float>(limit) / static_cast<float>(std::max(rows, columns)), 1.0f);
  auto side = [&](int pixels) {
    const int n = static_cast<int>(std::round(static_cast<float>(pixels) * size.scale * 0.03125f)) * 32;
    return std::max(n, 32);
  };
  size.height = side(rows);
  size.width = side(columns);
  return size;
}

MapToImage map_to_image(const DetectionInputSize &size, int rows, int columns) {
  return {static_cast<float>(columns) / static_cast<float>(size.width),
          static_cast<float>(rows) / static_cast<float>(size.height)};
}

std::vector<float> make_detection_tensor(const cv::Mat &bgr, const DetectionInputSize &size) {
  cv::Mat resized, rgb, scaled;
  cv::resize(bgr, resized, cv::Size(size.width, size.height), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(scaled, CV_32FC3, 1.0 / 255.0);
  static constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float stdev[3] = {0.229f, 0.224f, 0.225f};
  const size_t plane = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  std::vector<float> tensor(3 * plane);
  for (int y = 0; y < size.height; ++y) {
    const auto *row = scaled.ptr<cv::Vec3f>(y);
    for (int x = 0; x < size.width; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(size.width) + static_cast<size_t>(x);
      for (int c = 0; c < 3; ++c)
        tensor[static_cast<size_t>(c) * plane + at] = (row[x][c] - mean[c]) / stdev[c];
    }
  }
  return tensor;
}

Bounds bounds_of(const Quad &box) {
  Bounds b{box[0].x, box[0].y, box[0].x, box[0].y};
  for (const auto &p : box) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

float score_text_box(const cv::Mat &probability_map, const Quad &corners) {
  const auto [min_x, min_y, max_x, max_y] = bounds_of(corners);
  const int left = std::max(0, static_cast<int>(std::floor(min_x)));
  const int right = std::min(probability_map.cols - 1, static_cast<int>(std::ceil(max_x)));
  const int top = std::max(0, static_cast<int>(std::floor(min_y)));
  const int bottom = std::min(probability_map.rows - 1, static_cast<int>(std::ceil(max_y)));
  if (right < left || bottom < top)
    return 0.0f;
  cv::Mat mask = cv::Mat::zeros(bottom - top + 1, right - left + 1, CV_8UC1);
  std::vector<cv::Point> polygon;
  for (const auto &p : corners)
    polygon.emplace_back(static_cast<int>(std::nearbyint(p.x)) - left, static_cast<int>(std::nearbyint(p.y)) - top);
  const std::vector<std::vector<cv::Point>> polygons{polygon};
  cv::fillPoly(mask, polygons, cv::Scalar(1), cv::LINE_8);
  if (cv::countNonZero(mask) == 0)
    return 0.0f;
  const cv::Rect roi(left, top, right - left + 1, bottom - top + 1);
  return static_cast<float>(cv::mean(probability_map(roi), mask)[0]);
}

std::vector<Quad> boxes_from_probability_map(const cv::Mat &probability_map, MapToImage back, const OcrConfig &config) {
  cv::Mat binary;
  cv::threshold(probability_map, binary, config.det_threshold, 255.0, cv::THRESH_BINARY);
  binary.convertTo(binary, CV_8UC1);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  std::vector<Quad> boxes;
  for (const auto &contour : contours) {
    if (contour.size() < 4)
      continue;
    const cv::RotatedRect rect = cv::minAreaRect(contour);
    const float w = rect.size.width;
    const float h = rect.size.height;
    if (std::min(w, h) < 3.0f)
      continue;
    Quad corners;
    rect.points(corners.data());
    if (score_text_box(probability_map, corners) < config.box_threshold)
      continue;
    const float d = w * h * config.unclip_ratio / std::max(2.0f * (w + h), 1.0f);
    const cv::RotatedRect grown(rect.center, cv::Size2f(w + 2.0f * d, h + 2.0f * d), rect.angle);
    Quad box;
    grown.points(box.data());
    for (auto &p : box) {
      p.x *= back.x;
      p.y *= back.y;
    }
    boxes.push_back(box);
  }
  return boxes;
}

[[nodiscard]] std::expected<std::vector<Quad>, std::string> detect_text_boxes(OcrEngine &engine, const cv::Mat &bgr) {
  const DetectionInputSize size = detection_input_size(bgr.rows, bgr.cols, engine.config.det_limit);
  std::vector<float> tensor = make_detection_tensor(bgr, size);
  auto output = run_session(engine.det_session.get(), engine.det_io, tensor, {1, 3, size.height, size.width});
  if (!output)
    return std::unexpected(output.error());
  const auto &shape = output->shape;
  if (shape.size() < 4 || shape[2] <= 0 || shape[3] <= 0 ||
      static_cast<size_t>(shape[2] * shape[3]) > output->data.size())
    return std::unexpected("algılama modelinin çıktısı bir olasılık haritası değil");
  const cv::Mat probability_map(static_cast<int>(shape[2]), static_cast<int>(shape[3]), CV_32FC1, output->data.data());
  return boxes_from_probability_map(probability_map, map_to_image(size, bgr.rows, bgr.cols), engine.config);
}

} // namespace varno::ocr
