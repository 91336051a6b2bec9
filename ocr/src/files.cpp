/*
 * Opens a path without waiting, checks type and size on the open descriptor, and either reports
 * the size or reads the contents. Both public functions share these steps, and a failure comes
 * back as text starting with the path. Because check and read use one descriptor, replacing the
 * path in between cannot swap in another file.
 */
#include "ocr/src/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::ocr {
namespace {

// Closes the descriptor with its owner.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  ~FileDescriptor() {
    // A failed open leaves -1 here, so there is nothing to close.
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

[[nodiscard]] std::expected<std::uint64_t, std::string> checked_size(int fd, const std::string &path,
                                                                     std::uint64_t limit) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(path + ": normal bir dosya değil");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > limit)
    return std::unexpected(path + ": dosya çok büyük (" + std::to_string(size) + " bayt, sınır " +
                           std::to_string(limit) + ")");
  return size;
}

// O_NONBLOCK: opening a FIFO that has no writer would otherwise wait for one.
int open_without_waiting(const std::string &path) {
  // c_str() would end at an embedded NUL and open a shorter path; errno is set because callers
  // build their message from it.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

[[nodiscard]] std::expected<std::uint64_t, std::string> regular_file_size(const std::string &path,
                                                                          std::uint64_t limit) {
  FileDescriptor fd(open_without_waiting(path));
  if (fd.get() < 0)
    return std::unexpected(path + ": " + std::strerror(errno));
  return checked_size(fd.get(), path, limit);
}

[[nodiscard]] std::expected<std::string, std::string> read_regular_file(const std::string &path, std::uint64_t limit) {
  FileDescriptor fd(open_without_waiting(path));
  if (fd.get() < 0)
    return std::unexpected(path + ": " + std::strerror(errno));
  auto size = checked_size(fd.get(), path, limit);
  if (!size)
    return std::unexpected(size.error());
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(*size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // The file may have grown since its size was taken: one byte more than the limit tells.
      if (bytes.size() > limit)
        return std::unexpected(path + ": dosya okunurken sınırı aştı (" + std::to_string(limit) + " bayt)");
      // A full buffer needs room, since a zero-length read would look like end of file. With limit
      // 10 and a 10-byte file, it grows to 11: the next read returns 0 and ends the loop, or fills
      // byte 11 and is refused.
      bytes.resize(std::min<std::uint64_t>(bytes.size() + 64 * 1024, limit + 1));
    }
    const auto n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(path + ": " + std::strerror(errno));
    }
    if (n == 0)
      break;
    filled += static_cast<std::size_t>(n);
  }
  // Drops the unread tail, also when the file shrank after its size was taken.
  bytes.resize(filled);
  return bytes;
}

} // namespace varno::ocr
