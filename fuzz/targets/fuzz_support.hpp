#pragma once

// What several fuzz targets share: the readers under test take file paths, so an input is written to a file
// in one private folder of the process first.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace varno::fuzz {

inline const std::filesystem::path &private_folder() {
  static const std::filesystem::path folder = [] {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/varno_fuzz_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    // Replays run in the test suite: the folder goes when the process ends normally.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(private_folder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Writes the input to `name` inside the private folder, replacing what an earlier input left there.
inline std::filesystem::path input_file(std::string_view name, const std::uint8_t *data, std::size_t size) {
  const auto path = private_folder() / std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::abort();
  }
  std::size_t written = 0;
  while (written < size) {
    const auto n = ::write(fd, data + written, size - written);
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

} // namespace varno::fuzz
