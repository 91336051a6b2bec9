#pragma once

// The page worker pool: the pages of one document analysed by one to four worker threads, fed and finished in
// page order by the calling (driving) thread, each page's worker stage under a guard that turns a failure into a
// failed-page record.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/analysis/scanned.hpp"

namespace varno::doclayer {

class OcrBackend;

// What a page job answers for one page: leave the slot empty, a finished record, or a page image to analyse.
struct SkipPage {};
using PageJob = std::variant<SkipPage, PageRecord, ScanJob>;

using PageJobFn = std::function<PageJob(std::size_t index)>;
using SlotsCheckpoint = std::function<void(const PageSlots &)>;

// `VARNO_ANALYZE_WORKERS` of the installed settings read as 1 to 4 (2 when unset or not a plain unsigned number).
std::size_t analyze_worker_count();
// The same rule for a given value (nothing = unset).
std::size_t analyze_worker_count_from(const std::optional<std::string> &value);

// Runs the pages 0 .. page_count - 1: the page job, preparation and finishing on this thread, the worker stage on
// the workers. The checkpoint is called before pages 26, 51, 76 … are prepared. Returns one slot per page.
PageSlots run_page_workers(const LayoutDetector &layout, OcrBackend &ocr, std::size_t page_count,
                           const std::filesystem::path &folder, const std::function<bool()> &is_cancelled,
                           const PageJobFn &page_job, const SlotsCheckpoint &checkpoint);

// Test-only hooks (empty in the service): called by a worker when it takes a task; `leave_worker` makes the worker
// end without doing the task, as a worker that died would; `before_page` runs inside the page guard before a
// page's worker stage, so what it throws fails that page as a fault of the stage would.
struct PagePoolTestHooks {
  std::function<void(std::size_t index)> worker_took_task;
  std::function<bool(std::size_t index)> leave_worker;
  std::function<void(const std::filesystem::path &work_path)> before_page;
};
PagePoolTestHooks &page_pool_test_hooks();

} // namespace varno::doclayer
