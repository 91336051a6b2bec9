/*
 * Sends requests for the learning status and the rule switch through the service's own route table
 * and checks the JSON that comes back. The fixture points the settings at a store in a scratch
 * folder, and each switch is kept there, so the calls within a test build on one another and their
 * order matters.
 */
#include <gtest/gtest.h>

#include "base/src/log.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;
using varno::testing::ScratchDir;
using varno::testing::SettingGuard;

// Every call must answer 200, even one with an unreadable body. EXPECT is used because ASSERT
// cannot stand in a function that returns a value.
json call(const std::string &method, const std::string &target, const std::string &body = {}) {
  auto request = make_request(method, target, {{"Host", "127.0.0.1"}, {"X-Varno-Token", "tok"}}, body);
  request.token = "tok";
  auto reply = route_request(service_routes(), request);
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return json::parse(reply.body);
}

class LearningRoutes : public ::testing::Test {
protected:
  ScratchDir scratch{"varno_learning_routes"};
  // Must stay below `scratch`: members are initialised in order of declaration, and this one needs
  // the path.
  SettingGuard dir{&doclayer::Settings::data_dir, (scratch.path / "store").c_str()};
  SettingGuard learn{&doclayer::Settings::learn, true};
};

TEST_F(LearningRoutes, AFreshStore) {
  const auto reply = call("GET", "/learning");
  EXPECT_EQ(reply, json({{"acts", json::object()},
                         {"auto_disabled", json::object()},
                         {"dir", (scratch.path / "store").string()},
                         {"disabled", json::array()},
                         {"docs", 0},
                         {"enabled", true},
                         {"entries", 0},
                         {"rules", json::array()}}));
  // The flag follows the setting at the time of the call, with the store unchanged.
  SettingGuard off(&doclayer::Settings::learn, false);
  EXPECT_EQ(call("GET", "/learning")["enabled"], false);
}

TEST_F(LearningRoutes, SwitchingARule) {
  // Puts r7 in the automatically disabled state, which the requests below must keep until r7 is
  // switched on.
  doclayer::save_rules_state({{"auto_disabled", {{"r7", "2 kez geri alındı (1 onay)"}}}, {"disabled", json::array()}},
                             doclayer::current_settings(), base::log_to_stderr);
  EXPECT_EQ(call("POST", "/learning/rule", R"({"id":"r1","enabled":false})"),
            json({{"auto_disabled", {{"r7", "2 kez geri alındı (1 onay)"}}}, {"disabled", {"r1"}}, {"ok", true}}));
  // Switching the same rule off twice must not list it twice.
  EXPECT_EQ(call("POST", "/learning/rule", R"({"id":"r1","enabled":false})")["disabled"], json({"r1"}));
  EXPECT_EQ(call("POST", "/learning/rule", R"({"id":"r7","enabled":false})")["disabled"], json({"r1", "r7"}));
  // Without `enabled` the rule is switched on, which also ends its automatic disabling.
  const auto reply = call("POST", "/learning/rule", R"({"id":"r7"})");
  EXPECT_EQ(reply["disabled"], json({"r1"}));
  EXPECT_EQ(reply["auto_disabled"], json::object());
  // A body that is not JSON switches the empty id on, and still answers.
  EXPECT_EQ(call("POST", "/learning/rule", "bozuk")["disabled"], json({"r1"}));
  // Reading the status afterwards shows that the switches were kept and not just echoed.
  EXPECT_EQ(call("GET", "/learning")["disabled"], json({"r1"}));
}

} // namespace
} // namespace varno::docsvc
