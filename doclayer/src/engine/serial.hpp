#pragma once

// One OCR backend asked from several threads of a run.

#include <mutex>
#include <string>
#include <vector>

#include "doclayer/src/engine/backend.hpp"

namespace varno::doclayer {

// One backend asked from several threads: each call holds the lock for as long as it runs, so that the engine
// still serves one request at a time.
class SerialOcrBackend : public OcrBackend {
public:
  explicit SerialOcrBackend(OcrBackend &inner) : inner_(inner) {}

  std::int64_t detect_orientation_ocr(const std::string &image) override {
    std::lock_guard lock(mutex_);
    return inner_.detect_orientation_ocr(image);
  }
  PageOrientation orient_page(const std::string &image) override {
    std::lock_guard lock(mutex_);
    return inner_.orient_page(image);
  }
  std::vector<PageOrientation> orient_pages(const std::vector<std::string> &images) override {
    std::lock_guard lock(mutex_);
    return inner_.orient_pages(images);
  }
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
  OcrBackend &inner_;
  std::mutex mutex_;
};

} // namespace varno::doclayer
