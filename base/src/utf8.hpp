#pragma once

// UTF-8 text: checking, decoding one scalar at a time, converting to and from scalars and UTF-16, and making
// text from bytes that may not be UTF-8 (file names) safe for logs and JSON.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace varno::base {

// Well-formed UTF-8 only: overlong forms, surrogates, code points past U+10FFFF and cut-off sequences fail.
bool is_valid_utf8(std::string_view text);

// One step of UTF-8 decoding at text[i] (i < text.size()). A well-formed sequence gives its scalar and length in
// bytes. Bytes that are not well-formed give U+FFFD, `valid` false and the length of their maximal ill-formed
// stretch (at least one byte; the Unicode practice of one replacement per maximal subpart).
struct Utf8Scalar {
  char32_t code = 0;
  std::size_t length = 0;
  bool valid = false;
};
Utf8Scalar utf8_scalar_at(std::string_view text, std::size_t i);

// Decodes the well-formed UTF-8 scalar that starts at text[i] (i < text.size()) into `out` and returns its
// length in bytes; 0 when the bytes there are not well-formed UTF-8.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t &out);

// The scalars of UTF-8 text; each maximal ill-formed stretch becomes one U+FFFD.
std::u32string utf32_from_utf8(std::string_view text);

// Appends the UTF-8 form of one Unicode scalar value; a surrogate or a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string &out, char32_t code);
// The UTF-8 form of a sequence of scalars, each as `append_utf8` writes it.
std::string utf8_from_utf32(std::u32string_view text);

// The UTF-16 form of UTF-8 text; each maximal ill-formed stretch becomes one U+FFFD, as in `utf32_from_utf8`.
std::u16string utf16_from_utf8(std::string_view text);
// The UTF-16 form of a sequence of scalars; a surrogate or a value past U+10FFFF is written as U+FFFD.
std::u16string utf16_from_utf32(std::u32string_view text);

// Number of Unicode scalar values; a byte that does not start a well-formed sequence counts as one.
std::size_t scalar_count(std::string_view text);

// The text with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD, so names
// from the file system can go into logs and JSON.
std::string to_valid_utf8(std::string_view text);
// A path as UTF-8 text for messages; bytes that are not UTF-8 are replaced.
std::string path_text(const std::filesystem::path &path);

} // namespace varno::base
