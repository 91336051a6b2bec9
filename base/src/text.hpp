#pragma once

// Text helpers by the byte and by the Unicode character: trims, letter case, matching keys, replacing and
// joining, the debug notation of log lines, hexadecimal and Base64 digits.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varno::base {

// The ends of a text a trim takes from.
enum class TrimEnds { both, leading, trailing };

// The ASCII white space bytes: space, \t, \n, \r, \f and \v.
inline constexpr std::string_view ascii_white_space = " \t\n\r\f\v";

// The part of `text` left when the bytes found in `bytes` are taken from the chosen ends; a view into `text`.
[[nodiscard]] std::string_view trim_bytes(std::string_view text, std::string_view bytes,
                                          TrimEnds ends = TrimEnds::both);

// The part of `text` left when characters of the Unicode White_Space property (no-break spaces included) are
// taken from the chosen ends; a view into `text`. Bytes that are not well-formed UTF-8 count as non-white and are
// never split.
[[nodiscard]] std::string_view trim_unicode_view(std::string_view text, TrimEnds ends = TrimEnds::both);
// The same, as a text of its own.
std::string trim_unicode_space(std::string_view text, TrimEnds ends = TrimEnds::both);

// ASCII letters lower-cased; every other byte stays as it is, whatever the locale.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

// Full Unicode lower-casing with the root locale ("I" → "i" whatever the machine's locale; never the Turkish
// dotless i). Invalid UTF-8 becomes U+FFFD.
std::string lower_unicode(std::string_view text);

// The order of the two steps that make a matching key of a text.
enum class KeyCasing {
  // Letters and digits are picked first and each is lower-cased on its own: "İ" keeps the combining dot its
  // lower-casing adds, and every "Σ" becomes "σ".
  each_kept_character,
  // The whole text is lower-cased first, with its context (a word-final "Σ" becomes "ς"), and then filtered, so
  // the dot that "İ" gains is dropped with the other marks.
  whole_text_first,
};

// A text's matching key: its alphanumeric characters (the Unicode Alphabetic property, or the general categories
// Nd, Nl and No) lower-cased by the Unicode default rules (never the Turkish ones), everything else dropped.
// Invalid UTF-8 reads as U+FFFD and is dropped.
std::u32string alphanumeric_key(std::string_view text, KeyCasing casing);

// Every non-overlapping `from`, left to right, replaced by `to`. An empty `from` matches nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The parts with `separator` between each two.
std::string join(const std::vector<std::string> &parts, std::string_view separator);

// Debug notation of a text: double quotes, backslash escapes for quotes, backslashes and control characters
// (\n, \r, \t, \0, else \u{hex}). Used where a log line must show a value unambiguously.
std::string debug_quoted(std::string_view text);

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_lower(std::span<const unsigned char> bytes);

// The value of a digit of the standard Base64 alphabet (A-Z, a-z, 0-9, "+", "/"); -1 for any other character.
int base64_digit_value(char c);

} // namespace varno::base
