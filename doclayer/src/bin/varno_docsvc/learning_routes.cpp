// The learning store seen from the client: its summary, and single learned rules switched on or off. Neither
// route looks at the job slot, so both work while a job runs.

#include <nlohmann/json.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/learning/learning.hpp"

namespace varno::docsvc {
namespace {

Reply learning_summary(Request &) {
  return json_response(doclayer::learning_state(doclayer::current_settings(), base::log_to_stderr), 200);
}

Reply switch_rule(Request &request) {
  const nlohmann::json body = read_json_body(request);
  const std::string id = body_text(body, "id").value_or(std::string());
  const bool on = body_flag(body, "enabled").value_or(true);
  nlohmann::json state = doclayer::set_rule_enabled(id, on, doclayer::current_settings(), base::log_to_stderr);
  nlohmann::json reply = nlohmann::json::object();
  reply["auto_disabled"] = std::move(state["auto_disabled"]);
  reply["disabled"] = std::move(state["disabled"]);
  reply["ok"] = true;
  return json_response(std::move(reply), 200);
}

} // namespace

void add_learning_routes(RouteTable &table) {
  table.add("GET", "/learning", learning_summary);
  table.add("POST", "/learning/rule", switch_rule);
}

} // namespace varno::docsvc
