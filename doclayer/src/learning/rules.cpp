/*
 * Derives the rules from the correction history and keeps them and their switches on disk.
 * `update_rules` reads the whole history, has `derive_rules` group and cluster it, disables rules
 * that were undone too often, and writes `rules.json` anew. The switches live in a separate state
 * file keyed by rule id, so they survive each rebuild as long as the ids stay the same.
 * `update_rules` and `set_rule_enabled` both read, change and write the state, and hold one shared
 * mutex meanwhile. `learning_state` only reads and puts the reply together.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/json_members.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/learning/store_io.hpp"

namespace varno::doclayer {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The rule application has the same limit under another name. Raising it only here would produce
// rules that are then ignored there.
constexpr double max_learned_area = 0.05;

bool is_one_of(const json &value, std::initializer_list<std::string_view> names) {
  if (!value.is_string()) {
    return false;
  }
  const auto &text = value.get_ref<const std::string &>();
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return name == text; });
}

// The member, or null when absent or when the value is no object.
const json &member(const json &object, const char *key) {
  // One shared null, so that a reference can be returned even when there is no such member.
  static const json null_value;
  if (!object.is_object()) {
    return null_value;
  }
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string string_or_empty(const json &object, const char *key) {
  return object.is_object() ? base::json_string(object, key) : std::string();
}

// A whole number with one decimal ("0.0"), anything else in its shortest exact form, never with an exponent.
std::string rule_id_number(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 1e16) {
    return fmt::format("{:.1f}", v);
  }
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : fmt::format("{}", v);
}

// The id is a hash of this exact text, so any change to its layout or number format would give
// existing rules new ids and detach their entries in the state file. The box is rounded to 2
// places: a seed at 0.1234 enters as 0.12. `act` is the history's word, "del" or "retype", and not
// the "drop" written into the rule.
std::string rule_id(const std::string &act, const std::string &from, const std::string &to, const std::string &source,
                    const FractionBox &seed) {
  std::string text = fmt::format(R"(["{}", "{}", "{}", "{}", [{}, {}, {}, {}]])", act, from, to, source,
                                 rule_id_number(round_to(seed.x, 2)), rule_id_number(round_to(seed.y, 2)),
                                 rule_id_number(round_to(seed.w, 2)), rule_id_number(round_to(seed.h, 2)));
  // "r" and the first 10 hexadecimal digits of the hash.
  return "r" + sha1_hex(text).substr(0, 10);
}

json null_if_empty(const std::string &text) { return text.empty() ? json(nullptr) : json(text); }

// Corrections at about the same place. `seed` is the first box and never changes; `boxes` includes
// it, and `docs` holds each document digest once.
struct Cluster {
  FractionBox seed;
  std::vector<FractionBox> boxes;
  std::set<std::string> docs;
};

std::string path_text_of(const fs::path &path) { return base::to_valid_utf8(path.native()); }

// Writes one learning file whole; on failure the previous content stays and one "[UYARI]" line says why.
void write_learning_file(const std::string &name, const json &value, std::string_view what, const Settings &settings,
                         const base::LogSink &log) {
  std::string text;
  try {
    // Invalid UTF-8 is replaced, so a stray byte does not keep the whole file from being written.
    text = value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } catch (const std::exception &e) {
    log(fmt::format("[UYARI] öğrenme {} serileştirilemedi: {}", what, e.what()));
    return;
  }
  const fs::path path = learning_dir(settings) / name;
  if (auto written = base::write_atomic(path, std::string_view(text)); !written) {
    log(fmt::format("[UYARI] öğrenme {} yazılamadı ({}): {}", what, path_text_of(path),
                    base::system_error_text(written.error().value())));
  }
}

// Nothing comes back for a file that is missing, cannot be read or does not parse. The callers do
// not tell these cases apart and fall back to their empty defaults.
std::optional<json> load_learning_json(const char *name, const Settings &settings) {
  auto bytes = read_store_file(learning_dir(settings) / name);
  if (!bytes || !*bytes) {
    return std::nullopt;
  }
  return parse_json_text(**bytes);
}

std::size_t count_active(const std::vector<json> &rules, const json &state) {
  const auto inactive = inactive_rule_ids(state);
  return static_cast<std::size_t>(std::count_if(
      rules.begin(), rules.end(), [&](const json &rule) { return !inactive.contains(string_or_empty(rule, "id")); }));
}

} // namespace

// Guards a whole read, change and write of the learning files. It is not recursive, so a thread
// that holds it must not call `update_rules` or `set_rule_enabled`. The plain load and save
// functions do not take it themselves.
std::mutex &learning_files_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Two boxes of 0.2 by 0.1, shifted sideways by 0.05, share 0.015 of a union of 0.025 and score
// 0.6. Two boxes without area give 0 and no division by zero.
double box_overlap(const FractionBox &a, const FractionBox &b) {
  const double inter = intersection_area(a, b);
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

// Checks the form only. Negative, zero or oversized values pass, so the callers test the size
// themselves.
std::optional<FractionBox> record_box(const json &record) {
  if (!record.is_object()) {
    return std::nullopt;
  }
  auto it = record.find("box");
  if (it == record.end() || !it->is_array() || it->size() != 4) {
    return std::nullopt;
  }
  for (const auto &v : *it) {
    if (!v.is_number()) {
      return std::nullopt;
    }
  }
  return FractionBox{(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(), (*it)[3].get<double>()};
}

// A rule seen in 5 documents with 5 corrections comes before one with 4 documents and 9
// corrections. The id decides last, which keeps the order the same from one rebuild to the next.
bool compare_learned_rules(const json &a, const json &b) {
  const auto count = [](const json &rule, const char *key) {
    return rule.is_object() ? base::json_integer(rule, key) : 0;
  };
  if (count(a, "docs") != count(b, "docs")) {
    return count(a, "docs") > count(b, "docs");
  }
  if (count(a, "n") != count(b, "n")) {
    return count(a, "n") > count(b, "n");
  }
  return string_or_empty(a, "id") < string_or_empty(b, "id");
}

// Works in two passes: usable corrections are first grouped by act, types, source and aspect, then
// each group is split into clusters of overlapping boxes. Each cluster with enough documents
// becomes one rule. Input order matters, because the first box of a cluster fixes both its reach
// and the rule's id; the history is read in file order and only appended to.
std::vector<json> derive_rules(const std::vector<json> &corrections) {
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  std::map<Key, std::vector<std::pair<FractionBox, std::string>>> groups;
  for (const auto &c : corrections) {
    if (!c.is_object()) {
      continue;
    }
    const std::string act = string_or_empty(c, "act");
    // Only deletions and retypes teach a rule; "add", "resize", "orient", "keep" and "revert" are
    // passed over.
    if (act != "del" && act != "retype") {
      continue;
    }
    // The zone held a decoded code. Rules never touch such zones, so they do not learn from them
    // either.
    if (const auto &code = member(c, "code"); code.is_boolean() && code.get<bool>()) {
      continue;
    }
    const std::string from = string_or_empty(c, "from");
    const std::string to = string_or_empty(c, "to");
    if (act == "retype") {
      // A retype needs both types as non-empty text, while a deletion below needs only one of the
      // kinds that may be dropped.
      if (!member(c, "from").is_string() || from.empty() || !member(c, "to").is_string() || to.empty()) {
        continue;
      }
    } else if (!is_one_of(member(c, "from"), {"seal", "figure", "hdrftr"})) {
      continue;
    }
    const auto box = record_box(c);
    // Empty boxes have to go as well: their overlap is 0 even with themselves, so they could never
    // gather into a cluster.
    if (!box || !(box->w > 0) || !(box->h > 0) || !(box->w * box->h <= max_learned_area)) {
      continue;
    }
    const auto &pw = member(c, "pw");
    const auto &ph = member(c, "ph");
    // With both sizes missing the defaults 0 and 1 lead to "P".
    const double page_w = pw.is_number() ? pw.get<double>() : 0.0;
    const double page_h = ph.is_number() ? ph.get<double>() : 1.0;
    const std::string aspect = page_w > page_h ? "L" : "P";
    // The aspect is part of the key, so two documents in portrait and one in landscape do not add
    // up to the three a rule needs.
    groups[Key{act, from, to, string_or_empty(c, "source"), aspect}].emplace_back(*box, string_or_empty(c, "doc"));
  }

  std::vector<json> rules;
  for (const auto &[key, members] : groups) {
    const auto &[act, from, to, source, aspect] = key;
    std::vector<Cluster> clusters;
    for (const auto &[box, doc] : members) {
      // Compared with the seed and not with a running mean, so a cluster cannot wander across the
      // page as boxes join it. The first cluster that overlaps by half takes the box.
      auto it = std::find_if(clusters.begin(), clusters.end(),
                             [&](const Cluster &cluster) { return box_overlap(box, cluster.seed) >= 0.5; });
      if (it == clusters.end()) {
        // The new cluster starts with no boxes, since the seed is added just below like any other
        // member and would otherwise count twice.
        clusters.push_back(Cluster{box, {}, {}});
        it = std::prev(clusters.end());
      }
      it->boxes.push_back(box);
      it->docs.insert(doc);
    }
    for (const auto &cluster : clusters) {
      // Distinct documents count, not corrections: ten deletions in two documents make no rule.
      if (cluster.docs.size() < 3) {
        continue;
      }
      FractionBox sum;
      for (const auto &b : cluster.boxes) {
        sum.x += b.x, sum.y += b.y, sum.w += b.w, sum.h += b.h;
      }
      const double n = static_cast<double>(cluster.boxes.size());
      json rule = json::object();
      // Taken from the seed and not from the mean below, so later corrections can shift the rule's
      // box without changing its id.
      rule["id"] = rule_id(act, from, to, source, cluster.seed);
      rule["act"] = act == "retype" ? "retype" : "drop";
      rule["from"] = null_if_empty(from);
      rule["to"] = null_if_empty(to);
      rule["source"] = null_if_empty(source);
      rule["aspect"] = aspect;
      // The rule's box is the mean of the cluster: left edges at 0.10, 0.11 and 0.12 give 0.11.
      rule["box"] =
          json::array({round_to(sum.x / n, 4), round_to(sum.y / n, 4), round_to(sum.w / n, 4), round_to(sum.h / n, 4)});
      rule["docs"] = cluster.docs.size();
      rule["n"] = cluster.boxes.size();
      // Set anew at each rebuild, so it tells when the rule was last derived and not when it first
      // appeared.
      rule["created"] = utc_timestamp();
      rules.push_back(std::move(rule));
    }
  }
  std::stable_sort(rules.begin(), rules.end(), compare_learned_rules);
  return rules;
}

// The entries are not checked and may be something other than objects; whoever uses them has to
// test that.
std::vector<json> load_rules(const Settings &settings) {
  auto file = load_learning_json("rules.json", settings);
  if (!file || !file->is_object()) {
    return {};
  }
  auto it = file->find("rules");
  if (it == file->end() || !it->is_array()) {
    return {};
  }
  return it->get<std::vector<json>>();
}

// Each member is taken over only if it has the right type, so one damaged member does not cost the
// other. Both keys are always present in the result, which the callers rely on. Further members of
// the file are not carried along.
json load_rules_state(const Settings &settings) {
  json state = {{"auto_disabled", json::object()}, {"disabled", json::array()}};
  auto file = load_learning_json("rules_state.json", settings);
  if (!file || !file->is_object()) {
    return state;
  }
  if (auto it = file->find("disabled"); it != file->end() && it->is_array()) {
    state["disabled"] = *it;
  }
  if (auto it = file->find("auto_disabled"); it != file->end() && it->is_object()) {
    state["auto_disabled"] = *it;
  }
  return state;
}

void save_rules_state(const json &state, const Settings &settings, const base::LogSink &log) {
  write_learning_file("rules_state.json", state, "durumu", settings, log);
}

// A rule is inactive if either the user or the service has disabled it. In `auto_disabled` the
// keys are the ids and the values the reasons.
std::set<std::string> inactive_rule_ids(const json &state) {
  std::set<std::string> ids;
  if (!state.is_object()) {
    return ids;
  }
  if (auto it = state.find("disabled"); it != state.end() && it->is_array()) {
    for (const auto &id : *it) {
      if (id.is_string()) {
        ids.insert(id.get<std::string>());
      }
    }
  }
  if (auto it = state.find("auto_disabled"); it != state.end() && it->is_object()) {
    for (const auto &item : it->items()) {
      ids.insert(item.key());
    }
  }
  return ids;
}

// Takes the mutex itself, so the caller must not hold it. The learning switch is not looked at
// here.
int update_rules(const Settings &settings, const base::LogSink &log) {
  std::lock_guard lock(learning_files_mutex());
  auto corrections = load_corrections_checked(settings, log);
  if (!corrections) {
    // An unreadable history must not replace the rules learned so far by an empty list.
    log(fmt::format("[UYARI] öğrenme kaydı okunamadı, kurallar güncellenmedi: {}", corrections.error()));
    // The count then comes from the rules and switches already on disk.
    return static_cast<int>(count_active(load_rules(settings), load_rules_state(settings)));
  }
  const auto rules = derive_rules(*corrections);
  json state = load_rules_state(settings);

  // Counted over the whole history, as the rules are, and not just over the latest run.
  std::map<std::string, int> keeps;
  std::map<std::string, int> reverts;
  for (const auto &c : *corrections) {
    const std::string rule = string_or_empty(c, "rule");
    if (rule.empty() || !member(c, "rule").is_string()) {
      continue;
    }
    const std::string act = string_or_empty(c, "act");
    if (act == "keep") {
      ++keeps[rule];
    } else if (act == "revert") {
      ++reverts[rule];
    }
  }
  bool changed = false;
  auto &auto_disabled = state["auto_disabled"];
  for (const auto &[id, count] : reverts) {
    const int kept = keeps.contains(id) ? keeps[id] : 0;
    // Two reverts against one "keep" disable the rule, two against two do not, and a single revert
    // never does. An entry that is already there keeps its first reason.
    if (count >= 2 && count > kept && !auto_disabled.contains(id)) {
      auto_disabled[id] = fmt::format("{} kez geri alındı ({} onay)", count, kept);
      changed = true;
    }
  }
  // The state file is written only when a rule was newly disabled.
  if (changed) {
    save_rules_state(state, settings, log);
  }
  json file = {{"generated", utc_timestamp()}, {"rules", rules}, {"v", 1}};
  write_learning_file("rules.json", file, "kuralları", settings, log);
  // Uses the state in memory, so the count includes rules disabled just now even if saving the
  // state failed.
  return static_cast<int>(count_active(rules, state));
}

// Enabling removes the id from both lists, disabling adds it only to the user's own. The id is not
// checked against the existing rules. The returned state is the one in memory, also when writing
// it failed.
json set_rule_enabled(std::string_view id, bool enabled, const Settings &settings, const base::LogSink &log) {
  std::lock_guard lock(learning_files_mutex());
  json state = load_rules_state(settings);
  auto &disabled = state["disabled"];
  if (enabled) {
    json kept = json::array();
    for (const auto &item : disabled) {
      if (!(item.is_string() && item.get_ref<const std::string &>() == id)) {
        kept.push_back(item);
      }
    }
    disabled = std::move(kept);
    state["auto_disabled"].erase(std::string(id));
  } else {
    // Keeps an id from being listed twice when a rule is switched off again.
    const bool present = std::any_of(disabled.begin(), disabled.end(), [&](const json &item) {
      return item.is_string() && item.get_ref<const std::string &>() == id;
    });
    if (!present) {
      disabled.push_back(std::string(id));
    }
  }
  save_rules_state(state, settings, log);
  return state;
}

// Puts the reply together from the files as they are now, without taking the mutex and without
// changing them.
json learning_state(const Settings &settings, const base::LogSink &log) {
  const auto records = load_corrections(settings, log);
  json acts = json::object();
  std::set<std::string> docs;
  for (const auto &record : records) {
    std::string act = string_or_empty(record, "act");
    // A record without an act is still counted, under "?", so the counts add up to `entries`.
    if (act.empty()) {
      act = "?";
    }
    auto &count = acts[act];
    // A new act starts as null, which counts as 0: the first record makes it 1, the second 2.
    count = (count.is_number() ? count.get<std::int64_t>() : 0) + 1;
    docs.insert(string_or_empty(record, "doc"));
  }
  const json state = load_rules_state(settings);
  const auto inactive = inactive_rule_ids(state);
  // `state` is const, so this access needs the key to exist; `load_rules_state` provides it.
  const auto &auto_disabled = state["auto_disabled"];
  json rules = json::array();
  for (auto rule : load_rules(settings)) {
    // The service writes only objects; anything else is shown as it stands.
    if (rule.is_object()) {
      const std::string id = base::json_string(rule, "id");
      // Added to the copy for the reply only; `rules.json` itself does not get these two members
      // here.
      rule["enabled"] = !inactive.contains(id);
      auto reason = auto_disabled.find(id);
      rule["auto_disabled"] = reason != auto_disabled.end() ? *reason : json(nullptr);
    }
    rules.push_back(std::move(rule));
  }
  json reply = json::object();
  reply["acts"] = std::move(acts);
  reply["auto_disabled"] = auto_disabled;
  reply["dir"] = path_text_of(learning_dir(settings));
  reply["disabled"] = state["disabled"];
  reply["docs"] = docs.size();
  reply["enabled"] = learning_enabled(settings);
  reply["entries"] = records.size();
  reply["rules"] = std::move(rules);
  return reply;
}

} // namespace varno::doclayer
