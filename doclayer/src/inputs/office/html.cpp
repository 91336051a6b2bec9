// HTML as plain paragraphs: a tag stripper with a handful of block tags, not an HTML parser.
#include <unicode/uchar.h>

#include <array>
#include <string>
#include <utility>

#include "base/src/textutil.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

namespace varno::doclayer {
namespace {

char32_t lower_char(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t ascii_lower_char(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Pass 1: tags out, block tags as line feeds, cells as tabs, scripts and styles skipped.
std::u32string strip_tags(std::u32string_view in) {
  std::u32string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != U'<') {
      out.push_back(in[i++]);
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
    const std::u32string_view name = std::u32string_view(content).substr(p, q - p);
    static constexpr std::array<std::u32string_view, 10> kBlock = {U"p",  U"br", U"div", U"tr", U"li",
                                                                   U"h1", U"h2", U"h3",  U"h4", U"table"};
    bool block = false;
    for (const auto b : kBlock)
      block = block || name == b;
    if (block) {
      out.push_back(U'\n');
    } else if (name == U"td" || name == U"th") {
      out.push_back(U'\t');
    } else if ((name == U"script" || name == U"style") && !closing) {
      // Up to the closing tag, ASCII letters compared without case.
      std::u32string needle = U"</";
      needle += name;
      const std::size_t from = i;
      std::size_t found = std::u32string_view::npos;
      for (std::size_t k = from; k + needle.size() <= in.size(); ++k) {
        bool match = true;
        for (std::size_t m = 0; m < needle.size() && match; ++m)
          match = ascii_lower_char(in[k + m]) == needle[m];
        if (match) {
          found = k;
          break;
        }
      }
      // Without a closing tag the rest would be script or style text: none of it is shown.
      i = found == std::u32string_view::npos ? in.size() : found;
    }
  }
  return out;
}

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
  const std::string text = base::utf8_from_utf32(decode_references(strip_tags(base::utf32_from_utf8(html))));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos)
      lf = text.size();
    std::string line = base::trim_unicode_space(std::string_view(text).substr(start, lf - start));
    if (!line.empty())
      lines.push_back(std::move(line));
    start = lf + 1;
  }
  return base::join(lines, "\n\n");
}

} // namespace varno::doclayer
