#pragma once

// Quick processing of one document: an image file frame by frame, or a PDF page by page (text layer or
// recognition), each page becoming one page record with blocks, text, Markdown and a score.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/engine/page_file.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/deskew.hpp"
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
  std::uint64_t write_ms = 0;  // working copies and previews encoded and written, as far as the road waits for them
  std::uint64_t orient_ms = 0; // the engine's orientation pass and the turns it asked for
  std::uint64_t deskew_ms = 0;
  std::uint64_t engine_ms = 0; // the recognition request
  std::uint64_t layout_ms = 0; // layout, lines in the layout and the page records
  std::size_t pages = 0;
};

// What the layout step read of a recognition image: its boxes or why there are none ("layout modeli yok" without a
// layout model), and the image's size (zero when it was not read).
struct LayoutReading {
  std::expected<std::vector<LayoutBox>, std::string> boxes = std::unexpected(std::string("layout modeli yok"));
  double width = 0.0;
  double height = 0.0;
};

// The layout of the image file, from its pixels when they are given (decoded from the file otherwise); nothing is
// read when the run has neither a layout model nor zones to make.
LayoutReading read_layout(const PageRun &context, const std::filesystem::path &image, const RgbImage *decoded);

// An image document read up to the records of its pages: its frames written as working copies, turned,
// straightened, laid out and recognised. What the reading said (events, log lines, counts) went to the run it was
// given.
struct ImageDocumentReading {
  DocumentPlace place;
  std::size_t frame_count = 0;
  std::vector<std::pair<std::size_t, std::string>> failed; // frame number from 1, its error
  std::vector<std::filesystem::path> copies;
  // The pixels of each copy as the engine is handed them; none where they could not go through memory, and the
  // engine reads the copy's PNG, written before it is asked.
  std::vector<std::optional<EnginePageFile>> handed;
  // The write of each copy's PNG that runs beside the road once its pixels are final; waited for before the records.
  std::vector<std::future<std::expected<void, std::string>>> png_writes;
  std::optional<std::string> png_failure;  // why the first copy that could not be written was not
  std::vector<PageOrigin> origins;         // how each copy is made again from the document
  std::vector<OcrPageRecord> results;      // one recognition result per copy
  std::vector<LayoutReading> layouts;      // one per copy, in the order of the copies
  std::optional<OcrPageRecord> first_read; // the orientation pass's reading of the first copy, still as it is
  // The first copy straightened before its orientation is asked, so that the engine's reading of an upright page is
  // the reading of its final pixels: what the straightening gave, and the copy as it came, given back to it when
  // the page must be turned first.
  struct StraightenedAhead {
    DeskewResult result;
    std::shared_ptr<const RgbImage> pixels;
    std::optional<EnginePageFile> as_it_came;
  };
  std::optional<StraightenedAhead> ahead;
  std::optional<std::vector<PageRecord>> ended; // the document's note, when it ended early
  QuickTrace trace;
};

// The stages of an image document's reading, for a caller that reads several documents at once: `begin` decodes the
// file and writes its copies, `straighten` turns them by the orientation found on the first copy, straightens and
// lays them out, the engine reads the pages `image_pages_to_read` names and `end` takes those readings. What a
// reading ended early by (an unreadable file) makes the later stages do nothing.
ImageDocumentReading begin_image_document(const PageRun &context, const std::filesystem::path &path,
                                          const std::string &name, const std::filesystem::path &work_dir,
                                          const DocumentPlace &place);
void straighten_image_document(const PageRun &context, ImageDocumentReading &reading, PageOrientation orientation);
std::vector<std::string> image_pages_to_read(const ImageDocumentReading &reading);
// What the engine is given for copy k: its pixels through memory, or its PNG.
std::string engine_page_path(const ImageDocumentReading &reading, std::size_t k);
void end_image_document(const PageRun &context, ImageDocumentReading &reading, std::vector<OcrPageRecord> read);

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
