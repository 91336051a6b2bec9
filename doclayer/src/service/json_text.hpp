#pragma once

// The service's JSON text: the one compact writer of its replies, events and session file, and the nesting limit
// its readers of request bodies and session files hold to.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varno::doclayer {

// Arrays and objects nested deeper than this make a text unreadable JSON for the service's readers.
inline constexpr std::size_t max_json_depth = 128;

// Compact JSON with keys in byte order; invalid UTF-8 in strings is replaced rather than failing the write. The
// error is the reason the text could not be made (memory ran out), so a file writer keeps its earlier file.
std::expected<std::string, std::string> try_dump_json(const nlohmann::json &value);
// The same, with an empty text when it cannot be made: for replies and events, which have no earlier copy.
std::string dump_json(const nlohmann::json &value);

// Where a JSON text opens its array or object number `max_json_depth + 1` inside the ones still open, as
// "line L, column C"; nothing when it never nests that deep. Brackets inside strings do not count.
std::optional<std::string> too_deep_at(std::string_view text);

} // namespace varno::doclayer
