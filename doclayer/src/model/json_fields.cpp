/*
 * Reads members of JSON objects leniently, and lets a record write a stored object back in the
 * form it came in. The readers go through `json_member` or the base helpers, so a missing or
 * mistyped member gives a default instead of an exception. For writing back, the note functions
 * run at the read and save, per key, what the typed members wrote beside what was stored;
 * `apply_stored_form` runs at the write and puts the stored form back where the typed output is
 * still the same.
 */
#include "doclayer/src/model/json_fields.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/src/json_members.hpp"
#include "base/src/numeric.hpp"

namespace varno::doclayer {

using nlohmann::json;

const json *json_member(const json &object, const char *key) {
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> optional_number(const json &object, const char *key) {
  const json *value = json_member(object, key);
  if (!value || !value->is_number())
    return std::nullopt;
  return value->get<double>();
}

std::optional<std::string> optional_string(const json &object, const char *key) {
  const json *value = json_member(object, key);
  if (!value || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

std::int32_t int32_member(const json &object, const char *key) {
  const json *value = json_member(object, key);
  if (!value || !value->is_number())
    return 0;
  // A float is truncated first, so 2.9 gives 2, while 3000000000 is cut to 2147483647 below. An
  // integer for which `json_int64` gives nothing reads as 0, not as the limit.
  const std::int64_t whole =
      value->is_number_float() ? base::trunc_i64(value->get<double>()) : base::json_int64(*value).value_or(0);
  return base::saturate_i32(whole);
}

json finite_number(double value) {
  if (!std::isfinite(value))
    return json(nullptr);
  return json(value);
}

std::optional<std::vector<Point>> read_poly(const json &object) {
  const json *poly = json_member(object, "poly");
  if (!poly || !poly->is_array())
    return std::nullopt;
  std::vector<Point> points;
  for (const json &pair : *poly) {
    Point p;
    if (pair.is_array()) {
      if (pair.size() > 0 && pair[0].is_number())
        p.x = pair[0].get<double>();
      if (pair.size() > 1 && pair[1].is_number())
        p.y = pair[1].get<double>();
    }
    // A malformed pair still adds its point, so the points keep the count and order of the list.
    points.push_back(p);
  }
  return points;
}

Box read_box(const json &object) {
  return Box{base::json_number(object, "x"), base::json_number(object, "y"), base::json_number(object, "w"),
             base::json_number(object, "h")};
}

namespace {

bool same_bytes(const json &a, const json &b) { return a.dump() == b.dump(); }

// The empty list stands for absence, which keeps a missing member distinct from one that holds
// null.
json one_or_none(const json &object, const std::string &key) {
  const auto it = object.find(key);
  return it == object.end() ? json::array() : json::array({*it});
}

} // namespace

void note_stored_form(const json &typed, const json &given, bool absent_too, json &stored_form) {
  if (!given.is_object())
    return;
  if (!stored_form.is_object())
    stored_form = json::object();
  for (const auto &[key, value] : given.items()) {
    // Compared as written: 1 and 1.0 are equal JSON numbers but different bytes.
    const auto it = typed.find(key);
    if (it != typed.end() && same_bytes(*it, value))
      continue;
    // A typed 1 against a stored 1.0 is noted as [[1], [1.0]]; a stored key the typed members
    // don't write gets an empty first list.
    stored_form[key] = json::array({one_or_none(typed, key), json::array({value})});
  }
  if (!absent_too)
    return;
  for (const auto &[key, value] : typed.items())
    if (!given.contains(key))
      stored_form[key] = json::array({json::array({value}), json::array()});
}

void note_stored_non_object(const json &typed, json &stored_form) {
  stored_form = json::object();
  for (const auto &[key, value] : typed.items())
    stored_form[key] = json::array({json::array({value}), json::array()});
}

void apply_stored_form(json &out, const json &stored_form) {
  if (!stored_form.is_object())
    return;
  for (const auto &[key, noted] : stored_form.items()) {
    if (!noted.is_array() || noted.size() != 2)
      continue;
    const json &was = noted[0];
    const json &given = noted[1];
    const auto it = out.find(key);
    // Absent at the read and absent now also counts as unchanged. With [[1], [1.0]] noted, an
    // output of 1 becomes 1.0, but an output of 2 stays 2.
    const bool unchanged = was.empty() ? it == out.end() : it != out.end() && same_bytes(*it, was.front());
    if (!unchanged)
      continue;
    if (given.empty())
      out.erase(key);
    else
      out[key] = given.front();
  }
}

} // namespace varno::doclayer
