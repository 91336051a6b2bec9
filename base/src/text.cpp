/*
 * Trims, lower-cases, searches and re-encodes text without keeping state between calls. The byte
 * helpers compare single bytes and need no valid encoding; the Unicode trims step through the text
 * with decode_utf8_at, while lower_unicode and alphanumeric_key convert to a UTF-16
 * icu::UnicodeString first. The view-returning trims point into the caller's buffer, which must
 * outlive the result.
 */
#include "base/src/text.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/src/utf8.hpp"

namespace varno::base {

std::string_view trim_bytes(std::string_view text, std::string_view bytes, TrimEnds ends) {
  if (ends != TrimEnds::trailing) {
    const auto begin = text.find_first_not_of(bytes);
    // npos means that the text is empty or holds nothing but trimmed bytes; the view then becomes
    // empty, and the trailing step below leaves it so.
    text.remove_prefix(begin == std::string_view::npos ? text.size() : begin);
  }
  if (ends != TrimEnds::leading) {
    const auto last = text.find_last_not_of(bytes);
    // last is an index, so the kept length is one more: "ab  " has its last kept byte at 1 and
    // keeps 2 bytes.
    text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
  }
  return text;
}

std::string_view trim_unicode_view(std::string_view text, TrimEnds ends) {
  const auto is_white = [](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); };
  std::size_t begin = 0;
  if (ends != TrimEnds::trailing) {
    while (begin < text.size()) {
      char32_t c = 0;
      const std::size_t len = decode_utf8_at(text, begin, c);
      // A length of 0 marks a malformed sequence, which ends the leading trim and stays in the
      // result.
      if (len == 0 || !is_white(c))
        break;
      begin += len;
    }
  }
  if (ends == TrimEnds::leading)
    return text.substr(begin);
  // Scan forward to find the end of the last non-white scalar, so invalid bytes are never split.
  std::size_t end = begin;
  // With "a b " and begin 0, end becomes 1 after "a", waits there over the space, becomes 3 after
  // "b" and stays 3, which drops the last space alone.
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, i, c);
    const bool white = len != 0 && is_white(c);
    // A malformed sequence is passed one byte at a time; without this step the loop would never
    // advance.
    if (len == 0)
      len = 1;
    i += len;
    if (!white)
      end = i;
  }
  return text.substr(begin, end - begin);
}

std::string trim_unicode_space(std::string_view text, TrimEnds ends) {
  return std::string(trim_unicode_view(text, ends));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = ascii_lower(c);
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match at the same place forever.
  if (from.empty())
    return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit = s.find(from); hit != std::string_view::npos; hit = s.find(from, pos)) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" replaced by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string join(const std::vector<std::string> &parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0)
      out += separator;
    out += parts[i];
  }
  return out;
}

std::string lower_unicode(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::u32string alphanumeric_key(std::string_view text, KeyCasing casing) {
  const auto alphanumeric = [](UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
  };
  const auto append = [](std::u32string &out, const icu::UnicodeString &from) {
    for (std::int32_t i = 0; i < from.length();) {
      const UChar32 c = from.char32At(i);
      // A character above U+FFFF takes two UTF-16 units, so the step is 1 or 2.
      i += U16_LENGTH(c);
      out.push_back(static_cast<char32_t>(c));
    }
  };
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  if (casing == KeyCasing::whole_text_first)
    source.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (std::int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    i += U16_LENGTH(c);
    if (!alphanumeric(c))
      continue;
    if (casing == KeyCasing::whole_text_first) {
      out.push_back(static_cast<char32_t>(c));
    } else {
      // One character can lower-case to several: "İ" gives "i" and U+0307, and both are appended
      // without passing the filter again.
      icu::UnicodeString one(c);
      append(out, one.toLower(icu::Locale::getRoot()));
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up do not fall under the control test below, so UTF-8
  // sequences pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        out += "\\u{";
        if (c >= 0x10)
          out += hex[c >> 4];
        out += hex[c & 0xF];
        out += '}';
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
  return out;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0xAF gives "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

int base64_digit_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

} // namespace varno::base
