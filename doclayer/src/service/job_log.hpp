#pragma once

// The job log and the problem list of the current job. The list sits behind a lock of its own; no function here
// holds another lock with it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

inline constexpr std::size_t max_problems = 2000;

using JobClock = std::chrono::steady_clock;

// "[+<seconds, one decimal>s] <message>"
std::string format_log_line(JobClock::duration elapsed, std::string_view message);
// Writes the time-stamped line to standard error, keeps notable messages in the problem list and pushes the
// line as a "log" event.
void log_line(JobClock::time_point job_start, std::string_view message);
bool is_notable_line(std::string_view message);
void add_problem(std::string line);
void clear_problems();
std::vector<std::string> problems_snapshot();
std::optional<std::string> page_problem_text(const PageRecord &record);
std::vector<std::string> collect_problems(const std::vector<PageRecord> &records);

} // namespace varno::doclayer
