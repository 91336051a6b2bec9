// POST /projects and POST /project_suggest through the router.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/service/project_record.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;
using varno::testing::ScratchDir;

// Calls the router directly, with no socket. The header has to match request.token to get past the
// token check, and json::parse throws if a reply, even an error, is not JSON.
std::pair<unsigned, json> post(const std::string &target, const std::string &body) {
  auto request = make_request("POST", target, {{"Host", "127.0.0.1"}, {"X-Varno-Token", "tok"}}, body);
  request.token = "tok";
  const auto reply = route_request(service_routes(), request);
  return {reply.status, json::parse(reply.body)};
}

TEST(ProjectRoutes, ListNeedsARootAndEchoesIt) {
  // No body, a body that is not JSON, an empty root and a root of the wrong type all get the same
  // answer, which still carries an empty project list.
  for (const std::string &body :
       {std::string(), std::string("bozuk"), std::string(R"({"root":""})"), std::string(R"({"root":7})")}) {
    EXPECT_EQ(post("/projects", body), std::pair(400u, json({{"error", "root gerekli"}, {"projects", json::array()}})))
        << body;
  }
  ScratchDir root;
  ASSERT_TRUE(doclayer::write_project_record(root.path / "Dava", {{"name", "Dava"}}));
  const auto [status, reply] = post("/projects", json({{"root", root.path.string()}}).dump());
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(reply["root"], root.path.string());
  ASSERT_EQ(reply["projects"].size(), 1u);
  EXPECT_EQ(reply["projects"][0]["name"], "Dava");
}

TEST(ProjectRoutes, SuggestionTellsWhetherTheProjectExists) {
  EXPECT_EQ(post("/project_suggest", ""), std::pair(200u, json({{"exists", false}, {"name", "Proje"}})));
  ScratchDir root;
  const json body = {{"input", "/Müvekkiller/Ahmet Yılmaz/Belgeler"}, {"root", root.path.string()}};
  // The name comes from the text of the input path, which the test does not create: the last part,
  // Belgeler, is passed over for its parent. Once a record exists under that name in the root,
  // even an empty one, exists turns true.
  EXPECT_EQ(post("/project_suggest", body.dump()).second, json({{"exists", false}, {"name", "Ahmet Yılmaz"}}));
  ASSERT_TRUE(doclayer::write_project_record(root.path / "Ahmet Yılmaz", json::object()));
  EXPECT_EQ(post("/project_suggest", body.dump()).second, json({{"exists", true}, {"name", "Ahmet Yılmaz"}}));
}

} // namespace
} // namespace varno::docsvc
