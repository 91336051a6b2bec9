// The routes that start the quick-processing job and steer the running job.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/jobs/process_job.hpp"
#include "doclayer/src/service/job_state.hpp"
#include "doclayer/src/service/report.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;

Reply process(Request &request) {
  // The job sets the exclusion list once it holds the slot, so a start refused as busy leaves the running
  // job's list as it is.
  doclayer::FolderJobParams params = doclayer::folder_job_params(read_json_body(request));
  if (auto refusal = doclayer::folder_job_refusal(params)) {
    return error_response(*refusal, 400);
  }
  return job_start_response(doclayer::start_job([params = std::move(params)]() mutable {
    const doclayer::Settings &settings = doclayer::current_settings();
    doclayer::execute_process_job(std::move(params), ocr_engine_source(settings), settings, base::log_to_stderr);
  }));
}

Reply pause(Request &) {
  doclayer::lock_job_state()->paused = true;
  return json_response(json{{"paused", true}}, 200);
}

Reply resume(Request &) {
  {
    auto job = doclayer::lock_job_state();
    job->paused = false;
    job->pause_ack = false;
  }
  return json_response(json{{"paused", false}}, 200);
}

Reply cancel(Request &) {
  {
    auto job = doclayer::lock_job_state();
    job->cancel = true;
    job->paused = false;
    job->pause_ack = false;
  }
  if (doclayer::kill_own_engine_processes() != 0) {
    doclayer::backend_reset_requested() = true;
  }
  return json_response(json{{"cancelled", true}}, 200);
}

} // namespace

void add_job_routes(RouteTable &table) {
  table.add("POST", "/process", process);
  table.add("POST", "/pause", pause);
  table.add("POST", "/resume", resume);
  table.add("POST", "/cancel", cancel);
}

} // namespace varno::docsvc
