/*
 * Turns an OCR reading from JSON into `OcrPageResult` and back. Parsing sends each member either
 * to its typed field or, when the type doesn't fit, to `extra`, so nothing is lost. Writing starts
 * from `extra` and lays the typed members over it, and the size and error queries look in both
 * places for the same reason.
 */
#include "doclayer/src/model/ocr_result.hpp"

#include "base/src/json_members.hpp"
#include "doclayer/src/model/json_fields.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// A number as page records hold one: a floating number, or an integer within the signed 64-bit range.
std::optional<RecordNumber> record_number(const json &value) {
  if (value.is_number_float())
    return RecordNumber(value.get<double>());
  if (const auto whole = base::json_int64(value))
    return RecordNumber(*whole);
  return std::nullopt;
}

double size_number(const std::optional<RecordNumber> &typed, const json &extra, const char *key) {
  return typed ? typed->value() : base::json_number(extra, key);
}

// Unlike `size_number`, this keeps the given form: a "w" of "800" comes back as that text, not as
// a number.
json given_size(const std::optional<RecordNumber> &typed, const json &extra, const char *key) {
  if (typed)
    return json(*typed);
  if (const json *given = json_member(extra, key))
    return *given;
  return json(0u);
}

} // namespace

OcrPageResult parse_ocr_page_result(const json &value) {
  OcrPageResult result;
  // The whole value goes into `extra`, replacing the empty object, and `ocr_page_result_json`
  // recognises such a reading by that.
  if (!value.is_object()) {
    result.extra = value;
    return result;
  }
  for (const auto &[key, member] : value.items()) {
    bool typed = true;
    if (key == "w" || key == "h") {
      auto &size = key == "w" ? result.w : result.h;
      size = record_number(member);
      // A size that `record_number` refuses leaves the field empty and falls through to `extra`
      // below.
      typed = size.has_value();
    } else if (key == "regions" && member.is_array()) {
      result.regions = parse_ocr_regions(member.get<std::vector<json>>());
    } else if (key == "text" && member.is_string()) {
      result.text = member.get<std::string>();
    } else if (key == "score" && member.is_number()) {
      result.score = member.get<double>();
    } else if (key == "ocr_error" && member.is_string()) {
      result.ocr_error = member.get<std::string>();
    } else {
      typed = false;
    }
    if (!typed)
      result.extra[key] = member;
  }
  return result;
}

namespace {

json size_json(const RecordNumber &size) {
  // The integer is taken from its JSON form rather than from `value()`, and the sign is tested
  // first because a negative one would wrap in the unsigned cast.
  if (size.is_integer() && size.value() >= 0)
    return json(static_cast<std::uint64_t>(json(size).get<std::int64_t>()));
  return json(size);
}

// A line with its given members in place of what the typed ones write; one the reading lacked is left out.
json given_region_json(const OcrRegion &region) {
  json out = ocr_region_json(region);
  for (const auto &[key, given] : region.given.items()) {
    if (given.is_null())
      out.erase(key);
    else
      out[key] = given;
  }
  return out;
}

} // namespace

json ocr_page_result_json(const OcrPageResult &result) {
  // One typed member set since the read is enough to drop a non-object `extra` and start from an
  // empty object.
  const bool typed = result.w || result.h || !result.regions.empty() || result.text || result.score || result.ocr_error;
  if (!result.extra.is_object() && !typed)
    return result.extra;
  json out = result.extra.is_object() ? result.extra : json::object();
  if (result.w)
    out["w"] = size_json(*result.w);
  if (result.h)
    out["h"] = size_json(*result.h);
  // With no lines, a "regions" of another type kept in `extra` stays as it came; without one, an
  // empty list is written, so the key is always present in an object built here. Once there are
  // lines, they replace the kept value.
  if (!result.regions.empty() || !out.contains("regions")) {
    json regions = json::array();
    for (const OcrRegion &region : result.regions)
      regions.push_back(given_region_json(region));
    out["regions"] = std::move(regions);
  }
  if (result.text)
    out["text"] = *result.text;
  if (result.score)
    out["score"] = *result.score;
  if (result.ocr_error)
    out["ocr_error"] = *result.ocr_error;
  return out;
}

double ocr_result_width(const OcrPageResult &result) { return size_number(result.w, result.extra, "w"); }
double ocr_result_height(const OcrPageResult &result) { return size_number(result.h, result.extra, "h"); }

json ocr_result_given_width(const OcrPageResult &result) { return given_size(result.w, result.extra, "w"); }
json ocr_result_given_height(const OcrPageResult &result) { return given_size(result.h, result.extra, "h"); }

bool ocr_result_has_error(const OcrPageResult &result) {
  // An "ocr_error" that is null or no string sits in `extra` and counts too, since `json_member`
  // tests presence and not the value.
  return result.ocr_error.has_value() || json_member(result.extra, "ocr_error") != nullptr;
}

} // namespace varno::doclayer
