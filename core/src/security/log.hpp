// The diagnostic log both client programs append to: "agent.log" in the data folder, moved to "agent.prev.log"
// once it has grown past 2 MiB.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/src/security/settings.hpp"

namespace varno::core {

// Appends "[YYYY-MM-DD HH:MM:SS UTC] message\n" in one write. Every failure is silent.
void write_agent_log(std::string_view message);
void write_agent_log(std::string_view message, const ClientSettings &settings);

// The stamp of a moment as "YYYY-MM-DD HH:MM:SS" in UTC; moments before 1970 read as 1970-01-01 00:00:00.
std::string utc_stamp(std::chrono::system_clock::time_point when);

} // namespace varno::core
