// Trims, letter case, matching keys, replacing, joining and the debug notation.

#include "base/src/text.hpp"

#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace varno::base {
namespace {

using namespace std::string_literals;

TEST(TrimBytes, CutsAsciiWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\r\f\v", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\r\nsatır\r\n", "satır"},
      {"\v\fx\f\v", "x"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, // no-break space is not ASCII white space
      {"\x00 a \x00"s, "\x00 a \x00"s},           // nor is NUL
      {" \xff ", "\xff"},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(trim_bytes(text, ascii_white_space), expected) << text;
}

TEST(TrimUnicodeSpace, CutsWhiteSpaceAndKeepsInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                             // no-break and ideographic space
      {"\xE2\x80\xA8 a b \xC2\x85", "a b"},                       // line separator, next line
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"}, // zero-width space is not white space
      {" \xff ", "\xff"},
      {" \xC2", "\xC2"},          // a cut sequence stays whole
      {"\xC0\xA0x", "\xC0\xA0x"}, // an overlong space is not a space
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(trim_unicode_space(text), expected) << text;
}

TEST(Trim, TakesFromTheChosenEndsOnly) {
  struct Case {
    std::string text;
    TrimEnds ends;
    std::string unicode, mail_bytes;
  };
  // "\xC2\xA0" is a no-break space as UTF-8; as bytes its 0xA0 is one of the mail set and its 0xC2 is not.
  const Case cases[] = {
      {" \xC2\xA0x y\xC2\xA0 ", TrimEnds::both, "x y", "\xC2\xA0x y\xC2"},
      {" \xC2\xA0x y\xC2\xA0 ", TrimEnds::leading, "x y\xC2\xA0 ", "\xC2\xA0x y\xC2\xA0 "},
      {" \xC2\xA0x y\xC2\xA0 ", TrimEnds::trailing, " \xC2\xA0x y", " \xC2\xA0x y\xC2"},
      {"\t\r\n", TrimEnds::leading, "", ""},
      {"\t\r\n", TrimEnds::trailing, "", ""},
      {" \xff ", TrimEnds::trailing, " \xff", " \xff"},
      {"x\xE2\x80\xA8", TrimEnds::trailing, "x", "x\xE2\x80\xA8"}, // line separator: no byte of it is in the set
  };
  for (const auto &c : cases) {
    EXPECT_EQ(trim_unicode_space(c.text, c.ends), c.unicode) << c.text;
    EXPECT_EQ(trim_bytes(c.text, "\t\n\v\f\r \x85\xA0", c.ends), c.mail_bytes) << c.text;
  }
}

TEST(AlphanumericKey, TheTwoOrdersDifferOnlyWhereCasingAddsAMarkOrNeedsContext) {
  struct Case {
    std::string text;
    std::u32string each_kept, whole_first;
  };
  const Case cases[] = {
      {"Dosya No: 2023/15", U"dosyano202315", U"dosyano202315"},
      {"ÇAĞRI", U"çağri", U"çağri"},
      {"İSTANBUL", U"i\u0307stanbul", U"istanbul"}, // the dot lower-casing adds is a mark
      {"ΟΔΟΣ", U"οδοσ", U"οδος"},                   // final sigma needs the word around it
      {"e\u0301 ²ª§", U"e²ª", U"e²ª"},
      {"\xff-", U"", U""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(alphanumeric_key(c.text, KeyCasing::each_kept_character), c.each_kept) << c.text;
    EXPECT_EQ(alphanumeric_key(c.text, KeyCasing::whole_text_first), c.whole_first) << c.text;
  }
}

TEST(AsciiLower, LowersAsciiLettersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"PNG", "png"},
      {"0x10DE", "0x10de"},
      {"LocalHost:8080", "localhost:8080"},
      {"@[`{", "@[`{"},                           // the neighbours of the letter ranges
      {"\xC4\xB0I\xC3\x87", "\xC4\xB0i\xC3\x87"}, // non-ASCII bytes stay, dotted capital I included
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(ascii_lower(text), expected) << text;
}

TEST(ReplaceAll, LeftToRightWithoutOverlap) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"", "a", "b", ""},
      {"abc", "x", "y", "abc"},
      {"abc", "", "X", "abc"}, // an empty pattern matches nothing
      {"", "", "X", ""},
      {"aaa", "aa", "b", "ba"},
      {"aaaa", "aa", "b", "bb"},
      {"ababa", "aba", "X", "Xba"},
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"x|y", "|", "||", "x||y"}, // the replacement is not searched again
      {"abcabc", "abc", "", ""},
      {"\xC4\x9C\xC4\x9C", "\xC4\x9C", "i", "ii"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text << " / " << c.from;
}

TEST(Join, PutsTheSeparatorBetweenParts) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  EXPECT_EQ(join({"a", "", "b"}, "|"), "a||b");
  EXPECT_EQ(join({"x", "y"}, ""), "xy");
  EXPECT_EQ(join({"", ""}, "\n"), "\n");
}

TEST(DebugQuoted, EscapesWhatALogLineMustNotTakeLiterally) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"0.15.0", R"("0.15.0")"},
      {" 0.15.0", R"(" 0.15.0")"},
      {R"(C:\Program Files\Varno\varno-agent.exe)", R"("C:\\Program Files\\Varno\\varno-agent.exe")"},
      {"a\"b", R"("a\"b")"},
      {"satır\nsonu\r\tx", R"("satır\nsonu\r\tx")"},
      {std::string("n\0l", 3), R"("n\0l")"},
      {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},
      {"a\"b\\c\n\t\x01ş", R"("a\"b\\c\n\t\u{1}ş")"},
  };
  for (const auto &[text, quoted] : cases)
    EXPECT_EQ(debug_quoted(text), quoted) << text;
}

} // namespace
} // namespace varno::base
