// POST /scan: what a job on the input folder would find, before any job runs (`scan_input`).

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/jobs/scan.hpp"
#include "doclayer/src/service/options.hpp"

namespace varno::docsvc {
namespace {

// The scan's lines go to the service's standard output, each flushed as it comes.
void scan_log_line(const std::string &line) {
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

Reply scan(Request &request) {
  const nlohmann::json body = read_json_body(request);
  doclayer::ScanRequest scan_request{body_text(body, "input").value_or(std::string()),
                                     doclayer::parse_job_options(body)};
  auto result = doclayer::scan_input(scan_request, scan_log_line);
  if (!result) {
    return error_response(result.error(), 400);
  }
  return json_response(doclayer::scan_reply(std::move(*result)), 200);
}

} // namespace

void add_scan_routes(RouteTable &table) { table.add("POST", "/scan", scan); }

} // namespace varno::docsvc
