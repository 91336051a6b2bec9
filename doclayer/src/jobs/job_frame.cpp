/*
 * Wraps a job's work with its start and end lines, its exception guard, its report and its final
 * event, and supplies the steps folder jobs share before their work. A request body becomes
 * FolderJobParams, is checked by folder_job_refusal, and is then used inside the work to take
 * models and documents. The helpers that take them report failure through the log and fail_job and
 * return nothing, so the caller only has to stop. After the work the frame learns the outcome from
 * the locked job state, not from the work's return value, which only decides whether a report may
 * be written.
 */
#include "doclayer/src/jobs/job_frame.hpp"

#include <atomic>
#include <malloc.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/json_members.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/report.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

void DocumentTally::observe(const json &event) {
  if (!event.is_object()) {
    return;
  }
  const auto type = base::json_string(event, "type");
  if (type == "start") {
    // Only an unsigned JSON number is accepted: a value built from a signed integer is ignored
    // even when positive, and the total then stays as it was.
    if (auto it = event.find("ndocs"); it != event.end() && it->is_number_unsigned()) {
      total_ = it->get<std::size_t>();
    }
  } else if (type == "doc" && base::json_string(event, "stage") == finished_stage_) {
    // Events of other stages are passed over, so a document that reports several stages is counted
    // only at the finishing one.
    ++finished_;
  }
}

std::size_t DocumentTally::left() const {
  const std::size_t total = total_;
  const std::size_t finished = finished_;
  // The check keeps the unsigned subtraction from wrapping: 12 announced and 5 finished gives 7,
  // while a finish seen before any announcement gives 0.
  return total > finished ? total - finished : 0;
}

std::atomic<bool> &last_report_written() {
  static std::atomic<bool> written{false};
  return written;
}

void run_job_frame(const std::function<bool(JobClock::time_point)> &work, const base::LogSink &frame_log) {
  const auto start = JobClock::now();
  frame_log("[İŞ] başladı");
  // Starts as true so that work ended by an exception still gets its report, which then shows the
  // failure.
  bool began = true;
  try {
    began = work(start);
    release_shared_backend();
    // The pages a job held are freed by now, but the allocator keeps their memory for the process; between jobs
    // the service gives it back.
    malloc_trim(0);
    const double seconds = std::chrono::duration<double>(JobClock::now() - start).count();
    frame_log(fmt::format("[İŞ] bitti — toplam {:.1f}s", seconds));
  } catch (...) {
    push_event(json{{"kind", "log"}, {"line", "[HATA] iç hata (panik) — iş durduruldu"}});
    fail_job("iç hata: işlem beklenmedik biçimde sonlandı (panik)");
    add_problem("[HATA] iç hata (panik) — iş durduruldu; sonuç EKSİK");
  }
  std::vector<PageRecord> pages;
  std::string kind;
  std::string output;
  std::optional<JobCancel> cancel;
  bool folder_given_back = false;
  {
    // Everything the report needs is copied under one lock, so writing the report does not hold up
    // other users of the job state.
    auto job = lock_job_state();
    folder_given_back = job->folder_given_back;
    pages = job->kind == to_string(JobKind::Analyze) ? job->pages : job->result_pages;
    kind = job->kind;
    output = job->output;
    if (job->state == JobStatus::Cancelled) {
      // A cancelled job that set no number of remaining documents is reported with 0.
      cancel = JobCancel{job->documents_left.value_or(0)};
    }
  }
  // A cancelled run that gave the folder back as it was leaves its earlier report too. A report that cannot be
  // written is the job's last log line.
  const base::LogSink job_log = [start](const std::string &line) { log_line(start, line); };
  // The order of the conditions matters: write_job_report is not called at all when the work
  // returned false or the folder was given back, and the flag is then stored as false.
  last_report_written().store(began && !folder_given_back && write_job_report(output, kind, pages, cancel, job_log));
  std::string state;
  {
    auto job = lock_job_state();
    state = to_string(job->state);
  }
  push_event(json{{"kind", "done"}, {"status", state}});
  auto job = lock_job_state();
  // Set after the "done" event is pushed, so whoever sees the flag can rely on that event having
  // been sent.
  job->progress_done = true;
}

FolderJobParams folder_job_params(const json &body) {
  FolderJobParams params;
  // Runs before the object check, so even a body that is no object yields parsed options.
  params.options = parse_job_options(body);
  if (!body.is_object()) {
    return params;
  }
  if (auto it = body.find("exclude"); it != body.end() && it->is_array()) {
    for (const auto &item : *it) {
      if (item.is_string()) {
        params.excluded_paths.push_back(item.get<std::string>());
        // The set holds the converted form that build_inventory is given; the vector above keeps
        // order, duplicates and spelling as sent.
        params.excluded.insert(base::to_backslash_path(item.get<std::string>()));
      }
    }
  }
  params.input = base::json_string(body, "input");
  params.options.input = params.input;
  params.output = base::json_string(body, "output");
  if (auto it = body.find("use_trt"); it != body.end() && it->is_boolean()) {
    params.use_trt = it->get<bool>();
  }
  return params;
}

std::optional<std::string> folder_job_refusal(const FolderJobParams &params) {
  // The input is checked first, so when both folders are unusable the user hears about the input.
  if (auto input = check_input(params.input); !input) {
    return input.error();
  }
  if (auto output = check_output_writable(params.output); !output) {
    return output.error();
  }
  return std::nullopt;
}

std::optional<JobModels> take_job_models(const OcrBackendSource &engine, bool use_trt, std::string_view layout_label,
                                         const ProgressSink &progress, const base::LogSink &log,
                                         const Settings &settings) {
  auto layout = get_layout_model(settings, log);
  if (!layout) {
    // The label goes only into the log line; the job's own failure text is the bare error.
    log(fmt::format("[HATA] {}{}", layout_label, layout.error()));
    fail_job(layout.error());
    return std::nullopt;
  }
  auto backend = engine(use_trt, progress, log);
  if (!backend) {
    log(fmt::format("[HATA] {}", backend.error()));
    // On this return the layout guard taken above is destroyed, so a failed start does not keep
    // the model.
    fail_job(backend.error());
    return std::nullopt;
  }
  return JobModels{std::move(*layout), std::move(*backend)};
}

std::optional<std::vector<fs::path>> take_job_documents(const FolderJobParams &params, const base::LogSink &log) {
  auto documents = build_inventory(fs::path(params.input), params.options.file_types, fs::path(params.output),
                                   params.options.use_archives, params.excluded, log);
  if (!documents) {
    log(fmt::format("[HATA] {}", documents.error()));
    fail_job(documents.error());
    return std::nullopt;
  }
  // An empty list is treated as a failure too, so callers never receive a list without documents.
  if (documents->empty()) {
    log(fmt::format("[HATA] {}", nothing_to_process_message));
    fail_job(std::string(nothing_to_process_message));
    return std::nullopt;
  }
  return std::move(*documents);
}

} // namespace varno::doclayer
