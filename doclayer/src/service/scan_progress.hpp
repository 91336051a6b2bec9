#pragma once

// The progress of the running scan as GET /scan_progress reports it, behind a lock of its own.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varno::doclayer {

// The value GET /scan_progress reports; {"asama":"bos"} before the first scan.
void set_scan_progress(nlohmann::json value);

// The stages a scan reports by name ("liste", "boyut", "arsiv", "bitti").
enum class ScanStage { listing, sizes, archives, done };
// The stage alone, as {"asama": name}.
void set_scan_stage(ScanStage stage);
// The stage with how far it got, as {"asama": name, "i": i, "n": n}.
void set_scan_stage(ScanStage stage, std::uint64_t i, std::uint64_t n);
nlohmann::json scan_progress_snapshot();
// The dedup's progress of a scan, as {"asama": stage, "i": i, "n": n}.
void scan_progress_hook(std::string_view stage, std::uint64_t i, std::uint64_t n);

} // namespace varno::doclayer
