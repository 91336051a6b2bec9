/*
 * Maps a request to its handler and guards the way there. service_routes builds one table from
 * every route group; route_request checks the Host header, then the token, and only then looks the
 * handler up, so an unauthorised request for an unknown path gets 403 and not 404.
 */
#include "doclayer/src/bin/varno_docsvc/routes.hpp"

#include <nlohmann/json.hpp>

#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {

void RouteTable::add(std::string method, std::string path, Handler handler) {
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

// Method and path must match exactly, and the first route added wins. The pointer leads into the
// vector, so a later add() may invalidate it.
const Handler *RouteTable::find(std::string_view method, std::string_view path) const {
  for (const auto &route : routes_) {
    if (route.method == method && route.path == path) {
      return &route.handler;
    }
  }
  return nullptr;
}

const RouteTable &service_routes() {
  // Built on the first call; C++ makes threads that arrive meanwhile wait for it.
  static const RouteTable table = [] {
    RouteTable t;
    add_status_routes(t);
    add_learning_routes(t);
    add_job_routes(t);
    add_result_routes(t);
    add_scan_routes(t);
    add_review_routes(t);
    add_project_routes(t);
    add_analysis_routes(t);
    add_page_edit_routes(t);
    return t;
  }();
  return table;
}

Reply job_start_response(std::expected<doclayer::JobStart, std::string> started) {
  if (!started) {
    return error_response(started.error(), 500);
  }
  auto reply = doclayer::reply_job_start(*started);
  return json_response(std::move(reply.body), reply.status);
}

Reply route_request(const RouteTable &table, Request &request) {
  auto path = request_path(request.target);
  if (!host_allowed(request.headers)) {
    return error_response("geçersiz Host", 403);
  }
  // An empty token switches this check off, and /health answers without one.
  if (!request.token.empty() && path != "/health") {
    bool authorised = has_valid_token(request.headers, request.token);
    if (!authorised && path == "/page_img") {
      authorised = constant_time_equals(query_param(request.target, "t"), request.token);
    }
    if (!authorised) {
      return error_response("yetkisiz", 403);
    }
  }
  const Handler *handler = nullptr;
  // Other methods, HEAD among them, get the same 404 as an unknown path.
  if (request.method == "GET" || request.method == "POST") {
    handler = table.find(request.method, path);
  }
  if (handler == nullptr) {
    return error_response("bilinmeyen uç", 404);
  }
  return (*handler)(request);
}

} // namespace varno::docsvc
