// The shared text, environment and JSON helpers.

#include "base/src/textutil.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varno::base {
namespace {

using namespace std::string_literals;

// The cases sit in pairs around the borders: U+D7FF and U+E000 pass while U+D800 and U+DFFF
// between them fail, and U+10FFFF passes while U+110000 fails. Overlong forms fail for two, three
// and four bytes, and a sequence may be cut after any of its bytes.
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
    // The failure message shows the bytes as hexadecimal, since most of these texts cannot be
    // printed. The loop variable is unsigned so that 0xC4 prints as "c4" and not as a negative
    // number.
    std::string hex;
    for (unsigned char c : text)
      hex += fmt::format("\\x{:02x}", c);
    EXPECT_EQ(is_valid_utf8(text), valid) << hex;
  }
}

// Set but empty is a value, unlike unset. The bytes 0xC0 0xAF, an overlong "/", and 0xED 0xA0
// 0x80, an encoded surrogate, make the whole value read as nothing; no part of it is kept or
// replaced.
TEST(EnvText, UnsetAndInvalidReadAsNothing) {
  // A name of the test's own, because the environment belongs to the whole process; it is unset
  // before the first check and after the last.
  constexpr const char *name = "VARNO_TEXTUTIL_TEST_VALUE";
  ::unsetenv(name);
  EXPECT_EQ(env_text(name), std::nullopt);
  const std::pair<const char *, std::optional<std::string>> cases[] = {
      {"", ""},
      {"/tmp/dosya", "/tmp/dosya"},
      {"/tmp/\xC3\xA7\xC4\xB1kt\xC4\xB1", "/tmp/\xC3\xA7\xC4\xB1kt\xC4\xB1"},
      {"/tmp/\xff", std::nullopt},
      {"/tmp/\xC0\xAF", std::nullopt},
      {"/tmp/\xED\xA0\x80", std::nullopt},
  };
  for (const auto &[value, expected] : cases) {
    ::setenv(name, value, 1);
    EXPECT_EQ(env_text(name), expected) << value;
  }
  ::unsetenv(name);
}

// Cutting stops at the first byte outside the set, so the space inside "a b" stays, and in the NUL
// case the outer NULs shield the spaces behind them. The `s` suffix keeps those NULs in the
// literal, which would otherwise end at the first one.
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

// A `length` of 0 marks the cases that must fail. The second case starts at offset 1, so the
// returned length, 2, is that of the sequence and not the end position in the text.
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
    // After a failure only the length says anything; what `code` then holds is not part of the
    // check.
    if (c.length != 0) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
}

// A stretch ends where the next byte can no longer continue the sequence. 0xE2 0x82 is a proper
// beginning and gives one U+FFFD, but 0xED allows only 0x80 to 0x9F as its second byte, so in 0xED
// 0xA0 0x80 each byte fails on its own and three come out.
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

// The first text is eight bytes but five scalars, as "ı", "ş" and "ı" take two bytes each. In the
// second, "a", 0xFF, 0xE2 and 0x82 count one each, while `utf32_from_utf8` would join the last two
// into one U+FFFD.
TEST(ScalarCount, CountsScalarsAndEachStrayByte) {
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_count("\xC4\xB1\xC5\x9F\xC4\xB1k\n"), 5u); // "ışık\n"
  EXPECT_EQ(scalar_count("a\xff\xE2\x82"), 4u);               // a stray byte and a cut sequence, byte by byte
}

// The test needs whole characters to be compared: a lone 0xC2 is the first byte of a no-break
// space but must stay, and 0xC0 0xA0 must not be decoded leniently into a space.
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
    // Both trims run on the same text, so each case shows where they part. For the first one, the
    // byte trim takes the last space and then 0xA0, and stops at 0xC2, leaving half a character;
    // the Unicode trim takes the no-break space whole.
    EXPECT_EQ(trim_unicode_space(c.text, c.ends), c.unicode) << c.text;
    EXPECT_EQ(trim_bytes(c.text, "\t\n\v\f\r \x85\xA0", c.ends), c.mail_bytes) << c.text;
  }
}

// In "İSTANBUL" the first order keeps "İ" and then lower-cases it to "i" plus U+0307, which is not
// filtered again. The second order filters after lower-casing and so loses U+0307. Among the
// signs, "²" stays as a number of category No and "ª" as alphabetic, while "§" and the combining
// acute are dropped.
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

// The second cell arrives with its pipe already escaped and must come out unchanged, with no
// second backslash. An empty cell leaves its two padding spaces. Without cells or columns the
// outer pipes remain: "|  |" for the row and "||" for the tight rule.
TEST(MarkdownTable, RowsAndTheTwoRuleStyles) {
  EXPECT_EQ(markdown_table_row({"a", "b\\|c", ""}), "| a | b\\|c |  |");
  EXPECT_EQ(markdown_table_row({}), "|  |");
  const std::tuple<std::size_t, TableRule, std::string> rules[] = {
      {2, TableRule::spaced, "| --- | --- |"},
      {1, TableRule::spaced, "| --- |"},
      {3, TableRule::tight, "|---|---|---|"},
      {0, TableRule::tight, "||"},
  };
  for (const auto &[columns, style, expected] : rules)
    EXPECT_EQ(markdown_table_rule(columns, style), expected) << columns;
}

// "@" and "[" stand directly before "A" and after "Z", and "`" and "{" around "a" to "z", so a
// range that is off by one changes one of them. In the last case only the plain "I" between the
// two-byte letters may change.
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

// After a match the search goes on behind it: "ababa" matches "aba" at 0, leaving "ba", so the
// overlapping match at 2 is not found and the result is "Xba". The written replacement is not read
// again either, which is why "|" can become "||" without looping.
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

// There is one separator fewer than there are parts, and empty parts count: {"a", "", "b"} gives
// "a||b", and two empty parts give the separator alone.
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

// One object holds a member of each JSON type the readers must tell apart, with both signed and
// unsigned integers, as nlohmann stores these as different number types.
TEST(JsonMembers, WrongShapesReadAsZeroOrEmpty) {
  const nlohmann::json object = {{"n", 2.5}, {"i", -3}, {"u", 7u}, {"s", "metin"}, {"b", true}, {"z", nullptr}};
  EXPECT_EQ(json_number(object, "n"), 2.5);
  EXPECT_EQ(json_number(object, "i"), -3.0);
  EXPECT_EQ(json_number(object, "u"), 7.0);
  // A boolean is not taken as 0 or 1 by conversion, and null is treated like a missing member.
  for (const char *key : {"s", "b", "z", "missing"})
    EXPECT_EQ(json_number(object, key), 0.0) << key;
  EXPECT_EQ(json_string(object, "s"), "metin");
  for (const char *key : {"n", "b", "z", "missing"})
    EXPECT_EQ(json_string(object, key), "") << key;
  // None of these values has members, so the readers must settle the type before looking up a key;
  // a default-constructed `json` is null.
  for (const auto &other : {nlohmann::json::array({1, 2}), nlohmann::json(5), nlohmann::json("s"), nlohmann::json()}) {
    EXPECT_EQ(json_number(other, "n"), 0.0) << other.dump();
    EXPECT_EQ(json_string(other, "s"), "") << other.dump();
  }
}

// Values are judged by stored type first and range second. 2.0 is a floating number and gives
// nothing although it has no fraction; an unsigned value is taken up to 2^63 - 1, and 2^63 gives
// nothing.
TEST(JsonIntegers, OnlyIntegersWithinTheSignedRange) {
  using nlohmann::json;
  const std::pair<json, std::optional<std::int64_t>> cases[] = {
      {json(0), 0},
      {json(-7), -7},
      {json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
      {json(std::uint64_t{9223372036854775807u}), std::numeric_limits<std::int64_t>::max()},
      {json(std::uint64_t{9223372036854775808u}), std::nullopt},
      {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {json(2.0), std::nullopt},
      {json(true), std::nullopt},
      {json("3"), std::nullopt},
      {json(), std::nullopt},
  };
  for (const auto &[value, expected] : cases) {
    EXPECT_EQ(json_int64(value), expected) << value.dump();
    // Wraps the value in an object under "k". The member reader cannot tell a real 0 from an
    // unusable value, so both are expected as 0.
    EXPECT_EQ(json_integer(json{{"k", value}}, "k"), expected.value_or(0)) << value.dump();
  }
  EXPECT_EQ(json_integer(json::object(), "k"), 0);
  EXPECT_EQ(json_integer(json::array({1}), "k"), 0);
}

// Near 2^63 neighbouring doubles below it lie 1024 apart, so 9223372036854774784 is the last one
// that converts, and the next, 2^63, is already one past the int64 maximum and saturates. -2^63 is
// the minimum itself. NaN has no order, so range comparisons alone would not catch it.
TEST(TruncI64, TruncatesTowardZeroAndSaturates) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::pair<double, std::int64_t> cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {1e15 + 0.5, 1000000000000000},
      {9223372036854774784.0, 9223372036854774784}, // the largest double below 2^63
      {9223372036854775808.0, max},
      {1e300, max},
      {std::numeric_limits<double>::infinity(), max},
      {-9223372036854775808.0, min},
      {-1e300, min},
      {-std::numeric_limits<double>::infinity(), min},
      {std::nan(""), 0},
  };
  for (const auto &[value, expected] : cases)
    EXPECT_EQ(trunc_i64(value), expected) << value;
}

// EACCES and EPERM share one text. EPIPE stands for the codes without a Turkish text of their own,
// and its expectation is taken from the system category, so the test does not depend on the
// wording of the platform.
TEST(SystemErrorText, CommonFolderErrorsReadInTurkishTheRestAsTheSystemSays) {
  const std::pair<int, const char *> cases[] = {
      {EACCES, "erişim izni yok"},
      {EPERM, "erişim izni yok"},
      {EROFS, "salt okunur dosya sistemi"},
      {ENOSPC, "diskte yer kalmadı"},
      {ENOENT, "dosya ya da klasör bulunamadı"},
  };
  for (const auto &[err, text] : cases) {
    EXPECT_EQ(system_error_text(err), text) << err;
  }
  EXPECT_EQ(system_error_text(EPIPE), std::system_category().message(EPIPE));
  // A code made from `std::errc` carries the errno number as its value, here ENOSPC, so errors
  // from `std::error_code` can use the same texts.
  EXPECT_EQ(system_error_text(std::make_error_code(std::errc::no_space_on_device).value()), "diskte yer kalmadı");
}

} // namespace
} // namespace varno::base
