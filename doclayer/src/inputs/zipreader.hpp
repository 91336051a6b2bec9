// Reading ZIP containers (archives, court files) with sizes and names as the central directory gives them and
// member data inflated by our own stream, so a member that lies about its size is caught while it inflates.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct zip zip_t;

namespace varno::doclayer {

struct ZipEntry {
  std::uint64_t index = 0;
  std::string raw_name;     // the name's bytes as stored
  std::string decoded_name; // UTF-8 when the entry is flagged so, else code page 437
  std::uint64_t size = 0;   // uncompressed, as declared
  std::uint64_t compressed_size = 0;
  bool is_symlink = false; // made on Unix from a symbolic link
};

// Why a member could not be copied out.
enum class ZipReadFailure {
  open,     // the member cannot be opened (encrypted, unknown method, damaged header)
  oversize, // it inflates past its declared size
  data,     // its data is damaged or cut short
  sink,     // the receiver of the bytes refused them
};
struct ZipReadError {
  ZipReadFailure failure;
  std::string text;
};

class ZipArchive {
public:
  // Opens a file as a ZIP archive. The error says which step failed: `opened` is false when the file itself
  // could not be opened (the system's text), true when it is no readable ZIP archive (the reader's text).
  struct OpenError {
    bool opened = false;
    std::string text;
  };
  [[nodiscard]] static std::expected<ZipArchive, OpenError> open(const std::filesystem::path &path);

  ZipArchive(ZipArchive &&) noexcept;
  ZipArchive &operator=(ZipArchive &&) noexcept;
  ~ZipArchive();

  std::uint64_t entry_count() const;

  // The central-directory record of one entry; nothing when it cannot be read. With `check_local_header` the
  // entry's local header must be readable too.
  std::optional<ZipEntry> entry(std::uint64_t index, bool check_local_header) const;

  // Index of the entry whose stored name is exactly `name`.
  std::optional<std::uint64_t> locate(std::string_view name) const;

  // Streams the member's bytes to `sink` in pieces of at most 8 KiB and returns how many were delivered. A
  // member that yields more than its declared size is stopped after declared size + 1 bytes. `opened`, when
  // given, runs once the member is open and before any byte is delivered (false stops the read as a sink
  // failure), so a receiver is prepared only for a member that can be read.
  using Sink = std::function<bool(const char *data, std::size_t size)>;
  [[nodiscard]] std::expected<std::uint64_t, ZipReadError> read(const ZipEntry &entry, const Sink &sink,
                                                                const std::function<bool()> &opened = {}) const;

  // The reader's text for its last failure.
  std::string last_error() const;

private:
  explicit ZipArchive(zip_t *archive);
  zip_t *archive_ = nullptr;
};

} // namespace varno::doclayer
