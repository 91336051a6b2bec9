#pragma once

// The route table and the router: Host check, token check, then dispatch on the exact method and raw path.
// A route joins the service by one `add` in `service_routes` (routes.cpp), next to the routes it belongs with.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/bin/varno_docsvc/http.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {

using Handler = std::function<Reply(Request &)>;

class RouteTable {
public:
  // method is "GET" or "POST"; path is compared byte for byte (no decoding, no case folding, no trailing "/").
  void add(std::string method, std::string path, Handler handler);
  const Handler *find(std::string_view method, std::string_view path) const;

private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// The service's routes.
const RouteTable &service_routes();

// Route groups, one per area of the service.
void add_status_routes(RouteTable &table);
void add_learning_routes(RouteTable &table);
void add_job_routes(RouteTable &table);
void add_result_routes(RouteTable &table);
void add_scan_routes(RouteTable &table);
void add_review_routes(RouteTable &table);
void add_project_routes(RouteTable &table);
void add_analysis_routes(RouteTable &table);
void add_page_edit_routes(RouteTable &table);

// The reply of a job-starting route: 200 {"started":true}, 409 when a job runs, 500 when the job thread could
// not be started (the job has then already ended as "error").
Reply job_start_response(std::expected<doclayer::JobStart, std::string> started);

// Host check, token check (not for /health; /page_img may carry the token in `t`), dispatch; 404 for
// everything the table does not hold. Sends nothing itself.
Reply route_request(const RouteTable &table, Request &request);

} // namespace varno::docsvc
