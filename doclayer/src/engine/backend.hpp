// The service's one way to the OCR engine: the OcrBackend operations, served by the engine (OcrClient, a warm
// daemon with one-shot fallback) or by canned results (CannedOcrBackend, when VARNO_CANNED names a file).
#pragma once

#include "doclayer/src/engine/daemon.hpp"
#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/engine/kept_readings.hpp"
#include "doclayer/src/engine/process.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/engine/tiling.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varno::doclayer {

// A page's orientation, and the engine's reading of the page as it is when that is what ocr_page_images would read
// (its single pass, before tiling): a road that recognises the page unchanged need not ask for it again.
struct PageOrientation {
  std::int64_t angle = 0;
  std::optional<OcrPageRecord> upright;
};

// Operations never fail: problems are logged and become page records or default values. Callers hold the
// backend slot's lock, so operations never overlap.
class OcrBackend {
public:
  virtual ~OcrBackend() = default;
  // Clockwise rotation (0, 90, 180, 270) under which the engine reads the page best; 0 when unsure.
  virtual std::int64_t detect_orientation_ocr(const std::string &image) = 0;
  // The orientation found with the recognition's own settings, keeping the reading of the page as it is when the
  // answer is 0; a backend that cannot keep it gives detect_orientation_ocr's answer alone.
  virtual PageOrientation orient_page(const std::string &image) {
    return {detect_orientation_ocr(image), std::nullopt};
  }
  // orient_page of several pages, whose readings as they are the engine may make in one request.
  virtual std::vector<PageOrientation> orient_pages(const std::vector<std::string> &images) {
    std::vector<PageOrientation> found;
    for (const auto &image : images)
      found.push_back(orient_page(image));
    return found;
  }
  // detect_orientations_ocr for pages that recognition asks for next: a backend that reads them with the
  // recognition's settings keeps the reading of each page found upright, and its ocr_chunk_base_pass gives it back
  // while the page's file holds the pixels that were read.
  virtual std::vector<std::int64_t> orientations_before_recognition(const std::vector<std::string> &images) {
    return detect_orientations_ocr(images);
  }
  // The same for several images, in their order; a backend that reads several pages in one request reads them so.
  virtual std::vector<std::int64_t> detect_orientations_ocr(const std::vector<std::string> &images) {
    std::vector<std::int64_t> angles;
    angles.reserve(images.size());
    for (const auto &image : images)
      angles.push_back(detect_orientation_ocr(image));
    return angles;
  }
  // One page record per path, over-large pages tiled.
  virtual std::vector<OcrPageRecord> ocr_page_images(const std::vector<std::string> &pages) = 0;
  // The text of one image embedded in a digital page.
  virtual std::string ocr_embedded_images(const std::string &image) = 0;
  // Pages per ocr_chunk_base_pass call; 1 or less means page by page with ocr_page_images.
  virtual std::size_t ocr_batch_size() = 0;
  virtual std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &pages) = 0;
  // Gives the graphics memory back at the end of a job.
  virtual void release_daemon() = 0;
  virtual void warm_up_engine() = 0;
  // Tiling of the pages whose base-pass records are given (taken over).
  virtual std::vector<OcrPageRecord> ocr_tiled(const std::vector<std::string> &pages,
                                               std::vector<OcrPageRecord> single_pass) = 0;
};

// Recognises a list of image paths (called with one path at a time by the orientation detection).
using OcrPathsFn =
    std::function<std::expected<std::vector<OcrPageRecord>, std::string>(const std::vector<std::string> &)>;
// The page-orientation detection: image, OCR function, minimum gain, acceptance score, minimum line count.
using OrientationDetector =
    std::function<std::expected<int, std::string>(const std::string &, const OcrPathsFn &, double, double, int)>;

struct OcrClientOptions {
  EngineTimeouts timeouts;
  base::LogSink log;
  OrientationDetector detect_orientation;      // empty: the page-imaging detector
  std::function<std::int64_t()> free_vram_mib; // empty: NVML
  std::filesystem::path temp_root = "/tmp";    // the process's private temporary folder is made below it
  std::vector<std::string> environment = {};   // what the engine's processes start from ("NAME=value" entries)
};

class OcrClient : public OcrBackend {
public:
  OcrClient(EnginePaths paths, bool use_trt, OcrClientOptions options);
  ~OcrClient() override;

  // One chunk through the warm daemon, falling back to a one-shot run.
  [[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string> run_ocr(const std::vector<std::string> &images,
                                                                               const EngineProfile &args);
  bool has_daemon() const { return daemon_ != nullptr; }
  const EnginePaths &paths() const { return paths_; }
  bool use_trt() const { return use_trt_; }

  std::int64_t detect_orientation_ocr(const std::string &image) override;
  PageOrientation orient_page(const std::string &image) override;
  std::vector<PageOrientation> orient_pages(const std::vector<std::string> &images) override;
  std::vector<std::int64_t> orientations_before_recognition(const std::vector<std::string> &images) override;
  std::vector<std::int64_t> detect_orientations_ocr(const std::vector<std::string> &images) override;
  std::vector<OcrPageRecord> ocr_page_images(const std::vector<std::string> &pages) override;
  std::string ocr_embedded_images(const std::string &image) override;
  std::size_t ocr_batch_size() override { return 8; }
  std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &pages) override;
  void release_daemon() override;
  void warm_up_engine() override;
  std::vector<OcrPageRecord> ocr_tiled(const std::vector<std::string> &pages,
                                       std::vector<OcrPageRecord> single_pass) override;

private:
  [[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
  single_pass_ocr(const std::vector<std::string> &pages);
  TilingContext tiling_context();
  // The orientation with the engine asked through `ocr`; 0, and a line in the log, when the detection failed.
  std::int64_t orientation_through(const std::string &image, const OcrPathsFn &ocr);
  // orient_page with the page's reading as it is already made, when it is given.
  PageOrientation orient_page_read(const std::string &image, std::optional<OcrPageRecord> read);
  // orient_pages with the pages' turned copies read together; with `keep`, the readings of the pages found upright
  // are kept for ocr_chunk_base_pass.
  std::vector<PageOrientation> orient_pages_read(const std::vector<std::string> &images, bool keep);

  EnginePaths paths_;
  bool use_trt_;
  OcrClientOptions options_;
  std::unique_ptr<OcrDaemon> daemon_;
  KeptReadings kept_;
};

// Marks records of pages the engine could not size (w and h both missing or not above 0).
void mark_pages_without_ocr(std::vector<OcrPageRecord> &pages);

// A canned file as it was read: its pages as JSON, the texts of embedded images, the orientation.
struct CannedOcrData {
  std::vector<nlohmann::json> pages;
  std::vector<std::string> emb;
  std::int64_t orient = 0;
};

CannedOcrData load_canned_ocr(const nlohmann::json &document);

class CannedOcrBackend : public OcrBackend {
public:
  // The canned pages are read into page records here, once.
  explicit CannedOcrBackend(CannedOcrData data);

  std::int64_t detect_orientation_ocr(const std::string &) override { return data_.orient; }
  std::vector<OcrPageRecord> ocr_page_images(const std::vector<std::string> &pages) override;
  std::string ocr_embedded_images(const std::string &image) override;
  std::size_t ocr_batch_size() override { return 1; }
  std::vector<OcrPageRecord> ocr_chunk_base_pass(const std::vector<std::string> &pages) override {
    return ocr_page_images(pages);
  }
  void release_daemon() override {}
  void warm_up_engine() override {}
  std::vector<OcrPageRecord> ocr_tiled(const std::vector<std::string> &,
                                       std::vector<OcrPageRecord> single_pass) override {
    return single_pass;
  }

private:
  CannedOcrData data_;
  std::vector<OcrPageRecord> pages_;
  std::size_t page_cursor_ = 0;
  std::size_t emb_cursor_ = 0;
};

// A fresh backend for a TensorRT choice: canned results when VARNO_CANNED names a readable JSON file, else the
// engine of `locate_engine`. The engine's absence is "OCR motoru bulunamadı/başlatılamadı: …". The engine tells
// `log` its lines for as long as it lives.
[[nodiscard]] std::expected<std::unique_ptr<OcrBackend>, std::string>
new_ocr_backend(bool use_trt, const Settings &settings, const base::LogSink &log);

// The process's one OCR backend slot, which every job and page re-processing shares (beside the layout-model slot).

// Set by POST /cancel when it ended engine processes: the next make_ocr_backend builds a fresh backend.
std::atomic<bool> &backend_reset_requested();

// Exclusive use of the shared OCR backend for as long as the guard lives.
class OcrBackendGuard {
public:
  OcrBackendGuard(std::unique_lock<std::mutex> lock, OcrBackend &backend)
      : lock_(std::move(lock)), backend_(&backend) {}
  OcrBackend &operator*() const { return *backend_; }
  OcrBackend *operator->() const { return backend_; }

private:
  std::unique_lock<std::mutex> lock_;
  OcrBackend *backend_;
};

// The shared backend for a TensorRT choice: kept while the choice is the same and no reset was asked for. One built
// here tells `log` its lines for as long as it lives, past the caller's job: give the program's own log.
[[nodiscard]] std::expected<OcrBackendGuard, std::string> make_ocr_backend(bool use_trt, const Settings &settings,
                                                                           const base::LogSink &log);

// At the end of a job: the engine gives its graphics memory back when the shared backend exists.
void release_shared_backend();

} // namespace varno::doclayer
