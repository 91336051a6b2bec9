/*
 * Replaces files as a whole, reads descriptors to their end, and turns paths and error numbers
 * into text for keys, sorting and messages. An atomic write fills a temporary file beside the
 * target, syncs it and renames it over the target, so readers find the old content or the new,
 * never a mix. Failed system calls come back as values, with errno saved before any clean-up call
 * can change it.
 */
#include "base/src/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"

namespace varno::base {
namespace {

// A write that returns 0 sets no errno, so this category gives that failure a code and text of its
// own.
class WriteZeroCategory : public std::error_category {
public:
  const char *name() const noexcept override { return "write_zero"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A dot in first place starts no extension: ".profile" has none, while "a.txt" and "a." have one.
bool has_extension(const std::string &name) {
  if (name == "..") {
    return false;
  }
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0;
}

} // namespace

const std::error_category &write_zero_category() {
  // Error codes compare categories by address, so there must be just one instance.
  static WriteZeroCategory category;
  return category;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path &target) {
  auto name = target.filename().string();
  // "a.json" becomes "a.json.varno-tmp" and "Varno" becomes "Varno..varno-tmp". The file stays in
  // the target's folder because rename cannot cross file systems.
  auto temp = has_extension(name) ? name + ".varno-tmp" : name + "..varno-tmp";
  return target.parent_path() / temp;
}

[[nodiscard]] std::expected<void, std::error_code> write_atomic(const std::filesystem::path &target,
                                                                std::span<const char> bytes) {
  // A path ending in a slash has an empty file name, so there is no file to replace.
  if (target.filename().empty() || target.filename() == "." || target.filename() == "..") {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  auto temp = atomic_temp_path(target);
  // O_TRUNC lets a temporary file left by an interrupted write be used again. The new file's mode
  // comes from 0666 and the umask, not from the file it replaces.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    // Without this stop the loop would repeat the same write without progress.
    if (n == 0) {
      ::close(fd);
      return std::unexpected(std::error_code(1, write_zero_category()));
    }
    written += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (::fsync(fd) != 0) {
    auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto error = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

[[nodiscard]] std::expected<void, std::error_code> write_atomic(const std::filesystem::path &target,
                                                                std::string_view bytes) {
  return write_atomic(target, std::span<const char>(bytes.data(), bytes.size()));
}

std::string to_backslash_path(const std::filesystem::path &path) {
  // "/" never occurs inside a multi-byte sequence, so swapping bytes first keys the same as swapping characters;
  // invalid UTF-8 becomes U+FFFD in the lowering, as the key is text.
  return lower_unicode(replace_all(path.native(), "/", "\\"));
}

std::string lower_path_text(const std::filesystem::path &path) { return lower_unicode(path_text(path)); }

void sort_paths(std::vector<std::filesystem::path> &paths) {
  std::vector<std::pair<std::string, std::filesystem::path>> keyed;
  keyed.reserve(paths.size());
  for (auto &path : paths) {
    // std::move is only a cast here: the key is computed before emplace_back really moves the
    // path.
    keyed.emplace_back(path_text(path), std::move(path));
  }
  // Compares the stored keys, so each path is converted once, and paths with equal text keep their
  // order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    paths[i] = std::move(keyed[i].second);
  }
}

std::expected<std::string, int> read_to_end(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // The bytes read before the failure are dropped, so a caller never takes a part for the
      // whole.
      return std::unexpected(errno);
    }
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// The errors a user meets with folders and disks read in Turkish (an error code of the file-system library carries
// the same numbers); the rarer ones keep the system's text.
std::string system_error_text(int err) {
  switch (err) {
  case EACCES:
  case EPERM:
    return "erişim izni yok";
  case EROFS:
    return "salt okunur dosya sistemi";
  case ENOSPC:
    return "diskte yer kalmadı";
  case EDQUOT:
    return "disk kotası doldu";
  case ENOENT:
    return "dosya ya da klasör bulunamadı";
  case ENOTDIR:
    return "yoldaki bir öğe klasör değil";
  case EISDIR:
    return "bu bir klasör";
  case EEXIST:
    return "aynı adda bir öğe zaten var";
  case ENAMETOOLONG:
    return "dosya adı çok uzun";
  case EIO:
    return "giriş/çıkış hatası (disk okunamadı ya da yazılamadı)";
  case EBUSY:
    return "kaynak meşgul";
  case ENOTEMPTY:
    return "klasör boş değil";
  default:
    return std::system_category().message(err);
  }
}

} // namespace varno::base
