// Word and PowerPoint 97-2003 binaries: the text that the piece table or the record tree holds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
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
    limits.log(fmt::format("[UYARI] {}: dosya {} MB tavanını aşıyor, kesildi", name, limits.file_ceiling >> 20));
  return bytes;
}

} // namespace

std::uint32_t read_u32_le_or_zero(std::string_view bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4)
    return 0;
  return static_cast<std::uint32_t>(read_u16_le_or_zero(bytes, offset)) |
         (static_cast<std::uint32_t>(read_u16_le_or_zero(bytes, offset + 2)) << 16);
}

namespace {

// Walks the pieces of a Word piece table in table order, handing each piece's bytes in the WordDocument stream, the
// stream position of its first byte and whether it holds 8-bit characters.
template <typename OnPiece>
void walk_doc_pieces(std::string_view plc, std::string_view word_document, const OfficeLimits &limits,
                     OnPiece &&on_piece) {
  const std::size_t lcb = plc.size();
  const std::size_t n = lcb < 4 ? 0 : (lcb - 4) / 12;
  std::uint32_t previous_start = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t cp_start = read_u32_le_or_zero(plc, 4 * k);
    const std::uint32_t cp_end = read_u32_le_or_zero(plc, 4 * (k + 1));
    // A table whose positions run backwards would let every piece copy the stream again; real files only go up.
    if (k > 0 && cp_start < previous_start) {
      limits.log("[UYARI] DOC parça tablosu geriye gidiyor; kalan parçalar OKUNMADI");
      break;
    }
    previous_start = cp_start;
    if (cp_end <= cp_start)
      continue;
    const std::uint64_t count = cp_end - cp_start;
    const std::uint32_t fc = read_u32_le_or_zero(plc, 4 * n + 6 + 8 * k);
    const bool compressed = (fc & 0x40000000u) != 0;
    const std::uint64_t start = compressed ? (fc & 0x3FFFFFFFu) / 2 : fc & 0x3FFFFFFFu;
    const std::uint64_t end = std::min<std::uint64_t>(start + (compressed ? count : 2 * count), word_document.size());
    if (end <= start)
      continue;
    const std::uint64_t length = compressed ? end - start : (end - start) & ~std::uint64_t{1};
    on_piece(word_document.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)), start,
             compressed);
  }
}

std::string decode_piece(std::string_view bytes, bool compressed) {
  return compressed ? decode_text_bytes(bytes) : utf16le_text(bytes);
}

// What the table layout needs of a paragraph: whether it lies in a table, and whether its mark ends a table row.
struct ParagraphMarkProps {
  bool in_table = false;
  bool row_end = false;
};

// The paragraph properties of a Word 97 document, read from its PAPX pages (the PlcBtePapx of the table stream
// names them, each a 512-byte page of the WordDocument stream). Only the table marks are read: sprmPFInTable,
// sprmPItap and sprmPFTtp.
class ParagraphProperties {
public:
  ParagraphProperties(std::string_view word, std::string_view table) : word_(word) {
    const std::uint64_t fc = read_u32_le_or_zero(word, 0x0102);
    const std::uint64_t lcb = read_u32_le_or_zero(word, 0x0106);
    if (lcb < 12 || (lcb - 4) % 8 != 0 || fc + lcb > table.size())
      return;
    const std::string_view plc = table.substr(static_cast<std::size_t>(fc), static_cast<std::size_t>(lcb));
    const std::size_t n = static_cast<std::size_t>((lcb - 4) / 8);
    for (std::size_t i = 0; i <= n; ++i)
      bounds_.push_back(read_u32_le_or_zero(plc, 4 * i));
    for (std::size_t i = 0; i < n; ++i)
      pages_.push_back(read_u32_le_or_zero(plc, 4 * (n + 1) + 4 * i) & 0x3FFFFFu);
  }

  bool known() const { return !pages_.empty(); }

  // The properties of the paragraph whose mark is at stream position `fc`; defaults when no page covers it.
  ParagraphMarkProps at(std::uint64_t fc) const {
    const auto page = std::upper_bound(bounds_.begin(), bounds_.end(), fc);
    if (page == bounds_.begin() || page == bounds_.end())
      return {};
    const std::uint64_t offset = std::uint64_t{pages_[static_cast<std::size_t>(page - bounds_.begin() - 1)]} * 512;
    if (offset + 512 > word_.size())
      return {};
    const std::string_view fkp = word_.substr(static_cast<std::size_t>(offset), 512);
    const std::size_t runs = static_cast<unsigned char>(fkp[511]);
    if (runs == 0 || 4 * (runs + 1) + 13 * runs > 511)
      return {};
    for (std::size_t j = 0; j < runs; ++j) {
      if (!(read_u32_le_or_zero(fkp, 4 * j) <= fc && fc < read_u32_le_or_zero(fkp, 4 * (j + 1))))
        continue;
      const std::size_t papx = 2 * static_cast<std::size_t>(static_cast<unsigned char>(fkp[4 * (runs + 1) + 13 * j]));
      if (papx == 0 || papx >= 511)
        return {};
      std::size_t start = papx + 1;
      std::size_t size = 2 * static_cast<std::size_t>(static_cast<unsigned char>(fkp[papx]));
      if (size == 0) {
        start = papx + 2;
        size = 2 * static_cast<std::size_t>(static_cast<unsigned char>(fkp[std::min<std::size_t>(papx + 1, 510)]));
      } else {
        size -= 1;
      }
      if (start >= 511)
        return {};
      const std::string_view grpprl = fkp.substr(start, std::min(size, 511 - start));
      return table_marks(grpprl.size() >= 2 ? grpprl.substr(2) : std::string_view()); // the style index first
    }
    return {};
  }

private:
  static ParagraphMarkProps table_marks(std::string_view sprms) {
    ParagraphMarkProps props;
    std::size_t pos = 0;
    while (pos + 2 <= sprms.size()) {
      const std::uint16_t sprm = read_u16_le_or_zero(sprms, pos);
      pos += 2;
      std::size_t size = 0;
      switch (sprm >> 13) {
      case 0:
      case 1:
        size = 1;
        break;
      case 2:
      case 4:
      case 5:
        size = 2;
        break;
      case 3:
        size = 4;
        break;
      case 7:
        size = 3;
        break;
      default: // variable: a size byte first, two bytes for the table definition (which counts one byte too many)
        if (sprm == 0xD608 || sprm == 0xD606) {
          size = 2 + read_u16_le_or_zero(sprms, pos);
          size = size > 2 ? size - 1 : 2;
        } else if (pos < sprms.size() && static_cast<unsigned char>(sprms[pos]) != 255) {
          size = 1 + static_cast<unsigned char>(sprms[pos]);
        } else {
          return props; // a tab change list of the long form: the rest is not needed
        }
        break;
      }
      if (pos + size > sprms.size())
        break;
      const bool on = static_cast<unsigned char>(sprms[pos]) != 0;
      if (sprm == 0x2416)
        props.in_table = props.in_table || on;
      else if (sprm == 0x6649)
        props.in_table = props.in_table || read_u32_le_or_zero(sprms, pos) > 0;
      else if (sprm == 0x2417)
        props.row_end = on;
      pos += size;
    }
    return props;
  }

  std::string_view word_;
  std::vector<std::uint32_t> bounds_; // stream positions where the pages' paragraphs begin, one more than pages
  std::vector<std::uint32_t> pages_;
};

struct DocParagraph {
  std::string text; // without its mark
  char mark = 0;    // '\r' (paragraph), '\a' (cell or row end), 0 for text after the last mark
  ParagraphMarkProps props;
};

// The paragraphs of the pieces with the table marks of each, found by the stream position of its mark.
std::vector<DocParagraph> doc_paragraphs(std::string_view plc, std::string_view word,
                                         const ParagraphProperties &properties, const OfficeLimits &limits) {
  std::vector<DocParagraph> paragraphs(1);
  walk_doc_pieces(plc, word, limits, [&](std::string_view bytes, std::uint64_t start, bool compressed) {
    std::vector<std::uint64_t> marks; // stream positions of the piece's marks, in order
    const std::size_t width = compressed ? 1 : 2;
    for (std::size_t j = 0; j + width <= bytes.size(); j += width) {
      const unsigned char c = static_cast<unsigned char>(bytes[j]);
      if ((c == 0x0D || c == 0x07) && (compressed || bytes[j + 1] == 0))
        marks.push_back(start + j);
    }
    const std::string text = decode_piece(bytes, compressed);
    const std::size_t found = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r') +
                                                       std::count(text.begin(), text.end(), '\a'));
    std::size_t next = 0;
    for (const char c : text) {
      if (c != '\r' && c != '\a') {
        paragraphs.back().text += c;
        continue;
      }
      paragraphs.back().mark = c;
      if (found == marks.size())
        paragraphs.back().props = properties.at(marks[next++]);
      paragraphs.emplace_back();
    }
  });
  return paragraphs;
}

// The paragraphs as lines, each table as a Markdown table: a cell ends at its mark, a row at the mark whose
// paragraph ends a row; the paragraphs of one cell share it.
std::string doc_text_with_tables(const std::vector<DocParagraph> &paragraphs) {
  std::vector<std::string> lines;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> cells;
  std::string cell;
  bool cell_open = false;
  bool in_field_code = false;
  const auto end_cell = [&] {
    cells.push_back(clean_cell_text(base::replace_all(cell, "\t", " ")));
    cell.clear();
    cell_open = false;
  };
  const auto end_row = [&] {
    if (cell_open)
      end_cell();
    if (!cells.empty())
      rows.push_back(std::move(cells));
    cells.clear();
  };
  const auto end_table = [&] {
    end_row();
    if (rows.empty())
      return;
    lines.emplace_back();
    for (auto &line : markdown_table_lines(rows))
      lines.push_back(std::move(line));
    lines.emplace_back();
    rows.clear();
  };
  for (const DocParagraph &paragraph : paragraphs) {
    const std::string text = map_word_control_chars(paragraph.text, in_field_code);
    if (paragraph.props.row_end) {
      if (!base::trim_unicode_space(text).empty()) {
        cell += text;
        cell_open = true;
      }
      end_row();
    } else if (paragraph.props.in_table || paragraph.mark == '\a') {
      if (cell_open)
        cell += '\n';
      cell += text;
      cell_open = true;
      if (paragraph.mark == '\a')
        end_cell();
    } else {
      end_table();
      lines.push_back(text);
    }
  }
  end_table();
  return base::join(lines, "\n");
}

} // namespace

std::string doc_piece_text(std::string_view plc, std::string_view word_document, const OfficeLimits &limits) {
  std::string text;
  walk_doc_pieces(plc, word_document, limits, [&](std::string_view bytes, std::uint64_t, bool compressed) {
    text += decode_piece(bytes, compressed);
  });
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
  // With the paragraph properties, table rows and cells are known and the table is written as a Markdown table;
  // without them, cell and row marks alike can only become tabs.
  const ParagraphProperties properties(*word, *table);
  const std::string text =
      tidy_text_lines(properties.known() ? doc_text_with_tables(doc_paragraphs(plc, *word, properties, limits))
                                         : map_word_control_chars(doc_piece_text(plc, *word, limits)));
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
