// RTF as plain text: a one-pass scanner with a stack of skip states, not an RTF interpreter.
#include <limits>

#include "base/src/textutil.hpp"
#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/container.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/src/inputs/office/xml.hpp"

namespace varno::doclayer {
namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  return -1;
}

void flush_rtf_bytes(std::string &pending, std::string &output) {
  if (pending.empty())
    return;
  output += decode_text_bytes(pending);
  pending.clear();
}

} // namespace

std::string rtf_to_text(std::string_view bytes) {
  const std::u32string chars = base::utf32_from_utf8(utf8_lossy(bytes));
  std::string output, pending;
  bool skip = false;
  std::vector<bool> stack;
  std::size_t fallback = 1;
  std::optional<std::size_t> header_depth;
  const std::size_t size = chars.size();
  std::size_t pos = 0;
  while (pos < size) {
    const char32_t c = chars[pos];
    if (c == '\n' || c == '\r') {
      ++pos;
      continue;
    }
    if (c == '{') {
      stack.push_back(skip);
      ++pos;
      continue;
    }
    if (c == '}') {
      if (header_depth && *header_depth == stack.size()) {
        flush_rtf_bytes(pending, output);
        output += '\n';
        header_depth.reset();
      }
      if (!stack.empty()) {
        const bool popped = stack.back();
        stack.pop_back();
        if (skip && !popped)
          skip = false;
      }
      ++pos;
      continue;
    }
    if (c != '\\') {
      if (!skip)
        base::append_utf8(pending, c);
      ++pos;
      continue;
    }
    if (pos + 1 >= size)
      break;
    const char32_t next = chars[pos + 1];
    if (next == '\'' && pos + 3 < size) {
      const int hi = hex_digit(chars[pos + 2]), lo = hex_digit(chars[pos + 3]);
      if (hi >= 0 && lo >= 0 && !skip)
        pending += static_cast<char>(hi * 16 + lo);
      pos += 4;
      continue;
    }
    if (!is_ascii_letter(next)) {
      if (next == '*')
        skip = true;
      pos += 2;
      continue;
    }
    std::size_t p = pos + 1;
    std::string word;
    while (p < size && is_ascii_letter(chars[p]))
      word += static_cast<char>(chars[p++]);
    std::string parameter;
    if (p < size && (chars[p] == '-' || is_digit(chars[p]))) {
      parameter += static_cast<char>(chars[p++]);
      while (p < size && is_digit(chars[p]))
        parameter += static_cast<char>(chars[p++]);
    }
    if (p < size && chars[p] == ' ')
      ++p;
    pos = p;

    if (word == "par" || word == "row" || word == "line") {
      flush_rtf_bytes(pending, output);
      if (!skip)
        output += '\n';
    } else if (word == "tab" || word == "cell") {
      flush_rtf_bytes(pending, output);
      if (!skip)
        output += '\t';
    } else if (word == "u") {
      if (skip)
        continue;
      // A signed 32-bit decimal; digits beyond that range make it invalid.
      std::optional<std::int64_t> value;
      if (!parameter.empty() && parameter != "-" && parameter.size() <= 11) {
        const std::int64_t v = std::stoll(parameter);
        if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
          value = v;
      }
      if (value) {
        flush_rtf_bytes(pending, output);
        std::int64_t code = *value < 0 ? *value + 65'536 : *value;
        if (code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
          base::append_utf8(output, static_cast<char32_t>(code));
      }
      for (std::size_t passed = 0; passed < fallback && pos < size; ++passed) {
        const char32_t f = chars[pos];
        if (f == '{' || f == '}')
          break;
        if (f == '\\') {
          if (pos + 3 < size && chars[pos + 1] == '\'') {
            pos += 4;
            continue;
          }
          break;
        }
        ++pos;
      }
    } else if (word == "uc") {
      const auto count = parse_unsigned_decimal(parameter);
      fallback = count ? static_cast<std::size_t>(std::min<std::uint64_t>(*count, 8)) : 1;
    } else if (word == "bin") {
      if (const auto n = parse_unsigned_decimal(parameter))
        pos = *n >= size - pos ? size : pos + static_cast<std::size_t>(*n);
    } else if (word == "header" || word == "footer" || word == "headerl" || word == "headerr" || word == "headerf" ||
               word == "footerl" || word == "footerr" || word == "footerf") {
      if (!skip && !header_depth) {
        flush_rtf_bytes(pending, output);
        output += '\n';
        header_depth = stack.size();
      }
    } else if (word == "pict" || word == "info" || word == "object" || word == "fonttbl" || word == "colortbl" ||
               word == "stylesheet" || word == "themedata" || word == "datastore" || word == "generator") {
      skip = true;
    }
  }
  flush_rtf_bytes(pending, output);
  return tidy_text_lines(output);
}

OfficeResult extract_rtf(const std::filesystem::path &path, const OfficeLimits &limits) {
  auto bytes = read_office_file(path, limits);
  if (!bytes)
    return std::unexpected(bytes.error());
  OfficeContent content;
  content.markdown = rtf_to_text(*bytes);
  return content;
}

} // namespace varno::doclayer
