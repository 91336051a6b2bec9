// HTML as plain paragraphs and Markdown tables: a tag stripper with a handful of block tags, not an HTML parser.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {
namespace {

char32_t lower_char(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t ascii_lower_char(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_html_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f'; }

// Tags that end a line of text. Without them, text that the source wraps over lines runs together, as a browser
// shows it; the block elements beyond the first handful (h5, h6, lists, quotes, sections) break lines too.
constexpr std::array<std::u32string_view, 33> kBlockTags = {
    U"p",       U"br",     U"div",     U"tr",      U"li",         U"h1",     U"h2",  U"h3",    U"h4",
    U"table",   U"h5",     U"h6",      U"ul",      U"ol",         U"dl",     U"dt",  U"dd",    U"blockquote",
    U"pre",     U"hr",     U"section", U"article", U"header",     U"footer", U"nav", U"aside", U"main",
    U"address", U"center", U"caption", U"figure",  U"figcaption", U"form"};

// A table as pass 1 collects it: rows of cells with their raw text (references not yet decoded). A table is
// written as a Markdown table only when it looks like data: two columns or more, no table inside, cells of a few
// lines at most. Layout tables (a mail's frame, a two-column page) keep their text as lines instead.
struct HtmlTable {
  std::vector<std::vector<std::u32string>> rows;
  bool row_open = false;
  bool cell_open = false;
  bool nested = false;

  std::u32string &cell() {
    if (!row_open) {
      rows.emplace_back();
      row_open = true;
    }
    if (!cell_open) {
      rows.back().emplace_back();
      cell_open = true;
    }
    return rows.back().back();
  }
  void end_cell() { cell_open = false; }
  void end_row() {
    cell_open = false;
    row_open = false;
  }
  bool as_markdown() const {
    std::size_t widest = 0;
    for (const auto &row : rows) {
      widest = std::max(widest, row.size());
      for (const auto &cell : row)
        if (text_lines(cell) > 3)
          return false;
    }
    return !nested && widest >= 2;
  }

private:
  static std::size_t text_lines(std::u32string_view cell) {
    std::size_t lines = 0;
    bool text = false;
    for (const char32_t c : cell) {
      if (c == U'\n') {
        lines += text ? 1 : 0;
        text = false;
      } else if (!is_html_space(c)) {
        text = true;
      }
    }
    return lines + (text ? 1 : 0);
  }
};

// What pass 1 leaves: runs of text whose lines are paragraphs, and tables between them.
struct HtmlPiece {
  std::u32string text;                           // lines split by line feeds
  std::vector<std::vector<std::u32string>> rows; // a table's cells, when not empty
};

// Pass 1: tags out, block tags as line feeds, white space of the source collapsed (kept inside pre), tables
// collected row by row, the title kept apart, scripts and styles skipped.
class TagStripper {
public:
  std::vector<HtmlPiece> pieces;
  std::u32string title;

  void run(std::u32string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
      if (in[i] != U'<') {
        put(in[i++]);
        continue;
      }
      if (in.substr(i + 1).starts_with(U"!--")) {
        const std::size_t close = in.find(U"-->", i + 4);
        if (close == std::u32string_view::npos)
          break;
        i = close + 3;
        continue;
      }
      std::size_t gt = in.find(U'>', i + 1);
      const std::size_t content_end = gt == std::u32string_view::npos ? in.size() : gt;
      std::u32string content(in.substr(i + 1, content_end - i - 1));
      for (auto &c : content)
        c = lower_char(c);
      i = gt == std::u32string_view::npos ? in.size() : gt + 1;
      const bool closing = !content.empty() && content.front() == U'/';
      std::size_t p = 0;
      while (p < content.size() && content[p] == U'/')
        ++p;
      std::size_t q = p;
      while (q < content.size() && !is_space(content[q]))
        ++q;
      const std::u32string name = content.substr(p, q - p);
      if ((name == U"script" || name == U"style") && !closing) {
        i = skip_to_closing(in, i, name);
        continue;
      }
      tag(name, closing);
    }
    while (!tables_.empty())
      end_table();
  }

private:
  void tag(const std::u32string &name, bool closing) {
    if (name == U"title") {
      in_title_ = !closing;
      return;
    }
    if (name == U"pre")
      pre_depth_ = closing ? (pre_depth_ > 0 ? pre_depth_ - 1 : 0) : pre_depth_ + 1;
    if (name == U"table") {
      if (closing) {
        if (!tables_.empty())
          end_table();
      } else {
        if (!tables_.empty())
          tables_.front().nested = true;
        line_break();
        tables_.emplace_back();
      }
      return;
    }
    if (!tables_.empty() && tables_.size() == 1) {
      HtmlTable &table = tables_.back();
      if (name == U"tr") {
        table.end_row();
        return;
      }
      if (name == U"td" || name == U"th") {
        if (closing)
          table.end_cell();
        else {
          table.end_cell();
          table.cell();
        }
        return;
      }
    }
    if (std::find(kBlockTags.begin(), kBlockTags.end(), name) != kBlockTags.end())
      line_break();
    else if (name == U"td" || name == U"th")
      sink().push_back(U'\t');
  }

  // A table ends: the outermost one becomes a piece of its own, or its rows become lines of the text around it.
  void end_table() {
    HtmlTable table = std::move(tables_.back());
    tables_.pop_back();
    if (!tables_.empty())
      return; // a table inside a cell has left its text in that cell, row by row
    if (table.as_markdown()) {
      HtmlPiece piece;
      piece.rows = std::move(table.rows);
      pieces.push_back(std::move(piece));
      return;
    }
    std::u32string &flow = text_piece();
    flow += U'\n';
    for (const auto &row : table.rows) {
      for (const auto &cell : row)
        flow += U"\t" + cell + U"\t";
      flow += U'\n';
    }
  }

  std::u32string &text_piece() {
    if (pieces.empty() || !pieces.back().rows.empty())
      pieces.emplace_back();
    return pieces.back().text;
  }

  // Where text goes: the title, the cell of the table in hand, or the running text.
  std::u32string &sink() {
    if (in_title_)
      return title;
    if (inside_cell())
      return tables_.front().cell(); // a table inside a table writes into the outer table's cell
    return text_piece();
  }
  bool inside_cell() const { return !tables_.empty() && (tables_.size() > 1 || tables_.front().cell_open); }

  void line_break() {
    if (in_title_)
      return;
    if (inside_cell())
      tables_.front().cell() += U'\n';
    else
      text_piece() += U'\n';
  }

  void put(char32_t c) {
    if (pre_depth_ == 0 && is_html_space(c)) {
      if (!tables_.empty() && !inside_cell())
        return; // white space between a table's tags
      std::u32string &to = sink();
      if (!to.empty() && to.back() != U' ' && to.back() != U'\n' && to.back() != U'\t')
        to.push_back(U' ');
      return;
    }
    if (c == U'\n' && pre_depth_ > 0) {
      line_break();
      return;
    }
    if (!in_title_ && !tables_.empty() && !inside_cell()) {
      // Text inside a table but outside its cells (a caption written loose) goes before the table.
      text_piece().push_back(c);
      return;
    }
    sink().push_back(c);
  }

  // From the tag's ">" on, up to the closing tag, ASCII letters compared without case.
  static std::size_t skip_to_closing(std::u32string_view in, std::size_t from, const std::u32string &name) {
    std::u32string needle = U"</";
    needle += name;
    for (std::size_t k = from; k + needle.size() <= in.size(); ++k) {
      bool match = true;
      for (std::size_t m = 0; m < needle.size() && match; ++m)
        match = ascii_lower_char(in[k + m]) == needle[m];
      if (match)
        return k;
    }
    // Without a closing tag the rest would be script or style text: none of it is shown.
    return in.size();
  }

  std::vector<HtmlTable> tables_;
  std::size_t pre_depth_ = 0;
  bool in_title_ = false;
};

struct NamedReference {
  std::u32string_view name;
  char32_t code;
};
constexpr NamedReference kReferences[] = {
    {U"lt", U'<'},      {U"gt", U'>'},      {U"amp", U'&'},     {U"quot", U'"'},    {U"apos", U'\''},
    {U"nbsp", U' '},    {U"reg", 0xAE},     {U"deg", 0xB0},     {U"shy", 0xAD},     {U"copy", 0xA9},
    {U"sect", 0xA7},    {U"para", 0xB6},    {U"bull", 0x2022},  {U"euro", 0x20AC},  {U"hellip", 0x2026},
    {U"middot", 0xB7},  {U"times", 0xD7},   {U"divide", 0xF7},  {U"laquo", 0xAB},   {U"raquo", 0xBB},
    {U"ndash", 0x2013}, {U"mdash", 0x2014}, {U"lsquo", 0x2018}, {U"rsquo", 0x2019}, {U"ldquo", 0x201C},
    {U"rdquo", 0x201D}, {U"ouml", 0xF6},    {U"Ouml", 0xD6},    {U"uuml", 0xFC},    {U"Uuml", 0xDC},
    {U"ccedil", 0xE7},  {U"Ccedil", 0xC7},  {U"scedil", 0x15F}, {U"Scedil", 0x15E}, {U"gbreve", 0x11F},
    {U"Gbreve", 0x11E}, {U"Idot", 0x130},   {U"imath", 0x131},  {U"inodot", 0x131}, {U"acirc", 0xE2},
    {U"Acirc", 0xC2},   {U"icirc", 0xEE},   {U"Icirc", 0xCE},   {U"ucirc", 0xFB},   {U"Ucirc", 0xDB},
};

// A cell's paragraphs on one line, one space between them.
std::string cell_line(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\n\t", start);
    if (end == std::string_view::npos)
      end = text.size();
    if (std::string part = base::trim_unicode_space(text.substr(start, end - start)); !part.empty())
      parts.push_back(std::move(part));
    start = end + 1;
  }
  return base::join(parts, " ");
}

std::optional<char32_t> reference_char(std::u32string_view name) {
  if (name.size() >= 2 && name[0] == U'#') {
    const bool hex = name[1] == U'x' || name[1] == U'X';
    const std::u32string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
      return std::nullopt;
    std::uint64_t code = 0;
    for (const char32_t c : digits) {
      int d = -1;
      if (c >= U'0' && c <= U'9')
        d = static_cast<int>(c - U'0');
      else if (hex && c >= U'a' && c <= U'f')
        d = static_cast<int>(c - U'a' + 10);
      else if (hex && c >= U'A' && c <= U'F')
        d = static_cast<int>(c - U'A' + 10);
      if (d < 0)
        return std::nullopt;
      code = code * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
      if (code > 0x10FFFF)
        return std::nullopt;
    }
    if (code >= 0xD800 && code <= 0xDFFF)
      return std::nullopt;
    return static_cast<char32_t>(code);
  }
  for (const auto &r : kReferences)
    if (r.name == name)
      return r.code;
  return std::nullopt;
}

std::u32string decode_references(std::u32string_view in) {
  std::u32string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != U'&') {
      out.push_back(in[i++]);
      continue;
    }
    const std::size_t limit = std::min(in.size(), i + 12);
    std::size_t semi = std::u32string_view::npos;
    for (std::size_t k = i + 1; k < limit; ++k)
      if (in[k] == U';') {
        semi = k;
        break;
      }
    if (semi != std::u32string_view::npos && semi - i - 1 >= 1) {
      if (const auto c = reference_char(in.substr(i + 1, semi - i - 1))) {
        out.push_back(*c);
        i = semi + 1;
        continue;
      }
    }
    out.push_back(U'&');
    ++i;
  }
  return out;
}

} // namespace

std::string html_to_text(std::string_view html) {
  TagStripper stripper;
  stripper.run(base::utf32_from_utf8(html));
  const auto decoded = [](std::u32string_view raw) { return base::utf8_from_utf32(decode_references(raw)); };
  std::vector<std::string> blocks;
  for (const HtmlPiece &piece : stripper.pieces) {
    if (!piece.rows.empty()) {
      std::vector<std::vector<std::string>> rows;
      for (const auto &row : piece.rows) {
        std::vector<std::string> cells;
        for (const auto &cell : row)
          cells.push_back(clean_cell_text(cell_line(decoded(cell))));
        rows.push_back(std::move(cells));
      }
      blocks.push_back(base::join(markdown_table_lines(rows), "\n"));
      continue;
    }
    const std::string text = decoded(piece.text);
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t lf = text.find('\n', start);
      if (lf == std::string::npos)
        lf = text.size();
      std::string line = base::trim_unicode_space(std::string_view(text).substr(start, lf - start));
      if (!line.empty())
        blocks.push_back(std::move(line));
      start = lf + 1;
    }
  }
  // The title heads the text unless the page repeats it (a title and a first heading alike).
  const std::string title = base::trim_unicode_space(decoded(stripper.title));
  if (!title.empty() && std::find(blocks.begin(), blocks.end(), title) == blocks.end())
    blocks.insert(blocks.begin(), title);
  return base::join(blocks, "\n\n");
}

} // namespace varno::doclayer
