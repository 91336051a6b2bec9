// Fakes the analysis tests share: an OCR backend with scripted answers and a call log, a layout detector with fixed
// boxes, and page images drawn in memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/imaging/cvops.hpp"

namespace varno::testing {

using nlohmann::json;

class FakeOcr : public doclayer::OcrBackend {
public:
  // Orientation by file name (default 0).
  std::map<std::string, std::int64_t> orientation;
  // The answer for one image path; default: an empty page of 100 × 100.
  std::function<json(const std::string &)> answer = [](const std::string &) {
    return json{{"w", 100}, {"h", 100}, {"regions", json::array()}};
  };
  std::size_t batch = 1;
  std::vector<std::vector<std::string>> page_calls;
  std::vector<std::vector<std::string>> base_calls;
  std::vector<std::vector<std::string>> tiled_calls;
  std::vector<std::string> orientation_calls;

  // Whether the orientation pass hands on its reading of a page it found upright.
  bool keeps_upright_reading = false;

  std::int64_t detect_orientation_ocr(const std::string &image) override {
    orientation_calls.push_back(image);
    const auto it = orientation.find(std::filesystem::path(image).filename().string());
    return it == orientation.end() ? 0 : it->second;
  }
  doclayer::PageOrientation orient_page(const std::string &image) override {
    doclayer::PageOrientation found{detect_orientation_ocr(image), std::nullopt};
    if (keeps_upright_reading && found.angle == 0)
      found.upright = doclayer::parse_ocr_page_result(answer(image));
    return found;
  }
  std::vector<doclayer::OcrPageRecord> ocr_page_images(const std::vector<std::string> &pages) override {
    page_calls.push_back(pages);
    std::vector<doclayer::OcrPageRecord> out;
    for (const auto &p : pages)
      out.push_back(doclayer::parse_ocr_page_result(answer(p)));
    return out;
  }
  std::string ocr_embedded_images(const std::string &) override { return {}; }
  std::size_t ocr_batch_size() override { return batch; }
  std::vector<doclayer::OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &pages) override {
    base_calls.push_back(pages);
    std::vector<doclayer::OcrPageRecord> out;
    for (const auto &p : pages)
      out.push_back(doclayer::parse_ocr_page_result(answer(p)));
    return out;
  }
  void release_daemon() override {}
  void warm_up_engine() override {}
  std::vector<doclayer::OcrPageRecord> ocr_tiled(const std::vector<std::string> &pages,
                                                 std::vector<doclayer::OcrPageRecord> single_pass) override {
    tiled_calls.push_back(pages);
    for (auto &r : single_pass)
      r.extra["tiled"] = true;
    return single_pass;
  }
};

// A detector that answers the same boxes for every image.
inline doclayer::LayoutDetector fixed_layout(std::vector<doclayer::LayoutBox> boxes) {
  return [boxes](const doclayer::RgbImage &) -> std::expected<std::vector<doclayer::LayoutBox>, std::string> {
    return boxes;
  };
}

inline doclayer::LayoutDetector failing_layout(std::string message = "model yok") {
  return [message](const doclayer::RgbImage &) -> std::expected<std::vector<doclayer::LayoutBox>, std::string> {
    return std::unexpected(message);
  };
}

// A white page with black bars where text lines would be.
inline doclayer::RgbImage page_image(std::uint32_t width, std::uint32_t height, bool with_lines = true) {
  doclayer::RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 255)};
  if (!with_lines)
    return image;
  for (std::uint32_t y = height / 10; y + 12 < height * 9 / 10; y += 40)
    for (std::uint32_t row = y; row < y + 12; ++row)
      for (std::uint32_t x = width / 10; x < width * 9 / 10; ++x)
        for (int c = 0; c < 3; ++c)
          image.pixels[(std::size_t{row} * width + x) * 3 + static_cast<std::size_t>(c)] = 0;
  return image;
}

} // namespace varno::testing
