#include "doclayer/src/analysis/pool.hpp"

#include <cstdio>
#include <deque>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/src/text.hpp"
#include "doclayer/src/analysis/channel.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/page_log.hpp"
#include "doclayer/src/engine/serial.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

// The worker turns: at most `count` pages at the stages that keep a processor busy (deskew, preview, code scan),
// the oldest waiting page first. Writing a page and waiting for the engine's orientation take no turn, so that the
// engine gets the orientation requests of the pages ahead while the workers analyse the pages before them; nor
// does the layout, whose model has processor threads of its own.
class WorkerTurns {
public:
  explicit WorkerTurns(std::size_t count) : free_(count == 0 ? 1 : count) {}

  void take(std::size_t order) {
    std::unique_lock lock(mutex_);
    waiting_.insert(order);
    changed_.wait(lock, [&] { return free_ > 0 && *waiting_.begin() == order; });
    waiting_.erase(waiting_.find(order));
    --free_;
    changed_.notify_all();
  }
  void give() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t free_;
  std::multiset<std::size_t> waiting_;
};

namespace {

struct WorkerTask {
  std::filesystem::path raw_path;
  std::filesystem::path work_path;
  std::filesystem::path prev_path;
  std::size_t index = 0;
  std::shared_ptr<const RgbImage> image; // the page's pixels
  bool image_written = false;            // raw_path holds them already (else they are written there first)
  PageClock::time_point sent = PageClock::now();
};

using WorkerOutcome = std::expected<ScanOutcome, std::string>;

struct IndexedOutcome {
  std::size_t index = 0;
  WorkerOutcome outcome;
};

// What the page threads share: the engine, which reads the orientations asked side by side in one request, the
// layout model, and the worker turns (none for the driving thread's own serial stage).
struct PageWork {
  SerialOcrBackend &ocr;
  const LayoutDetector &layout;
  WorkerTurns *turns = nullptr;
  // The run's settings: the formats of the page's codes, the learned rules of its zones.
  const Settings &settings;
  // Where a page's failures are told: the job's log.
  const base::LogSink &log;
  const PagePoolObserver *observer = nullptr;
};

// A worker turn held for as long as it lives.
class WorkerTurn {
public:
  WorkerTurn(WorkerTurns *turns, std::size_t order) : turns_(turns) {
    if (turns_ != nullptr)
      turns_->take(order);
  }
  ~WorkerTurn() {
    if (turns_ != nullptr)
      turns_->give();
  }
  WorkerTurn(const WorkerTurn &) = delete;
  WorkerTurn &operator=(const WorkerTurn &) = delete;

private:
  WorkerTurns *turns_;
};

// A page's work off the driving thread, under the page guard: whatever it throws becomes the page's failure. The
// rendered page is written first, then prepared (working copy, orientation), then, in a worker turn, deskewed,
// previewed and scanned for codes, and last, out of the turn, laid out. Pixels at hand go from stage to stage without
// being read back from the files.
WorkerOutcome guarded_worker_stage(PageWork &work, const WorkerTask &task) {
  try {
    std::uint64_t queue_ms = ms_since(task.sent);
    std::uint64_t write_ms = 0;
    std::optional<std::string> write_error;
    std::shared_ptr<const RgbImage> pixels = task.image;
    if (task.image && !task.image_written) {
      const auto start = PageClock::now();
      if (auto written = write_png(task.raw_path, *task.image); !written) {
        write_error = "sayfa görüntüsü yazılamadı: " + written.error();
        pixels.reset();
      }
      write_ms = ms_since(start);
    }
    const InWorkerTurn in_turn = [&](const std::function<void()> &stage) {
      const auto turn_asked = PageClock::now();
      const WorkerTurn turn(work.turns, task.index);
      queue_ms += ms_since(turn_asked);
      stage();
    };
    PreparedPage prepared =
        prepare_page_image(work.ocr, task.raw_path, task.work_path, std::move(pixels), work.log, in_turn);
    pixels = std::move(prepared.image);
    ScanOutcome outcome;
    in_turn([&] {
      if (work.observer != nullptr && work.observer->before_page)
        work.observer->before_page(task.work_path);
      outcome = analyze_page_guarded(task.work_path, task.prev_path, read_code_formats(work.settings), work.log,
                                     std::move(pixels), prepared.straightened);
    });
    outcome.deskew_ms += prepared.straighten_ms;
    // The layout takes no turn: its model runs on threads of its own, so the next page's deskew, preview and code
    // scan go on beside it.
    lay_out_scanned_page(work.layout, task.work_path, outcome, work.settings);
    outcome.write_ms = write_ms;
    outcome.write_error = std::move(write_error);
    outcome.prepared = prepared;
    outcome.queue_ms = queue_ms;
    outcome.ended = PageClock::now();
    return outcome;
  } catch (const std::exception &e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("bilinmeyen iç hata"));
  }
}

void page_worker_loop(PageWork &work, Channel<WorkerTask> &tasks, Channel<IndexedOutcome> &results) {
  struct Ends {
    Channel<WorkerTask> &tasks;
    Channel<IndexedOutcome> &results;
    ~Ends() {
      tasks.drop_receiver();
      results.drop_sender();
    }
  } ends{tasks, results};
  const PagePoolObserver *observer = work.observer;
  while (auto task = tasks.receive()) {
    if (observer != nullptr && observer->worker_took_task)
      observer->worker_took_task(task->index);
    if (observer != nullptr && observer->leave_worker && observer->leave_worker(task->index))
      return;
    WorkerOutcome outcome = guarded_worker_stage(work, *task);
    if (!results.send(IndexedOutcome{task->index, std::move(outcome)}))
      return;
  }
}

// Joins the workers however the driving thread leaves, so that no thread outlives the run.
struct WorkerThreads {
  Channel<WorkerTask> &tasks;
  std::vector<std::thread> threads;
  ~WorkerThreads() {
    tasks.close();
    for (auto &t : threads)
      if (t.joinable())
        t.join();
  }
};

// The page waiting for its worker stage that a scan job becomes, with its working image and preview named by the
// page's key in `folder`.
WaitingPage waiting_page_of(ScanJob &scan, std::size_t index, const std::filesystem::path &folder) {
  WaitingPage page;
  page.raw_path = scan.raw_path;
  page.work_path = folder / page_file_name("ocr", scan.key, "png");
  page.prev_path = folder / page_file_name("prev", scan.key, "jpg");
  page.render_ms = scan.render_ms;
  page.key = scan.key;
  page.render_error = scan.render_error;
  page.index = index;
  page.image = std::move(scan.image);
  page.report_write_error = std::move(scan.report_write_error);
  page.image_written = scan.image_written;
  return page;
}

WorkerTask task_of(const WaitingPage &page) {
  return WorkerTask{page.raw_path, page.work_path, page.prev_path, page.index, page.image, page.image_written};
}

// A failed worker stage makes the page's failure record; otherwise the page takes the stage's orientation and
// write time (and its write error, reported once) and is analysed into its slot.
void finish_page(WaitingPage page, WorkerOutcome outcome, PageSlots &slots, const base::LogSink &log) {
  page.image.reset();
  if (!outcome) {
    log(fmt::format("[HATA] sayfa {} işlenirken iç hata (panik): {} → sayfa 'işlenemedi' olarak kaydedildi",
                    page.index + 1, outcome.error()));
    slots[page.index] = failed_page_record("sayfa işlenirken iç hata: " + outcome.error());
    return;
  }
  page.orient = outcome->prepared.orient;
  page.orient_ms = outcome->prepared.orient_ms;
  page.render_ms += outcome->write_ms;
  if (outcome->write_error && !page.render_error) {
    page.render_error = outcome->write_error;
    if (page.report_write_error)
      page.report_write_error(*outcome->write_error);
  }
  analyze_scanned_page(page, std::move(*outcome), slots, log);
}

// The driving thread's side of the pool: pages wait in page order, outcomes arrive in any order, and each page is
// finished (on this thread) once it is the oldest waiting and its outcome has arrived. So pages are finished in
// page order whatever order the workers end in.
class PageFinishing {
public:
  PageFinishing(PageWork &work, PageSlots &slots, Channel<IndexedOutcome> &results)
      : work_(work), slots_(slots), results_(results) {}

  void wait_for(WaitingPage page) { waiting_.push_back(std::move(page)); }
  bool any_waiting() const { return !waiting_.empty(); }

  // Takes the outcomes that have arrived without waiting for more.
  void drain_results() {
    while (auto r = results_.try_receive())
      arrived_.insert_or_assign(r->index, std::move(r->outcome));
  }

  // Finishes the waiting pages from the oldest on, as long as their outcomes have arrived.
  void finish_arrived_in_order() {
    while (!waiting_.empty()) {
      auto it = arrived_.find(waiting_.front().index);
      if (it == arrived_.end())
        return;
      WorkerOutcome outcome = std::move(it->second);
      arrived_.erase(it);
      WaitingPage page = std::move(waiting_.front());
      waiting_.pop_front();
      finish(std::move(page), std::move(outcome));
    }
  }

  // Finishes pages, waiting for the oldest one's outcome as long as `limit` pages or more are handed out: the
  // pages ahead hold their images until they are finished.
  void keep_below(std::size_t limit) {
    while (waiting_.size() >= limit) {
      if (arrived_.contains(waiting_.front().index)) {
        finish_arrived_in_order();
        continue;
      }
      if (auto r = results_.receive()) {
        arrived_.insert_or_assign(r->index, std::move(r->outcome));
        continue;
      }
      run_oldest_serially();
    }
  }

  // After the last task: waits for the outcome of every waiting page and finishes them in order; a page whose
  // outcome can no longer come (every worker has ended) is not given up, it runs here.
  void finish_all() { keep_below(1); }

  // With no worker left, the oldest waiting page runs its worker stage here.
  void run_oldest_serially() {
    work_.log("[HATA] analiz işçileri durdu → bu sayfa seri işleniyor");
    WaitingPage page = std::move(waiting_.front());
    waiting_.pop_front();
    WorkerOutcome outcome;
    try {
      outcome = guarded_worker_stage(work_, task_of(page));
    } catch (...) {
      outcome = std::unexpected(std::string("seri yedekte iç hata"));
    }
    finish(std::move(page), std::move(outcome));
  }

private:
  void finish(WaitingPage page, WorkerOutcome outcome) {
    finish_page(std::move(page), std::move(outcome), slots_, work_.log);
  }

  PageWork &work_;
  PageSlots &slots_;
  Channel<IndexedOutcome> &results_;
  std::deque<WaitingPage> waiting_;
  std::map<std::size_t, WorkerOutcome> arrived_;
};

} // namespace

std::size_t analyze_worker_count_from(const std::optional<std::string> &value) {
  if (!value)
    return 2;
  const std::string text = base::trim_unicode_space(*value);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty())
    return 2;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return 2;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - d) / 10)
      return 2;
    number = number * 10 + d;
  }
  if (number == 0)
    return 1;
  return number >= 4 ? 4 : static_cast<std::size_t>(number);
}

std::size_t analyze_worker_count(const Settings &settings) {
  return analyze_worker_count_from(settings.analyze_workers);
}

PageSlots run_page_workers(const LayoutDetector &layout, OcrBackend &ocr, std::size_t page_count,
                           const std::filesystem::path &folder, const std::function<bool()> &is_cancelled,
                           const PageJobFn &page_job, const SlotsCheckpoint &checkpoint, std::size_t worker_count,
                           const Settings &settings, const base::LogSink &log, const PagePoolObserver *observer) {
  SerialOcrBackend engine(ocr, pages_at_the_engine);
  WorkerTurns turns(worker_count);
  PageWork work{engine, layout, &turns, settings, log, observer};
  PageSlots slots(page_count);
  Channel<WorkerTask> tasks(worker_count);
  Channel<IndexedOutcome> results;
  // The driving thread is the one sender of tasks and the one receiver of outcomes.
  tasks.add_sender();
  results.add_receiver();
  // Beside the threads in a worker turn, as many as the engine takes in one request write pages and wait for it.
  const std::size_t thread_count = std::min(page_count, worker_count + pages_at_the_engine);
  const std::size_t in_flight = thread_count + worker_count;
  WorkerThreads workers{tasks, {}};
  workers.threads.reserve(thread_count);
  for (std::size_t i = 0; i < thread_count; ++i) {
    tasks.add_receiver();
    results.add_sender();
    try {
      workers.threads.emplace_back(page_worker_loop, std::ref(work), std::ref(tasks), std::ref(results));
    } catch (...) {
      tasks.drop_receiver();
      results.drop_sender();
      throw;
    }
  }

  PageFinishing finishing(work, slots, results);
  for (std::size_t index = 0; index < page_count; ++index) {
    if (is_cancelled())
      break;
    if (index != 0 && index % 25 == 0)
      checkpoint(slots);
    PageJob job = page_job(index);
    if (auto *record = std::get_if<PageRecord>(&job)) {
      slots[index] = std::move(*record);
      continue;
    }
    auto *scan = std::get_if<ScanJob>(&job);
    if (scan == nullptr)
      continue;
    WaitingPage page = waiting_page_of(*scan, index, folder);
    WorkerTask task = task_of(page);
    finishing.wait_for(std::move(page));
    if (tasks.send(std::move(task))) {
      finishing.drain_results();
      finishing.finish_arrived_in_order();
      finishing.keep_below(in_flight);
    } else {
      finishing.drain_results();
      finishing.finish_arrived_in_order();
      if (finishing.any_waiting())
        finishing.run_oldest_serially();
      finishing.finish_arrived_in_order();
    }
  }
  tasks.close();
  finishing.finish_all();
  return slots;
}

PagePrefetch::PagePrefetch(const LayoutDetector &layout, OcrBackend &ocr, std::size_t workers, const Settings &settings,
                           const base::LogSink &log)
    : layout_(layout), settings_(settings), log_(log),
      engine_(std::make_unique<SerialOcrBackend>(ocr, pages_at_the_engine)),
      turns_(std::make_unique<WorkerTurns>(workers)) {
  for (std::size_t i = 0; i < workers + pages_at_the_engine; ++i)
    threads_.emplace_back([this] { work(); });
}

PagePrefetch::~PagePrefetch() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  for (auto &thread : threads_)
    thread.join();
  // What no document took was written ahead of a run that ended before it: the folder goes with it.
  for (const auto &[document, entry] : entries_)
    if (entry.started) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.folder, ignored);
    }
}

void PagePrefetch::offer(std::size_t document, const std::filesystem::path &file, const std::filesystem::path &folder) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || entries_.contains(document))
      return;
    Entry entry;
    entry.file = file;
    entry.folder = folder;
    entries_.emplace(document, std::move(entry));
    queue_.push_back(document);
  }
  changed_.notify_one();
}

std::optional<PrefetchedPage> PagePrefetch::take(std::size_t document) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(document);
  if (it == entries_.end())
    return std::nullopt;
  if (!it->second.started) {
    std::erase(queue_, document);
    entries_.erase(it);
    return std::nullopt;
  }
  changed_.wait(lock, [&] { return it->second.done; });
  std::optional<PrefetchedPage> result = std::move(it->second.result);
  entries_.erase(it);
  return result;
}

namespace {

// The stage of one document ahead; nothing when it is not one readable frame or its page cannot be written (the
// driving thread then reads the document as always and reports what fails). A TIFF of several frames is left to
// the driving thread before any frame is decoded, which would otherwise decode them all twice.
std::optional<PrefetchedPage> prefetch_stage(PageWork &work, std::size_t document, const std::filesystem::path &file,
                                             const std::filesystem::path &folder) {
  if (tiff_has_several_frames(file))
    return std::nullopt;
  PrefetchedPage page;
  auto start = PageClock::now();
  auto frames = load_image_frames(file, [&page](const std::string &line) { page.notes.push_back(line); });
  page.decode_ms = ms_since(start);
  if (!frames || frames->size() != 1 || !frames->front())
    return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::nullopt;
  const std::string key = page_file_key(0);
  const std::filesystem::path raw_path = folder / page_file_name("raw", key, "png");
  start = PageClock::now();
  const bool written = write_decoded_page_png(raw_path, *frames->front(), file).has_value();
  page.write_ms = ms_since(start);
  if (!written)
    return std::nullopt;
  auto pixels = std::make_shared<const RgbImage>(std::move(*frames->front()));
  frames->clear();
  // The document's number orders the worker turns of the documents ahead.
  const WorkerTask task{raw_path,
                        folder / page_file_name("ocr", key, "png"),
                        folder / page_file_name("prev", key, "jpg"),
                        document,
                        std::move(pixels),
                        true};
  page.outcome = guarded_worker_stage(work, task);
  return page;
}

} // namespace

void PagePrefetch::work() {
  PageWork work{*engine_, layout_, turns_.get(), settings_, log_};
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (closing_)
      return;
    const std::size_t document = queue_.front();
    queue_.pop_front();
    Entry &entry = entries_.at(document);
    entry.started = true;
    const std::filesystem::path file = entry.file;
    const std::filesystem::path folder = entry.folder;
    lock.unlock();
    std::optional<PrefetchedPage> result;
    try {
      result = prefetch_stage(work, document, file, folder);
    } catch (...) {
      result.reset();
    }
    lock.lock();
    Entry &done = entries_.at(document);
    done.result = std::move(result);
    done.done = true;
    changed_.notify_all();
  }
}

PageRun run_with_engine(const PageRun &run, OcrBackend &engine) {
  return PageRun{.pdfium = run.pdfium,
                 .ocr = engine,
                 .layout = run.layout,
                 .options = run.options,
                 .progress = run.progress,
                 .log = run.log,
                 .wait = run.wait,
                 .stats = run.stats,
                 .zones_of_layout = run.zones_of_layout,
                 .zones_of_mixed_page = run.zones_of_mixed_page,
                 .settings = run.settings};
}

void finish_prefetched_page(const std::filesystem::path &folder, std::size_t index, PrefetchedPage page,
                            PageSlots &slots, const base::LogSink &log) {
  ScanJob scan{
      folder / page_file_name("raw", page_file_key(index), "png"), 0, page_file_key(index), std::nullopt, nullptr, {}};
  finish_page(waiting_page_of(scan, index, folder), std::move(page.outcome), slots, log);
}

} // namespace varno::doclayer
