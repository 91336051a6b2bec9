// UTF-8 checking, decoding and conversion, and the UTF-16 forms ICU makes.

#include "base/src/utf8.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace varno::base {
namespace {

using namespace std::string_literals;

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsEverythingElse) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"ascii", true},
      {"a\0b"s, true},
      {"\xC4\xB1\xC5\x9F\xC4\x9F", true},  // ışğ
      {"\xE2\x82\xAC", true},              // €
      {"\xF0\x9F\x98\x80", true},          // U+1F600
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last code point
      {"\xED\x9F\xBF", true},              // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},              // U+E000, just above them
      {"\xEF\xBF\xBE", true},              // U+FFFE: a noncharacter is still a code point
      {"\xC0\xAF", false},                 // overlong "/"
      {"\xC1\xBF", false},                 // overlong two-byte form
      {"\xE0\x80\xAF", false},             // overlong three-byte form
      {"\xE0\x9F\xBF", false},             // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},         // overlong U+FFFF
      {"\xED\xA0\x80", false},             // U+D800, high surrogate
      {"\xED\xBF\xBF", false},             // U+DFFF, low surrogate
      {"\xED\xA0\xBD\xED\xB8\x80", false}, // a surrogate pair spelled out (CESU-8)
      {"\xF4\x90\x80\x80", false},         // U+110000, past the end
      {"\xF5\x80\x80\x80", false},         // lead byte that cannot start anything
      {"\xF8\x88\x80\x80\x80", false},     // five-byte form
      {"\xFF", false},
      {"\xFE", false},
      {"\x80", false}, // lone continuation byte
      {"a\xBF", false},
      {"\xC4", false},           // cut after the lead byte
      {"\xE2\x82", false},       // cut three-byte sequence
      {"\xF0\x9F\x98", false},   // cut four-byte sequence
      {"\xE2\x82z", false},      // continuation replaced by ASCII
      {"ok\xC4\xB1\xC4", false}, // valid text then a cut sequence at the end
  };
  for (const auto &[text, valid] : cases) {
    std::string hex;
    for (unsigned char c : text)
      hex += fmt::format("\\x{:02x}", c);
    EXPECT_EQ(is_valid_utf8(text), valid) << hex;
  }
}

TEST(DecodeUtf8At, ReadsOneScalarOrNothing) {
  struct Case {
    std::string text;
    std::size_t at, length;
    char32_t code;
  };
  const Case cases[] = {
      {"a", 0, 1, U'a'},
      {"x\xC4\xB1", 1, 2, U'\u0131'},
      {"\xE2\x82\xAC", 0, 3, U'\u20AC'},
      {"\xF0\x9F\x98\x80", 0, 4, U'\U0001F600'},
      {"\xC0\xAF", 0, 0, 0},
      {"\xED\xA0\x80", 0, 0, 0},
      {"\xF4\x90\x80\x80", 0, 0, 0},
      {"\xE2\x82", 0, 0, 0},
      {"\x80", 0, 0, 0},
  };
  for (const auto &c : cases) {
    char32_t code = 0;
    EXPECT_EQ(decode_utf8_at(c.text, c.at, code), c.length) << c.text;
    if (c.length != 0) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
}

TEST(Utf32FromUtf8, OneReplacementPerMaximalIllFormedStretch) {
  const std::pair<std::string, std::u32string> cases[] = {
      {"", U""},
      {"a\xC4\xB1\xF0\x9F\x98\x80", U"a\u0131\U0001F600"},
      {"\xE2\x82z", U"\uFFFDz"},               // a cut sequence is one stretch
      {"a\xE0\x80z", U"a\uFFFD\uFFFDz"},       // E0 cannot take 80: two stretches of one byte
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
      {"\xF0\x9F\x98", U"\uFFFD"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"}, // overlong
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(utf32_from_utf8(text), expected) << text;
}

TEST(Utf8FromUtf32, WritesScalarsAndReplacesTheRest) {
  const std::pair<std::u32string, std::string> cases[] = {
      {U"", ""},
      {U"a\u0131\u20AC\U0001F600", "a\xC4\xB1\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {std::u32string(1, U'\0'), std::string(1, '\0')},
      {std::u32string(1, char32_t{0xD800}), "\xEF\xBF\xBD"},
      {std::u32string(1, char32_t{0x110000}), "\xEF\xBF\xBD"},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(utf8_from_utf32(text), expected);
}

TEST(ScalarCount, CountsScalarsAndEachStrayByte) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("\xC4\xB1\xC5\x9F\xC4\xB1k\n"), 5u); // "ışık\n"
  EXPECT_EQ(scalar_count("a\xff\xE2\x82"), 4u);               // a stray byte and a cut sequence, byte by byte
}

// ICU's converters give the same substitutes as the UTF-8 decoder, one U+FFFD per maximal ill-formed stretch.
TEST(Utf16, FollowsTheScalarsOfTheText) {
  const std::string texts[] = {
      "",
      "Dava dilekçesi: İİ ğş",
      "\xF0\x9F\x93\x84 ek", // U+1F4C4, a surrogate pair in UTF-16
      "a\xC3",               // cut-off sequence at the end
      "\xE2\x82x\xFF\xED\xA0\x80"
      "b", // cut-off, stray byte, encoded surrogate
      std::string("a\0b", 3),
  };
  for (const auto &text : texts) {
    const std::u32string scalars = utf32_from_utf8(text);
    std::u16string expected;
    for (const char32_t c : scalars) {
      if (c > 0xFFFF) {
        expected += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        expected += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        expected += static_cast<char16_t>(c);
      }
    }
    EXPECT_EQ(utf16_from_utf8(text), expected) << text;
    EXPECT_EQ(utf16_from_utf32(scalars), expected) << text;
  }
  EXPECT_EQ(utf16_from_utf32(std::u32string{U'a', static_cast<char32_t>(0x110000), U'b'}), u"a\uFFFDb");
  EXPECT_EQ(utf16_from_utf32(std::u32string{U'a', static_cast<char32_t>(0xD800)}), u"a\uFFFD");
}

} // namespace
} // namespace varno::base
