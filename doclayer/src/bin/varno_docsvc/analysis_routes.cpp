// The routes that start the analysis and the recognition of a folder. Starting is only a hand-over: the job
// runs on its own thread and these routes answer at once.

#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/jobs/analysis_jobs.hpp"
#include "doclayer/src/jobs/job_frame.hpp"
#include "doclayer/src/pipeline/outputs.hpp"
#include "doclayer/src/service/corrections.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;

Reply analyze(Request &request) {
  // The job sets the exclusion list once it holds the slot, so a start refused as busy leaves the running
  // job's list as it is.
  doclayer::FolderJobParams params = doclayer::folder_job_params(read_json_body(request));
  if (auto refusal = doclayer::folder_job_refusal(params)) {
    return error_response(*refusal, 400);
  }
  return job_start_response(doclayer::start_job([params = std::move(params)]() mutable {
    const doclayer::Settings &settings = doclayer::current_settings();
    doclayer::execute_analyze_job(std::move(params), ocr_engine_source(settings), settings, base::log_to_stderr);
  }));
}

Reply recognize(Request &request) {
  auto read = read_json_body_strict(request);
  if (auto *refused = std::get_if<Reply>(&read)) {
    return std::move(*refused);
  }
  const json body = std::get<json>(std::move(read));
  if (doclayer::lock_job_state()->state == doclayer::JobStatus::Running) {
    return error_response("Bir iş çalışırken tanıma başlatılamaz.", 409);
  }
  if (doclayer::lock_job_state()->pages.empty()) {
    return error_response("Tanınacak sayfa yok — analiz sonuçları bellekte değil (servis yeniden başlamış olabilir). "
                          "Oturumu geri yükleyin (load_review) veya analizi yeniden çalıştırın.",
                          409);
  }
  const auto count = doclayer::apply_zone_corrections(body, true, base::log_to_stderr);
  if (count.applied < count.requested) {
    std::cerr << fmt::format("[UYARI] tanıma öncesi düzeltmelerin {}/{} tanesi eşleşti (doc/page uyuşmayanlar ATLANDI)",
                             count.applied, count.requested)
              << std::endl;
  }
  doclayer::RecognizeJobParams params;
  params.zone_mode = body_text(body, "zone_mode").value_or("full");
  params.output = body_text(body, "output").value_or(doclayer::job_output());
  params.use_trt = body_flag(body, "use_trt").value_or(true);
  if (auto writable = doclayer::check_output_writable(params.output); !writable) {
    return error_response(writable.error(), 400);
  }
  return job_start_response(doclayer::start_job([params = std::move(params)]() mutable {
    const doclayer::Settings &settings = doclayer::current_settings();
    doclayer::execute_recognize_job(std::move(params), ocr_engine_source(settings), settings, base::log_to_stderr);
  }));
}

} // namespace

void add_analysis_routes(RouteTable &table) {
  table.add("POST", "/analyze", analyze);
  table.add("POST", "/recognize", recognize);
}

} // namespace varno::docsvc
