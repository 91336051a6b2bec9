#pragma once

// How the page model's records read and write their JSON members, shared so that every record reads a member the
// same way. Readers are lenient: a member that is missing or of the wrong JSON type reads as absent (or 0).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/geometry.hpp"

namespace varno::doclayer {

// The member, or nothing when the value is not an object or lacks the key.
const nlohmann::json *json_member(const nlohmann::json &object, const char *key);
std::optional<double> optional_number(const nlohmann::json &object, const char *key);
std::optional<std::string> optional_string(const nlohmann::json &object, const char *key);
// The member as a whole number saturated to 32 bits (a fraction truncated); 0 for a member that is no number.
std::int32_t int32_member(const nlohmann::json &object, const char *key);

// Non-finite values as null, which is what JSON can hold of them.
nlohmann::json finite_number(double value);

// The "poly" member, a list of [x, y] pairs. A point that is no array reads as [0, 0], and a coordinate that is
// missing or no number as 0.
std::optional<std::vector<Point>> read_poly(const nlohmann::json &object);

// The "x", "y", "w" and "h" members.
Box read_box(const nlohmann::json &object);

} // namespace varno::doclayer
