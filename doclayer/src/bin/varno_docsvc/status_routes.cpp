// Read-only routes that let the desktop application watch the service.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/engine/gpu.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

bool engine_present() {
  auto paths = doclayer::locate_engine(doclayer::current_settings(), base::log_to_stderr);
  return paths && engine_file_exists(*paths);
}

Reply health(Request &request) {
  nlohmann::json reply = nlohmann::json::object();
  std::string output;
  {
    auto job = doclayer::lock_job_state();
    reply["status"] = to_string(job->state);
    reply["paused"] = job->paused;
    reply["pause_ack"] = job->pause_ack;
    output = job->output;
    reply["pages"] = job->pages.size();
    reply["progress_seq"] = job->progress_seq;
    reply["progress_done"] = job->progress_done;
    reply["kind"] = job->kind;
  }
  // The output folder names the user's case; only a caller with the token may see it.
  if (!request.token.empty() && !has_valid_token(request.headers, request.token)) {
    output.clear();
  }
  reply["output"] = std::move(output);
  reply["engine"] = engine_present();
  reply["motor"] = engine_warming().load() ? "hazirlaniyor" : "hazir";
  reply["pid"] = static_cast<std::int64_t>(::getpid());
  reply["ok"] = true;
  return json_response(std::move(reply), 200);
}

// The graphics card report the desktop application shows; the probe never fails.
Reply hardware(Request &) {
  return json_response(doclayer::diagnose_gpu(doclayer::GpuProbeSettings{.log = base::log_to_stderr}), 200);
}

} // namespace

void add_status_routes(RouteTable &table) {
  table.add("GET", "/health", health);
  table.add("GET", "/hardware", hardware);
}

} // namespace varno::docsvc
