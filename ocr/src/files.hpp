#pragma once
// Reading files that requests name: only regular files, of bounded size, read with that bound. A FIFO, a
// device or a file that grows while read would otherwise block the daemon or fill its memory.

#include <cstdint>
#include <expected>
#include <string>

namespace varno::ocr {

// Dictionaries are a few kilobytes; this is ample and still cheap to hold.
inline constexpr std::uint64_t kDictionaryByteLimit = 64ull * 1024 * 1024;
// Recognition and detection models, EPContext files included.
inline constexpr std::uint64_t kModelByteLimit = 4ull * 1024 * 1024 * 1024;
// Image files: the decode budget of the document service, whose pages this engine reads.
inline constexpr std::uint64_t kImageFileByteLimit = 512ull * 1024 * 1024;

// The size of `path` when it is a regular file (links followed) of at most `limit` bytes; otherwise the reason.
// Opening never waits (a FIFO without writer is seen as what it is).
[[nodiscard]] std::expected<std::uint64_t, std::string> regular_file_size(const std::string &path, std::uint64_t limit);

// The bytes of `path` under the same conditions; a file that grows past `limit` while read is refused too.
[[nodiscard]] std::expected<std::string, std::string> read_regular_file(const std::string &path, std::uint64_t limit);

} // namespace varno::ocr
