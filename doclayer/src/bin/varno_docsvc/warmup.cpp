/*
 * Warms the OCR engine and then the layout model at start-up, and gives jobs their way to the same
 * engine. Both warm_up and prepare_ocr_engine go through make_ocr_backend, whose guard holds the
 * lock of the shared slot, so a job that arrives during the engine step waits there until that
 * guard is dropped. The atomic flag does none of the waiting; it only lets a job tell the user why
 * it waits. Progress goes to stdout as tagged lines, logs to stderr.
 */
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/config.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::docsvc {

namespace {

// Flushed after each line because stdout is block-buffered on a pipe, and a reader there would
// otherwise see the line late.
void lifecycle_line(const std::string &text) {
  const std::string line = fmt::format("{} {}\n", lifecycle_tag, text);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Clears the warming flag however the engine step ends.
struct WarmingFlag {
  WarmingFlag() { engine_warming() = true; }
  ~WarmingFlag() { engine_warming() = false; }
};

} // namespace

std::atomic<bool> &engine_warming() {
  static std::atomic<bool> flag{false};
  return flag;
}

bool engine_file_exists(const doclayer::EnginePaths &paths) {
  // Errors go into ec instead of being thrown; a path that cannot be examined counts as absent.
  std::error_code ec;
  (void)std::filesystem::status(paths.exe, ec);
  return !ec && std::filesystem::exists(paths.exe, ec) && !ec;
}

[[nodiscard]] std::expected<doclayer::OcrBackendGuard, std::string>
prepare_ocr_engine(bool use_trt, const ProgressHook &progress, const base::LogSink &log,
                   const doclayer::Settings &settings) {
  // Only a hint for the message: the flag may change right after this test, and the wait itself
  // happens in make_ocr_backend below.
  if (engine_warming()) {
    const auto notice = doclayer::trt_cache_cold_notice(settings, base::log_to_stderr);
    const std::string stage = notice ? "engine_build" : "engine_warm";
    const std::string message =
        notice ? *notice
               : std::string("[MOTOR] OCR motoru hazırlanıyor (açılış ısınması) — bitince iş kendiliğinden başlar.");
    if (progress)
      progress(nlohmann::json{{"type", "doc"}, {"i", 0}, {"n", 0}, {"stage", stage}});
    if (log)
      log(message);
  }
  return doclayer::make_ocr_backend(use_trt, settings, base::log_to_stderr);
}

// The returned function keeps a reference, so settings must outlive it.
doclayer::OcrBackendSource ocr_engine_source(const doclayer::Settings &settings) {
  return [&settings](bool use_trt, const doclayer::ProgressSink &progress, const base::LogSink &log) {
    return prepare_ocr_engine(use_trt, progress, log, settings);
  };
}

std::optional<std::uint64_t> parse_warmup_hold_ms(std::string_view text) {
  // A lone "+" becomes empty here and is refused by the next test.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With 1844674407370955161 read so far, a next
    // digit of 5 gives exactly the 64-bit maximum and passes, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

WarmUpOptions warm_up_options(const doclayer::Settings &settings, std::optional<std::string_view> test_hold) {
  WarmUpOptions options;
  options.skip = settings.no_warmup || settings.canned.has_value();
  options.settings = settings;
  // An unreadable hold value leaves test_hold_ms empty, so the ordinary warm-up runs.
  if (test_hold)
    options.test_hold_ms = parse_warmup_hold_ms(*test_hold);
  return options;
}

void warm_up(const WarmUpOptions &options) {
  try {
    const auto located = doclayer::locate_engine(options.settings, base::log_to_stderr);
    const std::string label = located ? located->exe.string() : fmt::format("(bulunamadı: {})", located.error());
    lifecycle_line(fmt::format("hazırlık bitti (motor: {})", label));

    // Tested before skip, so the hold works even with warm-up turned off.
    if (options.test_hold_ms) {
      // The flag goes up only once the slot is held, so a job that sees it always waits for the hold.
      if (auto guard = doclayer::make_ocr_backend(true, options.settings, base::log_to_stderr)) {
        WarmingFlag warming;
        std::this_thread::sleep_for(std::chrono::milliseconds(*options.test_hold_ms));
      }
      return;
    }
    if (options.skip)
      return;

    {
      const auto start = std::chrono::steady_clock::now();
      // Declared before the guard and so destroyed after it: the flag drops only once the slot is
      // free.
      WarmingFlag warming;
      if (const auto notice = doclayer::trt_cache_cold_notice(options.settings, base::log_to_stderr))
        lifecycle_line(*notice);
      auto guard = doclayer::make_ocr_backend(true, options.settings, base::log_to_stderr);
      if (!guard) {
        // A failed engine step does not end the function; the layout model is still warmed.
        lifecycle_line(fmt::format("ısınma atlandı: {}", guard.error()));
      } else {
        (*guard)->warm_up_engine();
        lifecycle_line(fmt::format("motor ısındı ({} ms) — boşta, VRAM serbest", ms_since(start)));
      }
    }

    // The OCR guard went out of scope above, so jobs can already recognise pages while the layout
    // model loads.
    const auto start = std::chrono::steady_clock::now();
    auto model = doclayer::get_layout_model(options.settings, base::log_to_stderr);
    if (!model) {
      lifecycle_line(fmt::format("layout ısınması atlandı: {}", model.error()));
      return;
    }
    const char *device = (*model)->on_gpu ? "CUDA" : "CPU";
    doclayer::warm_up_layout_model(**model, base::log_to_stderr);
    lifecycle_line(fmt::format("layout ısındı ({}, {} ms)", device, ms_since(start)));
  } catch (...) {
    // A warm-up problem must never take the service down; the first job simply pays for the loading.
    engine_warming() = false;
  }
}

} // namespace varno::docsvc
