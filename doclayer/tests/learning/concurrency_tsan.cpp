// Built with ThreadSanitizer: users switch rules from request threads while the recognition job rebuilds the
// rules and records corrections. Every switch must survive, and no access may race.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/log.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;

// The test runs four user threads, one rebuilding thread and one recording thread against a single
// store folder, then compares the ids left switched off with a set worked out by hand.
TEST(LearningConcurrency, SwitchesSurviveRuleUpdates) {
  varno::testing::ScratchDir scratch("varno_learn_tsan");
  varno::testing::SettingGuard dir(&Settings::data_dir, (scratch.path / "store").c_str());
  varno::testing::SettingGuard learn(&Settings::learn, true);
  // Two undone uses of one rule: every rebuild has an automatic disabling to write.
  append_correction({{{"act", "revert"}, {"rule", "rauto"}}, {{"act", "revert"}, {"rule", "rauto"}}},
                    current_settings(), base::log_to_stderr);

  constexpr int threads = 4;
  constexpr int switches = 24;
  // The flag is atomic because the main thread writes it while both background threads read it; a
  // plain bool would itself be a race.
  std::atomic<bool> stop = false;
  // Each pass writes the automatic entry for the undone rule, then switching the rule on removes
  // that entry again. Without the second call, later rebuilds would find the entry already there
  // and have no disabling to add.
  std::thread updater([&] {
    while (!stop) {
      update_rules(current_settings(), base::log_to_stderr);
      set_rule_enabled("rauto", true, current_settings(), base::log_to_stderr);
    }
  });
  std::thread recorder([&] {
    const json seal = {{"type", "seal"}, {"x", 800}, {"y", 100}, {"w", 120}, {"h", 200}};
    for (int i = 0; !stop; ++i) {
      // The seal is among the automatic zones but not among the final ones, the shape of a page
      // from which a user removed it. The counter gives each round its own document name.
      std::vector<PageRecord> pages = {parse_page_record({{"doc", std::to_string(i)},
                                                          {"ocr_w", 1000},
                                                          {"ocr_h", 2000},
                                                          {"source", "ocr"},
                                                          {"auto_zones", {seal}},
                                                          {"zones", json::array()}})};
      record_zone_corrections(
          pages, [](const std::string &) {}, current_settings());
      // The result is dropped on purpose: the call is here to read the rules while the other
      // threads rewrite them.
      apply_learned_rules({parse_zone_record(seal)}, 1000, 2000, "ocr", current_settings());
    }
  });
  std::vector<std::thread> users;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run. It is part of each id, so no thread undoes another's switch and the end state does not
    // depend on timing.
    users.emplace_back([t] {
      for (int k = 0; k < switches; ++k) {
        const std::string id = "r" + std::to_string(t) + "_" + std::to_string(k);
        set_rule_enabled(id, false, current_settings(), base::log_to_stderr);
        // Every other rule is switched back on, so both directions race with the rebuilds.
        if (k % 2 == 1) {
          set_rule_enabled(id, true, current_settings(), base::log_to_stderr);
        }
      }
    });
  }
  // Users are joined first, so the background work is told to stop only after the last switch. All
  // threads must be joined before the state is read and the guards go out of scope.
  for (auto &user : users) {
    user.join();
  }
  stop = true;
  updater.join();
  recorder.join();

  const json state = load_rules_state(current_settings());
  std::set<std::string> disabled;
  for (const auto &id : state["disabled"]) {
    disabled.insert(id.get<std::string>());
  }
  std::set<std::string> expected;
  for (int t = 0; t < threads; ++t) {
    // Only even numbers stay off, as odd ones were switched back on: 4 threads times 12 ids gives
    // 48.
    for (int k = 0; k < switches; k += 2) {
      expected.insert("r" + std::to_string(t) + "_" + std::to_string(k));
    }
  }
  EXPECT_EQ(disabled, expected);
  // The set above swallows duplicates, so the raw array's size is compared as well.
  EXPECT_EQ(state["disabled"].size(), expected.size()) << "no id twice";
}

} // namespace
} // namespace varno::doclayer
