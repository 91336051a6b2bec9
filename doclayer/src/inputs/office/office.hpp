// Office documents of a case folder (word-processing, spreadsheet and presentation files old and new, RTF, CSV,
// HTML, plain text and mail messages) as Markdown text plus the pictures stored inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/inputs/udf.hpp"

namespace varno::doclayer {

struct OfficeContent {
  std::string markdown;
  std::vector<std::string> images; // whole picture files as stored, in document order
};

// What outside input may make a reader hold, and where the readers' warnings go. Tests lower the ceilings; the
// service keeps these values and gives the job's log, which every caller names.
struct OfficeLimits {
  std::uint64_t member_ceiling = 268'435'456; // one ZIP member, inflated
  std::uint64_t file_ceiling = 268'435'456;   // a whole file or compound-file stream read into memory
  std::uint64_t markdown_ceiling = 268'435'456;
  std::size_t row_cells = 16'384; // cells of one OpenDocument row, columns a CSV row is padded to
  UdfLimits zip_guard{};
  // Receives the readers' warning lines (pieces skipped, text cut at a ceiling).
  base::LogSink log;
};

// Reads the first bytes before trusting the extension (lower-cased, with its dot, or empty) and hands the file to
// the reader of its kind. The error is the Turkish sentence shown to the user.
[[nodiscard]] std::expected<OfficeContent, std::string>
extract_office_document(const std::filesystem::path &path, std::string_view extension, const OfficeLimits &limits);

// The extension the content shows: ".doc"/".xls"/".ppt"/".msg" for compound files, the ZIP kinds by their member
// names, ".rtf", ".html", the marker ".pdf-yanlis-uzanti" for a PDF, or `extension` itself.
std::string effective_office_extension(const std::filesystem::path &path, std::string_view extension);

} // namespace varno::doclayer
