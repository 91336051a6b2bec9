#include <string>

#include <nlohmann/json.hpp>

#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Rules learn only small zones; a larger box can come only from a hand-edited file and is ignored.
constexpr double max_rule_area = 0.05;

std::string text_member(const json &object, const char *key) {
  return object.is_object() ? json_string(object, key) : std::string();
}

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

bool has_code_text(const json &zone) {
  const auto it = zone.is_object() ? zone.find("code_text") : zone.end();
  return zone.is_object() && it != zone.end() && it->is_string() && !trim_unicode_space(it->get<std::string>()).empty();
}

} // namespace

std::optional<FractionBox> normalized_zone_box(const json &zone, double page_width, double page_height) {
  if (page_width == 0 || page_height == 0) {
    return std::nullopt;
  }
  return FractionBox{
      round_to(json_number(zone, "x") / page_width, 4), round_to(json_number(zone, "y") / page_height, 4),
      round_to(json_number(zone, "w") / page_width, 4), round_to(json_number(zone, "h") / page_height, 4)};
}

std::vector<json> apply_learned_rules(std::vector<json> zones, double page_width, double page_height,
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
  std::vector<json> out;
  out.reserve(zones.size());
  for (auto &zone : zones) {
    const std::string type = text_member(zone, "type");
    const auto box = normalized_zone_box(zone, page_width, page_height);
    if (type == "dijital" || has_code_text(zone) || !box) {
      out.push_back(std::move(zone));
      continue;
    }
    const json *match = nullptr;
    for (const json *rule : active) {
      const auto from = rule->find("from");
      if (from == rule->end() || !from->is_string() || *from != type) {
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
    zone["type"] = new_type;
    zone["label"] = new_type;
    zone["learned"] = {{"rule", json_string(*match, "id")}, {"was", type}};
    out.push_back(std::move(zone));
  }
  return out;
}

} // namespace varno::doclayer
