#include <string>

#include <nlohmann/json.hpp>

#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Rules learn only small zones; a larger box can come only from a hand-edited file and is ignored.
constexpr double max_rule_area = 0.05;

bool rule_is_usable(const json &rule, const std::set<std::string> &inactive, std::string_view source,
                    std::string_view aspect) {
  if (!rule.is_object() || inactive.contains(json_string(rule, "id")) || json_string(rule, "source") != source) {
    return false;
  }
  const auto act = rule.find("act");
  if (act == rule.end() || !act->is_string() || (*act != "drop" && *act != "retype")) {
    return false;
  }
  const auto box = record_box(rule);
  if (!box || !(box->w * box->h <= max_rule_area)) {
    return false;
  }
  if (*act == "drop") {
    const auto from = rule.find("from");
    if (from == rule.end() || !from->is_string() || (*from != "seal" && *from != "figure" && *from != "hdrftr")) {
      return false;
    }
  }
  if (const auto it = rule.find("aspect"); it != rule.end() && it->is_string()) {
    const auto &text = it->get_ref<const std::string &>();
    if (text.size() > 1 || (text.size() == 1 && text != aspect)) {
      return false;
    }
  }
  return true;
}

bool has_code_text(const ZoneRecord &zone) { return zone.code_text && !trim_unicode_space(*zone.code_text).empty(); }

} // namespace

std::optional<FractionBox> normalized_zone_box(const Box &zone, double page_width, double page_height) {
  if (page_width == 0 || page_height == 0) {
    return std::nullopt;
  }
  return FractionBox{round_to(zone.x / page_width, 4), round_to(zone.y / page_height, 4),
                     round_to(zone.w / page_width, 4), round_to(zone.h / page_height, 4)};
}

std::vector<ZoneRecord> apply_learned_rules(std::vector<ZoneRecord> zones, double page_width, double page_height,
                                            std::string_view source) {
  if (!learning_enabled()) {
    return zones;
  }
  const auto rules = load_rules();
  if (rules.empty()) {
    return zones;
  }
  const auto inactive = inactive_rule_ids(load_rules_state());
  const std::string_view aspect = page_width > page_height ? "L" : "P";
  std::vector<const json *> active;
  for (const auto &rule : rules) {
    if (rule_is_usable(rule, inactive, source, aspect)) {
      active.push_back(&rule);
    }
  }
  if (active.empty()) {
    return zones;
  }
  std::vector<ZoneRecord> out;
  out.reserve(zones.size());
  for (auto &zone : zones) {
    const auto box = normalized_zone_box(zone.box, page_width, page_height);
    if (zone.type == "dijital" || has_code_text(zone) || !box) {
      out.push_back(std::move(zone));
      continue;
    }
    const json *match = nullptr;
    for (const json *rule : active) {
      const auto from = rule->find("from");
      if (from == rule->end() || !from->is_string() || *from != zone.type) {
        continue;
      }
      const auto rule_box = record_box(*rule);
      if (rule_box && box_overlap(*rule_box, *box) >= 0.5) {
        match = rule;
        break;
      }
    }
    if (match == nullptr) {
      out.push_back(std::move(zone));
      continue;
    }
    if ((*match)["act"] == "drop") {
      continue;
    }
    const auto to = match->find("to");
    const std::string new_type = to != match->end() && to->is_string() ? to->get<std::string>() : "text";
    zone.learned = LearnedMark{json_string(*match, "id"), zone.type};
    zone.type = new_type;
    zone.label = new_type;
    out.push_back(std::move(zone));
  }
  return out;
}

} // namespace varno::doclayer
