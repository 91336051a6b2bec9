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
    points.push_back(p);
  }
  return points;
}

Box read_box(const json &object) {
  return Box{base::json_number(object, "x"), base::json_number(object, "y"), base::json_number(object, "w"),
             base::json_number(object, "h")};
}

} // namespace varno::doclayer
