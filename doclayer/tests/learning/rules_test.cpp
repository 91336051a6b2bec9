/*
 * Checks how recorded corrections become learned rules and how those rules are stored, switched
 * and reported. The first tests pass JSON records straight to derive_rules and
 * compare_learned_rules, without touching the disk. The RulesStoreTest cases work in a scratch
 * folder: append_correction writes the history, update_rules turns it into rules.json plus
 * automatic disablings, and set_rule_enabled edits rules_state.json. Several cases damage or block
 * these files to pin down what is kept, what is returned and which warning is printed.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varno::testing::ScratchDir;
using varno::testing::SettingGuard;

// Builds a portrait-page correction. An empty source type leaves "from" out altogether instead of
// storing an empty string.
json correction(std::string act, std::string from, std::vector<double> box, std::string doc,
                json extra = json::object()) {
  json c = {{"act", act}, {"box", box}, {"doc", doc}, {"source", "ocr"}, {"pw", 1654.0}, {"ph", 2339.0}, {"v", 1}};
  if (!from.empty()) {
    c["from"] = from;
  }
  // The extra members are merged last, so they can replace the defaults, for example the page size
  // to get a landscape page.
  c.update(extra);
  return c;
}

// Its area is 0.12 * 0.1 = 0.012, well under the 0.05 limit, so size never rules this box out.
const std::vector<double> seal_box = {0.8, 0.05, 0.12, 0.1};

using varno::testing::read_text_file;
using varno::testing::write_file;

TEST(DeriveRules, ThreeDocumentsMakeARule) {
  // Three records but only two documents, as d1 appears twice: support is counted in distinct
  // documents, not in corrections.
  std::vector<json> history = {correction("del", "seal", seal_box, "d1"), correction("del", "seal", seal_box, "d2"),
                               correction("del", "seal", {0.81, 0.06, 0.11, 0.09}, "d1")};
  EXPECT_TRUE(derive_rules(history).empty()) << "two documents are not enough";
  history.push_back(correction("del", "seal", {0.79, 0.04, 0.12, 0.1}, "d3"));
  const auto rules = derive_rules(history);
  ASSERT_EQ(rules.size(), 1u);
  const auto &rule = rules[0];
  EXPECT_EQ(rule["act"], "drop");
  EXPECT_EQ(rule["from"], "seal");
  EXPECT_TRUE(rule["to"].is_null());
  EXPECT_EQ(rule["source"], "ocr");
  EXPECT_EQ(rule["aspect"], "P");
  // The four corrections come from d1, d2, d1 and d3, hence three documents but n of four.
  EXPECT_EQ(rule["docs"], 3);
  EXPECT_EQ(rule["n"], 4);
  // The id comes from the first member's box; the rule's box is the mean of all members.
  EXPECT_EQ(rule["id"], "rdb6317125d");
  // The widths add up to 0.12 + 0.12 + 0.11 + 0.12 = 0.47, a mean of 0.1175; the heights to 0.39,
  // a mean of 0.0975. The shifts in x and y cancel out.
  EXPECT_EQ(rule["box"], json::array({0.8, 0.05, 0.1175, 0.0975}));
}

TEST(DeriveRules, OnlySmallRemovalsAndRetypesAreLearned) {
  const auto three = [](json a, json b, json c) { return std::vector<json>{a, b, c}; };
  // Repeats one correction in documents a, b and c, so the document count is met in each row and
  // only the property named in the row decides.
  const auto of = [&](std::string act, std::string from, std::vector<double> box, json extra = json::object()) {
    return three(correction(act, from, box, "a", extra), correction(act, from, box, "b", extra),
                 correction(act, from, box, "c", extra));
  };
  // The area limit is inclusive: 0.25 * 0.2 = 0.05 still gives a rule, 0.25 * 0.21 = 0.0525 does
  // not. Removing text or a title is never learned, while removing a header is. A retype needs a
  // target type, and a box needs four numbers and a width above zero.
  const std::vector<std::tuple<std::string, std::vector<json>, std::size_t>> cases = {
      {"area exactly 0.05", of("del", "figure", {0.1, 0.1, 0.25, 0.2}), 1},
      {"area above 0.05", of("del", "figure", {0.1, 0.1, 0.25, 0.21}), 0},
      {"zero width", of("del", "figure", {0.1, 0.1, 0.0, 0.2}), 0},
      {"text removal", of("del", "text", seal_box), 0},
      {"title removal", of("del", "title", seal_box), 0},
      {"header removal", of("del", "hdrftr", seal_box), 1},
      {"retype without to", of("retype", "figure", seal_box), 0},
      {"retype", of("retype", "figure", seal_box, {{"to", "seal"}}), 1},
      {"code zone", of("del", "seal", seal_box, {{"code", true}}), 0},
      {"resize", of("resize", "seal", seal_box, {{"to", "seal"}}), 0},
      {"three boxes", of("del", "seal", {0.1, 0.1, 0.1}), 0},
  };
  for (const auto &[name, history, count] : cases) {
    EXPECT_EQ(derive_rules(history).size(), count) << name;
  }
}

TEST(DeriveRules, ClustersAroundTheFirstBoxThatOverlapsEnough) {
  // Exactly one half of the union: one cluster.
  const std::vector<double> a = {0.0, 0.0, 0.25, 0.125}, b = {0.0, 0.0, 0.125, 0.125};
  // The smaller box lies inside the larger one, so the overlap ratio is 0.125 / 0.25. These sizes
  // are exact in binary, which makes the ratio exactly one half and shows that the threshold
  // itself is included.
  auto rules = derive_rules(
      {correction("del", "seal", a, "1"), correction("del", "seal", b, "2"), correction("del", "seal", b, "3")});
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["n"], 3);
  // Slightly below one half: separate clusters.
  rules = derive_rules({correction("del", "seal", a, "1"), correction("del", "seal", {0.0, 0.0, 0.1249, 0.125}, "2"),
                        correction("del", "seal", {0.0, 0.0, 0.1249, 0.125}, "3")});
  // The ratio is now 0.1249 / 0.25 = 0.4996. The records split into clusters of one and two
  // documents, both short of the three a rule needs.
  EXPECT_TRUE(rules.empty());
  // Landscape and portrait pages never share a rule; missing page sizes count as portrait.
  rules = derive_rules({correction("del", "seal", seal_box, "1"), correction("del", "seal", seal_box, "2"),
                        correction("del", "seal", seal_box, "3", {{"pw", 3000}, {"ph", 2000}}),
                        correction("del", "seal", seal_box, "4", {{"pw", 3000}, {"ph", 2000}}),
                        correction("del", "seal", seal_box, "5", {{"pw", 3000}, {"ph", 2000}}),
                        json{{"act", "del"}, {"from", "seal"}, {"box", seal_box}, {"doc", "6"}, {"source", "ocr"}}});
  // Documents 3, 4 and 5 are wider than high and form the landscape group. Documents 1 and 2 join
  // number 6, which has no page size, in the portrait group.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]["aspect"], "L") << "equal in documents, corrections and id: the group order stays";
  EXPECT_EQ(rules[1]["aspect"], "P");
  EXPECT_EQ(rules[1]["n"], 3);
  // The groups differ in aspect but start from the same box, so equal ids show that the aspect is
  // not part of the id.
  EXPECT_EQ(rules[0]["id"], rules[1]["id"]);
}

// Each pair differs first in the key under test: 4 documents beat 3 despite fewer corrections,
// then 9 corrections beat 5, then "ra" comes before "rb".
TEST(CompareLearnedRules, MoreDocumentsThenMoreCorrectionsThenSmallerId) {
  const json a = {{"docs", 4}, {"n", 4}, {"id", "rb"}}, b = {{"docs", 3}, {"n", 9}, {"id", "ra"}};
  const json c = {{"docs", 3}, {"n", 5}, {"id", "ra"}}, d = {{"docs", 3}, {"n", 5}, {"id", "rb"}};
  const json broken = {{"docs", "many"}};
  EXPECT_TRUE(compare_learned_rules(a, b));
  EXPECT_TRUE(compare_learned_rules(b, c));
  EXPECT_TRUE(compare_learned_rules(c, d));
  // The reverse must be false, because a sort needs a strict order.
  EXPECT_FALSE(compare_learned_rules(d, c));
  // A rule whose counts have the wrong type sorts behind a proper one instead of raising an error.
  EXPECT_TRUE(compare_learned_rules(d, broken));
}

// Gives each test its own store folder with learning switched on. Members are initialised in the
// order they are declared, so the folder path must come before the guard that takes a pointer to
// its text, and it must live as long as the guard.
class RulesStoreTest : public ::testing::Test {
protected:
  ScratchDir scratch{"varno_rules"};
  fs::path dir = scratch.path / "store";
  SettingGuard data_dir{&Settings::data_dir, dir.c_str()};
  SettingGuard learn{&Settings::learn, true};

  // Records are added to the history already on disk, so several calls within one test add up.
  void history(const std::vector<json> &records) {
    append_correction(records, current_settings(), base::log_to_stderr);
  }
  // Parses the raw file instead of calling load_rules_state, which would hide damage by returning
  // the empty state.
  json state_file() { return json::parse(read_text_file(dir / "rules_state.json")); }
};

TEST_F(RulesStoreTest, AnEmptyHistoryStillWritesAnEmptyRuleFile) {
  // The return value is the number of active rules, here none. The rule file is written all the
  // same, but no state file appears, as there was nothing to disable.
  EXPECT_EQ(update_rules(current_settings(), base::log_to_stderr), 0);
  const auto file = json::parse(read_text_file(dir / "rules.json"));
  EXPECT_EQ(file["rules"], json::array());
  EXPECT_EQ(file["v"], 1);
  EXPECT_FALSE(fs::exists(dir / "rules_state.json"));
}

TEST_F(RulesStoreTest, RulesThatUsersKeepUndoingAreDisabled) {
  const auto marks = [](std::string rule, int reverts, int keeps) {
    std::vector<json> out;
    for (int i = 0; i < reverts; ++i) {
      out.push_back({{"act", "revert"}, {"rule", rule}});
    }
    for (int i = 0; i < keeps; ++i) {
      out.push_back({{"act", "keep"}, {"rule", rule}});
    }
    return out;
  };
  // A rule is disabled from two undos on, provided they outnumber the confirmations: r1 with 2 to
  // 1 qualifies, r2 with 2 to 2 and r3 with a single undo do not. r4 qualifies too, but already
  // has an entry.
  for (const auto &[rule, reverts, keeps] :
       std::vector<std::tuple<std::string, int, int>>{{"r1", 2, 1}, {"r2", 2, 2}, {"r3", 1, 0}, {"r4", 3, 0}}) {
    history(marks(rule, reverts, keeps));
  }
  history({correction("del", "seal", seal_box, "a"), correction("del", "seal", seal_box, "b"),
           correction("del", "seal", seal_box, "c")});
  // The state is saved before the update so that r4 has an older reason, which must not be
  // replaced by a newly counted one.
  save_rules_state({{"auto_disabled", {{"r4", "eski neden"}}}, {"disabled", json::array()}}, current_settings(),
                   base::log_to_stderr);
  EXPECT_EQ(update_rules(current_settings(), base::log_to_stderr), 1);
  const auto state = state_file();
  EXPECT_EQ(state["auto_disabled"], json({{"r1", "2 kez geri alındı (1 onay)"}, {"r4", "eski neden"}}));
  EXPECT_EQ(json::parse(read_text_file(dir / "rules.json"))["rules"].size(), 1u);
  // Switching the learned rule off leaves no active rule.
  set_rule_enabled("rdb6317125d", false, current_settings(), base::log_to_stderr);
  // The history still yields the rule, but the count returned covers only rules that are not
  // switched off.
  EXPECT_EQ(update_rules(current_settings(), base::log_to_stderr), 0);
}

TEST_F(RulesStoreTest, MalformedStateFilesReadAsTheEmptyState) {
  fs::create_directories(dir);
  const json empty = {{"auto_disabled", json::object()}, {"disabled", json::array()}};
  // The cases are a root that is not an object, text that is not JSON, and members of the wrong
  // type. Each must give both members in their empty form, so callers can index them without
  // checking.
  for (const char *text : {"[1,2]", "yok", R"({"disabled":"r1","extra":1})", R"({"auto_disabled":[],"disabled":{}})"}) {
    write_file(dir / "rules_state.json", text);
    EXPECT_EQ(load_rules_state(current_settings()), empty) << text;
  }
  write_file(dir / "rules_state.json", R"({"auto_disabled":{"r2":"x"},"disabled":["r1",5],"extra":1})");
  // Unknown members are dropped on reading, while a list entry that is not a string stays in the
  // state.
  EXPECT_EQ(load_rules_state(current_settings()), json({{"auto_disabled", {{"r2", "x"}}}, {"disabled", {"r1", 5}}}));
  // Inactive ids are the union of both members; the number 5 is no id and is skipped.
  EXPECT_EQ(inactive_rule_ids(load_rules_state(current_settings())), (std::set<std::string>{"r1", "r2"}));
  for (const char *text : {"[]", "{}", R"({"rules":{}})", "bozuk"}) {
    write_file(dir / "rules.json", text);
    EXPECT_TRUE(load_rules(current_settings()).empty()) << text;
  }
}

TEST_F(RulesStoreTest, SwitchingRulesOnAndOff) {
  // The starting state holds a duplicate and a number, to show which entries a switch touches.
  save_rules_state({{"auto_disabled", {{"r9", "2 kez geri alındı (0 onay)"}}}, {"disabled", {"r9", 7, "r9"}}},
                   current_settings(), base::log_to_stderr);
  auto state = set_rule_enabled("r1", false, current_settings(), base::log_to_stderr);
  state = set_rule_enabled("r1", false, current_settings(), base::log_to_stderr);
  // The second switch-off adds nothing, and entries that belong to no request stay as they were,
  // duplicates included.
  EXPECT_EQ(state["disabled"], json({"r9", 7, "r9", "r1"}));
  // Switching off an automatically disabled rule keeps its reason.
  state = set_rule_enabled("r9", false, current_settings(), base::log_to_stderr);
  EXPECT_EQ(state["auto_disabled"].size(), 1u);
  // Switching on removes every copy and the automatic entry.
  state = set_rule_enabled("r9", true, current_settings(), base::log_to_stderr);
  EXPECT_EQ(state["disabled"], json({7, "r1"}));
  EXPECT_EQ(state["auto_disabled"], json::object());
  // The returned state and the file agree, so a caller may show the reply without reading the file
  // again.
  EXPECT_EQ(state_file(), state);
}

TEST_F(RulesStoreTest, AHistoryThatCannotBeReadKeepsTheRules) {
  fs::create_directories(dir);
  write_file(dir / "rules.json", R"({"rules":[{"id":"r1"}],"v":1})");
  // A folder in place of the history file makes reading fail, which is not the same as a missing
  // history.
  fs::create_directories(dir / "corrections.jsonl");
  ::testing::internal::CaptureStderr();
  // The result is the count of rules already on file. Treating the failure as an empty history
  // would have replaced them with an empty list.
  EXPECT_EQ(update_rules(current_settings(), base::log_to_stderr), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("[UYARI] öğrenme kaydı okunamadı, kurallar güncellenmedi: "));
  EXPECT_EQ(read_text_file(dir / "rules.json"), R"({"rules":[{"id":"r1"}],"v":1})");
}

TEST_F(RulesStoreTest, FilesThatCannotBeWrittenWarnAndKeepTheirContent) {
  history({correction("del", "seal", seal_box, "a"), correction("del", "seal", seal_box, "b"),
           correction("del", "seal", seal_box, "c")});
  ASSERT_EQ(update_rules(current_settings(), base::log_to_stderr), 1);
  set_rule_enabled("r1", false, current_settings(), base::log_to_stderr);
  // Both files are copied as text beforehand, so the last two checks also notice a mere
  // reformatting.
  const std::string rules_before = read_text_file(dir / "rules.json");
  const std::string state_before = read_text_file(dir / "rules_state.json");
  // A folder where the temporary sibling goes stops the write even for root.
  fs::create_directory(base::atomic_temp_path(dir / "rules.json"));
  fs::create_directory(base::atomic_temp_path(dir / "rules_state.json"));
  ::testing::internal::CaptureStderr();
  // The history is still readable and yields one rule, so the count is one although the write
  // fails.
  EXPECT_EQ(update_rules(current_settings(), base::log_to_stderr), 1);
  const auto state = set_rule_enabled("r2", false, current_settings(), base::log_to_stderr);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(warnings,
              ::testing::HasSubstr("[UYARI] öğrenme kuralları yazılamadı (" + (dir / "rules.json").string() + "): "));
  EXPECT_THAT(warnings, ::testing::HasSubstr("[UYARI] öğrenme durumu yazılamadı (" +
                                             (dir / "rules_state.json").string() + "): "));
  EXPECT_EQ(state["disabled"], json({"r1", "r2"})) << "the reply shows the change made in memory";
  EXPECT_EQ(read_text_file(dir / "rules.json"), rules_before);
  EXPECT_EQ(read_text_file(dir / "rules_state.json"), state_before);
}

TEST_F(RulesStoreTest, LearningStateSummarisesHistoryRulesAndSwitches) {
  // The last three records have an empty, a missing and a numeric "act"; all of them are counted
  // under "?".
  history({correction("del", "seal", seal_box, "a"), correction("del", "seal", seal_box, "b"),
           correction("del", "seal", seal_box, "c"), json{{"act", ""}}, json{{"v", 1}}, json{{"act", 3}}});
  update_rules(current_settings(), base::log_to_stderr);
  set_rule_enabled("ghost", false, current_settings(), base::log_to_stderr);
  // Learning is switched off only after the rules exist. The reply must say so and still list
  // everything stored.
  SettingGuard off(&Settings::learn, false);
  const auto reply = learning_state(current_settings(), base::log_to_stderr);
  EXPECT_EQ(reply["acts"], json({{"?", 3}, {"del", 3}}));
  // Documents a, b and c, plus one for the three records that name no document.
  EXPECT_EQ(reply["docs"], 4);
  EXPECT_EQ(reply["entries"], 6);
  EXPECT_EQ(reply["enabled"], false);
  EXPECT_EQ(reply["dir"], dir.string());
  EXPECT_EQ(reply["disabled"], json({"ghost"}));
  ASSERT_EQ(reply["rules"].size(), 1u);
  // Only the unknown id "ghost" was switched off, so the learned rule still counts as enabled.
  EXPECT_EQ(reply["rules"][0]["enabled"], true);
  EXPECT_TRUE(reply["rules"][0]["auto_disabled"].is_null());
}

} // namespace
} // namespace varno::doclayer
