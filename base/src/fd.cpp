/*
 * Passes descriptors between owning handles, closing what a handle held before, and writes a
 * buffer through repeated partial writes.
 */
#include "base/src/fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace varno::base {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
  // release() empties the other handle before reset() closes the old descriptor, so two handles
  // never own the same number.
  if (this != &other)
    reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = fd;
}

bool write_all(int fd, std::string_view bytes, const std::function<void()> &on_short_write) {
  bool reported = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (!bytes.empty() && !reported && on_short_write) {
      on_short_write();
      reported = true;
    }
  }
  return true;
}

} // namespace varno::base
