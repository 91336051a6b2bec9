// The routes that start the quick-processing job and steer the running job.

#include <fmt/format.h>

#include "doclayer/src/bin/varno_docsvc/jobs.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/service/report.hpp"
#include "doclayer/src/util/files.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;

std::string string_member(const json &body, const char *key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply process(Request &request) {
  auto body = read_json_body(request);
  if (!body.is_object()) {
    body = json::object();
  }
  ProcessJobParams params;
  params.options = doclayer::parse_job_options(body);
  std::vector<std::string> exclude;
  if (auto it = body.find("exclude"); it != body.end() && it->is_array()) {
    for (const auto &item : *it) {
      if (item.is_string()) {
        exclude.push_back(item.get<std::string>());
      }
    }
  }
  for (const auto &path : exclude) {
    params.excluded.insert(doclayer::to_backslash_path(path));
  }
  // Set by the job itself once it has the slot: a start refused as busy leaves the running job's list alone.
  params.excluded_paths = std::move(exclude);
  params.input = string_member(body, "input");
  params.options.input = params.input;
  params.output = string_member(body, "output");
  if (auto it = body.find("use_trt"); it != body.end() && it->is_boolean()) {
    params.use_trt = it->get<bool>();
  }
  return job_start_response(
      doclayer::start_job([params = std::move(params)]() mutable { execute_process_job(std::move(params)); }));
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
    backend_reset_requested() = true;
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
