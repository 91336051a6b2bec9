#pragma once

// The learning store: the user's zone and orientation corrections, the rules derived from them, and their
// application to the zones of later pages. Three files in the learning folder: `corrections.jsonl` (appended,
// never rewritten), `rules.json` (rebuilt from the whole history) and `rules_state.json` (per-rule switches).
// The store holds no document text or name: a document is known only by a short digest.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

// ---- Store ------------------------------------------------------------------------------------------------

// False exactly when the settings' `learn` is off (VARNO_LEARN "0"). Every function of the store takes the settings
// that name its folder and say whether learning is on.
bool learning_enabled(const Settings &settings);

// From the settings: VARNO_DATA_DIR, else VARNO_DATA/learning, else the per-user folder; created (0700)
// when missing. Resolved at every call. Never fails: when the folder cannot be made, later file operations fail
// instead.
std::filesystem::path learning_dir(const Settings &settings);

// Appends each record as one compact line of `corrections.jsonl`, one write per line. An empty list touches
// nothing. Failures never stop the caller: a lost correction is silent, a line written in parts is told to `log`.
void append_correction(const std::vector<nlohmann::json> &records, const Settings &settings, const base::LogSink &log);

// The records of `corrections.jsonl` in file order; empty when the file is missing. A line that is not UTF-8
// or not one JSON object is left out (with one "[UYARI]" line per load to `log`), so one torn append never hides
// the rest of the history.
std::vector<nlohmann::json> load_corrections(const Settings &settings, const base::LogSink &log);

// One correction without its page context. `from` and `to` are written whenever given (even empty), `rule`
// only when non-empty, `code` only when set.
nlohmann::json correction_record(std::string_view act, const std::array<double, 4> &box,
                                 std::optional<std::string_view> from, std::optional<std::string_view> to,
                                 std::optional<std::string_view> rule, bool code);

// Now in UTC as "YYYY-MM-DDTHH:MM:SS"; a clock before 1970 reads as 1970-01-01T00:00:00.
std::string utc_timestamp();
// The first 12 hexadecimal digits of the SHA-1 of the text.
std::string doc_digest(std::string_view text);
// x rounded to `decimals` places (exact ties to even), as the decimal text reads back.
double round_to(double x, int decimals);

// The one compact form every learning line is written in: sorted keys, UTF-8 as is, doubles with a fraction.
std::string dump_compact(const nlohmann::json &value);

// ---- Rules ------------------------------------------------------------------------------------------------

// A zone or rule box as fractions of the page: left, top, width, height.
using FractionBox = Box;

// Intersection over union; 0 when the union is empty.
double box_overlap(const FractionBox &a, const FractionBox &b);

// The `box` of a record or rule: an array of exactly four numbers.
std::optional<FractionBox> record_box(const nlohmann::json &record);

// Rules learned from the history: removals and retypes of small zones of one kind at one place, seen in at
// least three documents. In final order.
std::vector<nlohmann::json> derive_rules(const std::vector<nlohmann::json> &corrections);

// More documents first, then more corrections, then the smaller id.
bool compare_learned_rules(const nlohmann::json &a, const nlohmann::json &b);

// Rebuilds `rules.json` from the whole history, disables rules that users keep undoing, and returns the number
// of active rules. Never fails: problems are "[UYARI]" lines to `log`, and the previous files stay.
int update_rules(const Settings &settings, const base::LogSink &log);

// The `rules` array of `rules.json`; empty when missing or malformed.
std::vector<nlohmann::json> load_rules(const Settings &settings);
// {"auto_disabled": {...}, "disabled": [...]}, normalised; the empty state when missing or malformed.
nlohmann::json load_rules_state(const Settings &settings);
// A state that cannot be written stays as it was on disk, with one "[UYARI]" line to `log`.
void save_rules_state(const nlohmann::json &state, const Settings &settings, const base::LogSink &log);
std::set<std::string> inactive_rule_ids(const nlohmann::json &state);

// The active rules applied to a page's zones: `drop` removes a matching zone, `retype` changes its type and
// marks it with `learned` {rule, was}. Digital zones and zones with a decoded code are never touched.
std::vector<ZoneRecord> apply_learned_rules(std::vector<ZoneRecord> zones, double page_width, double page_height,
                                            std::string_view source, const Settings &settings);

// A zone's pixel box as page fractions rounded to 4 places; nothing when the page has no size.
std::optional<FractionBox> normalized_zone_box(const Box &zone, double page_width, double page_height);

// ---- Correction capture -----------------------------------------------------------------------------------

// What the user changed: automatic and approved zones matched by overlap, each difference one event.
std::vector<nlohmann::json> diff_zones(const std::vector<nlohmann::json> &auto_zones,
                                       const std::vector<nlohmann::json> &user_zones, double page_width,
                                       double page_height);

// The recognition job's hook: records every page's corrections, makes the approved zones the new baseline,
// rebuilds the rules and logs one "[ÖĞRENME]" line.
void record_zone_corrections(std::vector<PageRecord> &pages, const std::function<void(const std::string &)> &log,
                             const Settings &settings);

// One "orient" record when the user turned a page by half a degree or more.
void record_orientation_correction(const PageRecord &page, double before, double after, const Settings &settings,
                                   const base::LogSink &log);

// ---- Learning routes --------------------------------------------------------------------------------------

// The GET /learning reply: history counts, rules with their switches, the state and the learning switch.
nlohmann::json learning_state(const Settings &settings, const base::LogSink &log);
// Switches one rule on (also clearing an automatic disabling) or off; saves the state and returns it.
nlohmann::json set_rule_enabled(std::string_view id, bool enabled, const Settings &settings, const base::LogSink &log);

} // namespace varno::doclayer
