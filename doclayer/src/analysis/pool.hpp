#pragma once

// The page worker pool: the pages of one document analysed by one to four worker threads, fed and finished in
// page order by the calling (driving) thread, each page's worker stage under a guard that turns a failure into a
// failed-page record.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/analysis/scanned.hpp"
#include "doclayer/src/pipeline/page_road.hpp"

namespace varno::doclayer {

class OcrBackend;
class SerialOcrBackend;
class WorkerTurns;

// Pages whose orientation the engine reads in one request, and so the pages a pool keeps at the engine beside
// those its workers analyse.
inline constexpr std::size_t pages_at_the_engine = 8;

// What a page job answers for one page: leave the slot empty, a finished record, or a page image to analyse.
struct SkipPage {};
using PageJob = std::variant<SkipPage, PageRecord, ScanJob>;

using PageJobFn = std::function<PageJob(std::size_t index)>;
using SlotsCheckpoint = std::function<void(const PageSlots &)>;

// `VARNO_ANALYZE_WORKERS` of the settings read as 1 to 4 (2 when unset or not a plain unsigned number).
std::size_t analyze_worker_count(const Settings &settings);
// The same rule for a given value (nothing = unset).
std::size_t analyze_worker_count_from(const std::optional<std::string> &value);

// What a pool's workers tell a watcher (tests; the service watches nothing). Each member may be empty.
// `worker_took_task` is called by a worker when it takes a task; `leave_worker` makes the worker end without doing
// the task, as a worker that died would; `before_page` runs inside the page guard before a page's worker stage, so
// what it throws fails that page as a fault of the stage would.
struct PagePoolObserver {
  std::function<void(std::size_t index)> worker_took_task;
  std::function<bool(std::size_t index)> leave_worker;
  std::function<void(const std::filesystem::path &work_path)> before_page;
};

// Runs the pages 0 .. page_count - 1: the page job and the finishing on this thread, in page order, the rest of a
// page's work (its layout included) on the `worker_count` workers. The checkpoint is called before pages 26, 51,
// 76 … are prepared. The pages' codes and zones follow `settings`; what goes wrong with a page is told to `log`.
// Returns one slot per page.
PageSlots run_page_workers(const LayoutDetector &layout, OcrBackend &ocr, std::size_t page_count,
                           const std::filesystem::path &folder, const std::function<bool()> &is_cancelled,
                           const PageJobFn &page_job, const SlotsCheckpoint &checkpoint, std::size_t worker_count,
                           const Settings &settings, const base::LogSink &log,
                           const PagePoolObserver *observer = nullptr);

// The worker stage of a document of one image ahead of the one being analysed: its frame decoded and written as
// the raw page, then prepared, deskewed, previewed, scanned for codes and laid out as a page of the pool is.
struct PrefetchedPage {
  std::uint64_t decode_ms = 0;
  std::uint64_t write_ms = 0;
  // What the decoders said of the file, held for the document's turn in the run's log.
  std::vector<std::string> notes;
  std::expected<ScanOutcome, std::string> outcome;
};

// Worker stages of documents ahead. A folder of documents of one page each would otherwise give the pool one page
// at a time; with these, the next documents' pages are at the workers while the driving thread finishes a page.
// Only the driving thread offers and takes, in document order, so that events and records come as they would one
// document after another. A document offered but never taken (the run was cancelled) leaves no folder behind.
// The engine is shared with the pools of the documents read meanwhile: `ocr` must take one call at a time from
// any thread (SerialOcrBackend). As many documents as the engine reads in one request wait for their orientation
// beside those in a worker turn; no more than `workers` are in one at a time. `layout` is called from these threads
// and the pools' at once, and must outlive the prefetch.
class PagePrefetch {
public:
  PagePrefetch(const LayoutDetector &layout, OcrBackend &ocr, std::size_t workers, const Settings &settings,
               const base::LogSink &log);
  ~PagePrefetch();
  PagePrefetch(const PagePrefetch &) = delete;
  PagePrefetch &operator=(const PagePrefetch &) = delete;

  // Queues the stage of document `document` (its image file, its working folder, still to be made).
  void offer(std::size_t document, const std::filesystem::path &file, const std::filesystem::path &folder);
  // The stage's result, waited for; nothing when the document was not offered, its stage had not started (the
  // caller is quicker doing it) or it is not an image of one readable frame that could be written.
  std::optional<PrefetchedPage> take(std::size_t document);

private:
  struct Entry {
    std::filesystem::path file;
    std::filesystem::path folder;
    bool started = false;
    bool done = false;
    std::optional<PrefetchedPage> result;
  };
  void work();

  const LayoutDetector &layout_;
  const Settings &settings_;
  const base::LogSink &log_;
  std::unique_ptr<SerialOcrBackend> engine_;
  std::unique_ptr<WorkerTurns> turns_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, Entry> entries_;
  std::deque<std::size_t> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The run with `engine` in place of its own (the one its documents ahead share with it, SerialOcrBackend).
PageRun run_with_engine(const PageRun &run, OcrBackend &engine);

// Finishes a page whose worker stage ran ahead, as the pool finishes its own: its record into slots[index].
void finish_prefetched_page(const std::filesystem::path &folder, std::size_t index, PrefetchedPage page,
                            PageSlots &slots, const base::LogSink &log);

} // namespace varno::doclayer
