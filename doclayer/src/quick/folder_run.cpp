#include "doclayer/src/quick/folder_run.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/pool.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/engine/serial.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/src/model/origin.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/pipeline/previous_session.hpp"
#include "doclayer/src/pipeline/records.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string extension_text(const fs::path &path) {
  auto extension = path.extension();
  if (extension.empty() || extension == ".") {
    return {};
  }
  return base::lower_path_text(extension);
}

std::vector<PageRecord> office_records(const PageRun &context, const fs::path &path, const std::string &name,
                                       const fs::path &folder, std::size_t position, std::size_t count) {
  context.count(RunCounter::Office);
  context.progress(document_event(DocumentPlace{position, count, name}, "read"));
  const OfficeLimits limits{.log = context.log};
  auto content = extract_office_document(path, extension_text(path), limits);
  if (!content) {
    context.log(fmt::format("[HATA] Office okunamadı: {} | {}", name, content.error()));
    context.count(RunCounter::Hata);
    return {unreadable_document_record(
        content.error(), fmt::format("> ⛔ **Bu belge okunamadı** — {}\n>\n> Dosya raporda yer alsın diye "
                                     "kaydedildi; içeriği çıkarılamadı. (Belgeyi PDF/DOCX olarak kaydedip yeniden "
                                     "deneyebilirsiniz.)",
                                     content.error()))};
  }
  auto markdown = content->markdown;
  for (std::size_t k = 0; k < content->images.size(); ++k) {
    const auto &picture = content->images[k];
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(picture.data()), picture.size());
    auto temp = folder / fmt::format("off_{}.png", k);
    // The bytes go to disk as they are; when they decode as an image, a clean PNG replaces them.
    const auto not_written = [&](const std::string &error) {
      context.log(fmt::format("[HATA] {}: belge içi görsel {} geçici dosyası yazılamadı: {} → görsel OCR atlandı", name,
                              k + 1, error));
      context.count(RunCounter::Hata);
    };
    if (auto written = write_work_file(temp, bytes); !written) {
      not_written(written.error());
      continue;
    }
    if (auto frames = decode_by_content(temp); frames && !frames->empty() && frames->front()) {
      if (auto written = write_png(temp, *frames->front()); !written) {
        not_written(written.error());
        continue;
      }
    }
    auto text = context.ocr.ocr_embedded_images(temp.string());
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!base::trim_unicode_space(text).empty()) {
      markdown += fmt::format("\n\n*(Belge içi görsel {} — OCR)*\n\n{}\n", k + 1, text);
    }
  }
  return {process_page_record(name, markdown, PageSource::Office)};
}

std::vector<PageRecord> court_file_records(const PageRun &context, const fs::path &path, const std::string &name,
                                           const fs::path &folder, std::size_t position, std::size_t count) {
  context.count(RunCounter::Udf);
  context.progress(document_event(DocumentPlace{position, count, name}, "read"));
  auto court_file = read_udf(path, context.log);
  if (!court_file) {
    context.log(fmt::format("[HATA] UDF okunamadı: {} | {}", name, court_file.error()));
    context.count(RunCounter::Hata);
    return unreadable_document_note(fmt::format("UDF okunamadı: {}", court_file.error()));
  }
  std::vector<PageRecord> records;
  if (auto text = append_udf_unprocessed_note(*court_file); !text.empty()) {
    records.push_back(process_page_record(name, text, PageSource::UdfMetin));
  }
  for (std::size_t j = 0; j < court_file->attachments.size(); ++j) {
    const auto &attachment = court_file->attachments[j];
    auto attachment_folder = folder / numbered_folder("ek", j);
    // A folder that cannot be made shows in the failed write of the attachment.
    (void)make_work_folder(attachment_folder);
    const std::string file_name = attachment_file_name(attachment.name, DotlessAttachment::AsPng);
    const bool is_pdf = file_name == "ek.pdf";
    auto target = attachment_folder / file_name;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(attachment.data.data()),
                                              attachment.data.size());
    if (auto written = write_work_file(target, bytes); !written) {
      context.log(fmt::format("[HATA] UDF eki diske yazılamadı ({}): {} → EK RAPORA GİRMEDİ", attachment.name,
                              written.error()));
      context.count(RunCounter::Hata);
      continue;
    }
    std::vector<PageRecord> taken;
    if (is_pdf) {
      auto pages = process_pages(context, target, name, attachment_folder, position, count);
      if (!pages) {
        context.log(fmt::format("[UYARI] UDF eki açılamadı ({}): {}", attachment.name, pages.error()));
        continue;
      }
      taken = std::move(*pages);
    } else {
      taken = process_document(context, target, name, attachment_folder, position, count);
    }
    name_page_container(taken, {path, j, TakenFrom::CourtFileAttachment});
    for (auto &record : taken) {
      record.md = fmt::format("\n*(EK: {})*\n\n{}", attachment.name, text_or_empty(record.md));
      records.push_back(std::move(record));
    }
  }
  return records;
}

// Image documents read ahead of their turn, up to their recognition, by workers of their own: a folder of many
// small documents keeps the engine and the cores busy while this thread makes the records of the document before.
// A worker takes up to `documents_per_request` documents that follow each other and reads them together: their
// files decoded and straightened side by side, the engine asked once for all their first pages as they are (for
// the orientation) and once for all their pages still to read. What a reading says (events, log lines, counts) is
// kept in its order and given again when the document's turn comes; the engine reads the documents' pages in
// document order, whoever asks, so that a canned engine answers each page as it would one document after another.
class ImageReadAhead {
public:
  static constexpr std::size_t documents_per_request = 8;

  ImageReadAhead(const PageRun &run, std::size_t workers) : run_(run) {
    for (std::size_t i = 0; i < workers; ++i)
      threads_.emplace_back([this] { work(); });
  }
  ~ImageReadAhead() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    for (auto &thread : threads_)
      thread.join();
    // A document read ahead of a run that ended before it leaves no folder behind.
    for (const auto &[document, entry] : entries_)
      if (entry->started) {
        std::error_code ignored;
        fs::remove_all(entry->folder, ignored);
      }
  }
  ImageReadAhead(const ImageReadAhead &) = delete;
  ImageReadAhead &operator=(const ImageReadAhead &) = delete;

  void offer(std::size_t document, const fs::path &file, const std::string &name, const fs::path &folder,
             const DocumentPlace &place) {
    {
      std::lock_guard lock(mutex_);
      if (closing_ || entries_.contains(document) || document < turn_)
        return;
      auto entry = std::make_unique<Entry>();
      entry->file = file;
      entry->name = name;
      entry->folder = folder;
      entry->place = place;
      entries_.emplace(document, std::move(entry));
      queue_.push_back(document);
    }
    changed_.notify_all();
  }

  // Gives again what the document's reading said, through `context` (its counts into `stats`); its reading, or
  // nothing when it was not offered, had not started (the caller reads it sooner itself) or could not be read
  // ahead.
  std::optional<ImageDocumentReading> take(std::size_t document, const PageRun &context, RunCounters &stats) {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(document);
    if (it == entries_.end())
      return std::nullopt;
    if (!it->second->started) {
      std::erase(queue_, document);
      entries_.erase(it);
      return std::nullopt;
    }
    changed_.wait(lock, [&] { return it->second->done; });
    std::unique_ptr<Entry> entry = std::move(it->second);
    entries_.erase(it);
    lock.unlock();
    if (!entry->reading)
      return std::nullopt;
    for (auto &said : entry->said) {
      if (const auto *event = std::get_if<json>(&said))
        context.progress(*event);
      else
        context.log(std::get<std::string>(said));
    }
    stats += entry->counts;
    return std::move(entry->reading);
  }

  // The document has asked the engine for its pages, or never will: the next one may.
  void recognised(std::size_t document) {
    {
      std::lock_guard lock(mutex_);
      recognised_.insert(document);
      while (recognised_.contains(turn_))
        recognised_.erase(turn_++);
    }
    changed_.notify_all();
  }

private:
  struct Abandoned {};
  struct Entry {
    fs::path file;
    std::string name;
    fs::path folder;
    DocumentPlace place;
    bool started = false;
    bool done = false;
    std::vector<std::variant<json, std::string>> said;
    RunCounters counts;
    std::optional<ImageDocumentReading> reading;
  };

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_)
        return;
      // The documents that follow the first one queued, as many as one request takes.
      std::vector<std::pair<std::size_t, Entry *>> group;
      while (!queue_.empty() && group.size() < documents_per_request &&
             (group.empty() || queue_.front() == group.back().first + 1)) {
        const std::size_t document = queue_.front();
        queue_.pop_front();
        Entry &entry = *entries_.at(document);
        entry.started = true;
        group.emplace_back(document, &entry);
      }
      lock.unlock();
      read(group);
      lock.lock();
      for (auto &[document, entry] : group)
        entry->done = true;
      changed_.notify_all();
    }
  }

  // The readings with the run's engine and options, what each says kept; the engine is asked for the documents'
  // pages only in the first document's turn.
  void read(const std::vector<std::pair<std::size_t, Entry *>> &group) {
    const std::function<bool()> never = [] { return false; };
    // Each document speaks into its own entry.
    std::vector<ProgressSink> keep_events;
    std::vector<base::LogSink> keep_lines;
    std::vector<PageRun> ahead;
    for (const auto &[document, entry] : group) {
      keep_events.emplace_back([entry](const json &event) { entry->said.emplace_back(event); });
      keep_lines.emplace_back([entry](const std::string &line) { entry->said.emplace_back(line); });
    }
    for (std::size_t i = 0; i < group.size(); ++i)
      ahead.push_back(PageRun{.pdfium = run_.pdfium,
                              .ocr = run_.ocr,
                              .layout = run_.layout,
                              .options = run_.options,
                              .progress = keep_events[i],
                              .log = keep_lines[i],
                              .wait = never,
                              .stats = &group[i].second->counts,
                              .zones_of_layout = run_.zones_of_layout,
                              .zones_of_mixed_page = run_.zones_of_mixed_page,
                              .settings = run_.settings});
    // A document whose reading failed is read by this thread in its turn, as one that was not read ahead.
    std::vector<std::optional<ImageDocumentReading>> readings(group.size());
    const auto guarded = [&](std::size_t i, auto &&stage) {
      if (!readings[i])
        return;
      try {
        stage(*readings[i]);
      } catch (...) {
        readings[i].reset();
      }
    };
    stages_.execute([&] {
      tbb::parallel_for(std::size_t{0}, group.size(), [&](std::size_t i) {
        Entry &entry = *group[i].second;
        if (!make_work_folder(entry.folder))
          return;
        try {
          readings[i] = begin_image_document(ahead[i], entry.file, entry.name, entry.folder, entry.place);
        } catch (...) {
          readings[i].reset();
        }
      });
    });
    std::vector<std::size_t> oriented;
    std::vector<std::string> first_pages;
    for (std::size_t i = 0; i < group.size(); ++i)
      if (readings[i] && !readings[i]->ended && !readings[i]->copies.empty()) {
        oriented.push_back(i);
        first_pages.push_back(engine_page_path(*readings[i], 0));
      }
    std::vector<PageOrientation> orientations(group.size());
    try {
      const auto orient_start = std::chrono::steady_clock::now();
      auto found = run_.ocr.orient_pages(first_pages);
      const std::uint64_t share = shared_ms(orient_start, oriented.size());
      for (std::size_t k = 0; k < oriented.size() && k < found.size(); ++k) {
        orientations[oriented[k]] = std::move(found[k]);
        readings[oriented[k]]->trace.orient_ms = share;
      }
    } catch (...) {
      for (const std::size_t i : oriented)
        readings[i].reset();
    }
    stages_.execute([&] {
      tbb::parallel_for(std::size_t{0}, group.size(), [&](std::size_t i) {
        guarded(i, [&](ImageDocumentReading &reading) {
          straighten_image_document(ahead[i], reading, std::move(orientations[i]));
        });
      });
    });
    std::vector<std::string> pages;
    std::vector<std::size_t> counts(group.size(), 0);
    for (std::size_t i = 0; i < group.size(); ++i)
      if (readings[i]) {
        auto own = image_pages_to_read(*readings[i]);
        counts[i] = own.size();
        pages.insert(pages.end(), own.begin(), own.end());
      }
    try {
      // Pages found upright as they are were read with the orientation: without others, no turn is waited for.
      if (!pages.empty()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closing_ || turn_ >= group.front().first; });
        // A run that ended does not ask the engine for pages nobody will take.
        if (closing_)
          throw Abandoned{};
      }
      const auto engine_start = std::chrono::steady_clock::now();
      std::vector<OcrPageRecord> read = pages.empty() ? std::vector<OcrPageRecord>{} : run_.ocr.ocr_page_images(pages);
      const std::uint64_t share = shared_ms(engine_start, group.size());
      std::size_t at = 0;
      for (std::size_t i = 0; i < group.size(); ++i) {
        std::vector<OcrPageRecord> own;
        for (std::size_t k = 0; k < counts[i]; ++k, ++at)
          own.push_back(at < read.size() ? std::move(read[at]) : empty_ocr_result());
        guarded(i, [&](ImageDocumentReading &reading) {
          end_image_document(ahead[i], reading, std::move(own));
          reading.trace.engine_ms = share;
        });
      }
    } catch (...) {
      for (auto &reading : readings)
        reading.reset();
    }
    // A document read ahead has had its pages read; one that was not is read, and marked, by the run's thread.
    for (std::size_t i = 0; i < group.size(); ++i) {
      const bool read_ahead = readings[i].has_value();
      group[i].second->reading = std::move(readings[i]);
      if (read_ahead)
        recognised(group[i].first);
    }
  }

  // A request's time as each of the documents it served sees it.
  static std::uint64_t shared_ms(std::chrono::steady_clock::time_point start, std::size_t documents) {
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return documents == 0 ? ms : ms / documents;
  }

  const PageRun &run_;
  // The documents whose pixels are held at once, decoded, turned or straightened, whichever worker reads them: a
  // scanned page's pixels are tens of megabytes.
  tbb::task_arena stages_{4};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, std::unique_ptr<Entry>> entries_;
  std::deque<std::size_t> queue_;
  std::set<std::size_t> recognised_;
  std::size_t turn_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

} // namespace

[[nodiscard]] std::expected<FolderRunResult, std::string>
run_folder(const PageRun &run, const std::vector<fs::path> &documents, const fs::path &output) {
  FolderRunResult result;
  // The documents ahead and this thread share the engine, one call at a time.
  SerialOcrBackend engine(run.ocr);
  PageRun context = run_with_engine(run, engine);
  context.stats = &result.stats;
  const JobOptions &options = run.options;
  const DuplicateFilter filter = filter_duplicate_files(documents, options, context.log);
  const auto pages_folder = pages_folder_of(output);
  if (auto kept = keep_previous_session(output, context.log); !kept) {
    return std::unexpected(kept.error());
  } else {
    result.kept_session = std::move(*kept);
  }
  if (auto made = make_work_folder(pages_folder); !made) {
    return std::unexpected(made.error());
  }
  const std::size_t count = filter.keep.size();
  context.progress(run_start_event(count));
  const std::optional<fs::path> root =
      options.input ? std::optional<fs::path>(fs::path(*options.input)) : std::optional<fs::path>();

  // With more than one worker, the image documents ahead are read while this thread makes the records of the one
  // before. A document read ahead holds its copies' file names, layouts and readings, not their pixels, so the
  // window reaches far: a long PDF on this thread (read a few pages at a time, its rendering one page at a time)
  // leaves most of the machine to the images after it, which with one request's documents per worker ahead waited
  // for the PDF to end.
  const std::size_t workers = analyze_worker_count(context.settings);
  std::optional<ImageReadAhead> ahead;
  if (workers > 1)
    ahead.emplace(context, workers);
  constexpr std::size_t window = 16 * ImageReadAhead::documents_per_request;
  for (std::size_t i = 0; i < count; ++i) {
    if (context.wait()) {
      context.log("[İPTAL] işlem kullanıcı tarafından durduruldu");
      break;
    }
    for (std::size_t next = i; ahead && next < std::min(count, i + window); ++next)
      if (document_kind(filter.keep[next]) == DocumentKind::Img)
        ahead->offer(next, filter.keep[next], base::path_text(filter.keep[next].filename()),
                     document_folder(pages_folder, next),
                     DocumentPlace{next, count, base::path_text(filter.keep[next].filename())});
    const auto &path = filter.keep[i];
    const auto name = base::path_text(path.filename());
    const auto kind = document_kind(path);
    const auto folder = document_folder(pages_folder, i);
    if (auto made = make_work_folder(folder); !made) {
      return std::unexpected(made.error());
    }
    std::vector<PageRecord> records;
    if (kind == DocumentKind::Office) {
      records = office_records(context, path, name, folder, i, count);
    } else if (kind == DocumentKind::Udf) {
      records = court_file_records(context, path, name, folder, i, count);
    } else if (kind == DocumentKind::Pdf) {
      context.count(RunCounter::Pdf);
      auto pages = process_pages(context, path, name, folder, i, count);
      if (pages) {
        records = std::move(*pages);
      } else {
        context.log(fmt::format("[HATA] {} işlenemedi: {}", name, pages.error()));
        context.count(RunCounter::Hata);
        records = unreadable_document_note(fmt::format("PDF açılamadı (bozuk/şifreli olabilir): {}", pages.error()));
      }
    } else {
      context.count(RunCounter::Img);
      if (auto reading = ahead ? ahead->take(i, context, result.stats) : std::nullopt) {
        records = finish_image_document(context, std::move(*reading), name);
      } else {
        records = process_document(context, path, name, folder, i, count);
      }
    }
    if (ahead) {
      ahead->recognised(i);
    }
    DocumentStamp stamp = document_stamp(path, name, kind, root, filter.copies_of(path));
    stamp.pages_total = records.size();
    duplicates_record(records, stamp);
    for (auto &record : records) {
      result.records.push_back(std::move(record));
    }
    // A document the cancel cut short is not done: the report counts it among those left undone.
    if (context.wait()) {
      context.log("[İPTAL] işlem kullanıcı tarafından durduruldu");
      break;
    }
    context.progress(document_event(DocumentPlace{i, count, name}, "done"));
  }
  context.progress(run_finish_event(count, &result.stats));
  return result;
}

} // namespace varno::doclayer
