#pragma once

// Quick processing of one document: an image file frame by frame, or a PDF page by page (text layer or
// recognition), each page becoming one page record with blocks, text, Markdown and a score.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/origin.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/pipeline/page_road.hpp"

namespace varno::doclayer {

// Writes a working file of the job whole; a link planted at the name is refused rather than followed.
[[nodiscard]] std::expected<void, std::string> write_work_file(const std::filesystem::path &path,
                                                               std::span<const std::uint8_t> bytes);

// Where a document's time went in the quick road, stage by stage over all its pages; written to standard error
// beside the analysis's timing lines, so that a run tells which stage holds the road back.
struct QuickTrace {
  std::uint64_t decode_ms = 0; // image file decoding, or the page rasters of a PDF rendered
  std::uint64_t write_ms = 0;  // working copies and previews encoded and written
  std::uint64_t orient_ms = 0; // the engine's orientation pass and the turns it asked for
  std::uint64_t deskew_ms = 0;
  std::uint64_t engine_ms = 0; // the recognition request
  std::uint64_t layout_ms = 0; // layout, lines in the layout and the page records
  std::size_t pages = 0;
};

// An image document read up to the layout of its pages: its frames written as working copies, turned, straightened
// and recognised. What the reading said (events, log lines, counts) went to the run it was given.
struct ImageDocumentReading {
  DocumentPlace place;
  std::size_t frame_count = 0;
  std::vector<std::pair<std::size_t, std::string>> failed; // frame number from 1, its error
  std::vector<std::filesystem::path> copies;
  std::vector<PageOrigin> origins;              // how each copy is made again from the document
  std::vector<nlohmann::json> results;          // one recognition result per copy
  std::optional<std::vector<PageRecord>> ended; // the document's note, when it ended early
  QuickTrace trace;
};

// The reading of an image document; `before_recognition` is called just before the engine is asked for its pages.
ImageDocumentReading read_image_document(const PageRun &context, const std::filesystem::path &path,
                                         const std::string &name, const std::filesystem::path &work_dir,
                                         const DocumentPlace &place, const std::function<void()> &before_recognition);
// The records of a read image document: its pages laid out (with their page events), failed frames as notes.
std::vector<PageRecord> finish_image_document(const PageRun &context, ImageDocumentReading reading,
                                              const std::string &name);

// An image document: one record per frame; an unreadable file or frame becomes its note record.
std::vector<PageRecord> process_document(const PageRun &context, const std::filesystem::path &path,
                                         const std::string &name, const std::filesystem::path &work_dir,
                                         std::size_t position, std::size_t count);

// A PDF document: one record per page (fewer after a cancel), or the error of the PDF reading that failed.
[[nodiscard]] std::expected<std::vector<PageRecord>, std::string>
process_pages(const PageRun &context, const std::filesystem::path &pdf_path, const std::string &name,
              const std::filesystem::path &work_dir, std::size_t position, std::size_t count);

} // namespace varno::doclayer
