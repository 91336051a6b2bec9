/*
 * Looks up one member of a JSON value by key and answers a missing or unfit one with zero, nothing
 * or an empty text, so these mismatches do not throw. The integer lookup leaves type and range to
 * json_int64.
 */
#include "base/src/json_members.hpp"

#include <nlohmann/json.hpp>

namespace varno::base {

double json_number(const nlohmann::json &object, const char *key) {
  if (!object.is_object())
    return 0.0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number())
    return 0.0;
  return it->get<double>();
}

std::optional<std::int64_t> json_int64(const nlohmann::json &value) {
  // This test must come first: is_number_integer is true for unsigned numbers too, and
  // 9223372036854775808 read as signed would turn negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer())
    return value.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t json_integer(const nlohmann::json &object, const char *key) {
  if (!object.is_object())
    return 0;
  const auto it = object.find(key);
  return it == object.end() ? 0 : json_int64(*it).value_or(0);
}

std::string json_string(const nlohmann::json &object, const char *key) {
  if (!object.is_object())
    return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

} // namespace varno::base
