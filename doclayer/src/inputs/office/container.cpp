/*
 * Brings the bytes of office documents into memory under the ceilings of OfficeLimits, and trims
 * the Markdown made from them. A package is opened and its members checked against the guard
 * first; members are then looked up by name and unpacked through one shared routine. The ceilings
 * act differently: a member over its limit is refused whole, while a plain file or Markdown text
 * over its limit is cut and the rest kept. Each of these cases leaves a line in the log.
 */
#include "doclayer/src/inputs/office/container.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"

namespace varno::doclayer {

using base::to_valid_utf8;

std::expected<ZipArchive, std::string> open_office_zip(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto archive = ZipArchive::open(path);
  if (!archive)
    return std::unexpected(archive.error().text);
  if (auto guard = check_udf_member_limits(*archive, limits.zip_guard); !guard)
    return std::unexpected(guard.error());
  return std::move(*archive);
}

// Returns nothing both for a refused member and for a failed read; only the size refusals are
// logged here, so other read errors pass silently to the caller.
std::optional<std::string> read_office_zip_entry(const ZipArchive &archive, const ZipEntry &entry,
                                                 const OfficeLimits &limits) {
  std::string bytes;
  // Set when the declared size was already refused and logged, so the failed read that follows
  // does not log a second warning.
  bool refused = false;
  const auto opened = [&] {
    if (entry.size > limits.member_ceiling) {
      limits.log(fmt::format("[UYARI] Office üyesi çok büyük ({}: {} bayt) — olası zip-bomba, OKUNMADI",
                             to_valid_utf8(entry.raw_name), entry.size));
      refused = true;
      return false;
    }
    return true;
  };
  const auto sink = [&](const char *data, std::size_t size) {
    // The reader already stops a member one byte past its declared size; this keeps the ceiling whatever it says.
    if (bytes.size() + size > limits.member_ceiling + 1)
      return false;
    bytes.append(data, size);
    return true;
  };
  const auto read = archive.read(entry, sink, opened);
  if (!read) {
    const bool oversize =
        read.error().failure == ZipReadFailure::oversize || (read.error().failure == ZipReadFailure::sink && !refused);
    if (oversize)
      limits.log(fmt::format("[UYARI] Office üyesi bildirdiğinden büyük açıldı ({}) — olası zip-bomba, OKUNMADI",
                             to_valid_utf8(entry.raw_name)));
    return std::nullopt;
  }
  // The sink lets through one byte more than the ceiling, so a member of exactly the ceiling
  // passes and one of ceiling + 1 is caught here.
  if (bytes.size() > limits.member_ceiling) {
    limits.log(fmt::format("[UYARI] Office üyesi bildirdiğinden büyük açıldı ({}) — olası zip-bomba, OKUNMADI",
                           to_valid_utf8(entry.raw_name)));
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> read_office_zip_member(const ZipArchive &archive, std::string_view name,
                                                  const OfficeLimits &limits) {
  const auto index = archive.locate(name);
  if (!index)
    return std::nullopt;
  const auto entry = archive.entry(*index, false);
  if (!entry)
    return std::nullopt;
  return read_office_zip_entry(archive, *entry, limits);
}

std::expected<std::string, std::string> read_office_file(const std::filesystem::path &path,
                                                         const OfficeLimits &limits) {
  // Non-blocking open, so a FIFO under a document's name cannot hang the job.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::unexpected(base::system_error_text(errno));
  // Zeroed, so after a failed fstat the directory test below is false and the errno of fstat is
  // reported.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(fd);
    return std::unexpected(base::system_error_text(err));
  }
  std::string bytes;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The size from fstat only sizes the buffer; the loop reads until end of file, whatever length
  // was reported.
  bytes.reserve(static_cast<std::size_t>(std::min(size, limits.file_ceiling)));
  char buffer[1 << 16];
  bool cut = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(base::system_error_text(err));
    }
    if (got == 0)
      break;
    // Cannot wrap below zero, since bytes never grows past the ceiling. A file of exactly the
    // ceiling leaves room 0, then reads 0 bytes and is not marked as cut.
    const auto room = limits.file_ceiling - bytes.size();
    if (static_cast<std::uint64_t>(got) > room) {
      bytes.append(buffer, static_cast<std::size_t>(room));
      cut = true;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (cut)
    limits.log(fmt::format("[UYARI] {}: dosya {} MB tavanını aşıyor, kesildi", to_valid_utf8(path.filename().string()),
                           limits.file_ceiling >> 20));
  return bytes;
}

void cap_office_markdown(std::string &markdown, const std::filesystem::path &path, const OfficeLimits &limits) {
  if (markdown.size() <= limits.markdown_ceiling)
    return;
  std::size_t end = static_cast<std::size_t>(limits.markdown_ceiling);
  // Steps back over UTF-8 continuation bytes so no character is split: if the ceiling falls on the
  // second byte of "ş" (C5 9F), end moves back to C5 and the whole letter is dropped. Reading
  // markdown[end] is in range because the size exceeds the ceiling.
  while (end > 0 && (static_cast<unsigned char>(markdown[end]) & 0xC0) == 0x80)
    --end;
  markdown.resize(end);
  limits.log(fmt::format("[UYARI] {}: Markdown {} MB tavanını aşıyor, kesildi", to_valid_utf8(path.filename().string()),
                         limits.markdown_ceiling >> 20));
}

} // namespace varno::doclayer
