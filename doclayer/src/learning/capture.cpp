/*
 * Turns the user's edits into correction records, the raw material of the learned rules.
 * `record_zone_corrections` compares each page's automatic zones with the approved ones through
 * `diff_zones`, adds the page context, appends the records to the history and has the rules
 * rebuilt from it. Edits of zones that a rule had changed become "keep" or "revert" events, which
 * count for or against that rule. Page turns take a separate, shorter path through
 * `record_orientation_correction`.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/learning/store_io.hpp"
#include "doclayer/src/model/json_fields.hpp"
#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// `zone` points into the list given to `boxed_zones`, so that list must outlive this value. Null
// marks a zone without a usable box.
struct DiffZone {
  const json *zone;
  std::string type;
  FractionBox box;
};

// Digital zones are left out on both sides and so never yield an event. On a page whose width or
// height is zero no zone gets a box, and the page then yields no events at all.
std::vector<DiffZone> boxed_zones(const std::vector<json> &zones, double page_width, double page_height) {
  std::vector<DiffZone> out;
  for (const auto &zone : zones) {
    const std::string type = zone.is_object() ? base::json_string(zone, "type") : std::string();
    if (type == to_string(PageSource::Dijital)) {
      continue;
    }
    // Zones without a box keep their place in the numbering but never match.
    const auto box = normalized_zone_box(read_box(zone), page_width, page_height);
    out.push_back(DiffZone{box ? &zone : nullptr, type, box.value_or(FractionBox{})});
  }
  return out;
}

// The id of the rule that changed this zone during analysis; empty when no rule did.
std::string zone_rule(const json &zone) {
  if (!zone.is_object()) {
    return {};
  }
  const auto learned = zone.find("learned");
  if (learned == zone.end() || !learned->is_object()) {
    return {};
  }
  return base::json_string(*learned, "rule");
}

bool has_code_text(const json &zone) {
  if (!zone.is_object()) {
    return false;
  }
  const auto it = zone.find("code_text");
  return it != zone.end() && it->is_string() && !base::trim_unicode_space(it->get<std::string>()).empty();
}

std::array<double, 4> as_array(const FractionBox &box) { return {box.x, box.y, box.w, box.h}; }

// The page context every record of a page carries.
json with_page_context(json event, const PageRecord &page, const std::string &ts, const std::string &sid) {
  event["v"] = 1;
  event["ts"] = ts;
  event["sid"] = sid;
  event["doc"] = doc_digest(text_or_empty(page.doc));
  event["kind"] = page.kind ? std::string(page.kind->text()) : std::string();
  event["source"] = page.source ? std::string(page.source->text()) : std::string();
  return event;
}

// Whole angles without a fraction, others in their shortest form, never with an exponent: "90", "-1.5".
std::string angle_text(double angle) {
  const double v = round_to(angle, 2);
  // Room for any finite double in fixed notation: the largest has 309 digits before the point.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", v);
}

} // namespace

// Matching is greedy over all pairs that overlap by at least half, best pair first. A matched pair
// yields events for a changed type or size, a leftover automatic zone counts as deleted, and a
// leftover user zone as added. A zone moved so far that less than half overlaps therefore appears
// as one "del" and one "add".
std::vector<json> diff_zones(const std::vector<json> &auto_zones, const std::vector<json> &user_zones,
                             double page_width, double page_height) {
  const auto automatic = boxed_zones(auto_zones, page_width, page_height);
  const auto user = boxed_zones(user_zones, page_width, page_height);

  struct Candidate {
    double score;
    std::size_t a;
    std::size_t u;
  };
  std::vector<Candidate> candidates;
  for (std::size_t a = 0; a < automatic.size(); ++a) {
    if (automatic[a].zone == nullptr) {
      continue;
    }
    for (std::size_t u = 0; u < user.size(); ++u) {
      if (user[u].zone == nullptr) {
        continue;
      }
      const double score = box_overlap(automatic[a].box, user[u].box);
      if (score >= 0.5) {
        candidates.push_back({score, a, u});
      }
    }
  }
  // The negated score puts the largest overlap first; equal scores fall back to the zones' order,
  // so the same input always gives the same events.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate &l, const Candidate &r) {
    return std::tuple(-l.score, l.a, l.u) < std::tuple(-r.score, r.a, r.u);
  });

  std::vector<bool> auto_matched(automatic.size(), false);
  std::vector<bool> user_matched(user.size(), false);
  std::vector<json> events;
  for (const auto &pair : candidates) {
    // Each zone is used once. If one automatic zone overlaps two user zones by 0.9 and 0.6, the
    // first pair wins and the second user zone must find another partner or count as added.
    if (auto_matched[pair.a] || user_matched[pair.u]) {
      continue;
    }
    auto_matched[pair.a] = user_matched[pair.u] = true;
    const auto &a = automatic[pair.a];
    const auto &u = user[pair.u];
    const std::string rule = zone_rule(*a.zone);
    if (a.type != u.type) {
      // Without a rule the change is the user's own and is stored at the user's box. The code flag
      // goes along because `derive_rules` does not learn from zones with a decoded code.
      if (rule.empty()) {
        events.push_back(
            correction_record("retype", as_array(u.box), a.type, u.type, std::nullopt, has_code_text(*a.zone)));
      } else {
        // Any other type than the one the rule set counts against the rule, even if it is not the
        // zone's former type. The box is the automatic one, where the rule acted.
        events.push_back(correction_record("revert", as_array(a.box), a.type, u.type, rule, false));
      }
      continue;
    }
    // An unchanged type confirms the rule even when the box was resized; such a pair yields both
    // "keep" and "resize".
    if (!rule.empty()) {
      events.push_back(correction_record("keep", as_array(a.box), std::nullopt, std::nullopt, rule, false));
    }
    // Small adjustments are ignored. Widening a box from 0.10 to 0.12 leaves an overlap of 0.83
    // and no event; widening it to 0.13 leaves 0.77 and records a "resize".
    if (pair.score < 0.8) {
      events.push_back(correction_record("resize", as_array(u.box), a.type, u.type, std::nullopt, false));
    }
  }
  for (std::size_t i = 0; i < automatic.size(); ++i) {
    const auto &a = automatic[i];
    if (a.zone == nullptr || auto_matched[i]) {
      continue;
    }
    const std::string rule = zone_rule(*a.zone);
    // Deleting a zone that a rule had retyped speaks against the rule, so it is a "revert" without
    // a `to` and does not count as an ordinary deletion.
    if (!rule.empty()) {
      events.push_back(correction_record("revert", as_array(a.box), a.type, std::nullopt, rule, false));
    } else {
      events.push_back(
          correction_record("del", as_array(a.box), a.type, std::nullopt, std::nullopt, has_code_text(*a.zone)));
    }
  }
  for (std::size_t i = 0; i < user.size(); ++i) {
    if (user[i].zone != nullptr && !user_matched[i]) {
      events.push_back(
          correction_record("add", as_array(user[i].box), std::nullopt, user[i].type, std::nullopt, false));
    }
  }
  return events;
}

void record_zone_corrections(std::vector<PageRecord> &pages, const std::function<void(const std::string &)> &log,
                             const Settings &settings) {
  if (!learning_enabled(settings)) {
    return;
  }
  // Taken once, so all records of this call share one run id and one time.
  const std::string sid = run_id();
  const std::string ts = utc_timestamp();
  std::vector<json> records;
  for (auto &page : pages) {
    // Without automatic zones there is no baseline to compare with, and the page stays as it is.
    if (!has_page_member(page, page_key::auto_zones)) {
      continue;
    }
    const double width = number_or_zero(page.ocr_w);
    const double height = number_or_zero(page.ocr_h);
    const auto list = [](const std::optional<std::vector<ZoneRecord>> &value) {
      return value ? zone_records_json(*value) : std::vector<json>{};
    };
    const auto automatic = list(page.auto_zones);
    const auto user = list(page.zones);
    for (auto &event : diff_zones(automatic, user, width, height)) {
      json record = with_page_context(std::move(event), page, ts, sid);
      record["pw"] = width;
      record["ph"] = height;
      records.push_back(std::move(record));
    }
    // The approved zones become the baseline, so a later run records only what changed since.
    page.auto_zones = page.zones.value_or(std::vector<ZoneRecord>{});
  }
  // The append must come first, because `update_rules` reads the history back from disk. The
  // rebuild also runs when nothing was recorded.
  append_correction(records, settings, log);
  const int active = update_rules(settings, log);
  if (records.empty()) {
    return;
  }
  // The ordered map lists the acts alphabetically in the log line, for example "add:1, del:2".
  std::map<std::string, int> per_act;
  for (const auto &record : records) {
    ++per_act[base::json_string(record, "act")];
  }
  std::vector<std::string> counts;
  for (const auto &[act, count] : per_act) {
    counts.push_back(fmt::format("{}:{}", act, count));
  }
  log(fmt::format("[ÖĞRENME] {} düzeltme kaydedildi ({}) → aktif kural: {}", records.size(), base::join(counts, ", "),
                  active));
}

void record_orientation_correction(const PageRecord &page, double before, double after, const Settings &settings,
                                   const base::LogSink &log) {
  // The negated comparison also turns away a difference that is not a number. A turn from -0.3 to
  // 0.1 degrees is below the limit; one from 0 to 90 is recorded as "0" and "90".
  if (!learning_enabled(settings) || !(std::fabs(after - before) >= 0.5)) {
    return;
  }
  // The box covers the whole page, since a turn belongs to no zone. `derive_rules` skips this act,
  // so it stays in the history only.
  json record =
      correction_record("orient", {0.0, 0.0, 1.0, 1.0}, angle_text(before), angle_text(after), std::nullopt, false);
  record = with_page_context(std::move(record), page, utc_timestamp(), run_id());
  // The page's own JSON value is copied as it stands, with 0 where the page has none.
  const auto copy = [&](std::string_view key) { return page_member(page, key).value_or(json(0)); };
  record["pw"] = copy(page_key::ocr_w);
  record["ph"] = copy(page_key::ocr_h);
  append_correction({record}, settings, log);
}

} // namespace varno::doclayer
