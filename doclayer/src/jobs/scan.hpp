#pragma once

// The scan of an input folder: what a job on it would find, before any job runs. A scan takes no job slot and may
// run beside a job; only the scan progress is shared, so that it can be followed meanwhile.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/service/options.hpp"

namespace varno::doclayer {

struct ScanRequest {
  std::filesystem::path input;
  JobOptions options;
};

// A file a job would take up (a document, or an archive it would open), as the scan screen lists it.
struct ScannedFile {
  std::string kind;
  std::filesystem::path path;
  // The path as shown, below the input folder.
  std::string rel;
  // 0 when the size cannot be read.
  std::uintmax_t size = 0;
};

struct ScanResult {
  // The report's numbers and lists (`ScanReport::summary`).
  nlohmann::json summary;
  std::vector<ScannedFile> files;
  // The archives the scan looked into (only when archives are opened) and the messages it found, as their
  // sections give them.
  std::optional<nlohmann::json> archives;
  std::optional<nlohmann::json> mail;
  // Names of the reports an earlier job left in the input folder, which no job takes up again.
  std::vector<std::string> own_outputs;
  // The report for people, with the sections on archives, messages and earlier reports.
  std::string markdown;
  bool use_dedup = true;
};

// Lists the input, finds the duplicates, looks into archives and messages and writes the report, telling the
// scan progress each stage. Fails only when the input folder cannot be listed.
// The duplicate search's "[UYARI]" lines go to `log`.
[[nodiscard]] std::expected<ScanResult, std::string> scan_input(const ScanRequest &request, const base::LogSink &log);

// The reply of a scan: the summary with the files, the sections' values, the earlier reports, the Markdown
// (`report_md`) and `use_dedup`.
nlohmann::json scan_reply(ScanResult result);

} // namespace varno::doclayer
