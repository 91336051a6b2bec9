#pragma once

// The start-up warm-up that prepares the service's two long-lived engines (the OCR backend and the layout model,
// whose slots are in the library) on a thread of its own beside the request workers.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/jobs/job_frame.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::docsvc {

// True while the start-up warm-up prepares the OCR engine; GET /health reports it as `motor`.
std::atomic<bool> &engine_warming();

// The OCR backend slot lives in the library; the program's code names it as its own.

// True when the engine program of the located installation is on disk.
bool engine_file_exists(const doclayer::EnginePaths &paths);

using ProgressHook = std::function<void(const nlohmann::json &)>;

// Called by each job before its recognition work: tells the user when the start-up warm-up still holds the
// engine, then waits for the backend.
[[nodiscard]] std::expected<doclayer::OcrBackendGuard, std::string>
prepare_ocr_engine(bool use_trt, const ProgressHook &progress, const base::LogSink &log,
                   const doclayer::Settings &settings);
// `prepare_ocr_engine` with the given settings, as a job takes its backend.
doclayer::OcrBackendSource ocr_engine_source(const doclayer::Settings &settings);

// A `VARNO_TEST_ISINMA_MS` value: decimal digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_warmup_hold_ms(std::string_view text);

struct WarmUpOptions {
  // Only the start line: `VARNO_NO_WARMUP` is set, or canned replies stand in for the engine.
  bool skip = false;
  // For tests: the warm-up only holds the engine slot this many milliseconds, then ends without warming.
  std::optional<std::uint64_t> test_hold_ms;
  // What the engine and the layout model are found and loaded with.
  doclayer::Settings settings;
};
// The options the service starts with: skipped as the settings say, with the test hold given (a
// `VARNO_TEST_ISINMA_MS` value, which only the program's `main` reads).
WarmUpOptions warm_up_options(const doclayer::Settings &settings, std::optional<std::string_view> test_hold);

// Body of the warm-up thread. Never fails and is never waited for.
void warm_up(const WarmUpOptions &options);

} // namespace varno::docsvc
