/*
 * Holds the latest scan progress as one JSON value behind a mutex. Each setter builds a fresh
 * object and replaces the whole value, so a reader can't see the "i" of one step beside the "n" of
 * another, and a stage set alone drops earlier counts.
 */
#include "doclayer/src/service/scan_progress.hpp"

#include <mutex>
#include <string>

namespace varno::doclayer {
namespace {

struct ScanProgress {
  std::mutex mutex;
  nlohmann::json value = nlohmann::json{{"asama", "bos"}};
};

std::string_view stage_name(ScanStage stage) {
  switch (stage) {
  case ScanStage::listing:
    return "liste";
  case ScanStage::sizes:
    return "boyut";
  case ScanStage::archives:
    return "arsiv";
  case ScanStage::done:
    return "bitti";
  }
  // Reached only by a value outside the enumerators.
  return "bitti";
}

ScanProgress &scan_progress_value() {
  static ScanProgress progress;
  return progress;
}

} // namespace

void set_scan_progress(nlohmann::json value) {
  auto &progress = scan_progress_value();
  std::lock_guard lock(progress.mutex);
  progress.value = std::move(value);
}

nlohmann::json scan_progress_snapshot() {
  auto &progress = scan_progress_value();
  std::lock_guard lock(progress.mutex);
  // The returned copy is complete before the lock is released.
  return progress.value;
}

void set_scan_stage(ScanStage stage) { set_scan_progress(nlohmann::json{{"asama", stage_name(stage)}}); }

void set_scan_stage(ScanStage stage, std::uint64_t i, std::uint64_t n) { scan_progress_hook(stage_name(stage), i, n); }

void scan_progress_hook(std::string_view stage, std::uint64_t i, std::uint64_t n) {
  set_scan_progress(nlohmann::json{{"asama", stage}, {"i", i}, {"n", n}});
}

} // namespace varno::doclayer
