#pragma once

// The project record `varno_proje.json` of an output folder: what the jobs write into it and how it is read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace varno::doclayer {

// The parsed record, or nothing when it cannot be read or is no valid JSON.
std::optional<nlohmann::json> read_project_record(const std::filesystem::path &output);

// UTC time as "YYYY-MM-DDTHH:MM:SSZ" (exposed for tests).
std::string utc_stamp(std::int64_t unix_seconds);

// Merges the fields into the record (schema and creation time set once, update time every time) and writes it
// pretty-printed through the atomic write. A record that is not an object is started afresh.
[[nodiscard]] std::expected<void, std::error_code> write_project_record(const std::filesystem::path &output,
                                                                        const nlohmann::json &fields);

// The project name the jobs write: the output folder's last name, "Proje" when it has none.
std::string project_name_for(const std::filesystem::path &output);

} // namespace varno::doclayer
