/*
 * Recognises a UDF container and turns it into text plus attachments. read_udf opens the archive,
 * runs check_udf_member_limits on the declared sizes before anything is inflated, picks the XML
 * member that holds the text, then sorts the members by name ending into attachments, ignored
 * metadata and noted leftovers. The XML goes through extract_udf_text, which scans for CDATA
 * sections as plain strings and separately parses the tables, whose cells refer to the main text
 * by UTF-16 offsets. Those offsets are mapped to bytes so that a table's text can be replaced by a
 * Markdown table in place.
 */
#include "doclayer/src/inputs/udf.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/xml.hpp"
#include "doclayer/src/inputs/zipreader.hpp"
#include "doclayer/src/model/markdown.hpp"

namespace varno::doclayer {

using base::trim_unicode_space;
namespace {

// Decides a member's fate in read_udf: folder and metadata are passed over silently, attachment is
// read, other is only listed as unprocessed.
enum class MemberClass { folder, metadata, attachment, other };

// Goes by the end of the name alone, without looking at the bytes. The last ending counts:
// "scan.PDF" is an attachment, "scan.pdf.p7s" is metadata. The content XML also lands in metadata,
// so the loop in read_udf neither reads it twice nor reports it.
MemberClass member_class(const std::string &name) {
  const std::string lowered = base::lower_path_text(std::filesystem::path(name));
  if (lowered.ends_with('/'))
    return MemberClass::folder;
  constexpr std::array<std::string_view, 7> metadata = {".xml", ".sgn", ".p7s", ".p7m", ".xsd", ".xsl", ".sig"};
  constexpr std::array<std::string_view, 7> attachments = {".pdf", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp"};
  const auto ends = [&](std::string_view s) { return lowered.ends_with(s); };
  if (std::any_of(metadata.begin(), metadata.end(), ends))
    return MemberClass::metadata;
  if (std::any_of(attachments.begin(), attachments.end(), ends))
    return MemberClass::attachment;
  return MemberClass::other;
}

// Returns a view into the same buffer, so callers can work out the position of the rest from the
// difference in sizes. Stops at the first character that is not white space or does not decode.
std::string_view skip_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    const std::size_t n = base::decode_utf8_at(text, i, code);
    if (n == 0 || !u_isUWhiteSpace(static_cast<UChar32>(code)))
      break;
    i += n;
  }
  return text.substr(i);
}

// Reads a whole member; a member that inflates past its declared size fails as a bomb would.
std::expected<std::string, ZipReadError> read_member(const ZipArchive &archive, const ZipEntry &entry) {
  std::string data;
  // The reservation is capped at 64 MiB because the size is only what the directory declares; a
  // larger member grows the string as its bytes really arrive.
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 64u << 20)));
  auto read = archive.read(entry, [&](const char *bytes, std::size_t n) {
    data.append(bytes, n);
    // This sink never stops the read, so a failure here comes from the archive and not from the
    // receiver.
    return true;
  });
  if (!read)
    return std::unexpected(read.error());
  return data;
}

// Shared by the content member and the attachments: an oversize read ends read_udf with this text
// in both cases.
std::string bomb_text(const ZipEntry &entry) {
  return fmt::format("UDF üyesi bildirilen boyutundan büyük açılıyor ({} bayt bildirilmiş) — olası zip-bomba, "
                     "reddedildi",
                     entry.size);
}

} // namespace

bool is_udf_zip(const std::filesystem::path &path) {
  if (base::lower_path_text(path).ends_with(".udf"))
    return true;
  // For other names the directory is searched. A member whose header cannot be read is skipped
  // here, while check_udf_member_limits treats it as an error.
  auto archive = ZipArchive::open(path);
  if (!archive)
    return false;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    const auto entry = archive->entry(i, true);
    if (entry && base::ascii_lower(entry->raw_name) == "content.xml")
      return true;
  }
  return false;
}

// Looks at declared sizes only and inflates nothing. A member that declares too little passes here
// and is caught later by ZipArchive::read, so the two checks complement each other.
std::expected<void, std::string> check_udf_member_limits(const ZipArchive &archive, const UdfLimits &limits) {
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    const auto entry = archive.entry(i, true);
    if (!entry)
      return std::unexpected(archive.last_error());
    if (entry->size > limits.member_size)
      return std::unexpected(fmt::format("UDF üyesi çok büyük ({} bayt) — olası zip-bomba, reddedildi", entry->size));
    // A declared compressed size of 0 counts as 1, which keeps the division below defined.
    const std::uint64_t compressed = std::max<std::uint64_t>(entry->compressed_size, 1);
    // The division is whole-numbered, so a ratio must reach 201 to fail the default of 200. With
    // the defaults, 10,485,760 bytes packed into 50,000 give 209 and are refused, while a member
    // of exactly 8,388,608 bytes is not tested.
    if (entry->size > limits.ratio_floor && entry->size / compressed > limits.ratio)
      return std::unexpected(fmt::format("UDF üyesi aşırı sıkıştırma oranı ({}/{}) — olası zip-bomba, reddedildi",
                                         entry->size, compressed));
    // Added after the member's own size test, so one huge member is reported as such and not as an
    // excessive total.
    total += entry->size;
    if (total > limits.total)
      return std::unexpected(std::string("UDF toplam açılmış boyut tavanını aştı — olası zip-bomba, reddedildi"));
  }
  return {};
}

std::expected<UdfDocument, std::string> read_udf(const std::filesystem::path &path, const base::LogSink &log,
                                                 const UdfLimits &limits) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    // An archive error with opened unset means the file itself could not be opened, and the
    // system's text is passed on. Once it was opened, whatever the library disliked becomes the
    // one message below.
    if (!archive.error().opened)
      return std::unexpected(archive.error().text);
    return std::unexpected(std::string("UDF bir ZIP arşivi değil (RAR/şifreli olabilir)"));
  }
  // Must come before the first read_member: it bounds how much the reads below may inflate in
  // total.
  if (auto guard = check_udf_member_limits(*archive, limits); !guard)
    return std::unexpected(guard.error());

  // The guard has already failed on members that cannot be described, so this list is expected to
  // hold the whole directory, in its order. Both the choice of content and the attachment loop
  // rely on that order.
  std::vector<ZipEntry> entries;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i)
    if (auto entry = archive->entry(i, true))
      entries.push_back(std::move(*entry));

  const auto lowered = [](const ZipEntry &e) { return base::lower_path_text(std::filesystem::path(e.decoded_name)); };
  // The first match in directory order wins. Only the end of the path is compared, so a
  // content.xml inside a folder counts too.
  std::optional<ZipEntry> content;
  for (const auto &entry : entries)
    if (lowered(entry).ends_with("content.xml")) {
      content = entry;
      break;
    }
  // Without such a name the largest XML member is taken. The comparison is strict, so among equals
  // the earlier one stays: sizes 10, 40, 40 give the second. If there is no XML at all, the text
  // stays empty and the attachments are still collected.
  if (!content) {
    for (const auto &entry : entries)
      if (lowered(entry).ends_with(".xml") && (!content || entry.size > content->size))
        content = entry;
  }

  UdfDocument document;
  if (content) {
    // Unlike an attachment, the content member is essential: a failed read of it fails the whole
    // document.
    auto bytes = read_member(*archive, *content);
    if (!bytes) {
      if (bytes.error().failure == ZipReadFailure::oversize)
        return std::unexpected(bomb_text(*content));
      return std::unexpected(bytes.error().text);
    }
    document.text = extract_udf_text(decode_text_bytes(*bytes));
  }

  for (const auto &entry : entries) {
    const std::string &name = entry.decoded_name;
    switch (member_class(name)) {
    case MemberClass::folder:
    case MemberClass::metadata:
      break;
    case MemberClass::other:
      document.unprocessed.push_back(fmt::format("`{}` — desteklenmeyen tür", name));
      break;
    case MemberClass::attachment: {
      // Only an oversize attachment rejects the whole file. Other failures cost just this
      // attachment, which is logged and noted while the loop goes on; the wording tells a member
      // that could not be opened from one whose data failed during the read.
      auto bytes = read_member(*archive, entry);
      if (!bytes && bytes.error().failure == ZipReadFailure::oversize)
        return std::unexpected(bomb_text(entry));
      if (!bytes && bytes.error().failure == ZipReadFailure::open) {
        log(fmt::format("[UYARI] UDF eki arşivden okunamadı ({}): {}", name, bytes.error().text));
        document.unprocessed.push_back(fmt::format("`{}` — okunamadı: {}", name, bytes.error().text));
      } else if (!bytes) {
        log(fmt::format("[UYARI] UDF eki açılamadı ({}): {}", name, bytes.error().text));
        document.unprocessed.push_back(fmt::format("`{}` — açılamadı: {}", name, bytes.error().text));
      } else {
        document.attachments.push_back({name, std::move(*bytes)});
      }
      break;
    }
    }
  }
  return document;
}

// Searches the raw string without parsing, so it also yields text from XML that is not well
// formed. With content_only, a section counts only when nothing but white space separates it from
// its <content> and </content> tags. The sections come back trimmed and in the order of the file.
std::vector<std::string> collect_cdata_sections(std::string_view xml, bool content_only) {
  constexpr std::string_view open_cdata = "<![CDATA[";
  constexpr std::string_view close_cdata = "]]>";
  std::vector<std::string> sections;
  // Blank sections are dropped here, so an empty result means no usable text, which is what sends
  // extract_udf_text to its next fallback.
  const auto keep = [&](std::string_view inner) {
    if (auto trimmed = trim_unicode_space(inner); !trimmed.empty())
      sections.push_back(std::move(trimmed));
  };
  std::size_t at = 0;
  while (true) {
    if (content_only) {
      const auto tag = xml.find("<content>", at);
      if (tag == std::string_view::npos)
        break;
      const std::size_t after_tag = tag + 9;
      const std::string_view rest = skip_leading_space(xml.substr(after_tag));
      if (!rest.starts_with(open_cdata)) {
        // Moves past this tag only, not past its content, so a later <content> is still found and
        // the loop always advances.
        at = after_tag;
        continue;
      }
      // The rest is a tail of xml, so the size difference is its offset. In "<content>
      // <![CDATA[Hi]]></content>" the tag ends at 9, the rest starts at 10, inner is 19 and close
      // is 21, which leaves "Hi".
      const std::size_t inner = xml.size() - rest.size() + open_cdata.size();
      const auto close = xml.find(close_cdata, inner);
      // An unterminated section ends the search; sections found before it are kept.
      if (close == std::string_view::npos)
        break;
      if (skip_leading_space(xml.substr(close + close_cdata.size())).starts_with("</content>"))
        keep(xml.substr(inner, close - inner));
      // Continues behind the section whether it was kept or not, so markup quoted inside the CDATA
      // is not taken for a tag.
      at = close + close_cdata.size();
    } else {
      const auto start = xml.find(open_cdata, at);
      if (start == std::string_view::npos)
        break;
      const std::size_t inner = start + open_cdata.size();
      const auto close = xml.find(close_cdata, inner);
      if (close == std::string_view::npos)
        break;
      keep(xml.substr(inner, close - inner));
      at = close + close_cdata.size();
    }
  }
  return sections;
}

namespace {

// One piece of the main text a table cell shows: offset and length in UTF-16 code units, as the court editor
// counts them.
struct TextRef {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

struct UdfTable {
  std::vector<std::vector<std::vector<std::vector<TextRef>>>> rows; // row, cell, paragraph, pieces
  // Set when the table cannot be rendered as a plain grid, by an inner table or by a piece without
  // usable offsets. text_with_tables skips such a table and its text stays in the flow.
  bool nested = false;
};

struct UdfLayout {
  std::string text; // the main text: the first CDATA section of the root's <content>, line ends as XML reads them
  std::vector<UdfTable> tables;
};

// The main text and the tables of the <elements> part, by an XML pass. Nothing when the file does not parse or
// has no table.
std::optional<UdfLayout> read_udf_layout(std::string_view xml) {
  XmlReader reader(xml);
  XmlEvent event;
  UdfLayout layout;
  bool have_text = false;
  // Local names of the elements now open, so its size is the current depth.
  std::vector<std::string> open;
  // The table being read (outer tables only), with the depth of its element.
  std::optional<UdfTable> table;
  std::size_t table_depth = 0;
  while (reader.next(event) && event.kind != XmlEventKind::eof) {
    const std::string_view name = event.kind == XmlEventKind::text || event.kind == XmlEventKind::cdata
                                      ? std::string_view()
                                      : xml_local_name(event.name);
    switch (event.kind) {
    case XmlEventKind::start:
      // Rows, cells and paragraphs are appended to the last parent in the table. Each level checks
      // that its parent exists, because back() on an empty vector is undefined; a cell outside a
      // row is therefore ignored.
      if (table && open.size() > table_depth) {
        if (name == "table")
          table->nested = true;
        else if (name == "row")
          table->rows.emplace_back();
        else if (name == "cell" && !table->rows.empty())
          table->rows.back().emplace_back();
        else if (name == "paragraph" && !table->rows.empty() && !table->rows.back().empty())
          table->rows.back().back().emplace_back();
      } else if (!table && name == "table") {
        table.emplace();
        // Taken before the push below, so it counts the table's ancestors only. With two elements
        // open it is 2, the table makes the depth 3, and its end brings it back to 2.
        table_depth = open.size();
      }
      open.emplace_back(name);
      break;
    case XmlEventKind::empty:
      // Pieces are recognised only as empty <content/> elements carrying offsets. A piece standing
      // directly in a cell gets a paragraph made for it. Empty elements are not pushed on the
      // stack.
      if (table && name == "content" && !table->rows.empty() && !table->rows.back().empty()) {
        auto &cell = table->rows.back().back();
        if (cell.empty())
          cell.emplace_back();
        const auto start = xml_attr_by_local_name(event, "startOffset");
        const auto length = xml_attr_by_local_name(event, "length");
        const auto start_value = start ? parse_unsigned_decimal(*start) : std::nullopt;
        const auto length_value = length ? parse_unsigned_decimal(*length) : std::nullopt;
        if (!start_value || !length_value)
          table->nested = true; // a piece that cannot be placed: the table is left as text
        else
          cell.back().push_back(TextRef{*start_value, *length_value});
      } else if (table && open.size() > table_depth && name == "table") {
        table->nested = true;
      }
      break;
    case XmlEventKind::end:
      if (!open.empty())
        open.pop_back();
      // The depth is compared after the pop. The end of an inner table leaves a greater depth and
      // so does not close the outer one.
      if (table && open.size() == table_depth && name == "table") {
        layout.tables.push_back(std::move(*table));
        table.reset();
      }
      break;
    case XmlEventKind::cdata:
      // Depth 2 means a direct child of the root. Only the first such section is taken, because
      // the tables' offsets are applied to a single text.
      if (!have_text && open.size() == 2 && open.back() == "content") {
        // A line break has to count as one unit for the offsets to fit: in "a\r\nb" the b then
        // stands at position 2 instead of 3.
        layout.text = base::replace_all(event.text, "\r\n", "\n");
        have_text = true;
      }
      break;
    default:
      break;
    }
  }
  // A parse error discards even the tables read before it, and the caller then keeps the plain
  // section text.
  if (!reader.error().empty() || !have_text || layout.tables.empty())
    return std::nullopt;
  return layout;
}

// Byte offsets of the UTF-16 positions of a UTF-8 text: entry i is where code unit i begins (the text's size at
// its end). A position inside a surrogate pair has no byte offset and maps to npos.
std::vector<std::size_t> utf16_offsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  offsets.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t n = base::decode_utf8_at(text, i, code);
    // A byte that does not decode counts as one unit of one byte, which also keeps the loop
    // moving.
    if (n == 0)
      n = 1;
    offsets.push_back(i);
    // Such a character takes two UTF-16 units, the second without a byte position. For "aé😀" the
    // result is 0, 1, 3, npos, 7.
    if (code > 0xFFFF)
      offsets.push_back(std::string_view::npos);
    i += n;
  }
  // The closing entry lets a piece end exactly at the end of the text, and makes the number of
  // units one less than the size of the table.
  offsets.push_back(text.size());
  return offsets;
}

bool only_white_space(std::string_view text) { return trim_unicode_space(text).empty(); }

// A cell's text on one line, its pipes escaped for a Markdown table.
std::string markdown_cell(std::string_view text) {
  std::string collapsed;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t n = base::decode_utf8_at(text, i, code);
    if (n == 0)
      n = 1;
    if (u_isUWhiteSpace(static_cast<UChar32>(code))) {
      // White space is only remembered here and written before the next visible character, so runs
      // shrink to one space and none is left at either end.
      space = true;
    } else {
      if (space && !collapsed.empty())
        collapsed += ' ';
      space = false;
      collapsed.append(text.substr(i, n));
    }
    i += n;
  }
  return escape_table_pipes(collapsed);
}

// The main text with every table that can be placed written as a Markdown table where its cells' text stood. A
// table is placed when all its pieces lie in the text, it overlaps no other table, and nothing but white space
// lies between its pieces; any other table keeps its text as it is.
std::string text_with_tables(const UdfLayout &layout) {
  const std::vector<std::size_t> offsets = utf16_offsets(layout.text);
  const std::uint64_t units = offsets.size() - 1;
  // A table ready for output, with the half-open byte range of the main text that it replaces.
  struct Placed {
    std::size_t begin = 0; // bytes
    std::size_t end = 0;
    std::string markdown;
  };
  std::vector<Placed> placed;
  for (const UdfTable &table : layout.tables) {
    if (table.nested || table.rows.empty())
      continue;
    bool fits = true;
    // begin starts at the largest value and end at 0, so the first non-empty piece sets both.
    std::size_t begin = std::string_view::npos, end = 0, columns = 0;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::vector<std::vector<std::string>> rows;
    for (const auto &row : table.rows) {
      rows.emplace_back();
      columns = std::max(columns, row.size());
      for (const auto &cell : row) {
        std::vector<std::string> paragraphs;
        for (const auto &paragraph : cell) {
          std::string text;
          for (const TextRef &ref : paragraph) {
            // The length is compared with what remains after start, because start plus length
            // could wrap around. This test must precede the two lookups, which would otherwise
            // read past the offsets. A position in the middle of a surrogate pair is refused as
            // well.
            if (ref.start > units || ref.length > units - ref.start || offsets[ref.start] == std::string_view::npos ||
                offsets[ref.start + ref.length] == std::string_view::npos) {
              // Leaves only the innermost loop; the rest of the table is still walked, and the
              // flag drops it afterwards.
              fits = false;
              break;
            }
            const std::size_t a = offsets[ref.start], b = offsets[ref.start + ref.length];
            text.append(layout.text, a, b - a);
            // An empty piece occupies no text, so it must not widen the range or count as a place
            // for the table.
            if (b > a) {
              pieces.emplace_back(a, b);
              begin = std::min(begin, a);
              end = std::max(end, b);
            }
          }
          paragraphs.push_back(std::move(text));
        }
        rows.back().push_back(markdown_cell(base::join(paragraphs, " ")));
      }
    }
    // A table of empty pieces has no place in the text to be written to, and is left out.
    if (!fits || pieces.empty() || columns == 0)
      continue;
    // Cells may refer to the text in any order, but the gap test needs the pieces from left to
    // right.
    std::sort(pieces.begin(), pieces.end());
    std::size_t covered = begin;
    for (const auto &[a, b] : pieces) {
      // Text between two pieces would be lost when the range is replaced. Pieces 0 to 4 and 5 to 9
      // pass if byte 4 is a line break and fail if it is a letter.
      if (a > covered && !only_white_space(std::string_view(layout.text).substr(covered, a - covered))) {
        fits = false;
        break;
      }
      covered = std::max(covered, b);
    }
    // Compared with the tables accepted so far, so of two that overlap the earlier in the file is
    // kept. Ranges that merely touch do not overlap.
    const bool overlaps = std::any_of(placed.begin(), placed.end(),
                                      [&](const Placed &other) { return begin < other.end && other.begin < end; });
    if (!fits || overlaps)
      continue;
    std::string markdown;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Short rows are filled with empty cells up to the widest row. The first row serves as the
      // header, since a Markdown table needs one above its rule.
      rows[r].resize(columns);
      markdown += markdown_table_row(rows[r]) + "\n";
      if (r == 0)
        markdown += markdown_table_rule(columns, TableRule::spaced) + "\n";
    }
    markdown.pop_back();
    placed.push_back(Placed{begin, end, std::move(markdown)});
  }
  // Tables were accepted in the order of the element tree; the output below is built from left to
  // right through the text.
  std::sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.begin < b.begin; });

  // Each table stands between blank lines: the white space around it gives way to them.
  const auto strip_trailing_space = [](std::string &text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
      text.pop_back();
  };
  std::string out;
  std::size_t at = 0;
  for (const Placed &table : placed) {
    out.append(layout.text, at, table.begin - at);
    strip_trailing_space(out);
    if (!out.empty())
      out += "\n\n";
    out += table.markdown;
    at = table.end;
    while (at < layout.text.size() && (layout.text[at] == '\n' || layout.text[at] == ' ' || layout.text[at] == '\t'))
      ++at;
    if (at < layout.text.size())
      out += "\n\n";
  }
  out.append(layout.text, at, std::string::npos);
  return out;
}

} // namespace

// Tries the sources from the most to the least specific and stops at the first that yields text:
// CDATA inside <content>, CDATA anywhere, then the raw characters of the first <content>. Returns
// an empty string when all fail.
std::string extract_udf_text(std::string_view xml) {
  auto sections = collect_cdata_sections(xml, true);
  // The tables of the court editor are kept as tables: their cells' text is written as a Markdown table in the
  // main text, which is the first section.
  if (!sections.empty())
    if (auto layout = read_udf_layout(xml))
      if (auto main = trim_unicode_space(text_with_tables(*layout)); !main.empty())
        sections.front() = std::move(main);
  if (sections.empty())
    sections = collect_cdata_sections(xml, false);
  if (!sections.empty())
    return trim_unicode_space(base::join(sections, "\n"));
  const auto open = xml.find("<content>");
  if (open == std::string_view::npos)
    return {};
  const auto close = xml.find("</content>", open + 9);
  if (close == std::string_view::npos)
    return {};
  // The characters are returned as they stand in the XML: inner tags stay and entities are not
  // resolved. The 9 is the length of "<content>".
  return trim_unicode_space(xml.substr(open + 9, close - open - 9));
}

std::string append_udf_unprocessed_note(const UdfDocument &document) {
  std::string text = trim_unicode_space(document.text);
  if (!document.unprocessed.empty())
    text += fmt::format("\n\n> ⚠️ **[Varno notu] Bu UDF içinde işlenemeyen {} öğe var:** {}",
                        document.unprocessed.size(), base::join(document.unprocessed, "; "));
  // Trimmed again because the note begins with blank lines, which would lead the result if the
  // document had no text of its own.
  return trim_unicode_space(text);
}

} // namespace varno::doclayer
