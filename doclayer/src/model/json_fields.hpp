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

// How a typed record read from a stored object writes that object back as it came. `typed` is what the record's
// typed members write, `given` the stored object. Every member the two write differently, or only one of them
// writes, is noted in `stored_form` under its key as a pair of lists: what the typed members wrote of it (nothing
// or the one value) and what `given` held (nothing or the one value). With `absent_too` false, a member only the
// typed record writes is not noted and stays written.
void note_stored_form(const nlohmann::json &typed, const nlohmann::json &given, bool absent_too,
                      nlohmann::json &stored_form);

// Applies `stored_form` to what the typed members write (`out`): a noted member whose typed value is still what
// it was at the read is written as stored, or left out when the stored object lacked it; one the program has
// changed since is written from its typed value.
void apply_stored_form(nlohmann::json &out, const nlohmann::json &stored_form);

// A stored value that is no object, noted so that a record holding nothing else writes it back: `stored_form`
// notes every typed member as one the stored value lacked.
void note_stored_non_object(const nlohmann::json &typed, nlohmann::json &stored_form);

} // namespace varno::doclayer
