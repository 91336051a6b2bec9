/*
 * Carries a folder job from its request body to its finished report. The body becomes parameters
 * that are checked before the start; the job body then runs inside a frame that times it, catches
 * exceptions, writes the report and signals the end. Steps inside the job report failure by
 * logging it and marking the shared job state as failed, then returning early, so the frame finds
 * the outcome in that state and not in a return value. The state is reached through a lock that is
 * taken briefly and dropped around long work.
 */
#include "doclayer/src/bin/varno_docsvc/jobs.hpp"

#include <atomic>
#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "base/src/textutil.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/folder_run.hpp"
#include "doclayer/src/pipeline/inventory.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/project_record.hpp"
#include "doclayer/src/service/report.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::docsvc {
namespace fs = std::filesystem;
using doclayer::PageRecord;
namespace page_key = doclayer::page_key;
using nlohmann::json;

namespace {

constexpr const char *app_version = "0.14.6";

// The relative path is preferred because two documents in different folders can share the plain
// name.
std::string document_key(const json &page) {
  auto doc_rel = base::json_string(page, page_key::doc_rel.data());
  return doc_rel.empty() ? base::json_string(page, page_key::doc.data()) : doc_rel;
}

} // namespace

// Gives each page a key for the document run it belongs to, relying on the order of the records. A
// new run starts when the document changes or the page number fails to rise: pages 1, 2, 1 of "a"
// get "a", "a", "a ~2", and coming back to "a" after another document also opens a new run. A
// missing number counts as 0, so consecutive pages without one each start a run. Records that are
// not objects are skipped and don't break a run.
void assign_page_keys(std::vector<PageRecord> &pages) {
  std::map<std::string, std::uint64_t> runs;
  std::optional<std::string> previous_key;
  std::int64_t previous_page = 0;
  std::string current;
  for (auto &page : pages) {
    if (!page.is_object()) {
      continue;
    }
    auto key = document_key(page);
    std::int64_t number = 0;
    if (auto it = page.find(page_key::page); it != page.end()) {
      number = base::json_int64(*it).value_or(0);
    }
    if (!previous_key || *previous_key != key || number <= previous_page) {
      auto run = ++runs[key];
      current = run == 1 ? key : fmt::format("{} ~{}", key, run);
    }
    page[page_key::key] = current;
    previous_key = key;
    previous_page = number;
  }
}

void DocumentTally::observe(const json &event) {
  if (!event.is_object()) {
    return;
  }
  const auto type = base::json_string(event, "type");
  if (type == "start") {
    // The total is taken only from an unsigned number; with a missing or negative "ndocs" the
    // earlier total stands.
    if (auto it = event.find("ndocs"); it != event.end() && it->is_number_unsigned()) {
      total_ = it->get<std::size_t>();
    }
  } else if (type == "doc" && base::json_string(event, "stage") == finished_stage_) {
    ++finished_;
  }
}

std::size_t DocumentTally::left() const {
  const std::size_t total = total_;
  const std::size_t finished = finished_;
  // The comparison guards the unsigned subtraction: 5 documents with 3 finished leave 2, while
  // more finished than announced gives 0 instead of a huge number.
  return total > finished ? total - finished : 0;
}

std::atomic<bool> &last_report_written() {
  static std::atomic<bool> written{false};
  return written;
}

// Runs `work` and then closes the job, whether it returned or threw. A false result from `work`
// suppresses the report. The closing order matters to whoever watches the job: report first, then
// the "done" event, and `progress_done` last, so a watcher that sees the flag finds the other two
// steps behind it.
void run_job_frame(const std::function<bool(doclayer::JobClock::time_point)> &work) {
  const auto start = doclayer::JobClock::now();
  std::fputs("[İŞ] başladı\n", stderr);
  bool began = true;
  try {
    began = work(start);
    release_shared_backend();
    const double seconds = std::chrono::duration<double>(doclayer::JobClock::now() - start).count();
    std::fputs(fmt::format("[İŞ] bitti — toplam {:.1f}s\n", seconds).c_str(), stderr);
  } catch (...) {
    // The exception stops here; leaving the job thread's function uncaught, it would end the whole
    // process.
    doclayer::push_event(json{{"kind", "log"}, {"line", "[HATA] iç hata (panik) — iş durduruldu"}});
    doclayer::fail_job("iç hata: işlem beklenmedik biçimde sonlandı (panik)");
    doclayer::add_problem("[HATA] iç hata (panik) — iş durduruldu; sonuç EKSİK");
  }
  std::vector<PageRecord> pages;
  std::string kind;
  std::string output;
  std::optional<doclayer::JobCancel> cancel;
  {
    auto job = doclayer::lock_job_state();
    // Copies are taken under the lock so that the report can be written without holding it. An
    // analysis is reported from `pages`, other kinds from `result_pages`.
    pages = job->kind == "analyze" ? job->pages : job->result_pages;
    kind = job->kind;
    output = job->output;
    if (job->state == doclayer::JobStatus::Cancelled) {
      cancel = doclayer::JobCancel{job->documents_left.value_or(0)};
    }
  }
  // When `began` is false the report call is not made at all, and the flag is stored as false.
  last_report_written().store(began && doclayer::write_job_report(output, kind, pages, cancel));
  std::string state;
  {
    auto job = doclayer::lock_job_state();
    state = to_string(job->state);
  }
  doclayer::push_event(json{{"kind", "done"}, {"status", state}});
  auto job = doclayer::lock_job_state();
  job->progress_done = true;
}

FolderJobParams folder_job_params(const json &body) {
  FolderJobParams params;
  params.options = doclayer::parse_job_options(body);
  if (!body.is_object()) {
    return params;
  }
  if (auto it = body.find("exclude"); it != body.end() && it->is_array()) {
    for (const auto &item : *it) {
      if (item.is_string()) {
        params.excluded_paths.push_back(item.get<std::string>());
        // Each path is kept twice: as sent in the list, and with its separators unified in the set
        // used for matching. A path sent twice stays twice in the list but once in the set.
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

// The input is checked first, so when both folders are unusable only the input's message is
// returned.
std::optional<std::string> folder_job_refusal(const FolderJobParams &params) {
  if (auto input = doclayer::check_input(params.input); !input) {
    return input.error();
  }
  if (auto output = doclayer::check_output_writable(params.output); !output) {
    return output.error();
  }
  return std::nullopt;
}

// The layout model comes first, and its failure ends the call before the recognition engine is
// prepared. An empty result means the job is already logged and marked as failed, so the caller
// only has to leave.
std::optional<JobModels> take_job_models(bool use_trt, std::string_view layout_label, const ProgressHook &progress,
                                         const base::LogSink &log) {
  auto layout = doclayer::get_layout_model();
  if (!layout) {
    log(fmt::format("[HATA] {}{}", layout_label, layout.error()));
    doclayer::fail_job(layout.error());
    return std::nullopt;
  }
  auto backend = prepare_ocr_engine(use_trt, progress, log);
  if (!backend) {
    log(fmt::format("[HATA] {}", backend.error()));
    doclayer::fail_job(backend.error());
    return std::nullopt;
  }
  return JobModels{std::move(*layout), std::move(*backend)};
}

std::optional<std::vector<fs::path>> take_job_documents(const FolderJobParams &params, const base::LogSink &log) {
  auto documents = doclayer::build_inventory(fs::path(params.input), params.options.file_types, fs::path(params.output),
                                             params.options.use_archives, params.excluded, log);
  if (!documents) {
    log(fmt::format("[HATA] {}", documents.error()));
    doclayer::fail_job(documents.error());
    return std::nullopt;
  }
  // An empty inventory is treated as a failure, so callers that receive a list can count on at
  // least one document.
  if (documents->empty()) {
    log(fmt::format("[HATA] {}", nothing_to_process_message));
    doclayer::fail_job(std::string(nothing_to_process_message));
    return std::nullopt;
  }
  return std::move(*documents);
}

void execute_process_job(FolderJobParams params) {
  // The list is moved away here; the inventory later uses the separate `excluded` set, which stays
  // intact.
  doclayer::set_excluded_files(std::move(params.excluded_paths));
  run_job_frame([&](doclayer::JobClock::time_point start) {
    auto log = [start](const std::string &line) { doclayer::log_line(start, line); };
    // A document counts as finished at its "done" stage. The tally sees each event before it is
    // passed on, and its remainder is what a cancelled job reports.
    DocumentTally tally("done");
    auto progress = [&tally](const json &event) {
      tally.observe(event);
      doclayer::emit_progress(event);
    };
    doclayer::begin_job(params.output, "process");
    auto pdf = doclayer::load_pdfium();
    if (!pdf) {
      log(fmt::format("[HATA] pdfium: {}", pdf.error()));
      doclayer::fail_job(pdf.error());
      return true;
    }
    auto models = take_job_models(params.use_trt, "layout: ", progress, log);
    if (!models) {
      return true;
    }
    const fs::path output(params.output);
    auto documents = take_job_documents(params, log);
    if (!documents)
      return false;
    doclayer::ProcessContext context;
    // The context holds plain pointers to these locals, so `pdf` and `models` must stay alive
    // until the folder run returns.
    context.pdf = &*pdf;
    context.backend = &*models->backend;
    context.layout = &*models->layout;
    context.progress = progress;
    context.log = log;
    context.wait = [] { return doclayer::wait_while_paused(); };
    auto run = doclayer::run_folder(context, *documents, output, params.options);
    if (!run) {
      log(fmt::format("[HATA] {}", run.error()));
      doclayer::fail_job(run.error());
      return true;
    }
    auto &records = run->records;
    assign_page_keys(records);
    json stats = json::object();
    for (const auto &[key, value] : run->stats) {
      stats[key] = value;
    }
    bool cancelled = false;
    {
      auto job = doclayer::lock_job_state();
      cancelled = job->cancel;
    }
    // A cancelled run keeps its partial records in memory only; returning before the output step
    // leaves the files of the previous run untouched.
    if (cancelled) {
      log("[İPTAL] İş iptal edildi — rapor dosyaları GÜNCELLENMEDİ (önceki rapor korunur).");
      auto job = doclayer::lock_job_state();
      job->pages = records;
      job->result_pages = records;
      job->stats = stats;
      job->state = doclayer::JobStatus::Cancelled;
      job->documents_left = tally.left();
      return true;
    }
    if (auto written = doclayer::write_outputs(records, output, output / "varno_gui_result.json"); !written) {
      auto message = fmt::format("çıktı yazılamadı: {}", base::system_error_text(written.error().value()));
      log("[HATA] " + message);
      doclayer::fail_job(message);
      return true;
    }
    json record{{"name", doclayer::project_name_for(output)},
                {"input", params.input},
                {"output", params.output},
                {"status", "recognized"},
                {"mode", "fast"},
                {"app_version", app_version},
                {"stats", stats}};
    if (auto written = doclayer::write_project_record(output, record); !written) {
      // The results are already on disk at this point, so a failed project record is only a
      // warning and the job still ends normally.
      log(fmt::format("[UYARI] proje künyesi yazılamadı: {}", base::system_error_text(written.error().value())));
    }
    auto job = doclayer::lock_job_state();
    // The copy has to come before the move on the next line, which empties `records`.
    job->pages = records;
    job->result_pages = std::move(records);
    job->stats = stats;
    job->output = params.output;
    // The cancel flag is read again because it may have been set while the outputs were being
    // written; the job then ends as cancelled although its files are updated.
    job->state = job->cancel ? doclayer::JobStatus::Cancelled : doclayer::JobStatus::Done;
    if (job->cancel) {
      job->documents_left = tally.left();
    }
    return true;
  });
}

} // namespace varno::docsvc
