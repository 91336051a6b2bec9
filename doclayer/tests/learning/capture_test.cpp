/*
 * Covers the learning path from a user's corrections to the zones of the next page. diff_zones
 * turns the gap between automatic and user zones into events; record_zone_corrections adds them to
 * the history, makes the user's zones the new baseline and rebuilds the rules, which
 * apply_learned_rules then uses to drop or retype fresh zones. Orientation changes go into the
 * same history. Events and rules hold boxes as fractions of the page, so pages of different pixel
 * sizes can be compared. CaptureTest points the settings at a scratch store and turns learning on.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/log.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using varno::testing::ScratchDir;
using varno::testing::SettingGuard;

// Zones on a 1000 × 2000 page, so fractions read straight off the pixel numbers.
constexpr double W = 1000, H = 2000;

json zone(std::string type, double x, double y, double w, double h, json extra = json::object()) {
  json z = {{"type", type}, {"label", type}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"score", 0.9}};
  z.update(extra);
  return z;
}

// How many of the zones the active rules leave.
std::size_t kept(const std::vector<json> &zones, double page_width, double page_height, std::string_view source) {
  return apply_learned_rules(parse_zone_records(zones), page_width, page_height, source, current_settings()).size();
}

std::string acts(const std::vector<json> &events) {
  std::string out;
  for (const auto &e : events) {
    out += (out.empty() ? "" : " ") + e["act"].get<std::string>();
  }
  return out;
}

TEST(DiffZones, ClassifiesEachDifference) {
  const json ruled = {{"learned", {{"rule", "rabc"}, {"was", "figure"}}}};
  const json a = zone("figure", 100, 200, 200, 400);
  struct Case {
    std::string name;
    std::vector<json> automatic;
    std::vector<json> user;
    std::string expected;
  };
  // The overlap of the 200 × 400 zone with its shorter forms is the ratio of heights: 360 / 400 =
  // 0.9 gives nothing, 300 / 400 = 0.75 a resize, and 150 / 400 = 0.375 is no match, so the pair
  // falls apart into del and add. A zone marked by a rule yields revert when it is deleted or
  // given its old type again, and keep when the rule's type stands.
  const std::vector<Case> cases = {
      {"same zones", {a}, {a}, ""},
      {"retyped", {a}, {zone("seal", 100, 200, 200, 400)}, "retype"},
      {"moved, still 0.8", {a}, {zone("figure", 100, 200, 200, 360)}, ""},
      {"moved below 0.8", {a}, {zone("figure", 100, 200, 200, 300)}, "resize"},
      {"moved below 0.5", {a}, {zone("figure", 100, 200, 200, 150)}, "del add"},
      {"deleted", {a}, {}, "del"},
      {"added", {}, {a}, "add"},
      {"rule undone", {zone("seal", 100, 200, 200, 400, ruled)}, {a}, "revert"},
      {"rule zone deleted", {zone("seal", 100, 200, 200, 400, ruled)}, {}, "revert"},
      {"rule kept", {zone("seal", 100, 200, 200, 400, ruled)}, {zone("seal", 100, 200, 200, 400)}, "keep"},
      {"rule kept, resized",
       {zone("seal", 100, 200, 200, 400, ruled)},
       {zone("seal", 100, 200, 200, 300)},
       "keep resize"},
      {"digital zones ignored", {zone("dijital", 0, 0, 10, 10)}, {zone("dijital", 500, 500, 10, 10)}, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(acts(diff_zones(c.automatic, c.user, W, H)), c.expected) << c.name;
  }
  EXPECT_TRUE(diff_zones({a}, {}, 0, H).empty()) << "no page size, no boxes";
}

TEST(DiffZones, EventsCarryTheRightBoxTypesRuleAndCode) {
  const json coded = zone("figure", 100, 200, 200, 400, {{"code_text", " QR-1 "}});
  // Moving the zone by 20 of 400 pixels leaves an overlap of 380 / 420, about 0.9, so the type
  // change is the one event. Its box is the user's: y is 220 / 2000 = 0.11. The code text shrinks
  // to a flag.
  auto events = diff_zones({coded}, {zone("seal", 100, 220, 200, 400)}, W, H);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(
      events[0],
      json({{"act", "retype"}, {"box", {0.1, 0.11, 0.2, 0.2}}, {"code", true}, {"from", "figure"}, {"to", "seal"}}));
  const json ruled = zone("seal", 100, 200, 200, 400, {{"learned", {{"rule", "rabc"}, {"was", "figure"}}}});
  // A deletion has just the automatic zone for its box, with y at 200 / 2000 = 0.1, and from is
  // the type the rule gave, not the was it replaced.
  events = diff_zones({ruled}, {}, W, H);
  EXPECT_EQ(events[0], json({{"act", "revert"}, {"box", {0.1, 0.1, 0.2, 0.2}}, {"from", "seal"}, {"rule", "rabc"}}));
  events = diff_zones({zone("", 0, 0, 100, 100)}, {}, W, H);
  EXPECT_EQ(events[0]["from"], "");
}

TEST(DiffZones, TheBetterOverlapWinsAndTiesGoToTheEarlierUserZone) {
  const json a = zone("text", 100, 100, 400, 400);
  // The overlaps are 300 / 400 = 0.75 and 390 / 400 = 0.975. The second user zone takes the match
  // without an event, and the first, though earlier, is left over as an add.
  auto events = diff_zones({a}, {zone("text", 100, 100, 400, 300), zone("text", 100, 100, 400, 390)}, W, H);
  EXPECT_EQ(acts(events), "add");
  EXPECT_EQ(events[0]["box"], json({0.1, 0.05, 0.4, 0.15}));
  events = diff_zones({a}, {zone("title", 100, 100, 400, 400), zone("table", 100, 100, 400, 400)}, W, H);
  EXPECT_EQ(acts(events), "retype add");
  EXPECT_EQ(events[0]["to"], "title");
}

// Members are initialised in the order of declaration, which matters: dir needs scratch, and
// data_dir needs dir. They end in reverse, so the guards go before the folder. The store folder is
// not created here; a test that writes into it by hand has to do that itself.
class CaptureTest : public ::testing::Test {
protected:
  ScratchDir scratch{"varno_capture"};
  fs::path dir = scratch.path / "store";
  SettingGuard data_dir{&Settings::data_dir, dir.c_str()};
  SettingGuard learn{&Settings::learn, true};
  std::vector<std::string> log;
  std::function<void(const std::string &)> logger = [this](const std::string &line) { log.push_back(line); };

  static PageRecord page(std::vector<json> automatic, std::optional<std::vector<json>> user, std::string doc) {
    json p = {{"doc", doc},    {"kind", "pdf"}, {"source", "ocr"},
              {"ocr_w", 1000}, {"ocr_h", 2000}, {"auto_zones", automatic}};
    if (user) {
      p["zones"] = *user;
    }
    return parse_page_record(p);
  }
};

TEST_F(CaptureTest, TheHookRecordsSummarisesAndMakesTheApprovedZonesTheBaseline) {
  const json text = zone("text", 100, 600, 800, 800);
  const json seal = zone("seal", 800, 100, 120, 200);
  // The first page loses its seal and gains a table, giving del and add. The second has no zones
  // member and counts as if the user had removed everything: one more del. The third has no
  // auto_zones, so nothing is compared and no baseline is made.
  std::vector<PageRecord> pages = {
      page({text, seal}, std::vector<json>{text, zone("table", 100, 1500, 800, 300)}, "a.pdf"),
      page({seal}, std::nullopt, "b.pdf"), parse_page_record(json{{"doc", "no-zones"}})};
  record_zone_corrections(pages, logger, current_settings());
  EXPECT_THAT(log, ElementsAre("[ÖĞRENME] 3 düzeltme kaydedildi (add:1, del:2) → aktif kural: 0"));
  // With the baseline moved to the user's zones, the next run finds no difference; otherwise it
  // would store the same corrections again.
  EXPECT_EQ(page_record_json(pages[0])["auto_zones"], page_record_json(pages[0])["zones"]);
  EXPECT_EQ(page_record_json(pages[1])["auto_zones"], json::array());
  EXPECT_FALSE(page_member(pages[2], "auto_zones").has_value());
  const auto records = load_corrections(current_settings(), base::log_to_stderr);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["act"], "del");
  EXPECT_EQ(records[1]["act"], "add");
  EXPECT_EQ(records[2]["doc"], doc_digest("b.pdf"));
  EXPECT_EQ(records[0]["pw"], 1000.0);
  // Checked apart, since json equality counts 1000 and 1000.0 as the same.
  EXPECT_TRUE(records[0]["pw"].is_number_float());
  EXPECT_EQ(records[0]["kind"], "pdf");
  EXPECT_EQ(records[0]["sid"], records[2]["sid"]);
  EXPECT_EQ(records[0]["v"], 1);
  EXPECT_TRUE(fs::exists(dir / "rules.json"));

  // A second run of the same pages records nothing new, and still rebuilds the rules.
  fs::remove(dir / "rules.json");
  log.clear();
  record_zone_corrections(pages, logger, current_settings());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(load_corrections(current_settings(), base::log_to_stderr).size(), 3u);
  EXPECT_TRUE(fs::exists(dir / "rules.json"));
}

// The store's own warnings reach the job's log through the hook, where the user reads them, not standard error
// alone: a torn line of the history, rules that cannot be written.
TEST_F(CaptureTest, TheStoresWarningsGoToTheJobsLog) {
  const json seal = zone("seal", 800, 100, 120, 200);
  std::vector<PageRecord> pages = {page({seal}, std::vector<json>{}, "a.pdf")};
  fs::create_directories(dir / "rules.json"); // a folder where the rules file goes cannot be replaced by it
  std::ofstream(dir / "corrections.jsonl", std::ios::binary) << "{yarım\n";
  ::testing::internal::CaptureStderr();
  record_zone_corrections(pages, logger, current_settings());
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  const std::string history = (dir / "corrections.jsonl").string();
  // The order follows the work: the torn line of the history is skipped, the rules fail to be
  // written, and the summary still counts the new correction.
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "[UYARI] öğrenme kaydında 1 satır okunamadı, atlandı: " + history);
  EXPECT_TRUE(log[1].starts_with("[UYARI] öğrenme kuralları yazılamadı (" + (dir / "rules.json").string() + "): "))
      << log[1];
  EXPECT_EQ(log[2], "[ÖĞRENME] 1 düzeltme kaydedildi (del:1) → aktif kural: 0");
  EXPECT_EQ(stderr_text, "");
}

TEST_F(CaptureTest, SealsRemovedInThreeDocumentsAreDroppedFromTheNextPage) {
  const json seal = zone("seal", 800, 100, 120, 200);
  const json body = zone("text", 100, 600, 800, 800);
  std::vector<PageRecord> pages;
  // Document a comes twice, so four corrections count for three documents; docs and n in the rule
  // keep these apart.
  for (const char *doc : {"a", "b", "c", "a"}) {
    pages.push_back(page({seal, body}, std::vector<json>{body}, doc));
  }
  record_zone_corrections(pages, logger, current_settings());
  EXPECT_THAT(log, ElementsAre("[ÖĞRENME] 4 düzeltme kaydedildi (del:4) → aktif kural: 1"));
  const auto rules = load_rules(current_settings());
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["docs"], 3);
  EXPECT_EQ(rules[0]["n"], 4);

  auto zones = apply_learned_rules(parse_zone_records({seal, body, zone("figure", 800, 100, 120, 200)}), W, H, "ocr",
                                   current_settings());
  ASSERT_EQ(zones.size(), 2u) << "the seal goes, the figure at the same place stays";
  EXPECT_EQ(zones[1].type, "figure");
  EXPECT_EQ(kept({seal}, W, H, "karma"), 1u) << "another source";
  // 1600 / 2000, 100 / 2000, 240 / 2000 and 200 / 2000 give the learned box 0.8, 0.05, 0.12, 0.1
  // again, so the aspect alone is on trial. The landscape call below has the same fractions too.
  EXPECT_EQ(kept({zone("seal", 1600, 100, 240, 200)}, 2000, 2000, "ocr"), 0u) << "a square page is portrait";
  EXPECT_EQ(kept({zone("seal", 1600, 50, 240, 100)}, 2000, 1000, "ocr"), 1u) << "a landscape page";
  EXPECT_EQ(kept({seal}, 0, H, "ocr"), 1u) << "no page size";
  // A zone with a decoded code outlives a rule that would otherwise drop it.
  EXPECT_EQ(kept({zone("seal", 800, 100, 120, 200, {{"code_text", "x"}})}, W, H, "ocr"), 1u);
  EXPECT_EQ(kept({zone("seal", 800, 100, 120, 200, {{"code_text", " "}})}, W, H, "ocr"), 0u)
      << "a blank code text is no decoded code";
  {
    SettingGuard off(&Settings::learn, false);
    EXPECT_EQ(kept({seal}, W, H, "ocr"), 1u);
  }
  set_rule_enabled(rules[0]["id"].get<std::string>(), false, current_settings(), base::log_to_stderr);
  EXPECT_EQ(kept({seal}, W, H, "ocr"), 1u) << "a switched-off rule";
}

TEST_F(CaptureTest, RetypeRulesMarkTheZoneAndTheFirstMatchWins) {
  fs::create_directories(dir);
  // r1 and r2 hit the same box, so their order decides between retype and drop. r3 has a null
  // target and an empty aspect, which does not keep it from matching. r5 fits the fourth zone in
  // type, source and box, so its aspect "PL" is what holds it back on a portrait page. r6 covers
  // 0.3 * 0.3 = 0.09 of the page and counts as oversized.
  const json rules = {
      {"v", 1},
      {"rules",
       {{{"id", "r1"},
         {"act", "retype"},
         {"from", "figure"},
         {"to", "seal"},
         {"source", "ocr"},
         {"aspect", "P"},
         {"box", {0.8, 0.05, 0.12, 0.1}}},
        {{"id", "r2"}, {"act", "drop"}, {"from", "figure"}, {"source", "ocr"}, {"box", {0.8, 0.05, 0.12, 0.1}}},
        {{"id", "r3"},
         {"act", "retype"},
         {"from", "seal"},
         {"to", nullptr},
         {"source", "ocr"},
         {"aspect", ""},
         {"box", {0.1, 0.1, 0.1, 0.1}}},
        {{"id", "r4"}, {"act", "drop"}, {"from", "text"}, {"source", "ocr"}, {"box", {0.1, 0.1, 0.1, 0.1}}},
        {{"id", "r5"},
         {"act", "drop"},
         {"from", "figure"},
         {"source", "ocr"},
         {"aspect", "PL"},
         {"box", {0.5, 0.5, 0.1, 0.1}}},
        {{"id", "r6"},
         {"act", "retype"},
         {"from", "table"},
         {"to", "text"},
         {"source", "ocr"},
         {"box", {0.1, 0.5, 0.3, 0.3}}}}}};
  std::ofstream(dir / "rules.json") << rules.dump(2);
  const json figure = zone("figure", 800, 100, 120, 200, {{"extra", 5}});
  auto zones =
      apply_learned_rules(parse_zone_records({figure, zone("seal", 100, 200, 100, 200),
                                              zone("text", 100, 200, 100, 200), zone("figure", 500, 1000, 100, 200),
                                              zone("table", 100, 1000, 300, 600), zone("dijital", 800, 100, 120, 200)}),
                          W, H, "ocr", current_settings());
  ASSERT_EQ(zones.size(), 6u) << "drop rules apply only to seals, figures, headers; oversized rules not at all";
  json expected = figure;
  expected["type"] = "seal";
  expected["label"] = "seal";
  expected["learned"] = {{"rule", "r1"}, {"was", "figure"}};
  // Compared as dumped text, because json equality would accept an integer where a floating number
  // stood.
  EXPECT_EQ(zone_record_json(zones[0]).dump(), expected.dump());
  EXPECT_EQ(zones[1].type, "text") << "a retype rule without a target type gives text";
  ASSERT_TRUE(zones[1].learned);
  EXPECT_EQ(zones[1].learned->rule, "r3");
  EXPECT_EQ(zones[1].learned->was, "seal");
  EXPECT_EQ(zones[2].type, "text");
  EXPECT_EQ(zones[3].type, "figure");
  EXPECT_EQ(zones[4].type, "table");
  EXPECT_EQ(zones[5].type, "dijital");
}

TEST_F(CaptureTest, OrientationChangesOfHalfADegreeOrMoreAreRecorded) {
  const PageRecord p =
      parse_page_record({{"doc", "a.pdf"}, {"kind", "pdf"}, {"source", "ocr"}, {"ocr_w", 1654}, {"ocr_h", 2339}});
  // A change of 0.3 is under the half degree, so not even the history file comes into being.
  record_orientation_correction(p, 0, 0.3, current_settings(), base::log_to_stderr);
  EXPECT_FALSE(fs::exists(dir / "corrections.jsonl"));
  record_orientation_correction(p, 0, 90, current_settings(), base::log_to_stderr);
  // The angles end up as text with at most two decimals: 12.254 becomes "12.25", and the 90 above
  // has none.
  record_orientation_correction(p, -1.5, 12.254, current_settings(), base::log_to_stderr);
  // An empty record is still recorded, with page size 0 and the digest of an empty name.
  record_orientation_correction(PageRecord{}, 90, 0, current_settings(), base::log_to_stderr);
  {
    SettingGuard off(&Settings::learn, false);
    record_orientation_correction(p, 0, 180, current_settings(), base::log_to_stderr);
  }
  const auto records = load_corrections(current_settings(), base::log_to_stderr);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["from"], "0");
  EXPECT_EQ(records[0]["to"], "90");
  EXPECT_EQ(records[0]["box"], json({0.0, 0.0, 1.0, 1.0}));
  EXPECT_EQ(records[0]["pw"], 1654);
  // Here the page width keeps its integer form, unlike in the zone corrections, where it is a
  // floating number.
  EXPECT_TRUE(records[0]["pw"].is_number_integer());
  EXPECT_EQ(records[1]["from"], "-1.5");
  EXPECT_EQ(records[1]["to"], "12.25");
  EXPECT_EQ(records[2]["pw"], 0);
  EXPECT_EQ(records[2]["doc"], doc_digest(""));
}

TEST_F(CaptureTest, NothingHappensWhileLearningIsOff) {
  SettingGuard off(&Settings::learn, false);
  const json seal = zone("seal", 800, 100, 120, 200);
  std::vector<PageRecord> pages = {page({seal}, std::vector<json>{}, "a")};
  const auto before = pages;
  record_zone_corrections(pages, logger, current_settings());
  // The baseline must not move either, or the removed seal would go unnoticed in a later run with
  // learning on.
  EXPECT_EQ(pages, before);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(fs::exists(dir / "rules.json"));
}

} // namespace
} // namespace varno::doclayer
