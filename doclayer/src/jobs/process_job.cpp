/*
 * Runs one folder through the quick pipeline: PDF library, models and document list are obtained
 * in that order, then handed to the folder run through one context of callbacks. Progress events
 * pass through a tally on their way out, so a cancelled job can tell which documents were left.
 * The run ends in one of three ways: failed, cancelled without new reports, or written to disk and
 * then published in the job state. The job state is locked only for short reads and stores, not
 * during the run or the file writes.
 */
#include "doclayer/src/jobs/process_job.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/analysis/zones.hpp"
#include "doclayer/src/jobs/page_lists.hpp"
#include "doclayer/src/model/counters.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/pipeline/previous_session.hpp"
#include "doclayer/src/quick/folder_run.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/project_record.hpp"
#include "doclayer/src/service/report.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

void execute_process_job(FolderJobParams params, const OcrBackendSource &engine, const Settings &settings,
                         const base::LogSink &frame_log) {
  // The exclusions are moved out of `params` before the frame starts, so the body below must not
  // read `params.excluded_paths`.
  set_excluded_files(std::move(params.excluded_paths));
  run_job_frame(
      [&](JobClock::time_point start) {
        auto log = [start](const std::string &line) { log_line(start, line); };
        DocumentTally tally("done");
        auto progress = [&tally](const json &event) {
          tally.observe(event);
          emit_progress(event);
        };
        begin_job(params.output, JobKind::Process);
        auto pdf = load_pdfium(settings);
        if (!pdf) {
          log(fmt::format("[HATA] pdfium: {}", pdf.error()));
          fail_job(pdf.error());
          return true;
        }
        // An empty result ends the job without a `fail_job` here, unlike the PDF library's failure
        // above.
        auto models = take_job_models(engine, params.use_trt, "layout: ", progress, log, settings);
        if (!models) {
          return true;
        }
        const fs::path output(params.output);
        auto documents = take_job_documents(params, log);
        if (!documents)
          return false;
        const LayoutDetector layout = model_layout_detector(*models->layout, log);
        const ProgressSink progress_sink = progress;
        const base::LogSink log_sink = log;
        const std::function<bool()> wait = [] { return wait_while_paused(); };
        // The zone callbacks hold `settings` and `log` by reference, so the context must not
        // outlive this body.
        const PageRun context{
            .pdfium = *pdf,
            .ocr = *models->backend,
            .layout = layout,
            .options = params.options,
            .progress = progress_sink,
            .log = log_sink,
            .wait = wait,
            .zones_of_layout = [&settings](const std::vector<LayoutBox> &boxes, double w,
                                           double h) { return zones_from_layout_boxes(boxes, w, h, true, settings); },
            .zones_of_mixed_page =
                [&settings, &log](const std::vector<BlockRecord> &blocks, const std::vector<EmbeddedImage> &images,
                                  double w, double h, const RgbImage &image, const std::filesystem::path &work) {
                  return mixed_page_zones(blocks, images, w, h, &image, work, settings, log);
                },
            .settings = settings};
        auto run = run_folder(context, *documents, output);
        if (!run) {
          log(fmt::format("[HATA] {}", run.error()));
          fail_job(run.error());
          return true;
        }
        auto &records = run->records;
        // Done before the cancel check, so the pages of a cancelled run carry their document keys
        // too.
        assign_page_keys(records);
        const json stats = run_counters_json(run->stats);
        // The flag is copied in its own scope to release the lock before the file work below,
        // which would otherwise hold up everyone who needs the job state.
        bool cancelled = false;
        {
          auto job = lock_job_state();
          cancelled = job->cancel;
        }
        if (cancelled) {
          log("[İPTAL] İş iptal edildi — rapor dosyaları GÜNCELLENMEDİ (önceki rapor korunur).");
          // A cancelled run over a reviewed project gives the project back as it was: its session in place (so it
          // opens again), its report and record untouched. Pages of this run would name images that are gone.
          const bool given_back = run->kept_session && give_back_previous_session(output, *run->kept_session, log);
          auto job = lock_job_state();
          // Both lists are emptied together when the old project is back, so no page of this run
          // stays in the job state beside the restored session.
          job->pages = given_back ? std::vector<PageRecord>{} : records;
          job->result_pages = given_back ? std::vector<PageRecord>{} : records;
          job->stats = stats;
          job->state = doclayer::JobStatus::Cancelled;
          job->documents_left = tally.left();
          job->folder_given_back = given_back;
          return true;
        }
        // The outputs come before the state is stored: if writing fails, the job is marked failed
        // and this run's pages are not published.
        if (auto written = write_outputs(records, output, output / "varno_gui_result.json"); !written) {
          auto message = fmt::format("çıktı yazılamadı: {}", base::system_error_text(written.error().value()));
          log("[HATA] " + message);
          fail_job(message);
          return true;
        }
        // An unwritten project record costs only a warning, because the results are already on
        // disk by now.
        if (auto written = write_project_record(output, quick_run_fields(params.input, params.output, stats));
            !written) {
          log(fmt::format("[UYARI] proje künyesi yazılamadı: {}", base::system_error_text(written.error().value())));
        }
        auto job = lock_job_state();
        // `pages` takes a copy first; the move into `result_pages` on the next line leaves
        // `records` unusable.
        job->pages = records;
        job->result_pages = std::move(records);
        job->stats = stats;
        job->output = params.output;
        // The flag is read again because a cancel may arrive while the outputs are being written.
        // Such a job ends as Cancelled with its pages and reports in place, unlike the early
        // cancel above.
        job->state = job->cancel ? doclayer::JobStatus::Cancelled : doclayer::JobStatus::Done;
        if (job->cancel) {
          job->documents_left = tally.left();
        }
        return true;
      },
      frame_log);
}

} // namespace varno::doclayer
