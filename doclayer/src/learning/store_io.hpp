#pragma once

// What the learning sources share beyond the module's public interface.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

// The whole file; nothing when it does not exist, the message when it exists but cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_store_file(const std::filesystem::path &path);
std::optional<nlohmann::json> parse_json_text(std::string_view text);
// As `load_corrections`, but a history that exists and cannot be read is an error, not an empty history.
[[nodiscard]] std::expected<std::vector<nlohmann::json>, std::string>
load_corrections_checked(const Settings &settings, const base::LogSink &log);

std::int64_t unix_seconds_now();
std::string utc_timestamp_at(std::int64_t seconds);
// Seconds since 1970, a hyphen, the process id: one value per capture call.
std::string run_id();
std::string sha1_hex(std::string_view text);

// Guards every read-modify-write of `rules_state.json` and every rebuild of the rules, so a user's switch and
// an automatic disabling never overwrite each other.
std::mutex &learning_files_mutex();

} // namespace varno::doclayer
