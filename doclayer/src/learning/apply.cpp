/*
 * Applies the learned rules to the zones of a newly analysed page. `apply_learned_rules` loads the
 * rules and their switches, reduces them through `active_rule` to those that fit the page's source
 * and aspect, and then passes each zone through the first matching one. Zones and rules are
 * compared as page fractions, so the resolution of the page does not matter. A changed zone
 * carries the rule's id, by which the correction capture later tells whether the user accepted the
 * change.
 */
#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/model/kinds.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Rules learn only small zones; a larger box can come only from a hand-edited file and is ignored.
constexpr double max_rule_area = 0.05;

// Decides whether a rule fits this page at all, before any zone is looked at. The rule must be
// switched on, come from the same source, and have a known act and a small box.
bool rule_is_usable(const json &rule, const std::set<std::string> &inactive, std::string_view source,
                    std::string_view aspect) {
  if (!rule.is_object() || inactive.contains(base::json_string(rule, "id")) ||
      base::json_string(rule, "source") != source) {
    return false;
  }
  const auto act = rule.find("act");
  if (act == rule.end() || !act->is_string() || (*act != "drop" && *act != "retype")) {
    return false;
  }
  const auto box = record_box(rule);
  // Written as a negated `<=` so that an area that is not a number is refused too. A box of 0.3 by
  // 0.2 has area 0.06 and is ignored.
  if (!box || !(box->w * box->h <= max_rule_area)) {
    return false;
  }
  // Removal is limited to these three kinds, the same ones `derive_rules` accepts, so an edited
  // rules file cannot make text zones disappear.
  if (*act == "drop") {
    const auto from = rule.find("from");
    if (from == rule.end() || !from->is_string() || (*from != "seal" && *from != "figure" && *from != "hdrftr")) {
      return false;
    }
  }
  // A missing, non-text or empty aspect fits every page; "L" or "P" must equal the page's own, and
  // longer text never fits.
  if (const auto it = rule.find("aspect"); it != rule.end() && it->is_string()) {
    const auto &text = it->get_ref<const std::string &>();
    if (text.size() > 1 || (text.size() == 1 && text != aspect)) {
      return false;
    }
  }
  return true;
}

// A rule that can change zones of this page, read once from the rules file.
struct ActiveRule {
  std::string id;
  std::string from;
  std::optional<std::string> retype_to; // nothing for a drop rule
  FractionBox box;
};

// Nothing for a rule that cannot apply here, or whose `from` is no text and so matches no zone.
std::optional<ActiveRule> active_rule(const json &rule, const std::set<std::string> &inactive, std::string_view source,
                                      std::string_view aspect) {
  if (!rule_is_usable(rule, inactive, source, aspect)) {
    return std::nullopt;
  }
  const auto from = rule.find("from");
  if (from == rule.end() || !from->is_string()) {
    return std::nullopt;
  }
  // `rule_is_usable` has already required a valid box, so the optional holds a value here.
  ActiveRule active{base::json_string(rule, "id"), from->get<std::string>(), std::nullopt, *record_box(rule)};
  if (rule["act"] == "retype") {
    const auto to = rule.find("to");
    active.retype_to = to != rule.end() && to->is_string() ? to->get<std::string>() : "text";
  }
  return active;
}

bool has_code_text(const ZoneRecord &zone) {
  return zone.code_text && !base::trim_unicode_space(*zone.code_text).empty();
}

} // namespace

// Rounding to 4 places matches the precision of stored rule boxes: 250 pixels on a page 1654 wide
// give 0.1511.
std::optional<FractionBox> normalized_zone_box(const Box &zone, double page_width, double page_height) {
  if (page_width == 0 || page_height == 0) {
    return std::nullopt;
  }
  return FractionBox{round_to(zone.x / page_width, 4), round_to(zone.y / page_height, 4),
                     round_to(zone.w / page_width, 4), round_to(zone.h / page_height, 4)};
}

std::vector<ZoneRecord> apply_learned_rules(std::vector<ZoneRecord> zones, double page_width, double page_height,
                                            std::string_view source, const Settings &settings) {
  if (!learning_enabled(settings)) {
    return zones;
  }
  const auto rules = load_rules(settings);
  if (rules.empty()) {
    return zones;
  }
  const auto inactive = inactive_rule_ids(load_rules_state(settings));
  // A square page counts as "P", as it does in `derive_rules`; both tests must stay alike or rules
  // would miss the pages they were learned from.
  const std::string_view aspect = page_width > page_height ? "L" : "P";
  std::vector<ActiveRule> active;
  for (const auto &rule : rules) {
    if (auto usable = active_rule(rule, inactive, source, aspect)) {
      active.push_back(std::move(*usable));
    }
  }
  if (active.empty()) {
    return zones;
  }
  std::vector<ZoneRecord> out;
  out.reserve(zones.size());
  for (auto &zone : zones) {
    const auto box = normalized_zone_box(zone.box, page_width, page_height);
    // Besides digital zones and decoded codes, a zone passes unchanged when the page has no size,
    // since it cannot be compared.
    if (zone.type == to_string(PageSource::Dijital) || has_code_text(zone) || !box) {
      out.push_back(std::move(zone));
      continue;
    }
    // The first rule in the file's order wins.
    const auto match = std::find_if(active.begin(), active.end(), [&](const ActiveRule &rule) {
      // A box 0.12 wide that is shifted sideways by 0.02 overlaps by 0.10/0.14, about 0.71, and
      // matches; shifted by 0.06 it reaches only 0.33 and does not.
      return rule.from == zone.type && box_overlap(rule.box, *box) >= 0.5;
    });
    if (match == active.end()) {
      out.push_back(std::move(zone));
      continue;
    }
    // Dropping means that the zone is not carried over to `out`.
    if (!match->retype_to) {
      continue;
    }
    // The mark keeps the old type, so it must be set before `type` is overwritten.
    zone.learned = LearnedMark{match->id, zone.type};
    zone.type = *match->retype_to;
    zone.label = *match->retype_to;
    out.push_back(std::move(zone));
  }
  return out;
}

} // namespace varno::doclayer
