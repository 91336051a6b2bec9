#pragma once

// The frame every job runs in (start and end lines, failure guard, engine release, report, final event), what a
// folder job is started with, and the models and documents a job takes before its work.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/analysis/pages.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/service/job_log.hpp"
#include "doclayer/src/service/options.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::doclayer {

// Counts, from a job's progress events, the documents it announced ("start" with `ndocs`) and those it finished
// ("doc" events of the given stage); the page workers may report at the same time.
class DocumentTally {
public:
  explicit DocumentTally(std::string finished_stage) : finished_stage_(std::move(finished_stage)) {}
  void observe(const nlohmann::json &event);
  std::size_t left() const;

private:
  std::string finished_stage_;
  std::atomic<std::size_t> total_ = 0;
  std::atomic<std::size_t> finished_ = 0;
};

// Runs a job's work inside the frame. The work gets the job's start time for its log lines and returns false only
// when it ended without touching the output folder because its input held nothing to work on; an exception
// escaping it ends the job as an internal failure. The report follows unless the work returned false (the project
// folder then stays as it was); the "done" event follows in every case. The frame's own start and end lines, which
// are not job log lines, go to `frame_log`.
void run_job_frame(const std::function<bool(JobClock::time_point)> &work, const base::LogSink &frame_log);

// What a job over a folder (quick processing or analysis) is started with.
struct FolderJobParams {
  std::string output;
  std::string input;
  JobOptions options;
  std::set<std::string> excluded;
  std::vector<std::string> excluded_paths; // as sent, for the report and the result routes
  bool use_trt = true;
};

// The parameters of a folder job from a request body; members missing or of the wrong type keep their defaults.
FolderJobParams folder_job_params(const nlohmann::json &body);

// Why a folder job must not start, decided before it takes the slot and before anything of the output folder is
// touched: an input that cannot be listed or an output folder that cannot be written. Nothing when it may start.
std::optional<std::string> folder_job_refusal(const FolderJobParams &params);

// Whether the last job's report stands in its output folder (false before the first job); the result routes
// pass it on so the window claims the report only when it was written.
std::atomic<bool> &last_report_written();

// The message of a job whose input holds nothing to process; the job then ends before it touches the output.
inline constexpr std::string_view nothing_to_process_message =
    "İşlenecek belge yok: girdide seçili türlerden dosya bulunamadı ya da hepsi hariç tutuldu. Proje klasörüne "
    "dokunulmadı.";

// The layout model and the OCR backend a job works with, both held while the job runs.
struct JobModels {
  LayoutModelGuard layout;
  OcrBackendGuard backend;
};

// How a job gets its OCR backend once it holds the layout model: the service waits there for its start-up
// warm-up, telling the user through the progress events and the log, then takes the shared backend.
using OcrBackendSource = std::function<std::expected<OcrBackendGuard, std::string>(
    bool use_trt, const ProgressSink &progress, const base::LogSink &log)>;

// Takes the layout model, then the OCR backend from `engine`. When either cannot be had, the error goes to the log as
// "[HATA] " + `layout_label` + the layout's error, or "[HATA] " + the backend's error; the job fails and nothing is
// returned.
std::optional<JobModels> take_job_models(const OcrBackendSource &engine, bool use_trt, std::string_view layout_label,
                                         const ProgressSink &progress, const base::LogSink &log,
                                         const Settings &settings);

// The job's document list (`build_inventory` over the parameters). When it cannot be made, or holds nothing to
// process, the reason goes to the log as "[HATA] " + the reason; the job fails and nothing is returned.
std::optional<std::vector<std::filesystem::path>> take_job_documents(const FolderJobParams &params,
                                                                     const base::LogSink &log);

} // namespace varno::doclayer
