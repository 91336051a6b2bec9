#pragma once
// The truth of a detection page as the training's page writer leaves it (models/train/det_targets.py): the page's
// size and one quadrilateral per text line or table cell, corners clockwise from the top left, in page pixels.
//   {"width": W, "height": H, "boxes": [{"kind": "line" | "cell", "quad": [[x, y], [x, y], [x, y], [x, y]]}, ...]}

#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/src/detect.hpp"

namespace varno::ocr::bench {

struct TruthBox {
  bool cell = false;
  Quad quad;
};

struct PageTruth {
  int width = 0;
  int height = 0;
  std::vector<TruthBox> boxes;
};

[[nodiscard]] inline std::expected<PageTruth, std::string> parse_page_truth(const std::string &text) {
  try {
    const auto data = nlohmann::json::parse(text);
    PageTruth truth;
    truth.width = data.at("width").get<int>();
    truth.height = data.at("height").get<int>();
    for (const auto &box : data.at("boxes")) {
      TruthBox b;
      const std::string kind = box.at("kind").get<std::string>();
      if (kind != "line" && kind != "cell")
        return std::unexpected("bilinmeyen kutu türü: " + kind);
      b.cell = kind == "cell";
      const auto &quad = box.at("quad");
      if (quad.size() != 4)
        return std::unexpected("bir kutunun dört köşesi olmalı");
      for (size_t i = 0; i < 4; ++i)
        b.quad[i] = cv::Point2f(quad[i].at(0).get<float>(), quad[i].at(1).get<float>());
      truth.boxes.push_back(b);
    }
    return truth;
  } catch (const nlohmann::json::exception &e) {
    return std::unexpected(std::string("doğruluk dosyası okunamadı: ") + e.what());
  }
}

[[nodiscard]] inline std::expected<PageTruth, std::string> read_page_truth(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected("doğruluk dosyası açılamadı: " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_page_truth(text.str());
}

// Intersection over union of two convex quadrilaterals.
inline double quad_iou(const Quad &a, const Quad &b) {
  std::vector<cv::Point2f> pa(a.begin(), a.end()), pb(b.begin(), b.end()), ha, hb, inter;
  cv::convexHull(pa, ha);
  cv::convexHull(pb, hb);
  const double shared = cv::intersectConvexConvex(ha, hb, inter, true);
  const double both = cv::contourArea(ha) + cv::contourArea(hb) - shared;
  return both > 0.0 ? shared / both : 0.0;
}

} // namespace varno::ocr::bench
