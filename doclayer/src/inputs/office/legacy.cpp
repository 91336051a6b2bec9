// Word and PowerPoint 97-2003 binaries: the text that the piece table or the record tree holds.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/src/textutil.hpp"
#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/compound.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {
namespace {

std::uint16_t read_u16_le_or_zero(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2)
    return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// The system's error when the file cannot be opened for reading, before the compound-file reader sees it.
std::optional<std::string> open_error(const std::filesystem::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return base::system_error_text(errno);
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> read_stream(const CompoundFile &file, std::string_view name, const OfficeLimits &limits) {
  bool cut = false;
  auto bytes = read_compound_stream(file.get(), {}, name, limits.file_ceiling, &cut);
  if (bytes && cut)
    office_warning(fmt::format("[UYARI] {}: dosya {} MB tavanını aşıyor, kesildi", name, limits.file_ceiling >> 20));
  return bytes;
}

} // namespace

std::uint32_t read_u32_le_or_zero(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4)
    return 0;
  return static_cast<std::uint32_t>(read_u16_le_or_zero(bytes, offset)) |
         (static_cast<std::uint32_t>(read_u16_le_or_zero(bytes, offset + 2)) << 16);
}

std::string doc_piece_text(std::string_view plc, std::string_view word_document) {
  const std::size_t lcb = plc.size();
  const std::size_t n = lcb < 4 ? 0 : (lcb - 4) / 12;
  std::string text;
  std::uint32_t previous_start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t cp_start = read_u32_le_or_zero(plc, 4 * k);
    const std::uint32_t cp_end = read_u32_le_or_zero(plc, 4 * (k + 1));
    // A table whose positions run backwards would let every piece copy the stream again; real files only go up.
    if (k > 0 && cp_start < previous_start) {
      office_warning("[UYARI] DOC parça tablosu geriye gidiyor; kalan parçalar OKUNMADI");
      break;
    }
    previous_start = cp_start;
    if (cp_end <= cp_start)
      continue;
    const std::uint64_t count = cp_end - cp_start;
    const std::uint32_t fc = read_u32_le_or_zero(plc, 4 * n + 6 + 8 * k);
    const bool compressed = (fc & 0x40000000u) != 0;
    const std::uint64_t position = fc & 0x3FFFFFFFu;
    if (compressed) {
      const std::uint64_t start = position / 2;
      const std::uint64_t end = std::min<std::uint64_t>(start + count, word_document.size());
      if (end > start)
        text += decode_text_bytes(
            word_document.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    } else {
      const std::uint64_t start = position;
      const std::uint64_t end = std::min<std::uint64_t>(start + 2 * count, word_document.size());
      if (end > start)
        text += utf16le_text(word_document.substr(static_cast<std::size_t>(start),
                                                  static_cast<std::size_t>((end - start) & ~std::uint64_t{1})));
    }
  }
  return text;
}

OfficeResult extract_doc_binary(const std::filesystem::path &path, const OfficeLimits &limits) {
  if (auto error = open_error(path))
    return std::unexpected(*error);
  auto file = open_compound_file(path);
  if (!file)
    return std::unexpected(fmt::format("OLE2 kapsayıcısı açılamadı (.doc bozuk olabilir): {}", file.error()));
  const auto word = read_stream(*file, "WordDocument", limits);
  if (!word)
    return std::unexpected(std::string("WordDocument akışı yok — bu bir Word 97 belgesi değil"));
  if (word->size() < 512 || read_u16_le_or_zero(*word, 0) != 0xA5EC)
    return std::unexpected(std::string("FIB imzası (0xA5EC) yok — desteklenmeyen/bozuk .doc"));
  const bool one_table = (static_cast<unsigned char>((*word)[0x0B]) & 0x02) != 0;
  auto table = read_stream(*file, one_table ? "1Table" : "0Table", limits);
  if (!table)
    table = read_stream(*file, one_table ? "0Table" : "1Table", limits);
  if (!table)
    return std::unexpected(std::string("Tablo akışı (0Table/1Table) yok"));
  const std::uint64_t fc_clx = read_u32_le_or_zero(*word, 0x01A2);
  const std::uint64_t lcb_clx = read_u32_le_or_zero(*word, 0x01A6);
  if (lcb_clx == 0 || fc_clx + lcb_clx > table->size())
    return std::unexpected(std::string("Piece table (CLX) bulunamadı — Word 6/95 belgesi olabilir"));
  const std::string_view clx =
      std::string_view(*table).substr(static_cast<std::size_t>(fc_clx), static_cast<std::size_t>(lcb_clx));
  std::uint64_t i = 0;
  std::string_view plc;
  for (;;) {
    const auto kind = static_cast<unsigned char>(clx[static_cast<std::size_t>(i)]);
    if (kind == 0x01) {
      i = i + 3 <= lcb_clx ? i + 3 + read_u16_le_or_zero(clx, static_cast<std::size_t>(i + 1)) : i + 3;
      if (i >= lcb_clx)
        return std::unexpected(std::string("Piece table (Pcdt) yok"));
    } else if (kind == 0x02) {
      const std::uint64_t lcb = read_u32_le_or_zero(clx, static_cast<std::size_t>(i + 1));
      if (i + lcb + 5 > lcb_clx)
        return std::unexpected(std::string("Piece table taşması (bozuk .doc)"));
      plc = clx.substr(static_cast<std::size_t>(i + 5), static_cast<std::size_t>(lcb));
      break;
    } else {
      return std::unexpected(std::string("Piece table (Pcdt) yok"));
    }
  }
  if (plc.size() < 4 || (plc.size() - 4) / 12 == 0)
    return std::unexpected(std::string("Piece table boş"));
  const std::string text = tidy_text_lines(map_word_control_chars(doc_piece_text(plc, *word)));
  if (!looks_readable(text))
    return std::unexpected(std::string("Metin çıkarıldı ama okunabilir görünmüyor (şifreli/bozuk .doc olabilir)"));
  OfficeContent content;
  content.markdown = text;
  return content;
}

void walk_ppt_records(std::string_view bytes, std::size_t start, std::size_t end, int depth,
                      std::vector<std::string> &texts) {
  if (depth > 16)
    return;
  end = std::min(end, bytes.size());
  std::size_t pos = start;
  while (pos + 8 <= end) {
    const bool container = (static_cast<unsigned char>(bytes[pos]) & 0x0F) == 0x0F;
    const std::uint16_t type = read_u16_le_or_zero(bytes, pos + 2);
    const std::uint32_t length = read_u32_le_or_zero(bytes, pos + 4);
    std::size_t next = end;
    if (static_cast<std::uint64_t>(length) <= end - pos - 8)
      next = pos + 8 + length;
    if (type == 0 && length == 0)
      return;
    if (container)
      walk_ppt_records(bytes, pos + 8, next, depth + 1, texts);
    if (type == 0x0FA0 || type == 0x0FA8) {
      const std::string_view body = bytes.substr(pos + 8, next - pos - 8);
      std::string text =
          type == 0x0FA0 ? utf16le_text(body.substr(0, body.size() & ~std::size_t{1})) : decode_text_bytes(body);
      if (!base::trim_unicode_space(text).empty())
        texts.push_back(std::move(text));
    }
    pos = std::max(next, pos + 8);
  }
}

OfficeResult extract_ppt_binary(const std::filesystem::path &path, const OfficeLimits &limits) {
  if (auto error = open_error(path))
    return std::unexpected(*error);
  auto file = open_compound_file(path);
  if (!file)
    return std::unexpected(fmt::format("OLE2 kapsayıcısı açılamadı (.ppt bozuk olabilir): {}", file.error()));
  const auto stream = read_stream(*file, "PowerPoint Document", limits);
  if (!stream)
    return std::unexpected(std::string("`PowerPoint Document` akışı yok — bu bir PowerPoint 97 sunumu değil"));
  std::vector<std::string> texts;
  walk_ppt_records(*stream, 0, stream->size(), 0, texts);
  if (texts.empty())
    return std::unexpected(std::string("Sunumda metin atomu bulunamadı"));
  const std::string text = tidy_text_lines(map_word_control_chars(base::join(texts, "\n")));
  if (!looks_readable(text))
    return std::unexpected(std::string("Metin çıkarıldı ama okunabilir görünmüyor (bozuk .ppt olabilir)"));
  OfficeContent content;
  content.markdown = text;
  return content;
}

} // namespace varno::doclayer
