#pragma once

// The service's two long-lived engines and their slots: the OCR backend (engine or canned results) and the
// layout model, and the start-up warm-up that prepares both on a thread of its own beside the request workers.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "doclayer/src/engine/backend.hpp"

namespace varno::docsvc {

// True while the start-up warm-up prepares the OCR engine; GET /health reports it as `motor`.
std::atomic<bool> &engine_warming();

// Set by POST /cancel when it ended engine processes: the next make_ocr_backend builds a fresh backend.
std::atomic<bool> &backend_reset_requested();

// Exclusive use of the shared OCR backend for as long as the guard lives.
class OcrBackendGuard {
public:
  OcrBackendGuard(std::unique_lock<std::mutex> lock, doclayer::OcrBackend &backend)
      : lock_(std::move(lock)), backend_(&backend) {}
  doclayer::OcrBackend &operator*() const { return *backend_; }
  doclayer::OcrBackend *operator->() const { return backend_; }

private:
  std::unique_lock<std::mutex> lock_;
  doclayer::OcrBackend *backend_;
};

// The shared backend for a TensorRT choice: kept while the choice is the same and no reset was asked for.
[[nodiscard]] std::expected<OcrBackendGuard, std::string> make_ocr_backend(bool use_trt);

// True when the engine program of the located installation is on disk.
bool engine_file_exists(const doclayer::EnginePaths &paths);

using ProgressHook = std::function<void(const nlohmann::json &)>;
using LogHook = std::function<void(const std::string &)>;

// Called by each job before its recognition work: tells the user when the start-up warm-up still holds the
// engine, then waits for the backend.
[[nodiscard]] std::expected<OcrBackendGuard, std::string> prepare_ocr_engine(bool use_trt, const ProgressHook &progress,
                                                                             const LogHook &log);

// A VARNO_TEST_ISINMA_MS value: decimal digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_warmup_hold_ms(std::string_view text);

// Body of the warm-up thread. Never fails and is never waited for.
void warm_up();

} // namespace varno::docsvc
