#include "base/src/log.hpp"

#include <unistd.h>

#include <cerrno>

namespace varno::base {

void log_to_stderr(const std::string &line) {
  std::string out = line;
  out.push_back('\n');
  // One write per line so lines of concurrent threads do not interleave.
  const char *p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

} // namespace varno::base
