#pragma once

// Recognition of reviewed pages: one page (scanned: the whole page or each zone on its own; mixed: the zones that
// need the image; failed: only finished again), and the recognition job's loop over all pages with the batched
// whole-page pre-recognition of scanned pages.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/analysis/pages.hpp"
#include "doclayer/src/model/counters.hpp"
#include "doclayer/src/model/ocr_result.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

class OcrBackend;

// Recognises the page's text and finishes the record (blocks, Markdown, text, score); problems go into
// `render_error`, never to the caller. `zone_mode` "strict" (exactly) recognises each zone from its own crop. Codes in
// zones are read in `code_formats`. Crops are written in the process's private temporary folder under `temp_root`. What
// goes wrong with the page is told to `log`.
void recognize_page(const LayoutDetector &layout, OcrBackend &ocr, PageRecord &page, std::string_view zone_mode,
                    std::optional<OcrPageResult> prefetched, const CodeFormatSet &code_formats,
                    const std::filesystem::path &temp_root, const base::LogSink &log);

// Recognises every page waiting for review, finishes the others from their stored blocks, and reports progress;
// counts each page it reaches as an OCR or a digital page (the other counters stay at 0).
RunCounters recognize_pages(const LayoutDetector &layout, OcrBackend &ocr, std::vector<PageRecord> &pages,
                            std::string_view zone_mode, const ProgressSink &progress, const base::LogSink &log,
                            const std::function<bool()> &is_cancelled, const Settings &settings);

} // namespace varno::doclayer
