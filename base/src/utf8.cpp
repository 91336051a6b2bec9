/*
 * Decodes, checks, counts and writes UTF-8 and converts text to UTF-16, with ICU doing the byte
 * work. The functions that walk a text share one step, `utf8_scalar_at`, and differ in how they
 * pass ill-formed bytes: `utf32_from_utf8` skips the whole stretch, `scalar_count` and
 * `to_valid_utf8` move on by one byte, and `is_valid_utf8` stops. The UTF-16 converters do not use
 * that step and hand ICU the whole text.
 */
#include "base/src/utf8.hpp"

#include <cstdint>

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace varno::base {

Utf8Scalar utf8_scalar_at(std::string_view text, std::size_t i) {
  // No sequence is longer than four bytes, and the macro counts in 32-bit offsets.
  const std::string_view rest = text.substr(i, 4);
  std::int32_t length = 0;
  UChar32 c = 0;
  // Moves `length` past the bytes it consumed, also on failure, and then leaves `c` negative.
  U8_NEXT(rest.data(), length, static_cast<std::int32_t>(rest.size()), c);
  if (c < 0)
    return {U'\uFFFD', static_cast<std::size_t>(length), false};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(length), true};
}

// `out` keeps its old value on failure, so callers must look at the length first.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t &out) {
  const Utf8Scalar scalar = utf8_scalar_at(text, i);
  if (!scalar.valid)
    return 0;
  out = scalar.code;
  return scalar.length;
}

std::u32string utf32_from_utf8(std::string_view text) {
  std::u32string out;
  // Each scalar takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Scalar scalar = utf8_scalar_at(text, i);
    out.push_back(scalar.code);
    i += scalar.length;
  }
  return out;
}

void append_utf8(std::string &out, char32_t code) {
  // The append macro below checks nothing, so values without a UTF-8 form must be replaced first.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    code = U'\uFFFD';
  char bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(code));
  out.append(bytes, static_cast<std::size_t>(length));
}

std::string utf8_from_utf32(std::u32string_view text) {
  std::string out;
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
    // A cut "\xE2\x82" counts as two here, though `utf32_from_utf8` makes one U+FFFD of it.
    i += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text))
    return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = decode_utf8_at(text, i, c);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // One byte at a time: a cut "\xE2\x82" becomes two U+FFFD, each growing the text by two
      // bytes.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path &path) { return to_valid_utf8(path.native()); }

// Both through ICU's converters with U+FFFD as the substitute; the first call measures, the second writes.
std::u16string utf16_from_utf8(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), length, 0xFFFD, nullptr, &status);
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  // The measuring call reports a buffer overflow whenever there is something to write, and ICU
  // functions do nothing when entered with a failed status.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar *>(out.data()), needed, &needed, text.data(), length, 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status))
    return {};
  return out;
}

std::u16string utf16_from_utf32(std::u32string_view text) {
  const auto *source = reinterpret_cast<const UChar32 *>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF32WithSub(nullptr, 0, &needed, source, length, 0xFFFD, nullptr, &status);
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminator, which ICU reports as a warning and not as a failure.
  u_strFromUTF32WithSub(reinterpret_cast<UChar *>(out.data()), needed, &needed, source, length, 0xFFFD, nullptr,
                        &status);
  if (U_FAILURE(status))
    return {};
  return out;
}

} // namespace varno::base
