/*
 * Holds the text, JSON-reading and error-text helpers as free functions without shared mutable
 * state. UTF-8 decoding rests on utf8_scalar_at; decode_utf8_at reduces its answer to a length,
 * with 0 for malformed input, and validation, counting, repair and the Unicode trims are loops
 * over that length. Lower-casing and matching keys go through a UTF-16 icu::UnicodeString instead.
 * The view-returning trims point into the caller's buffer, which must outlive them.
 */
#include "base/src/textutil.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace varno::base {

// Decodes the scalar that starts at byte i, which must be below text.size(), since U8_NEXT reads a
// first byte before it looks at the length. Malformed input gives U+FFFD with valid set to false.
Utf8Scalar utf8_scalar_at(std::string_view text, std::size_t i) {
  // No sequence is longer than four bytes, and the macro counts in 32-bit offsets.
  const std::string_view rest = text.substr(i, 4);
  std::int32_t length = 0;
  UChar32 c = 0;
  U8_NEXT(rest.data(), length, static_cast<std::int32_t>(rest.size()), c);
  // The macro reports a malformed sequence as a negative value, but has still moved length by at
  // least one byte, so a caller that steps by it keeps advancing.
  if (c < 0)
    return {U'\uFFFD', static_cast<std::size_t>(length), false};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(length), true};
}

std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t &out) {
  const Utf8Scalar scalar = utf8_scalar_at(text, i);
  // On malformed input out keeps its former value, so callers must test for 0 before they use it.
  if (!scalar.valid)
    return 0;
  out = scalar.code;
  return scalar.length;
}

std::u32string utf32_from_utf8(std::string_view text) {
  std::u32string out;
  // Each scalar uses up at least one byte, so the byte count is an upper bound and the buffer does
  // not grow again.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Scalar scalar = utf8_scalar_at(text, i);
    out.push_back(scalar.code);
    i += scalar.length;
  }
  return out;
}

void append_utf8(std::string &out, char32_t code) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, and the unsafe macro below does not
  // check for them, so they are replaced before it runs.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    code = U'\uFFFD';
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(code));
  out.append(bytes, static_cast<std::size_t>(length));
}

std::string utf8_from_utf32(std::u32string_view text) {
  std::string out;
  // This is a lower bound: a scalar takes one to four bytes, so text beyond ASCII can still make
  // the buffer grow.
  out.reserve(text.size());
  for (const char32_t c : text)
    append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = decode_utf8_at(text, i, c);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = decode_utf8_at(text, i, c);
    // Malformed input counts byte by byte: E2 82 followed by "A" counts 3, because neither E2 nor
    // 82 starts a complete sequence.
    i += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text))
    return std::string(text);
  std::string out;
  // A replaced byte grows from one to three, so the 8 spare bytes cover four replacements before
  // the buffer must grow.
  out.reserve(text.size() + 8);
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = decode_utf8_at(text, i, c);
    if (len == 0) {
      // These are the UTF-8 bytes of U+FFFD. One is written per malformed byte, so E2 82 before
      // "A" gives two marks and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::optional<std::string> env_text(const char *name) {
  const char *value = std::getenv(name);
  // A variable that is set but empty passes both tests and gives an empty text, which keeps it
  // distinct from an unset one.
  if (value == nullptr || !is_valid_utf8(value))
    return std::nullopt;
  return std::string(value);
}

std::string_view trim_bytes(std::string_view text, std::string_view bytes, TrimEnds ends) {
  if (ends != TrimEnds::trailing) {
    const auto begin = text.find_first_not_of(bytes);
    // When nothing but trimmed bytes is found, the whole view is removed; remove_prefix must not
    // be given npos.
    text.remove_prefix(begin == std::string_view::npos ? text.size() : begin);
  }
  if (ends != TrimEnds::leading) {
    const auto last = text.find_last_not_of(bytes);
    // The added 1 turns the index of the last kept byte into a length; npos gives length 0
    // instead.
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
      // The decoded character is looked at after the length test, since a malformed sequence does
      // not set it.
      if (len == 0 || !is_white(c))
        break;
      begin += len;
    }
  }
  if (ends == TrimEnds::leading)
    return text.substr(begin);
  // Scan forward to find the end of the last non-white scalar, so invalid bytes are never split.
  std::size_t end = begin;
  // end moves only after a non-white character, so inner white space is kept once something
  // follows it: in "x  y " it goes from 1 to 4 and the last space falls away.
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_utf8_at(text, i, c);
    const bool white = len != 0 && is_white(c);
    // Malformed bytes count as content and are passed singly, which keeps the loop moving and puts
    // end behind them.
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

// Bytes of multi-byte UTF-8 sequences lie outside A to Z, so they come through untouched.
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
    // pos skips the match in the source, so a replacement that contains the pattern cannot be
    // matched again.
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string join(const std::vector<std::string> &parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first, so empty parts still get theirs: "a", ""
    // and "b" with "," give "a,,b".
    if (i != 0)
      out += separator;
    out += parts[i];
  }
  return out;
}

// Cells are placed as given: "a" and "b" make "| a | b |".
std::string markdown_table_row(const std::vector<std::string> &cells) { return "| " + join(cells, " | ") + " |"; }

// Two columns give "| --- | --- |" in the spaced style and "|---|---|" otherwise.
std::string markdown_table_rule(std::size_t columns, TableRule style) {
  return "|" + join(std::vector<std::string>(columns, style == TableRule::spaced ? " --- " : "---"), "|") + "|";
}

double json_number(const nlohmann::json &object, const char *key) {
  if (!object.is_object())
    return 0.0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number())
    return 0.0;
  return it->get<double>();
}

std::optional<std::int64_t> json_int64(const nlohmann::json &value) {
  // nlohmann counts unsigned numbers as integers too, so they are range-checked here before the
  // signed branch can take them.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer())
    return value.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t json_integer(const nlohmann::json &object, const char *key) {
  if (!object.is_object())
    return 0;
  const auto it = object.find(key);
  // The 0 for a missing key or an unfit value looks the same as a stored 0; json_int64 tells an
  // unfit value apart.
  return it == object.end() ? 0 : json_int64(*it).value_or(0);
}

std::string json_string(const nlohmann::json &object, const char *key) {
  if (!object.is_object())
    return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

std::int64_t trunc_i64(double v) {
  if (std::isnan(v))
    return 0;
  // The literal has no exact double and becomes 2^63, the first value out of range. Comparing with
  // >= stops it here, since casting it would be undefined behaviour.
  if (v >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  // -2^63 is an exact double and equals the minimum, so including it changes no result; negative
  // infinity also ends here.
  if (v <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The errors a user meets with folders and disks read in Turkish (an error code of the file-system library carries
// the same numbers); the rarer ones keep the system's text.
std::string system_error_text(int err) {
  switch (err) {
  case EACCES:
  case EPERM:
    return "erişim izni yok";
  case EROFS:
    return "salt okunur dosya sistemi";
  case ENOSPC:
    return "diskte yer kalmadı";
  case EDQUOT:
    return "disk kotası doldu";
  case ENOENT:
    return "dosya ya da klasör bulunamadı";
  case ENOTDIR:
    return "yoldaki bir öğe klasör değil";
  case EISDIR:
    return "bu bir klasör";
  case EEXIST:
    return "aynı adda bir öğe zaten var";
  case ENAMETOOLONG:
    return "dosya adı çok uzun";
  case EIO:
    return "giriş/çıkış hatası (disk okunamadı ya da yazılamadı)";
  case EBUSY:
    return "kaynak meşgul";
  case ENOTEMPTY:
    return "klasör boş değil";
  default:
    return std::system_category().message(err);
  }
}

std::string lower_unicode(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's settings. The text can change
  // length, as "İ" becomes "i" with a combining dot.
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
      i += U16_LENGTH(c);
      out.push_back(static_cast<char32_t>(c));
    }
  };
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // Lower-casing must precede the filter in this mode, because the form of a final sigma depends
  // on neighbours that the filter may drop.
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
      // The character is lower-cased without its neighbours, and what that yields is appended
      // unfiltered, so the combining dot from "İ" stays in the key.
      icu::UnicodeString one(c);
      append(out, one.toLower(icu::Locale::getRoot()));
    }
  }
  return out;
}

// Native path bytes need not be valid UTF-8; malformed ones turn into U+FFFD, so the text may no
// longer name the same file.
std::string path_text(const std::filesystem::path &path) { return to_valid_utf8(path.native()); }

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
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
      // Bytes from 0x80 up fail this test and are copied as they are, which leaves non-ASCII
      // letters readable in the output.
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
    // The upper four bits come first, so 0x0A gives "0a" with its leading zero.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

// The three ranges follow one another: "A" is 0, "a" is 26, "0" is 52 and "9" is 61. The padding
// sign "=" gives -1, so callers must handle it themselves.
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
