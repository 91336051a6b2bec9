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

#include "base/src/log.hpp"
#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/analysis/pool.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/service/options.hpp"

namespace varno::doclayer {

// One record per frame of an image file, each analysed as a scanned page; an unreadable file gives the
// unreadable-document note.
std::vector<PageRecord> analyze_image_document(const PageRun &run, const std::filesystem::path &path,
                                               const std::filesystem::path &folder, const DocumentPlace &place);

// An image document of one frame whose worker stage ran ahead (PagePrefetch): its record, as
// analyze_image_document makes it.
std::vector<PageRecord> analyze_prefetched_image(const PageRun &run, PrefetchedPage page,
                                                 const std::filesystem::path &folder, const DocumentPlace &place);

// A PDF this program typeset itself from a document's text: its text layer is that text, so no page of it is
// judged by its text layer (too little text, garbled) or recognised; and the writer says which lines begin
// paragraphs, per page.
struct TypesetLayer {
  std::vector<std::vector<BoxF>> paragraph_starts;
};

// What the PDF page job reads for every page of one document.
struct PdfPageContext {
  const PageRun *run = nullptr;
  DocumentPlace place;
  std::filesystem::path path;
  std::filesystem::path folder;
  std::size_t page_count = 0;
  bool digital_ok = false;
  std::vector<std::string> texts;
  std::vector<std::pair<float, float>> sizes;
  std::vector<std::vector<EmbeddedImage>> images;
  std::vector<std::vector<PdfTextRun>> chars;
  std::vector<std::vector<VectorPath>> lines;
  const TypesetLayer *typeset = nullptr;
};

// One record per page of a PDF, in page order; a PDF that cannot be opened or has no pages gives the
// unreadable-document note. Pages not reached because of a cancel have no record. `typeset` is given for a PDF of
// this program's typesetter.
std::vector<PageRecord> analyze_pdf_document(const PageRun &run, const std::filesystem::path &path,
                                             const std::filesystem::path &folder, const DocumentPlace &place,
                                             const SlotsCheckpoint &checkpoint, const TypesetLayer *typeset = nullptr);

// The PDF page job: announces the page, then a digital or mixed record, or the rendered page image to scan.
PageJob decide_pdf_page_kind(const PdfPageContext &context, std::size_t index);

// A page whose text layer is used: "dijital" (final) without embedded images, "karma" (waiting for the recognition
// of its image zones) with them.
PageRecord analyze_digital_page(const PdfPageContext &context, std::size_t index);

} // namespace varno::doclayer
