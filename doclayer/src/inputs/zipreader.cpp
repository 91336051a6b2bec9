/*
 * Reads ZIP archives through libzip but inflates and checks the members itself. ZipArchive::open
 * accepts regular files only and hands the descriptor to the library; entry then describes members
 * from the directory, and read streams one to a sink. For that, read fetches the packed bytes,
 * passes them through copy_stored_member or inflate_member, and both deliver through one
 * MemberDelivery, which keeps the length and CRC compared at the end. Bytes reach the sink before
 * those final checks, so a caller must discard what it received when read fails.
 */
#include "doclayer/src/inputs/zipreader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <expected>
#include <optional>
#include <utility>

#include <zip.h>
#include <zlib.h>

#include "base/src/files.hpp"
#include "doclayer/src/inputs/codepage.hpp"

namespace varno::doclayer {
namespace {

// Size of the buffers for packed input and inflated output, so memory use does not grow with the
// member.
constexpr std::size_t kPiece = 8192;

// The reader's failures in the user's words; anything rarer keeps the library's own text.
std::string zip_error_text(zip_error_t *error) {
  switch (zip_error_code_zip(error)) {
  case ZIP_ER_NOZIP:
    return "ZIP arşivi değil";
  case ZIP_ER_INCONS:
    return "arşiv tutarsız (bozuk ya da eksik)";
  case ZIP_ER_NOPASSWD:
  case ZIP_ER_WRONGPASSWD:
    return "üye şifreli";
  case ZIP_ER_ENCRNOTSUPP:
    return "şifreleme yöntemi desteklenmiyor";
  case ZIP_ER_COMPNOTSUPP:
    return "sıkıştırma yöntemi desteklenmiyor";
  case ZIP_ER_READ:
    return "okuma hatası";
  case ZIP_ER_SEEK:
    return "arşivde konumlanılamadı";
  case ZIP_ER_EOF:
    return "arşiv beklenenden kısa";
  case ZIP_ER_CRC:
    return "CRC uyuşmuyor (veri bozuk)";
  case ZIP_ER_ZLIB:
    return "sıkıştırılmış veri bozuk";
  case ZIP_ER_MEMORY:
    return "bellek yetmedi";
  default:
    // The library's string belongs to the error object. Returning std::string copies it, which
    // open relies on when it finalises the error right afterwards.
    return zip_error_strerror(error);
  }
}

// Lets a unique_ptr close the member on each way out of read.
struct ZipFileCloser {
  void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// Why a member cannot be read at all: encrypted, or packed by a method other than store and deflate.
std::optional<ZipReadError> unreadable_member_method(const zip_stat_t &st) {
  // The library fills in only the fields marked in valid, so the encryption method is looked at
  // only when its bit is set.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
    return ZipReadError{ZipReadFailure::open, "üye şifreli"};
  if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
    return ZipReadError{ZipReadFailure::open,
                        "sıkıştırma yöntemi desteklenmiyor (" + std::to_string(st.comp_method) + ")"};
  return std::nullopt;
}

// Hands a member's bytes to the sink and keeps their count and CRC. Never more than one byte past the declared
// size is delivered: that byte is enough to prove the directory lied, and fails the read as oversize.
class MemberDelivery {
public:
  MemberDelivery(const ZipArchive::Sink &sink, std::uint64_t declared_size)
      : sink_(sink), declared_(declared_size), ceiling_(declared_size + 1) {}

  std::expected<void, ZipReadError> deliver(const char *data, std::size_t n) {
    // With 100 bytes declared and a piece of 8192 arriving, the ceiling is 101: the piece is cut
    // to 101 bytes, passed on, and the count of 101 then fails as oversize.
    if (delivered_ + n > ceiling_)
      n = static_cast<std::size_t>(ceiling_ - delivered_);
    // Inflate may take input without producing output; the sink is not called for such a round.
    if (n == 0)
      return {};
    // A refusal by the sink carries no text, since the reason is known to the receiver and not to
    // the archive. The refused bytes are not counted.
    if (!sink_(data, n))
      return std::unexpected(ZipReadError{ZipReadFailure::sink, {}});
    delivered_ += n;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(n));
    if (delivered_ > declared_)
      return std::unexpected(ZipReadError{ZipReadFailure::oversize, "üye bildirilen boyutundan büyük açılıyor"});
    return {};
  }

  std::uint64_t delivered() const { return delivered_; }
  uLong crc() const { return crc_; }

private:
  // Held by reference, so the sink must outlive this object; in read it is the caller's argument.
  const ZipArchive::Sink &sink_;
  std::uint64_t declared_;
  std::uint64_t ceiling_;
  std::uint64_t delivered_ = 0;
  // The documented way to obtain zlib's starting value for a CRC.
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

// A stored member: its bytes as they are, until the file ends.
std::expected<void, ZipReadError> copy_stored_member(zip_file_t *file, MemberDelivery &delivery) {
  std::array<char, kPiece> in{};
  for (;;) {
    const zip_int64_t got = zip_fread(file, in.data(), in.size());
    // Negative means an error, kept on the member's handle and not on the archive. Zero is the
    // regular end of the data.
    if (got < 0)
      return std::unexpected(ZipReadError{ZipReadFailure::data, zip_error_text(zip_file_get_error(file))});
    if (got == 0)
      return {};
    if (auto ok = delivery.deliver(in.data(), static_cast<std::size_t>(got)); !ok)
      return std::unexpected(ok.error());
  }
}

// A deflated member through `stream` (initialised for raw deflate): inflated while input comes, then drained of
// what inflate still holds; the data must reach its end mark.
std::expected<void, ZipReadError> inflate_member(zip_file_t *file, z_stream &stream, MemberDelivery &delivery) {
  std::array<char, kPiece> in{};
  std::array<char, kPiece> out{};
  bool finished = false;
  while (!finished) {
    const zip_int64_t got = zip_fread(file, in.data(), in.size());
    if (got < 0)
      return std::unexpected(ZipReadError{ZipReadFailure::data, zip_error_text(zip_file_get_error(file))});
    if (got == 0)
      break;
    stream.next_in = reinterpret_cast<Bytef *>(in.data());
    stream.avail_in = static_cast<uInt>(got);
    // One piece of input can fill the output buffer many times over, so the same input is offered
    // until it is used up or the end mark appears.
    while (stream.avail_in > 0 && !finished) {
      stream.next_out = reinterpret_cast<Bytef *>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible, so it is not treated as damage.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return std::unexpected(ZipReadError{ZipReadFailure::data,
                                            std::string("sıkıştırılmış veri bozuk") +
                                                (stream.msg ? std::string(" (") + stream.msg + ")" : std::string())});
      // Delivered before the end mark is examined, because the last call may return data together
      // with Z_STREAM_END.
      if (auto ok = delivery.deliver(out.data(), out.size() - stream.avail_out); !ok)
        return std::unexpected(ok.error());
      finished = rc == Z_STREAM_END;
      // No progress although output room was left: repeating the call with the same input would
      // loop forever.
      if (rc == Z_BUF_ERROR && stream.avail_out != 0)
        break;
    }
  }
  // Drain what inflate still holds after the input ran out.
  while (!finished) {
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    // Here there is no more input to come, so a lack of progress is final and leads to the error
    // below.
    if (rc != Z_OK && rc != Z_STREAM_END)
      break;
    if (auto ok = delivery.deliver(out.data(), out.size() - stream.avail_out); !ok)
      return std::unexpected(ok.error());
    finished = rc == Z_STREAM_END;
    // Room left in the buffer shows that inflate holds nothing more; a full buffer may mean that
    // more is waiting.
    if (stream.avail_out != 0 && !finished)
      break;
  }
  if (!finished)
    return std::unexpected(ZipReadError{ZipReadFailure::data, "sıkıştırılmış veri eksik"});
  return {};
}

} // namespace

// Takes ownership of the handle, which the destructor releases.
ZipArchive::ZipArchive(zip_t *archive) : archive_(archive) {}
// The source is left with a null handle, so only one object ever releases the archive.
ZipArchive::ZipArchive(ZipArchive &&other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
ZipArchive &ZipArchive::operator=(ZipArchive &&other) noexcept {
  if (this != &other) {
    if (archive_)
      zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}
// Discards rather than closes, because the archive is only read and there are no changes to write
// back.
ZipArchive::~ZipArchive() {
  if (archive_)
    zip_discard(archive_);
}

std::expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(const std::filesystem::path &path) {
  // Non-blocking, so a FIFO or a device under an archive's name cannot hang the open; only regular files go on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::unexpected(OpenError{false, base::system_error_text(errno)});
  struct stat st {};
  // The structure is zeroed beforehand, so a failed fstat is reported as EINVAL like other files
  // that are not regular.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::unexpected(OpenError{false, base::system_error_text(err)});
  }
  int code = 0;
  // On success the library takes over the descriptor and it must not be closed here; on failure it
  // still belongs to this function.
  zip_t *archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (archive == nullptr) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    // The flag set to true tells the caller that the file could be opened but is not a usable
    // archive.
    return std::unexpected(OpenError{true, std::move(text)});
  }
  return ZipArchive(archive);
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  // The library answers -1 when it has no archive; as 0 it makes the callers' index loops do
  // nothing.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<ZipEntry> ZipArchive::entry(std::uint64_t index, bool check_local_header) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, ZIP_FL_UNCHANGED, &st) != 0)
    return std::nullopt;
  // Both sizes are required because callers compute limits and ratios from them; a member lacking
  // either is treated as unreadable.
  if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0)
    return std::nullopt;
  // Reading the local extra fields makes the reader parse the local header.
  if (check_local_header && zip_file_extra_fields_count(archive_, index, ZIP_FL_LOCAL) < 0)
    return std::nullopt;
  ZipEntry entry;
  entry.index = index;
  entry.size = st.size;
  entry.compressed_size = st.comp_size;
  const char *raw = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
  const char *strict = zip_get_name(archive_, index, ZIP_FL_ENC_STRICT);
  entry.raw_name = raw ? raw : "";
  // The strict reading differs from the raw bytes only when it converted from code page 437, i.e. when the
  // entry is not flagged as UTF-8; the conversion itself is ours.
  const bool flagged_utf8 = strict != nullptr && entry.raw_name == strict;
  // A printable ASCII name compares equal even without the flag, and reads the same in both
  // encodings.
  entry.decoded_name = flagged_utf8 ? utf8_lossy(entry.raw_name) : cp437_text(entry.raw_name);
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // For entries made on Unix the upper 16 bits hold the file mode. Attributes 0xA1FF0000 give the
  // mode 0xA1FF, whose type bits 0xA000 mark a symbolic link.
  if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
    entry.is_symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
  return entry;
}

std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const {
  // Compares raw name bytes, so the argument must match raw_name and not decoded_name. The copy
  // supplies the terminating zero that a string_view may lack.
  const zip_int64_t at = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (at < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

// The library keeps only the latest error of the archive, so this has to be called before another
// operation on it.
std::string ZipArchive::last_error() const { return zip_error_text(zip_get_error(archive_)); }

// The member is found by entry.index, and entry.size serves as the promise its data must meet
// exactly. Returns the number of bytes delivered.
std::expected<std::uint64_t, ZipReadError> ZipArchive::read(const ZipEntry &entry, const Sink &sink,
                                                            const std::function<bool()> &opened) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, entry.index, ZIP_FL_UNCHANGED, &st) != 0)
    return std::unexpected(ZipReadError{ZipReadFailure::open, last_error()});
  if (auto error = unreadable_member_method(st))
    return std::unexpected(std::move(*error));
  const bool stored = st.comp_method == ZIP_CM_STORE;

  // Asks for the packed bytes, so the library neither inflates nor compares the checksum; both are
  // done below.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, entry.index, ZIP_FL_COMPRESSED));
  if (!file)
    return std::unexpected(ZipReadError{ZipReadFailure::open, last_error()});

  z_stream stream{};
  // Negative window bits select raw deflate, since ZIP members carry no zlib header.
  if (!stored && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return std::unexpected(ZipReadError{ZipReadFailure::open, "açıcı başlatılamadı"});
  // Frees the inflate state on each return below. Inactive for stored members, whose stream was
  // never initialised.
  struct InflateEnd {
    z_stream *stream;
    bool active;
    ~InflateEnd() {
      if (active)
        inflateEnd(stream);
    }
  } inflate_end{&stream, !stored};
  // Runs after the checks that can fail as open and before the first byte, so a caller can prepare
  // its target knowing that data is about to follow. Returning false ends the read as a sink
  // failure.
  if (opened && !opened())
    return std::unexpected(ZipReadError{ZipReadFailure::sink, {}});

  MemberDelivery delivery(sink, entry.size);
  const auto copied = stored ? copy_stored_member(file.get(), delivery) : inflate_member(file.get(), stream, delivery);
  if (!copied)
    return std::unexpected(copied.error());
  // Excess was already caught during delivery, so a difference here means the data ended early.
  if (delivery.delivered() != entry.size)
    return std::unexpected(ZipReadError{ZipReadFailure::data, "üye bildirilen boyutundan kısa"});
  // Compared last, because the checksum is complete only once the whole member has passed.
  if ((st.valid & ZIP_STAT_CRC) != 0 && delivery.crc() != st.crc)
    return std::unexpected(ZipReadError{ZipReadFailure::data, "CRC uyuşmuyor (veri bozuk)"});
  return delivery.delivered();
}

} // namespace varno::doclayer
