#pragma once

// The pages of PDF and image documents: an image file frame by frame, a PDF read once per document and judged page
// by page (digital, mixed or scanned), and the analysis of pages whose text layer is used.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/analysis/pool.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/service/options.hpp"
#include "doclayer/src/util/log.hpp"

namespace varno::doclayer {

class OcrBackend;

// Receives the analysis progress objects ("start", "doc", "finish"). The page workers call it at the same time, so it
// must be safe to call from several threads.
using ProgressSink = std::function<void(const nlohmann::json &)>;

// Where a document sits in the job and how it is named in events and log lines.
struct DocumentPlace {
  std::size_t index = 0; // from 0
  std::size_t count = 0;
  std::string name;
};

// The per-page progress object of a document: {"type":"doc","i","n","name","stage":"analyze","page","npages"}.
nlohmann::json page_progress_event(const DocumentPlace &place, std::size_t page_index, std::size_t page_count);

// One record per frame of an image file, each analysed as a scanned page; an unreadable file gives the
// unreadable-document note.
std::vector<PageRecord> analyze_image_document(const LayoutDetector &layout, OcrBackend &ocr,
                                               const std::filesystem::path &path, const std::filesystem::path &folder,
                                               const DocumentPlace &place, const ProgressSink &progress,
                                               const LogSink &log);

// What the PDF page job reads for every page of one document.
struct PdfPageContext {
  ProgressSink progress;
  DocumentPlace place;
  std::size_t page_count = 0;
  bool digital_ok = false;
  std::vector<std::string> texts;
  std::vector<std::pair<float, float>> sizes;
  std::vector<std::vector<EmbeddedImage>> images;
  LogSink log;
  const PdfiumLibrary *pdfium = nullptr;
  std::filesystem::path path;
  std::filesystem::path folder;
  JobOptions options;
  std::vector<std::vector<PdfTextRun>> chars;
  std::vector<std::vector<VectorPath>> lines;
};

// One record per page of a PDF, in page order; a PDF that cannot be opened or has no pages gives the
// unreadable-document note. Pages not reached because of a cancel have no record.
std::vector<PageRecord> analyze_pdf_document(const PdfiumLibrary &pdfium, const LayoutDetector &layout, OcrBackend &ocr,
                                             const std::filesystem::path &path, const std::filesystem::path &folder,
                                             const JobOptions &options, const DocumentPlace &place,
                                             const ProgressSink &progress, const LogSink &log,
                                             const std::function<bool()> &is_cancelled,
                                             const SlotsCheckpoint &checkpoint);

// The largest share of the page that one embedded image covers (the part of its box inside the page).
double largest_image_coverage(const std::vector<EmbeddedImage> &images, double page_width, double page_height);

// The PDF page job: announces the page, then a digital or mixed record, or the rendered page image to scan.
PageJob decide_pdf_page_kind(const PdfPageContext &context, std::size_t index);

// A page whose text layer is used: "dijital" (final) without embedded images, "karma" (waiting for the recognition
// of its image zones) with them.
PageRecord analyze_digital_page(const PdfiumLibrary &pdfium, const std::filesystem::path &path, std::size_t index,
                                const std::filesystem::path &folder, const std::string &key, float dpi,
                                const std::vector<PdfTextRun> &chars, const std::vector<VectorPath> &lines,
                                double page_width, double page_height, const std::vector<EmbeddedImage> &images);

// Size of the 150-dpi rendering of a digital page: sides rounded up, the longer one at most 4000 pixels.
std::pair<std::int32_t, std::int32_t> digital_render_size(double page_width, double page_height);

} // namespace varno::doclayer
