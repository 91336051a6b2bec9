#pragma once

// One OCR backend asked from several threads of a run.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doclayer/src/engine/backend.hpp"

namespace varno::doclayer {

// One backend asked from several threads: each call holds the lock for as long as it runs, so that the engine
// still serves one request at a time. Orientation requests are gathered: those that arrive while the engine is busy
// go to it together, up to `orientation_batch` pages in one request, once it is free, since the engine reads the
// pages of one request side by side on every processor. They are the orientations of pages the run recognises
// next (orientations_before_recognition).
class SerialOcrBackend : public OcrBackend {
public:
  explicit SerialOcrBackend(OcrBackend &inner, std::size_t orientation_batch = 8)
      : inner_(inner), orientation_batch_(orientation_batch == 0 ? 1 : orientation_batch) {}

  // How long one page's orientation waited for its request to reach the engine, and how long that request ran.
  struct OrientationTimes {
    std::uint64_t waited_ns = 0;
    std::uint64_t read_ns = 0;
  };
  std::int64_t detect_orientation_timed(const std::string &image, OrientationTimes *times);

  std::int64_t detect_orientation_ocr(const std::string &image) override {
    return detect_orientation_timed(image, nullptr);
  }
  PageOrientation orient_page(const std::string &image) override {
    std::lock_guard lock(mutex_);
    return inner_.orient_page(image);
  }
  std::vector<PageOrientation> orient_pages(const std::vector<std::string> &images) override {
    std::lock_guard lock(mutex_);
    return inner_.orient_pages(images);
  }
  std::vector<std::int64_t> detect_orientations_ocr(const std::vector<std::string> &images) override;
  std::vector<OcrPageRecord> ocr_page_images(const std::vector<std::string> &pages) override {
    std::lock_guard lock(mutex_);
    return inner_.ocr_page_images(pages);
  }
  std::string ocr_embedded_images(const std::string &image) override {
    std::lock_guard lock(mutex_);
    return inner_.ocr_embedded_images(image);
  }
  std::size_t ocr_batch_size() override {
    std::lock_guard lock(mutex_);
    return inner_.ocr_batch_size();
  }
  std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &pages) override {
    std::lock_guard lock(mutex_);
    return inner_.ocr_chunk_base_pass(pages);
  }
  void release_daemon() override {
    std::lock_guard lock(mutex_);
    inner_.release_daemon();
  }
  void warm_up_engine() override {
    std::lock_guard lock(mutex_);
    inner_.warm_up_engine();
  }
  std::vector<OcrPageRecord> ocr_tiled(const std::vector<std::string> &pages,
                                       std::vector<OcrPageRecord> single_pass) override {
    std::lock_guard lock(mutex_);
    return inner_.ocr_tiled(pages, std::move(single_pass));
  }

private:
  struct OrientationAsk {
    std::string image;
    std::optional<std::int64_t> angle;
    std::exception_ptr failure;
    OrientationTimes times;
    std::chrono::steady_clock::time_point asked{};
  };
  // Waits until every ask is answered; the caller that finds the engine free takes the waiting asks to it.
  void answer(std::vector<OrientationAsk *> asks);

  OcrBackend &inner_;
  std::size_t orientation_batch_;
  std::mutex mutex_; // the engine, one call at a time
  std::mutex asks_mutex_;
  std::condition_variable answered_;
  std::deque<OrientationAsk *> asks_;
  bool taking_ = false; // a caller is taking asks to the engine
};

} // namespace varno::doclayer
