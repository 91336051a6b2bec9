#pragma once

// The clock and the standard-error lines of page work: page-level lines go straight to standard error, outside the
// job log, and stage times are whole milliseconds of the monotonic clock.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace varno::doclayer {

using PageClock = std::chrono::steady_clock;

inline std::uint64_t ms_since(PageClock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(PageClock::now() - start).count());
}

inline void error_line(const std::string &line) { std::fputs((line + "\n").c_str(), stderr); }

} // namespace varno::doclayer
