#pragma once

// Lenient readers of JSON members: a member of the wrong type reads as zero, nothing or the empty text.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace varno::base {

// A JSON member read as a double whatever its number form; a missing member, a non-number or a non-object
// reads as 0.
double json_number(const nlohmann::json &object, const char *key);
// A JSON integer within the signed 64-bit range; fractions, other types and larger unsigned values give nothing.
std::optional<std::int64_t> json_int64(const nlohmann::json &value);
// A JSON integer member within the signed 64-bit range; anything else reads as 0.
std::int64_t json_integer(const nlohmann::json &object, const char *key);
// A JSON string member; a missing member, a non-string or a non-object reads as the empty text.
std::string json_string(const nlohmann::json &object, const char *key);

} // namespace varno::base
