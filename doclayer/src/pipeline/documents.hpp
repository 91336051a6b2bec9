#pragma once

// Quick processing of one document: an image file frame by frame, or a PDF page by page (text layer or
// recognition), each page becoming one page record with blocks, text, Markdown and a score.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/service/options.hpp"

namespace varno::doclayer {

class PdfiumLibrary;
class OcrBackend;
struct LayoutModel;

// Counters of a quick-processing run by name: documents by kind, pages by treatment, failures ("hata").
using ProcessStats = std::map<std::string, std::uint64_t>;

// What one quick-processing job lends to the run. The callbacks reach the shared job state; `wait` holds while
// the job is paused and answers true once it is cancelled.
struct ProcessContext {
  const PdfiumLibrary *pdf = nullptr;
  OcrBackend *backend = nullptr;
  LayoutModel *layout = nullptr;
  std::function<void(const nlohmann::json &)> progress;
  base::LogSink log;
  std::function<bool()> wait;
  ProcessStats stats;
};

// The layout boxes of one page image, or why there are none.
[[nodiscard]] std::expected<std::vector<LayoutBox>, std::string>
detect_layout_for_page(LayoutModel &model, const std::filesystem::path &image);

// Writes a working file of the job whole; a link planted at the name is refused rather than followed.
[[nodiscard]] std::expected<void, std::string> write_work_file(const std::filesystem::path &path,
                                                               std::span<const std::uint8_t> bytes);

// An image document: one record per frame; an unreadable file or frame becomes its note record.
std::vector<PageRecord> process_document(ProcessContext &context, const std::filesystem::path &path,
                                         const std::string &name, const std::filesystem::path &work_dir,
                                         std::size_t position, std::size_t count);

// A PDF document: one record per page (fewer after a cancel), or the error of the PDF reading that failed.
[[nodiscard]] std::expected<std::vector<PageRecord>, std::string>
process_pages(ProcessContext &context, const std::filesystem::path &pdf_path, const std::string &name,
              const std::filesystem::path &work_dir, const JobOptions &options, std::size_t position,
              std::size_t count);

} // namespace varno::doclayer
