/*
 * Appends stamped lines to a log in the data folder and formats the UTC stamps for them. A call
 * resolves the folder, moves an oversized log aside, then opens, writes and closes the file, so no
 * descriptor stays open between calls. Size is tested before the new line is added: the line that
 * crosses the threshold stays in the old file, and the next call moves it.
 */
#include "core/src/security/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/src/security/security.hpp"

namespace varno::core {

namespace {

constexpr off_t rotation_threshold = 2 * 1024 * 1024;

} // namespace

std::string utc_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(when).time_since_epoch();
  if (seconds.count() < 0)
    seconds = std::chrono::seconds{0};
  const sys_days day = floor<days>(sys_seconds{seconds});
  const year_month_day date{day};
  // The remainder after whole days: 90061 s is one day plus 3661 s, which reads 1970-01-02
  // 01:01:01.
  const hh_mm_ss time{sys_seconds{seconds} - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

void write_agent_log(std::string_view message) { write_agent_log(message, ClientSettings{}); }

void write_agent_log(std::string_view message, const ClientSettings &settings) {
  const auto folder = data_dir(settings);
  const auto current = folder / "agent.log";
  struct stat st {};
  if (::stat(current.c_str(), &st) == 0 && st.st_size > rotation_threshold) {
    const auto previous = folder / "agent.prev.log";
    ::unlink(previous.c_str());
    ::rename(current.c_str(), previous.c_str());
  }
  const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  // An empty clock function falls back to the system clock.
  const auto now = settings.clock ? settings.clock() : std::chrono::system_clock::now();
  // One write per line, so lines of the two programs never interleave inside a line.
  const std::string line = fmt::format("[{} UTC] {}\n", utc_stamp(now), message);
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

} // namespace varno::core
