// Layout of the typeset text: Markdown lines into page items, inline emphasis, line breaking and tables.

#include <algorithm>
#include <numeric>

#include <unicode/uchar.h>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/pdf/textpdf/textpdf.hpp"

namespace varno::doclayer {

using base::trim_unicode_view;
using base::TrimEnds;

namespace {

// These control bytes stand in for asterisks that must be printed, so the splits at "**" and "*"
// pass over them. push_text_run turns them back into asterisks.
constexpr char kLiteralDoubleStar = '\x02';
constexpr char kLiteralStar = '\x03';
// Hides an escaped "\|" while a table row is split at "|"; push_table_block puts the pipe back in
// each cell after the split.
constexpr std::string_view kPipePlaceholder = "\x01";

// One code point and its byte range, end excluded, in the decoded string, so callers can cut or
// overwrite the original bytes.
struct Char {
  char32_t code;
  std::size_t begin;
  std::size_t end;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Scalar scalar = base::utf8_scalar_at(s, i);
    out.push_back({scalar.code, i, i + scalar.length});
    i += scalar.length;
  }
  return out;
}

// The White_Space property also covers the no-break space (U+00A0), so a word ends there too.
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Number categories count beside letters, so a superscript digit such as ² is as good as a letter
// when the neighbours of an asterisk are judged.
bool is_alnum(char32_t c) {
  const auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC))
    return true;
  const auto cat = u_charType(uc);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

// A UTF-8 character takes at most four bytes, so a short prefix is enough. A later character cut
// off by the prefix does no harm, since only the first one is looked at.
bool starts_with_space(std::string_view s) {
  const auto chars = decode(s.substr(0, std::min<std::size_t>(s.size(), 4)));
  return !chars.empty() && is_space(chars.front().code);
}

bool ends_with_space(std::string_view s) {
  const auto chars = decode(s);
  return !chars.empty() && is_space(chars.back().code);
}

// The words are views into s, which must outlive them. Runs of white space give no empty words: "
// ab  c" yields "ab" and "c".
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (const auto &c : decode(s)) {
    if (is_space(c.code)) {
      if (start != std::string_view::npos)
        words.push_back(s.substr(start, c.begin - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = c.begin;
    }
  }
  if (start != std::string_view::npos)
    words.push_back(s.substr(start));
  return words;
}

// Keeps empty parts, so n separators give n + 1 parts: "a**b**" split at "**" is "a", "b" and "".
// parse_inline_runs counts on this to tell whether markers pair up. The separator must not be
// empty, or the search would stay at the same place forever.
std::vector<std::string> split_all(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (std::size_t hit = s.find(sep); hit != std::string_view::npos; hit = s.find(sep, pos)) {
    parts.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  parts.emplace_back(s.substr(pos));
  return parts;
}

} // namespace

// ---- inline emphasis ----

void push_text_run(std::vector<TextRun> &runs, std::string_view text, bool bold, bool italic) {
  std::string restored;
  restored.reserve(text.size());
  for (char c : text) {
    if (c == kLiteralDoubleStar)
      restored += "**";
    else if (c == kLiteralStar)
      restored += '*';
    else
      restored += c;
  }
  // Splitting at markers leaves empty parts at the ends of the text and between adjacent markers;
  // they must not become runs.
  if (restored.empty())
    return;
  // Text in the style of the last run is added to it, so a new run starts only where the style
  // changes.
  const FontStyle style = font_style(bold, italic);
  if (!runs.empty() && runs.back().style == style)
    runs.back().text += restored;
  else
    runs.push_back({std::move(restored), style});
}

// Splits at "**" for bold, then each part at "*" for italic. "a **b *c* d** e" gives "a ", "b *c*
// d" and " e"; the middle part is bold, and its own split makes "c" bold italic. The bold and
// italic arguments are a base style that markers can add to but not switch off.
std::vector<TextRun> parse_inline_runs(std::string_view text, bool bold, bool italic) {
  // Asterisks that cannot be emphasis (three or more in a row, or between two letters or digits) are literal.
  std::string marked(text);
  {
    const auto chars = decode(text);
    for (std::size_t i = 0; i < chars.size();) {
      if (chars[i].code != U'*') {
        ++i;
        continue;
      }
      // [i, j) is one unbroken group of asterisks, judged as a whole: the star in "2*3" and all
      // three in "***" become literal. Each is overwritten by a single byte, so the offsets taken
      // from text stay valid in marked.
      std::size_t j = i;
      while (j < chars.size() && chars[j].code == U'*')
        ++j;
      const bool before = i > 0 && is_alnum(chars[i - 1].code);
      const bool after = j < chars.size() && is_alnum(chars[j].code);
      if (j - i >= 3 || (before && after))
        for (std::size_t k = i; k < j; ++k)
          marked[chars[k].begin] = kLiteralStar;
      i = j;
    }
  }
  std::vector<TextRun> runs;
  auto parts = split_all(marked, "**");
  // An odd number of parts means an even number of markers, so each one has a partner. Otherwise
  // none is emphasis, and every marker goes back in as a placeholder: "a ** b" must not have its
  // two stars read as italic markers by the split below.
  const bool emphasis = parts.size() >= 3 && parts.size() % 2 == 1;
  if (!emphasis && parts.size() > 1)
    for (std::size_t k = 1; k < parts.size(); ++k)
      parts[k].insert(parts[k].begin(), kLiteralDoubleStar);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const bool part_bold = bold || (emphasis && k % 2 == 1);
    const auto pieces = split_all(parts[k], "*");
    // The same pairing rule for single stars, applied within one part, so italic cannot reach
    // across a bold marker. If the stars do not pair, the part is pushed whole and keeps them, as
    // in "5 * x".
    if (pieces.size() >= 3 && pieces.size() % 2 == 1) {
      for (std::size_t j = 0; j < pieces.size(); ++j)
        push_text_run(runs, pieces[j], part_bold, italic || j % 2 == 1);
    } else {
      push_text_run(runs, parts[k], part_bold, italic);
    }
  }
  return runs;
}

// ---- line breaking ----

std::vector<LayoutLine> layout_text_lines(const FontFaces &faces, const std::vector<TextRun> &runs, float size,
                                          float width, std::vector<std::size_t> *broken_lines) {
  // Words as lists of pieces: a word runs on across a style change when no white space separates the runs.
  std::vector<std::vector<TextRun>> words;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto pieces = split_words(runs[r].text);
    for (std::size_t w = 0; w < pieces.size(); ++w) {
      // Only the first piece of a run can continue the previous word. In "**Not**: x" the runs are
      // "Not" in bold and ": x"; ":" joins "Not" so that no line break can part them, while "x"
      // starts a new word. The test r > 0 must come before runs[r - 1] is read.
      const bool joins =
          w == 0 && !starts_with_space(runs[r].text) && r > 0 && !ends_with_space(runs[r - 1].text) && !words.empty();
      if (joins)
        words.back().push_back({std::string(pieces[w]), runs[r].style});
      else
        words.push_back({{std::string(pieces[w]), runs[r].style}});
    }
  }

  std::vector<LayoutLine> lines;
  LayoutLine line;
  float line_width = 0.0f;
  for (const auto &word : words) {
    float word_width = 0.0f;
    // Each piece is measured in its own style, because bold and regular glyphs can have different
    // advances.
    for (const auto &piece : word)
      word_width += measure_text_width(faces, piece.style, piece.text, size);
    if (line.empty() && word_width > width) {
      // Too wide for any line: broken into characters, without a hyphen.
      std::string joined;
      for (const auto &piece : word)
        joined += piece.text;
      // The pieces are joined before they are cut, so the whole broken word takes the style of its
      // first piece.
      const FontStyle style = word.front().style;
      std::string chunk;
      for (const auto &c : decode(joined)) {
        const std::string_view ch = std::string_view(joined).substr(c.begin, c.end - c.begin);
        std::string candidate = chunk;
        candidate.append(ch);
        // An empty chunk accepts its character even when that alone exceeds the width. Without
        // this a very narrow column would yield empty lines.
        if (measure_text_width(faces, style, candidate, size) > width && !chunk.empty()) {
          lines.push_back({{chunk, style}});
          // Records the index of a line that ends inside a word. If "abcdef" has room for four
          // characters, "abcd" is recorded and "ef" is not, because the word ends there.
          if (broken_lines != nullptr)
            broken_lines->push_back(lines.size() - 1);
          chunk.clear();
        }
        chunk.append(ch);
      }
      // The last chunk stays open as the current line, so the next word can follow it if there is
      // room.
      if (!chunk.empty()) {
        line_width = measure_text_width(faces, style, chunk, size);
        line = {{std::move(chunk), style}};
      }
      continue;
    }
    if (!line.empty()) {
      const float space = measure_text_width(faces, word.front().style, " ", size);
      if (line_width + space + word_width > width) {
        lines.push_back(std::move(line));
        line.clear();
        line_width = 0.0f;
      } else {
        // The space is added only once the next word is known to fit, so a finished line does not
        // end in one. White space of any length between words shrinks to this single space.
        line.back().text += ' ';
        line_width += space;
      }
    }
    for (const auto &piece : word) {
      if (!line.empty() && line.back().style == piece.style)
        line.back().text += piece.text;
      else
        line.push_back(piece);
    }
    line_width += word_width;
  }
  if (!line.empty())
    lines.push_back(std::move(line));
  // Text without words still gives one empty line, so an empty table cell has a line to lay out.
  if (lines.empty())
    lines.emplace_back();
  return lines;
}

void push_plain_paragraph(std::vector<PageItem> &items, const FontFaces &faces, std::string_view text, float width,
                          bool italic) {
  // Used for tables written row by row. The first line carries the gap above and the paragraph
  // mark; later lines hang 12 units to the right, which sets one table row apart from the next.
  const auto runs = parse_inline_runs(text, false, italic);
  auto lines = layout_text_lines(faces, runs, 11.0f, std::max(width, 40.0f));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TextLineItem item;
    item.runs = std::move(lines[i]);
    item.size = 11.0f;
    item.indent = i == 0 ? 0.0f : 12.0f;
    item.space_before = i == 0 ? 4.5f : 0.0f;
    item.starts_paragraph = i == 0;
    items.emplace_back(std::in_place_type<TextLineItem>, std::move(item));
  }
}

// ---- page items ----

namespace {

// The content is a view into the line passed to list_item and must not outlive it. The marker is
// owned, because it can differ from what the line contains.
struct ListItem {
  std::string marker;
  std::string_view content;
  std::size_t level;
};

// A bullet ("- ", "* ", "• ", "– ") or a numbered item (1 to 3 digits, "." or ")", a space).
std::optional<ListItem> list_item(std::string_view text) {
  const std::string_view item = trim_unicode_view(text, TrimEnds::leading);
  const std::size_t leading = text.size() - item.size();
  // Every two bytes of leading white space make one level, up to level 4: five spaces give level
  // 2, twelve give level 4.
  const std::size_t level = std::min<std::size_t>(leading / 2, 4);
  for (std::string_view bullet : {"- ", "* ", "\xE2\x80\xA2 ", "\xE2\x80\x93 "}) {
    if (item.starts_with(bullet))
      return ListItem{"\xE2\x80\xA2", trim_unicode_view(item.substr(bullet.size()), TrimEnds::leading), level};
  }
  std::size_t digits = 0;
  // Counting goes on to a fourth digit so that a longer number is refused: "2024. " is no list
  // item, while "12) x" gives the marker "12)" and the content "x".
  while (digits < item.size() && digits < 4 && item[digits] >= '0' && item[digits] <= '9')
    ++digits;
  if (digits >= 1 && digits <= 3 && digits + 1 < item.size() && (item[digits] == '.' || item[digits] == ')') &&
      item[digits + 1] == ' ')
    return ListItem{std::string(item.substr(0, digits + 1)),
                    trim_unicode_view(item.substr(digits + 1), TrimEnds::leading), level};
  return std::nullopt;
}

struct Heading {
  std::string_view marker;
  float size;
};
// Each marker includes its space, so "## x" does not match "# " and the order of the entries does
// not matter. Five or more number signs match none of them, and the line stays ordinary text.
constexpr Heading kHeadings[] = {{"# ", 17.0f}, {"## ", 14.5f}, {"### ", 12.5f}, {"#### ", 11.5f}};

} // namespace

// Each input line is its own block, except that consecutive table lines are taken together. On
// cancellation the items built so far are returned with nothing to mark them as partial, so the
// caller has to check for cancellation itself.
std::vector<PageItem> build_page_items(const FontFaces &faces, std::string_view text, const CancelCheck &cancelled) {
  std::vector<std::string_view> lines;
  {
    std::size_t pos = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', pos)) {
      lines.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    lines.push_back(text.substr(pos));
  }
  std::vector<PageItem> items;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (i % 64 == 0 && cancelled && cancelled())
      break;
    // Only the end is trimmed here, because list_item reads the nesting level from the leading
    // white space. The heading test also uses this view, so an indented "# " is not a heading;
    // tables and quotes are tested on the fully trimmed one and may be indented.
    const std::string_view line = trim_unicode_view(lines[i], TrimEnds::trailing);
    const std::string_view bare = trim_unicode_view(line, TrimEnds::leading);
    if (bare.empty()) {
      items.emplace_back(std::in_place_type<GapItem>, GapItem{15.0f});
      ++i;
      continue;
    }
    if (bare.front() == '|') {
      // Returns the index after the table. The current line starts with a pipe, so at least that
      // line is consumed and the loop moves on.
      i = push_table_block(items, faces, lines, i);
      continue;
    }
    float size = 11.0f;
    float base_indent = 0.0f;
    bool heading = false;
    bool quote = false;
    std::string_view content = line;
    for (const auto &h : kHeadings) {
      if (line.starts_with(h.marker)) {
        heading = true;
        size = h.size;
        content = line.substr(h.marker.size());
        break;
      }
    }
    // What follows "> " still goes through the list test, so "> - x" becomes a bullet inside a
    // quote, with its level counted from the spaces after the quote mark.
    if (!heading && bare.starts_with("> ")) {
      quote = true;
      base_indent = 14.0f;
      content = bare.substr(2);
    }
    TextLineItem first;
    first.size = size;
    first.indent = base_indent;
    // A heading skips the list test, so the number in "# 1. x" stays part of its text.
    if (!heading) {
      if (auto item = list_item(content)) {
        first.marker = item->marker;
        first.marker_x = base_indent + 14.0f * static_cast<float>(item->level);
        // Text starts at least 5 past the marker's end and at least 12 past its start: a marker 4
        // wide gives 12, one 14 wide gives 19.
        const float hang = std::max(measure_text_width(faces, kRegular, item->marker, 11.0f) + 5.0f, 12.0f);
        first.indent = first.marker_x + hang;
        first.size = 11.0f;
        content = item->content;
      }
    }
    // No gap above a heading that opens the text. Elsewhere it grows with the size: 12.75 for size
    // 17.
    if (heading && !items.empty())
      first.space_before = 0.75f * size;
    const auto runs = parse_inline_runs(content, heading, quote);
    auto laid = layout_text_lines(faces, runs, first.size, std::max(kTextWidth - first.indent, 40.0f));
    for (std::size_t k = 0; k < laid.size(); ++k) {
      TextLineItem item;
      item.runs = std::move(laid[k]);
      item.size = first.size;
      item.indent = first.indent;
      // Only the first line shows the marker and takes the gap. The others keep the same indent,
      // so wrapped text lines up under the text and not under the marker.
      if (k == 0) {
        item.marker = first.marker;
        item.marker_x = first.marker_x;
        item.space_before = first.space_before;
        item.starts_paragraph = true;
      }
      items.emplace_back(std::in_place_type<TextLineItem>, std::move(item));
    }
    ++i;
  }
  return items;
}

// ---- tables ----

std::vector<std::size_t> collect_flexible_columns(const std::vector<bool> &fixed) {
  std::vector<std::size_t> flexible;
  for (std::size_t c = 0; c < fixed.size(); ++c)
    if (!fixed[c])
      flexible.push_back(c);
  return flexible;
}

// Shrinks columns to the text width while sparing narrow ones. Suppose the text width is 300 and
// the natural widths are 50, 150 and 400, so a fair share is 100. The first column keeps 50. The
// second would get 250 * 150 / 550, about 68, so it is fixed at 100. The third takes the remaining
// 150.
std::vector<float> fit_table_columns(const std::vector<float> &natural) {
  const float total = std::accumulate(natural.begin(), natural.end(), 0.0f);
  if (total <= kTextWidth || natural.empty())
    return natural;
  const float fair = kTextWidth / static_cast<float>(natural.size());
  std::vector<float> widths = natural;
  std::vector<bool> fixed(natural.size());
  for (std::size_t c = 0; c < natural.size(); ++c)
    fixed[c] = natural[c] <= fair;
  // Fixing a column changes what is left for the others, so the shares are worked out again. Each
  // round either fixes a column or ends the loop, so it cannot run forever.
  for (;;) {
    const auto flexible = collect_flexible_columns(fixed);
    if (flexible.empty())
      break;
    float fixed_sum = 0.0f;
    float flexible_sum = 0.0f;
    for (std::size_t c = 0; c < natural.size(); ++c) {
      if (fixed[c])
        fixed_sum += widths[c];
      else
        flexible_sum += natural[c];
    }
    const float remaining = std::max(kTextWidth - fixed_sum, 0.0f);
    flexible_sum = std::max(flexible_sum, 1.0f);
    bool fixed_any = false;
    for (std::size_t c : flexible) {
      if (remaining * natural[c] / flexible_sum < fair) {
        widths[c] = fair;
        fixed[c] = true;
        fixed_any = true;
      }
    }
    if (!fixed_any) {
      for (std::size_t c : flexible)
        widths[c] = remaining * natural[c] / flexible_sum;
      break;
    }
  }
  return widths;
}

// Moves width from columns with room to those narrower than their longest word, keeping the total.
// Widths 100 and 150 with least widths 120 and 90 give a deficit of 20 and room of 60; the second
// column gives up a third of its room, and the result is 120 and 130.
std::vector<float> widen_for_longest_words(std::vector<float> widths, const std::vector<float> &least) {
  if (least.size() != widths.size())
    return widths;
  // When even the longest words do not fit together, no shift can spare them all, and the widths
  // stay as they are. Past this test the room covers the deficit, so no column shrinks below its
  // least width.
  if (std::accumulate(least.begin(), least.end(), 0.0f) > std::accumulate(widths.begin(), widths.end(), 0.0f))
    return widths;
  float deficit = 0.0f;
  float room = 0.0f;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (widths[c] < least[c])
      deficit += least[c] - widths[c];
    else
      room += widths[c] - least[c];
  }
  if (!(deficit > 0.0f) || !(room > 0.0f))
    return widths;
  const float share = std::min(deficit / room, 1.0f);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (widths[c] < least[c])
      widths[c] = least[c];
    else
      widths[c] -= (widths[c] - least[c]) * share;
  }
  return widths;
}

namespace {

// The text of a laid-out line.
std::string line_text(const LayoutLine &line) {
  std::string text;
  for (const auto &run : line)
    text += run.text;
  return text;
}

// The breaks inside words of one cell's lines.
void collect_word_breaks(const std::vector<LayoutLine> &lines, const std::vector<std::size_t> &broken,
                         std::vector<WordBreak> &out) {
  for (const std::size_t k : broken) {
    if (k + 1 >= lines.size())
      continue;
    // Both strings must stay alive while the word views into them are used; the WordBreak then
    // holds copies. Lines "abcd" and "ef gh" give the pair "abcd" and "ef".
    const std::string before = line_text(lines[k]);
    const std::string after = line_text(lines[k + 1]);
    const auto before_words = split_words(before);
    const auto after_words = split_words(after);
    if (before_words.empty() || after_words.empty())
      continue;
    out.push_back(WordBreak{std::string(before_words.back()), std::string(after_words.front())});
  }
}

} // namespace

std::vector<PageItem> layout_table_rows(const FontFaces &faces, const std::vector<std::vector<std::string>> &rows) {
  std::optional<std::size_t> header;
  // The header is the first of the top three rows with at least 60% of its cells filled: three of
  // five pass, two of four do not. A sparse title row above the real header is passed over this
  // way.
  for (std::size_t r = 0; r < std::min<std::size_t>(rows.size(), 3); ++r) {
    const auto &row = rows[r];
    if (row.empty())
      continue;
    const auto filled =
        std::count_if(row.begin(), row.end(), [](const std::string &c) { return !trim_unicode_view(c).empty(); });
    if (static_cast<double>(filled) / static_cast<double>(row.size()) >= 0.6) {
      header = r;
      break;
    }
  }
  std::vector<PageItem> items;
  push_plain_paragraph(items, faces, "*(Tablo sayfaya sığmayacak kadar geniş — satır satır yazıldı.)*", kTextWidth,
                       true);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    // The header's texts become labels in the rows below, so it is not printed itself, unless it
    // is the last row and would otherwise be lost.
    if (header && j == *header && *header + 1 != rows.size())
      continue;
    std::vector<std::string> pieces;
    for (std::size_t k = 0; k < rows[j].size(); ++k) {
      const std::string &cell = rows[j][k];
      if (trim_unicode_view(cell).empty())
        continue;
      // A cell beyond the header's columns, or under a blank header cell, is written without a
      // label.
      if (header && j > *header && k < rows[*header].size() && !trim_unicode_view(rows[*header][k]).empty())
        pieces.push_back("**" + rows[*header][k] + ":** " + cell);
      else
        pieces.push_back(cell);
    }
    if (pieces.empty())
      continue;
    std::string text;
    if (header && j <= *header) {
      text = base::join(pieces, " \xE2\x80\x94 ");
    } else {
      // Numbers come from the row's position, counted from the header if there is one: with the
      // header at index 1, row 3 is number 2. A skipped blank row still uses up its number.
      const std::size_t number = header ? j - *header : j + 1;
      text = "**" + std::to_string(number) + ".** " + base::join(pieces, " \xC2\xB7 ");
    }
    push_plain_paragraph(items, faces, text, kTextWidth, false);
  }
  return items;
}

// Consumes the run of lines starting with a pipe and returns the index of the first line after it.
// The first row kept is set in bold. The grid is tried first; a table too wide or with a row too
// tall is written row by row instead.
std::size_t push_table_block(std::vector<PageItem> &items, const FontFaces &faces,
                             const std::vector<std::string_view> &lines, std::size_t first) {
  std::vector<std::vector<std::string>> rows;
  std::size_t i = first;
  for (; i < lines.size(); ++i) {
    const std::string_view bare = trim_unicode_view(lines[i]);
    if (bare.empty() || bare.front() != '|')
      break;
    // A dash is required, so a row of blank cells such as "|  |  |" is kept as a row and not taken
    // for the line under the header.
    const bool separator =
        bare.find('-') != std::string_view::npos && bare.find_first_not_of("|-: ") == std::string_view::npos;
    if (separator)
      continue;
    std::string_view inner = bare;
    while (!inner.empty() && inner.front() == '|')
      inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '|')
      inner.remove_suffix(1);
    // Must come before the split: "a \| b | c" has to give the two cells "a | b" and "c".
    const std::string escaped = base::replace_all(inner, "\\|", kPipePlaceholder);
    std::vector<std::string> cells;
    for (const auto &piece : split_all(escaped, "|"))
      cells.push_back(base::replace_all(trim_unicode_view(piece), kPipePlaceholder, "|"));
    rows.push_back(std::move(cells));
  }
  // A block of separator lines alone is consumed without leaving even a gap.
  if (rows.empty())
    return i;

  items.emplace_back(std::in_place_type<GapItem>, GapItem{6.0f});
  std::size_t n = 0;
  for (const auto &row : rows)
    n = std::max(n, row.size());
  std::vector<float> natural(n, 24.0f);
  // The width of each column's longest word, inset included: what the column needs to break no word.
  std::vector<float> least(n, 24.0f);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const FontStyle style = r == 0 ? kBold : kRegular;
      // The 8 units added are the cell's inset, taken off again when the cell is laid out; the two
      // figures must stay equal.
      natural[c] = std::max(natural[c], measure_text_width(faces, style, rows[r][c], 11.0f) + 8.0f);
      for (const auto word : split_words(rows[r][c]))
        least[c] = std::max(least[c], measure_text_width(faces, style, word, 11.0f) + 8.0f);
    }
  const float total = std::accumulate(natural.begin(), natural.end(), 0.0f);
  // Gives up on the grid when columns would have to shrink below 60% of their natural width: with
  // a text width of 300, when the total exceeds 500.
  bool row_by_row = total > 0.0f && kTextWidth / total < 0.6f;
  std::vector<PageItem> grid;
  if (!row_by_row) {
    const auto widths = widen_for_longest_words(fit_table_columns(natural), least);
    // Running sums with a leading zero, one more than there are columns: widths 50 and 100 give 0,
    // 50 and 150.
    std::vector<float> edges{0.0f};
    for (float w : widths)
      edges.push_back(edges.back() + w);
    for (std::size_t r = 0; r < rows.size() && !row_by_row; ++r) {
      TableRowItem row;
      std::size_t tallest = 1;
      for (std::size_t c = 0; c < n; ++c) {
        const std::string cell = c < rows[r].size() ? rows[r][c] : std::string();
        const auto runs = parse_inline_runs(cell, r == 0, false);
        std::vector<std::size_t> broken;
        row.cells.push_back(layout_text_lines(faces, runs, 11.0f, std::max(widths[c] - 8.0f, 4.0f), &broken));
        collect_word_breaks(row.cells.back(), broken, row.word_breaks);
        tallest = std::max(tallest, row.cells.back().size());
      }
      row.height = 14.0f * static_cast<float>(tallest) + 6.0f;
      // Such a row would fit on no page, so the whole table changes form. The rows built so far
      // are in grid and not yet in items, so they can simply be replaced below.
      if (row.height > kTextHeight) {
        row_by_row = true;
        break;
      }
      row.edges = edges;
      row.is_last = r + 1 == rows.size();
      grid.emplace_back(std::in_place_type<TableRowItem>, std::move(row));
    }
  }
  if (row_by_row)
    grid = layout_table_rows(faces, rows);
  for (auto &item : grid)
    items.push_back(std::move(item));
  items.emplace_back(std::in_place_type<GapItem>, GapItem{6.0f});
  return i;
}

} // namespace varno::doclayer
