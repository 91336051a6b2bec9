// Small text, environment and JSON helpers the document modules share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// Number of Unicode scalar values; a byte that does not start a well-formed sequence counts as one.
std::size_t scalar_count(std::string_view text);

// The text with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD, so names
// from the file system can go into logs and JSON.
std::string to_valid_utf8(std::string_view text);
// A path as UTF-8 text for messages; bytes that are not UTF-8 are replaced.
std::string path_text(const std::filesystem::path &path);

// An environment variable's value; unset, or not valid UTF-8 (so not Unicode text), reads as nothing.
std::optional<std::string> env_text(const char *name);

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

// One line of a pipe table, "| a | b |"; the cells are written as given (escaping them is the caller's).
std::string markdown_table_row(const std::vector<std::string> &cells);
// The rule line under a pipe table's header: "| --- | --- |" or "|---|---|".
enum class TableRule { spaced, tight };
std::string markdown_table_rule(std::size_t columns, TableRule style);

// A JSON member read as a double whatever its number form; a missing member, a non-number or a non-object
// reads as 0.
double json_number(const nlohmann::json &object, const char *key);
// A JSON integer within the signed 64-bit range; fractions, other types and larger unsigned values give nothing.
std::optional<std::int64_t> json_int64(const nlohmann::json &value);
// A JSON integer member within the signed 64-bit range; anything else reads as 0.
std::int64_t json_integer(const nlohmann::json &object, const char *key);
// A JSON string member; a missing member, a non-string or a non-object reads as the empty text.
std::string json_string(const nlohmann::json &object, const char *key);

// Truncation toward zero that saturates at the int64 limits instead of overflowing; NaN reads as 0.
std::int64_t trunc_i64(double value);

// Debug notation of a text: double quotes, backslash escapes for quotes, backslashes and control characters
// (\n, \r, \t, \0, else \u{hex}). Used where a log line must show a value unambiguously.
std::string debug_quoted(std::string_view text);

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_lower(std::span<const unsigned char> bytes);

// The value of a digit of the standard Base64 alphabet (A-Z, a-z, 0-9, "+", "/"); -1 for any other character.
int base64_digit_value(char c);

// The text for an errno value: Turkish for the common folder and disk errors, the system's own for the rest.
std::string system_error_text(int err);

} // namespace varno::base
