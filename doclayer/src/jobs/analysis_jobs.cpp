/*
 * Runs the two long jobs over a project folder, one that analyses documents into pages for review
 * and one that recognises the reviewed pages into the output files, and clears raw page images.
 * Both hand their work to run_job_frame as a lambda whose return value tells the frame whether a
 * report may follow. They share the locked job state: the analysis leaves its pages there, and the
 * recognition copies them out, works on the copy and puts it back at the end. New pages go into
 * the state before the session is saved and the closing project record is written.
 */
#include "doclayer/src/jobs/analysis_jobs.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/review.hpp"
#include "doclayer/src/jobs/job_frame.hpp"
#include "doclayer/src/jobs/page_lists.hpp"
#include "doclayer/src/jobs/session.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/model/counters.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/pipeline/previous_session.hpp"
#include "doclayer/src/service/job_log.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/project_record.hpp"
#include "doclayer/src/service/report.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Least time between two interim saves of one analysis; a call that comes sooner is skipped, not
// postponed.
constexpr auto interim_save_every = std::chrono::seconds(3);

// The documents and pages the job state holds.
std::pair<std::size_t, std::size_t> counts_of_held_pages() {
  // Both numbers are taken under one lock, so they describe the same page list.
  auto job = lock_job_state();
  return {count_documents(job->pages), job->pages.size()};
}

bool cancel_requested() { return lock_job_state()->cancel; }

// The recognition takes the pages in list order and counts each page it reaches once, as a digital or an OCR
// page; the documents of the pages after that point were not recognised, or only in part.
std::size_t documents_not_reached(const std::vector<PageRecord> &pages, const RunCounters &counters) {
  // With 4 digital and 3 OCR pages counted out of 10, `reached` is 7 and the pages at positions 7
  // to 9 supply the documents. When the counters cover the whole list the loop does not run and
  // the result is 0.
  const auto reached = static_cast<std::size_t>(counters[RunCounter::DigitalPages] + counters[RunCounter::OcrPages]);
  std::set<std::string> documents;
  for (std::size_t i = reached; i < pages.size(); ++i) {
    // The set counts a document once however many of its pages are waiting; pages without a
    // document name share the empty name.
    documents.insert(text_or_empty(pages[i].doc));
  }
  return documents.size();
}

} // namespace

// Each error return comes after fail_job has set the outcome, so the lambda only tells the frame
// whether to go on to the report. The one `false` is for a document list that failed or is empty,
// which happens before the output folder is changed here.
void execute_analyze_job(FolderJobParams params, const OcrBackendSource &engine, const Settings &settings,
                         const base::LogSink &frame_log) {
  // Only the list of paths as sent is moved away; the separate set `params.excluded` stays intact
  // for take_job_documents further down.
  set_excluded_files(std::move(params.excluded_paths));
  run_job_frame(
      [&](JobClock::time_point start) {
        const auto log = [start](const std::string &line) { log_line(start, line); };
        DocumentTally tally("analyzed");
        // Each event passes through the tally on its way out, so the number of unfinished
        // documents is at hand if the run is cancelled.
        const auto progress = [&tally](const json &event) {
          tally.observe(event);
          emit_progress(event);
        };
        begin_job(params.output, JobKind::Analyze);
        auto pdf = load_pdfium(settings);
        if (!pdf) {
          fail_job(pdf.error());
          log("[HATA] " + pdf.error());
          return true;
        }
        auto models = take_job_models(engine, params.use_trt, "", progress, log, settings);
        if (!models) {
          return true;
        }
        const auto &options = params.options;
        auto documents = take_job_documents(params, log);
        if (!documents)
          return false;
        // A reviewed session is moved aside here rather than inside the analysis, so that a cancel can give the folder
        // back as it was: that session in place, the project record and the report as they were.
        auto kept = keep_previous_session(params.output, log);
        if (!kept) {
          log("[HATA] " + kept.error());
          fail_job(kept.error());
          return true;
        }
        // Must be read before write_project_record below replaces the record, or a cancel would
        // have nothing to put back. Without an earlier session it stays empty, since nothing is
        // given back then.
        const std::optional<std::string> record_before =
            *kept ? project_record_bytes(params.output) : std::optional<std::string>();
        // A record that cannot be written costs only a warning; the analysis goes on.
        if (auto written =
                write_project_record(params.output, analysis_start_fields(params.input, params.output, options));
            !written) {
          log("[UYARI] proje künyesi yazılamadı: " + base::system_error_text(written.error().value()));
        }
        std::optional<std::chrono::steady_clock::time_point> last_interim;
        const auto save_interim_if_due = [&](const std::vector<PageRecord> &so_far) {
          const auto now = std::chrono::steady_clock::now();
          // The first call saves at once because `last_interim` is still empty. Later ones compare
          // whole seconds: 2.9 s is cut to 2 and skipped, 3.0 s saves.
          if (last_interim &&
              std::chrono::duration_cast<std::chrono::seconds>(now - *last_interim) < interim_save_every) {
            return;
          }
          save_interim_session(params.output, so_far, log);
          // `now` was taken before the save, so the time spent saving counts towards the next
          // interval.
          last_interim = now;
        };
        auto analysed = analyze_documents(
            *pdf, *models->layout, *models->backend, *documents, params.output, options, progress, log,
            [] { return wait_while_paused(); }, save_interim_if_due, settings);
        if (!analysed) {
          log("[HATA] " + analysed.error());
          fail_job(analysed.error());
          return true;
        }
        // Only a cancelled run that had moved an earlier session aside takes this path. If the
        // session cannot be given back, control falls through and the pages analysed so far are
        // stored as a cancelled analysis.
        if (*kept && cancel_requested()) {
          log("[İPTAL] Analiz iptal edildi — önceki inceleme oturumu geri konuyor.");
          if (give_back_previous_session(params.output, **kept, log)) {
            if (auto restored = restore_project_record(params.output, record_before); !restored)
              log("[UYARI] proje künyesi geri yazılamadı: " + base::system_error_text(restored.error().value()));
            auto job = lock_job_state();
            // The partial pages are dropped because the folder holds the earlier session again.
            // `folder_given_back` makes the frame skip the report, which would otherwise replace
            // the earlier one.
            job->pages.clear();
            job->output = params.output;
            job->state = doclayer::JobStatus::Cancelled;
            job->documents_left = tally.left();
            job->folder_given_back = true;
            return true;
          }
        }
        auto pages = std::move(*analysed);
        assign_page_keys(pages);
        // Counted here because `pages` is moved into the job state below and is empty of use
        // afterwards.
        const auto review = count_needs_review(pages);
        auto problems = problems_snapshot();
        {
          auto job = lock_job_state();
          job->pages = std::move(pages);
          job->output = params.output;
          job->opts = {{"zone_mode", options.zone_mode}};
          job->analysis_problems = std::move(problems);
          // State and cancel flag are handled under the same lock, so a cancel is either seen here
          // and gives Cancelled, or comes after the job is already Done.
          job->state = job->cancel ? doclayer::JobStatus::Cancelled : doclayer::JobStatus::Done;
          if (job->cancel) {
            job->documents_left = tally.left();
          }
        }
        // The block above has ended and released the lock, which counts_of_held_pages takes again
        // for itself.
        save_session("analyzed", log);
        const auto [documents_held, pages_held] = counts_of_held_pages();
        if (auto written = write_project_record(params.output, analysis_end_fields(documents_held, pages_held));
            !written) {
          log("[UYARI] proje künyesi güncellenemedi: " + base::system_error_text(written.error().value()));
        }
        emit_progress({{"type", "analyzed_total"}, {"review", review}});
        return true;
      },
      frame_log);
}

void execute_recognize_job(RecognizeJobParams params, const OcrBackendSource &engine, const Settings &settings,
                           const base::LogSink &frame_log) {
  // Works on a copy of the pages, so until one of the two storing blocks below runs, a failure
  // leaves the reviewed pages in the job state as they were.
  run_job_frame(
      [&](JobClock::time_point start) {
        const auto log = [start](const std::string &line) { log_line(start, line); };
        const auto progress = [](const json &event) { emit_progress(event); };
        std::vector<std::string> analysis_problems;
        {
          auto job = lock_job_state();
          // The frame reads this kind afterwards to choose between analysed and result pages for
          // the report.
          job->kind = to_string(JobKind::Recognize);
          analysis_problems = job->analysis_problems;
        }
        // Files the analysis could not read never reach the recognition; its report names them all the same.
        for (auto &line : analysis_problems) {
          add_problem(std::move(line));
        }
        auto models = take_job_models(engine, params.use_trt, "", progress, log, settings);
        if (!models) {
          return true;
        }
        // The lock lasts only for this copy, so the state stays reachable during the long
        // recognition.
        std::vector<PageRecord> pages = lock_job_state()->pages;
        (void)record_zone_corrections(pages, log, settings);
        auto counters = recognize_pages(
            *models->layout, *models->backend, pages, params.zone_mode, progress, log,
            [] { return wait_while_paused(); }, settings);
        // The failure count of the project record is the number of problems the report lists.
        counters[RunCounter::Hata] =
            std::max<std::uint64_t>(counters[RunCounter::Hata], collect_problems(pages).size());
        // Built after the failure count was raised to the larger of the two numbers: a counter of
        // 2 with 5 listed problems is stored as 5.
        const json stats = run_counters_json(counters);
        // Checked before write_outputs, so a cancelled recognition leaves the existing result
        // files untouched.
        if (cancel_requested()) {
          log("[İPTAL] Tanıma iptal edildi — rapor dosyaları GÜNCELLENMEDİ (önceki rapor korunur).");
          // Has to come before `pages` is moved into the job state.
          const auto left = documents_not_reached(pages, counters);
          {
            auto job = lock_job_state();
            // Both lists get the recognised pages; the copy is made first because the next line
            // moves the source away.
            job->result_pages = pages;
            job->pages = std::move(pages);
            job->stats = stats;
            job->state = doclayer::JobStatus::Cancelled;
            job->documents_left = left;
          }
          // The stage stays "analyzed", as the recognition did not run to its end.
          save_session("analyzed", log);
          (void)write_project_record(params.output, recognition_cancelled_fields());
          return true;
        }
        const fs::path output(params.output);
        // The files are written before the job state changes. If that fails, the state keeps the
        // pages it had and the job ends as failed.
        if (auto written = write_outputs(pages, output, output / "varno_gui_result.json"); !written) {
          const std::string message = "çıktı yazılamadı: " + base::system_error_text(written.error().value());
          log("[HATA] " + message);
          fail_job(message);
          return true;
        }
        bool cancelled = false;
        const auto left = documents_not_reached(pages, counters);
        {
          auto job = lock_job_state();
          job->result_pages = pages;
          job->pages = std::move(pages);
          job->stats = stats;
          // A cancel can still arrive while the outputs are being written. The files then exist,
          // but the job counts as cancelled, the session stays at "analyzed" and the raw images
          // are kept.
          cancelled = job->cancel;
          job->state = cancelled ? doclayer::JobStatus::Cancelled : doclayer::JobStatus::Done;
          if (cancelled) {
            job->documents_left = left;
          }
        }
        save_session(cancelled ? "analyzed" : "recognized", log);
        const auto [documents_held, pages_held] = counts_of_held_pages();
        if (auto written = write_project_record(params.output,
                                                recognition_end_fields(cancelled, stats, documents_held, pages_held));
            !written) {
          log("[UYARI] proje künyesi güncellenemedi: " + base::system_error_text(written.error().value()));
        }
        if (!cancelled) {
          // Only after a completed recognition; a later turn of an OCR page asks
          // restore_page_images to make the raw image again.
          const auto [count, bytes] = delete_raw_scans(params.output);
          if (count > 0) {
            // Decimal gigabytes: 1,500,000,000 bytes is shown as 1.5.
            log(fmt::format("[TEMİZLİK] {} ham tarama görüntüsü silindi ({:.1f} GB yer açıldı)", count,
                            static_cast<double>(bytes) / 1e9));
          }
        }
        return true;
      },
      frame_log);
}

std::pair<std::uint64_t, std::uint64_t> delete_raw_scans(const std::string &output) {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::error_code ec;
  // A missing `.varno_pages` sets `ec` at once, so the loop is skipped and the result is zero
  // files and zero bytes. An error while stepping ends the walk with what was counted so far.
  for (fs::directory_iterator top(fs::path(output) / ".varno_pages", ec), end; !ec && top != end; top.increment(ec)) {
    std::error_code entry_ec;
    // A linked folder may lead out of the project; only the project's own folders are cleaned.
    if (!top->is_directory(entry_ec) || top->is_symlink(entry_ec)) {
      continue;
    }
    // Each subfolder has its own error code, so one that cannot be listed does not stop the
    // others.
    std::error_code inner_ec;
    for (fs::directory_iterator it(top->path(), inner_ec); !inner_ec && it != end; it.increment(inner_ec)) {
      // Lower-casing first lets "RAW_12.PNG" match the same tests as "raw_12.png".
      const std::string name = base::lower_unicode(base::to_valid_utf8(it->path().filename().native()));
      if (name.size() <= 3 || !name.ends_with(".png") || !name.starts_with("raw_")) {
        continue;
      }
      std::error_code size_ec;
      // The size has to be read before the removal, when the file still exists.
      const auto size = it->file_size(size_ec);
      std::error_code remove_ec;
      if (fs::remove(it->path(), remove_ec) && !remove_ec) {
        ++count;
        // A removed file whose size could not be read still counts as a file, but adds no bytes.
        bytes += size_ec ? 0 : size;
      }
    }
  }
  return {count, bytes};
}

} // namespace varno::doclayer
