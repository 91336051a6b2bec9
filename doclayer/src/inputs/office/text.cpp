// Text tools shared by the office readers.
#include <unicode/uchar.h>

#include <string>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/model/markdown.hpp"

namespace varno::doclayer {
namespace {

// Normalises text taken from office files, judges whether it is readable and writes rows as
// Markdown table lines. Nothing is kept between calls; the field flag of the control-character
// mapping belongs to the caller. Both table writers put the rule right after the first row they
// write, but one expects cells already cleaned and the other cleans them itself, so a cell must
// pass through the cleaning only once.
bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

constexpr std::u32string_view kReadablePunctuation =
    U".,;:!?()[]{}/\\-\u2013\u2014_+=%&@#*<>|~^\"'`$\u20BA\u20AC\u00A3";

} // namespace

std::string tidy_text_lines(std::string_view text) {
  std::string out;
  bool previous_blank = false;
  std::size_t start = 0;
  // `<=` lets the last line through without a line feed; `start` then becomes size + 1 and ends
  // the loop. "a \r\n\r\n\r\nb" gives "a\n\nb".
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos)
      lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    const std::string kept = base::trim_unicode_space(line, base::TrimEnds::trailing);
    const bool blank = base::trim_unicode_space(kept).empty();
    if (!blank || !previous_blank) {
      out += blank ? std::string() : kept;
      out += '\n';
    }
    previous_blank = blank;
    start = lf + 1;
  }
  return base::trim_unicode_space(out);
}

std::string map_word_control_chars(std::string_view text) {
  bool in_field_code = false;
  return map_word_control_chars(text, in_field_code);
}

std::string map_word_control_chars(std::string_view text, bool &skip) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t n = base::decode_utf8_at(text, i, c);
    // An undecodable byte is taken alone as U+FFFD, so the loop still advances.
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    const std::string_view raw = text.substr(i, n);
    i += n;
    // Tested before `skip`, or a field's instruction would never end: 0x13 "PAGE" 0x14 "3" 0x15
    // leaves "3".
    if (c == 0x14 || c == 0x15) {
      skip = false;
      continue;
    }
    if (c == 0x13 || skip) {
      skip = true;
      continue;
    }
    switch (c) {
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x08:
      break;
    case 0x07:
      out += '\t';
      break;
    case 0x0B:
    case 0x0C:
    case 0x0D:
      out += '\n';
      break;
    case 0x1E:
    case 0x1F:
      out += '-';
      break;
    default:
      if (c == '\t' || c == '\n' || c >= 0x20) {
        // A lone high byte is an undecodable one and must not be copied raw; a real U+FFFD is
        // three bytes long.
        if (c == 0xFFFD && raw.size() == 1 && static_cast<unsigned char>(raw[0]) >= 0x80)
          base::append_utf8(out, 0xFFFD);
        else
          out += raw;
      }
    }
  }
  return out;
}

bool looks_readable(std::string_view text) {
  const std::u32string characters = base::utf32_from_utf8(text);
  const std::size_t chars = characters.size();
  std::size_t good = 0, bad = 0;
  for (const char32_t c : characters) {
    if (c == 0xFFFD) {
      ++bad;
      continue;
    }
    const auto u = static_cast<UChar32>(c);
    const auto type = u_charType(u);
    if (u_isUAlphabetic(u) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER ||
        is_unicode_space(c) || kReadablePunctuation.find(c) != std::u32string_view::npos)
      ++good;
  }
  // Also keeps the divisions below from dividing by zero.
  if (chars < 12)
    return false;
  // Whole-number percentages: 8 good of 12 is 66 and passes, 7 is 58 and fails; one U+FFFD in 33
  // is 3 and fails, in 34 it is 2 and passes.
  return good * 100 / chars >= 60 && bad * 100 / chars < 3;
}

std::string clean_cell_text(std::string_view text) {
  // Trimmed first, so line feeds at the ends vanish instead of becoming spaces.
  std::string cell = base::trim_unicode_space(text);
  cell = base::replace_all(cell, "\n", " ");
  return escape_table_pipes(cell);
}

std::vector<std::string> markdown_table_lines(const std::vector<std::vector<std::string>> &rows) {
  std::vector<std::string> lines;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    lines.push_back(markdown_table_row(rows[r]));
    if (r == 0)
      lines.push_back(markdown_table_rule(rows[0].size(), TableRule::tight));
  }
  return lines;
}

std::vector<std::string> render_sheet_table(const std::vector<std::vector<std::string>> &rows) {
  std::vector<std::string> lines;
  for (const auto &row : rows) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    bool any = false;
    for (const auto &cell : row) {
      cells.push_back(clean_cell_text(cell));
      any = any || !cells.back().empty();
    }
    if (!any)
      continue;
    lines.push_back(markdown_table_row(cells));
    // One line means the header was just written; the rule makes it two, so this holds once even
    // when blank rows came first.
    if (lines.size() == 1)
      lines.push_back(markdown_table_rule(row.size(), TableRule::tight));
  }
  return lines;
}

} // namespace varno::doclayer
