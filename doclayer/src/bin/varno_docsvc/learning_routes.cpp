// The learning store seen from the client: its summary, and single learned rules switched on or off. Neither
// route looks at the job slot, so both work while a job runs.

#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/learning/learning.hpp"

namespace varno::docsvc {
namespace {

Reply learning_summary(Request &) { return json_response(doclayer::learning_state(), 200); }

Reply switch_rule(Request &request) {
  const nlohmann::json body = read_json_body(request);
  const std::string id = base::json_string(body, "id");
  const auto enabled = body.find("enabled");
  const bool on = enabled == body.end() || !enabled->is_boolean() || enabled->get<bool>();
  nlohmann::json state = doclayer::set_rule_enabled(id, on);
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
