// The project list under a projects root and the name proposed for a new project. Both only read the file
// system, so they answer while a job runs.

#include <nlohmann/json.hpp>

#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/service/projects.hpp"

namespace varno::docsvc {
namespace {

Reply projects(Request &request) {
  const nlohmann::json body = read_json_body(request);
  const std::string root = body_text(body, "root").value_or(std::string());
  if (root.empty()) {
    return json_response({{"error", "root gerekli"}, {"projects", nlohmann::json::array()}}, 400);
  }
  return json_response({{"projects", doclayer::list_projects(root)}, {"root", root}}, 200);
}

Reply project_suggest(Request &request) {
  const nlohmann::json body = read_json_body(request);
  const std::string name = doclayer::suggest_project_name(body_text(body, "input").value_or(std::string()));
  const std::string root = body_text(body, "root").value_or(std::string());
  bool exists = false;
  if (!root.empty()) {
    std::error_code ec;
    exists = std::filesystem::is_regular_file(doclayer::project_folder_for_name(root, name) / "varno_proje.json", ec);
  }
  return json_response({{"exists", exists}, {"name", name}}, 200);
}

} // namespace

void add_project_routes(RouteTable &table) {
  table.add("POST", "/projects", projects);
  table.add("POST", "/project_suggest", project_suggest);
}

} // namespace varno::docsvc
