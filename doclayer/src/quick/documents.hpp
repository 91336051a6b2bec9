#pragma once

// Quick processing of one document: an image file frame by frame, or a PDF page by page (text layer or
// recognition), each page becoming one page record with blocks, text, Markdown and a score.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/pipeline/page_road.hpp"

namespace varno::doclayer {

// Writes a working file of the job whole; a link planted at the name is refused rather than followed.
[[nodiscard]] std::expected<void, std::string> write_work_file(const std::filesystem::path &path,
                                                               std::span<const std::uint8_t> bytes);

// An image document: one record per frame; an unreadable file or frame becomes its note record.
std::vector<PageRecord> process_document(const PageRun &context, const std::filesystem::path &path,
                                         const std::string &name, const std::filesystem::path &work_dir,
                                         std::size_t position, std::size_t count);

// A PDF document: one record per page (fewer after a cancel), or the error of the PDF reading that failed.
[[nodiscard]] std::expected<std::vector<PageRecord>, std::string>
process_pages(const PageRun &context, const std::filesystem::path &pdf_path, const std::string &name,
              const std::filesystem::path &work_dir, std::size_t position, std::size_t count);

} // namespace varno::doclayer
