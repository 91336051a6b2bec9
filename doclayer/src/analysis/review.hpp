#pragma once

// The document analysis as the service's jobs and routes call it:
// - `analyze_documents`: the analysis job's engine; every document of the list becomes page records, with their
//   page images, previews and automatic zones under `.varno_pages` in the output folder;
// - `recognize_pages`: the recognition job's page loop over the reviewed records;
// - `recognize_page`: one reviewed page recognised again (POST /reprocess_page);
// - `relayout_page`: a scanned page turned by the user's angle and laid out again (POST /relayout).
// Callers hold the process-wide layout model (and the OCR backend slot) for the whole call. Recognitions must not
// run two at a time: the job slot keeps them apart.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/analysis/pages.hpp"
#include "doclayer/src/analysis/recognition.hpp"
#include "doclayer/src/analysis/relayout.hpp"
#include "doclayer/src/model/ocr_result.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/service/options.hpp"

namespace varno::doclayer {

class OcrBackend;
struct LayoutModel;

// Receives the page records collected so far (the interim save of the analysis job).
using PagesCheckpoint = std::function<void(const std::vector<PageRecord> &)>;

// Text and embedded images of an office document (each image the bytes of an encoded image file).
struct OfficeText {
  std::string markdown;
  std::vector<std::string> images;
};
// Reads an office document: its path, its extension ("." + lower-cased, or empty) and the log its warnings go to.
using OfficeReader = std::function<std::expected<OfficeText, std::string>(const std::filesystem::path &,
                                                                          const std::string &, const base::LogSink &)>;
// The office reader the analysis uses unless a test gives its own.
OfficeReader default_office_reader();

// The documents (paths, in inventory order) become page records: documents in list order, each document's records
// in the order its reader made them. Progress: "start", per document "analyze" (+ per page), "typeset" for office
// documents, "analyzed", then "finish". Pause and cancel are honoured between documents and pages through
// `is_cancelled`. Fails only when an earlier session in the output folder cannot be moved aside (nothing is written
// then); every problem of a document or page becomes a record instead.
[[nodiscard]] std::expected<std::vector<PageRecord>, std::string>
analyze_documents(const PdfiumLibrary &pdfium, LayoutModel &layout, OcrBackend &ocr,
                  std::span<const std::filesystem::path> documents, const std::filesystem::path &output,
                  const JobOptions &options, const ProgressSink &progress, const base::LogSink &log,
                  const std::function<bool()> &is_cancelled, const PagesCheckpoint &save_checkpoint,
                  const Settings &settings);
// The same with the run given whole (its `wait` is the cancel check; the analysis counts nothing in its `stats`)
// and the office reader given (tests).
[[nodiscard]] std::expected<std::vector<PageRecord>, std::string>
analyze_documents_with(const PageRun &run, std::span<const std::filesystem::path> documents,
                       const std::filesystem::path &output, const PagesCheckpoint &save_checkpoint,
                       const OfficeReader &office = default_office_reader());

RunCounters recognize_pages(LayoutModel &layout, OcrBackend &ocr, std::vector<PageRecord> &pages,
                            std::string_view zone_mode, const ProgressSink &progress, const base::LogSink &log,
                            const std::function<bool()> &is_cancelled, const Settings &settings);

void recognize_page(LayoutModel &layout, OcrBackend &ocr, PageRecord &page, std::string_view zone_mode,
                    std::optional<OcrPageResult> prefetched, const CodeFormatSet &code_formats,
                    const std::filesystem::path &temp_root, const base::LogSink &log);

[[nodiscard]] std::expected<void, std::string> relayout_page(LayoutModel &layout, PageRecord &page, double angle,
                                                             bool deskew, const Settings &settings,
                                                             const base::LogSink &log);

// The text typeset as "_dizgi.pdf" in `folder` and analysed page by page; nothing when the text is blank or could
// not be typeset (the caller then keeps a text page record).
std::optional<std::vector<PageRecord>> write_typeset_pdf(const PageRun &run, const std::string &text,
                                                         const std::filesystem::path &folder,
                                                         const DocumentPlace &place);

} // namespace varno::doclayer
