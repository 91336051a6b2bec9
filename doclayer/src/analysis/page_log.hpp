#pragma once

// The clock and the timing lines of page work: stage times are whole milliseconds of the monotonic clock, and the
// lines that tell them (and how a page was handled) go straight to standard error, outside the job log, which they
// would flood. What goes wrong with a page is no such line: it goes to the run's log.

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

inline void trace_line(const std::string &line) { std::fputs((line + "\n").c_str(), stderr); }

} // namespace varno::doclayer
