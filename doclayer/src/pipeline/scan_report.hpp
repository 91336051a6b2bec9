#pragma once

// The scan report: what a job on the input would find (files by kind, duplicates, skipped files and why), shown
// to the user before a job starts.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "doclayer/src/pipeline/dedup.hpp"

namespace varno::doclayer {

// Sizes for people: "1023 B", "1.2 KB", "3.4 MB", "1.00 GB".
std::string format_size(std::uint64_t bytes);

// Why files of a (lower-case) extension are not processed.
std::string_view skip_reason(std::string_view extension);

struct ScanReport {
  // The report's numbers and lists for the scan screen; the scan route adds its own keys to it.
  nlohmann::json summary;
  // The report for people, ending with the "**İşlenecek dosya: N**" line.
  std::string markdown;
};

// What a job on the input would find: `files` are the files it would process (the list the duplicate scan was
// given), `dedup` that scan's result, `skipped` the input's other files. Reads each file's size again; a size
// that cannot be read counts as 0. Never fails.
ScanReport write_scan_report(std::span<const std::filesystem::path> files, const DedupResult &dedup,
                             std::span<const std::filesystem::path> skipped);

} // namespace varno::doclayer
