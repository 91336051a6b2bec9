// File descriptors: an owning handle, and a write that finishes or reports.
#pragma once

#include <functional>
#include <string_view>

namespace varno::base {

// An owned file descriptor.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept;
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

private:
  int fd_ = -1;
};

// Writes all of `bytes`, continuing after interruptions and short writes. False on a write error (errno tells
// why). `on_short_write`, when given, is called once, at the first write that left bytes to write.
bool write_all(int fd, std::string_view bytes, const std::function<void()> &on_short_write = {});

} // namespace varno::base
