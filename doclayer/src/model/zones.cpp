/*
 * Reads and writes zones, recognised text regions and code results as JSON while keeping the way
 * the numbers were written. Each reader fills typed members and notes whether whole coordinates
 * came as 12 or 12.0; each writer passes that form to `write_box` and `poly_json`. What the typed
 * members cannot express is kept beside them: in `extra` and `stored_form` for a zone, in `given`
 * for a region. A writer lays these together again, so changes to a reader need the matching
 * change in its writer.
 */
#include "doclayer/src/model/zones.hpp"

#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "base/src/json_members.hpp"
#include "doclayer/src/model/json_fields.hpp"

namespace varno::doclayer {

using base::json_string;

using nlohmann::json;

namespace {

// In the whole form, a whole number within the exact range of a double as an integer, anything else as a floating
// number.
json coordinate(double value, CoordinateForm form) {
  // So 12.0 becomes 12, while 12.5 stays a floating number in either form. The limit is 2^53,
  // which also keeps the cast within the range of a 64-bit integer.
  if (form == CoordinateForm::Whole && std::isfinite(value) && value == std::trunc(value) &&
      std::fabs(value) <= 9007199254740992.0)
    return json(static_cast<std::int64_t>(value));
  return json(value);
}

// A whole value written as a floating number: the mark of the floating form.
bool floating_whole(const json &value) {
  // A value such as 12.5 tells nothing, since both forms write it alike; only one like 12.0 shows
  // that the writer used floating numbers throughout.
  if (!value.is_number_float())
    return false;
  const double v = value.get<double>();
  return std::isfinite(v) && v == std::trunc(v);
}

// One mark decides for the whole box: with `x` as 10.0 and `y` as 5 the form is floating, and
// `write_box` then gives 5.0 for `y`. Without a mark the form is whole.
CoordinateForm box_form_of(const json &value) {
  if (value.is_object())
    for (const char *key : {"x", "y", "w", "h"})
      if (const auto it = value.find(key); it != value.end() && floating_whole(*it))
        return CoordinateForm::Floating;
  return CoordinateForm::Whole;
}

void write_box(json &out, const Box &box, CoordinateForm form) {
  out["x"] = coordinate(box.x, form);
  out["y"] = coordinate(box.y, form);
  out["w"] = coordinate(box.w, form);
  out["h"] = coordinate(box.h, form);
}

} // namespace

// Same rule as `box_form_of`, applied to every number of every point. The outline has a form of
// its own because a zone may hold whole box numbers beside floating points.
CoordinateForm poly_form_of(const json &value) {
  if (!value.is_object())
    return CoordinateForm::Whole;
  const auto it = value.find("poly");
  if (it == value.end() || !it->is_array())
    return CoordinateForm::Whole;
  for (const json &pair : *it)
    if (pair.is_array())
      for (const json &item : pair)
        if (floating_whole(item))
          return CoordinateForm::Floating;
  return CoordinateForm::Whole;
}

json learned_mark_json(const LearnedMark &mark) { return json{{"rule", mark.rule}, {"was", mark.was}}; }

LearnedMark parse_learned_mark(const json &value) {
  return LearnedMark{json_string(value, "rule"), json_string(value, "was")};
}

json poly_json(const std::vector<Point> &points, CoordinateForm form) {
  json out = json::array();
  for (const Point &p : points)
    out.push_back(json::array({coordinate(p.x, form), coordinate(p.y, form)}));
  return out;
}

json ocr_region_json(const OcrRegion &region) {
  json out = json::object();
  out["text"] = region.text;
  if (region.score)
    out["score"] = *region.score;
  // Regions are written in the whole form whatever they were read from; `parse_ocr_region` records
  // the differences this causes in `given`.
  write_box(out, region.box, CoordinateForm::Whole);
  if (region.poly)
    out["poly"] = poly_json(*region.poly, CoordinateForm::Whole);
  return out;
}

namespace {

// `poly` is not among these keys, so a difference in the outline is not recorded in `given`.
constexpr std::array<const char *, 6> given_keys = {"x", "y", "w", "h", "text", "score"};

// What a member written from the typed members, or read from a reading, is as a value: null when absent.
json member_or_null(const json &object, const char *key) {
  const json *member = json_member(object, key);
  return member != nullptr ? *member : json();
}

} // namespace

OcrRegion parse_ocr_region(const json &value) {
  OcrRegion region;
  region.text = json_string(value, "text");
  region.score = optional_number(value, "score");
  region.box = read_box(value);
  region.poly = read_poly(value);
  // Writes the region straight back to learn which members the typed form would change.
  const json typed = ocr_region_json(region);
  for (const char *key : given_keys) {
    json given = member_or_null(value, key);
    // Compares the written text because the JSON library treats 12 and 12.0 as equal. An `x` of
    // 12.0 is written as 12 from the typed box, the texts differ, and 12.0 is kept in `given`. A
    // missing `text` is kept as null, since the typed member always writes a string. A missing
    // `score` is null on both sides when the typed score is absent, so nothing is kept.
    if (given.dump() != member_or_null(typed, key).dump())
      region.given[key] = std::move(given);
  }
  return region;
}

json ocr_region_given_members(const OcrRegion &region) {
  const json typed = ocr_region_json(region);
  json out = json::object();
  // All six keys come out, null where neither side has a value. A member in `given` wins over the
  // typed one.
  for (const char *key : given_keys) {
    const json *given = json_member(region.given, key);
    out[key] = given != nullptr ? *given : member_or_null(typed, key);
  }
  return out;
}

std::vector<OcrRegion> parse_ocr_regions(const std::vector<json> &values) {
  std::vector<OcrRegion> regions;
  regions.reserve(values.size());
  for (const json &value : values)
    regions.push_back(parse_ocr_region(value));
  return regions;
}

namespace {

// The zone's members without its stored form: `extra` under the typed members.
json zone_members_json(const ZoneRecord &zone) {
  // The typed members are laid over `extra`, so they win when both have a key. An `extra` that is
  // no object takes no part here; `zone_record_json` deals with it.
  json out = zone.extra.is_object() ? zone.extra : json::object();
  out["type"] = zone.type;
  out["label"] = zone.label;
  write_box(out, zone.box, zone.box_form);
  // A score that is no number is written as JSON writes it anyway: null.
  if (zone.score)
    out["score"] = std::isfinite(*zone.score) ? json(*zone.score) : json(nullptr);
  if (zone.text)
    out["text"] = *zone.text;
  if (zone.code_text)
    out["code_text"] = *zone.code_text;
  if (zone.poly)
    out["poly"] = poly_json(*zone.poly, zone.poly_form);
  if (zone.learned)
    out["learned"] = learned_mark_json(*zone.learned);
  return out;
}

} // namespace

json zone_record_json(const ZoneRecord &zone) {
  json out = zone_members_json(zone);
  // The stored form is applied last because it works on the complete set of members. A non-object
  // `extra` is returned only if nothing is left afterwards; otherwise the zone is written as an
  // object.
  apply_stored_form(out, zone.stored_form);
  if (!zone.extra.is_object() && out.empty())
    return zone.extra;
  return out;
}

ZoneRecord parse_zone_record(const json &value) {
  ZoneRecord zone;
  zone.type = json_string(value, "type");
  zone.label = json_string(value, "label");
  zone.box = read_box(value);
  zone.box_form = box_form_of(value);
  zone.score = optional_number(value, "score");
  zone.text = optional_string(value, "text");
  zone.code_text = optional_string(value, "code_text");
  zone.poly = read_poly(value);
  zone.poly_form = poly_form_of(value);
  if (value.is_object()) {
    if (const auto it = value.find("learned"); it != value.end() && it->is_object())
      zone.learned = parse_learned_mark(*it);
    // Whatever the typed fields above did not take stays in `extra`, so a write gives it back.
    for (const auto &[key, member] : value.items()) {
      static constexpr std::string_view known[] = {"type",  "label", "x",         "y",    "w",      "h",
                                                   "score", "text",  "code_text", "poly", "learned"};
      bool typed = false;
      for (std::string_view k : known)
        typed = typed || k == key;
      // A known key counts as taken unless its optional member stayed empty. A `learned` that is a
      // string, for example, leaves `zone.learned` empty and so goes to `extra`. The `type`,
      // `label` and box keys always count as taken, because their members have no empty state to
      // test.
      const bool taken = typed && !(key == "learned" && !zone.learned) && !(key == "poly" && !zone.poly) &&
                         !(key == "score" && !zone.score) && !(key == "text" && !zone.text) &&
                         !(key == "code_text" && !zone.code_text);
      if (!taken)
        zone.extra[key] = member;
    }
    // Has to follow the filling of `extra` and all typed members: the first argument must be
    // exactly what a write would build, as it is set against the value that was read.
    note_stored_form(zone_members_json(zone), value, true, zone.stored_form);
  }
  return zone;
}

namespace {

ZoneRecord parse_stored_zone(const json &value) {
  if (value.is_object())
    return parse_zone_record(value);
  // An entry that is no object becomes a default zone carrying the value in `extra`, so the list
  // keeps its length and order. The members a default zone would write are noted in the stored
  // form for `zone_record_json`.
  ZoneRecord kept;
  note_stored_non_object(zone_members_json(kept), kept.stored_form);
  kept.extra = value;
  return kept;
}

} // namespace

std::vector<json> zone_records_json(const std::vector<ZoneRecord> &zones) {
  std::vector<json> out;
  out.reserve(zones.size());
  for (const ZoneRecord &zone : zones)
    out.push_back(zone_record_json(zone));
  return out;
}

std::vector<ZoneRecord> parse_zone_records(const std::vector<json> &values) {
  std::vector<ZoneRecord> zones;
  zones.reserve(values.size());
  for (const json &value : values)
    zones.push_back(parse_stored_zone(value));
  return zones;
}

std::vector<ZoneRecord> parse_zone_list(const json &values) {
  std::vector<ZoneRecord> zones;
  // Gives an empty list for a value that is no array, so a caller that must keep such a value has
  // to test for it first, as the page record's reader does.
  if (!values.is_array())
    return zones;
  zones.reserve(values.size());
  for (const json &value : values)
    zones.push_back(parse_stored_zone(value));
  return zones;
}

json zone_list_json(const std::vector<ZoneRecord> &zones) {
  json out = json::array();
  for (const ZoneRecord &zone : zones)
    out.push_back(zone_record_json(zone));
  return out;
}

std::vector<Point> box_corners(const Box &box) {
  // The corners run around the box from left and top, so neighbouring points share an edge and the
  // list can serve as an outline.
  return {Point{box.x, box.y}, Point{box.right(), box.y}, Point{box.right(), box.bottom()}, Point{box.x, box.bottom()}};
}

json code_result_json(const CodeResult &code) {
  json out = json::object();
  out["type"] = code.type;
  // The label repeats the type; `parse_code_result` does not read it back.
  out["label"] = code.type;
  out["text"] = code.text;
  out["score"] = code.score;
  write_box(out, code.box, code.form);
  if (code.poly)
    out["poly"] = poly_json(*code.poly, code.form);
  return out;
}

CodeResult parse_code_result(const json &value) {
  CodeResult code;
  code.type = json_string(value, "type");
  code.text = json_string(value, "text");
  // A result without a usable score counts as fully certain.
  code.score = optional_number(value, "score").value_or(1.0);
  code.box = read_box(value);
  code.poly = read_poly(value);
  // Box and outline share one form here, unlike in a zone. A box `x` of 10 beside an outline point
  // at 10.0 makes the form floating, and the box is then written with 10.0 too.
  const bool floating =
      box_form_of(value) == CoordinateForm::Floating || poly_form_of(value) == CoordinateForm::Floating;
  code.form = floating ? CoordinateForm::Floating : CoordinateForm::Whole;
  return code;
}

} // namespace varno::doclayer
