/*
 * Pins down the low-level decoding of mail: splitting header blocks and parameters, walking nested
 * parts into leaves, undoing transfer encodings and turning bytes into UTF-8. Header blocks come
 * out as raw bytes, and the text functions choose a character set from the bytes themselves.
 * Malformed input is expected to give a defined result, not an error.
 */
#include "doclayer/src/inputs/mail/mime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doclayer/src/inputs/codepage.hpp"

namespace varno::doclayer {
namespace {

using namespace std::string_literals;

// Cuts the message at its first blank line and starts the walk at depth 0. The message must
// contain two LFs in a row, since that is what is searched for; end + 2 leaves both in the header
// block.
std::vector<std::string> leaf_bodies(std::string_view message) {
  const auto end = message.find("\n\n");
  std::vector<MimeLeaf> leaves;
  walk_mime_parts(parse_header_block(message.substr(0, end + 2)), message.substr(end + 2), 0, leaves);
  std::vector<std::string> bodies;
  for (const auto &leaf : leaves)
    bodies.push_back(leaf.body);
  return bodies;
}

TEST(HeaderBlock, UnfoldsLowercasesAndKeepsRepeats) {
  // The line without a colon is dropped, and the blank line does not end the block, so X-Tag is
  // still read. A folded line joins with one space whatever white space surrounds it, as in "2
  // devam".
  const auto headers = parse_header_block("Subject: a\r\n b\r\nContent-Type : text/plain\r\nno colon here\r\n\r\n"
                                          "X-Tag: 1\nX-TAG: 2\n\t  devam  \n\xC7\xD7: x");
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[0].name, "subject");
  EXPECT_EQ(headers[0].value, "a b");
  EXPECT_EQ(headers[1].name, "content-type");
  EXPECT_EQ(headers[1].value, "text/plain");
  EXPECT_EQ(headers[2].value, "1");
  EXPECT_EQ(headers[3].name, "x-tag");
  EXPECT_EQ(headers[3].value, "2 devam");
  // Byte text: 0xC7 is the letter Ç and lower-cases to 0xE7; 0xD7 is the sign × and stays.
  EXPECT_EQ(headers[4].name, "\xE7\xD7");
}

TEST(HeaderBlock, ContinuationBeforeAnyFieldIsReadAsAField) {
  const auto headers = parse_header_block("  Lead: x\nA: \xA0y\x85\n");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "lead");
  EXPECT_EQ(headers[1].value, "y"); // NBSP and NEL are white space in byte text
}

TEST(HeaderParams, SplitsOutsideQuotesOnly) {
  struct Case {
    std::string value;
    std::vector<std::string> pieces;
  };
  // Empty pieces keep their place at the start and in the middle; a blank one at the end is
  // dropped.
  const std::vector<Case> cases = {
      {"a; b", {"a", "b"}},
      {"a;;b", {"a", "", "b"}},
      {"a; ", {"a"}},
      {";a", {"", "a"}},
      {"attachment; filename=\"x;y.pdf\"", {"attachment", "filename=\"x;y.pdf\""}},
      {"", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split_header_params(c.value), c.pieces) << c.value;
}

TEST(MimeWalk, MultipartLeavesPreambleAndEpilogue) {
  // Doubled quotes still give the boundary sep. A part may have an empty header block, as iki
  // does, but one without a blank line is dropped. The line end before a delimiter is not part of
  // the body, and parts after --sep-- are not read.
  const std::string message = "Content-Type: multipart/mixed; BOUNDARY=\"\"sep\"\"\n\n"
                              "preamble\n--sep\nContent-Type: text/plain\n\nbir\n--sep\n\niki\r\n"
                              "--sep\nno blank line\n--sep--\nepilogue\n--sep\nA: b\n\nnever\n";
  EXPECT_EQ(leaf_bodies(message), (std::vector<std::string>{"bir", "iki"}));

  std::vector<MimeLeaf> leaves;
  walk_mime_parts(parse_header_block("Content-Type: multipart/mixed; boundary=sep\n"),
                  "--sep\r\nContent-Type: text/plain\r\n\r\nsatır\r\n--sep\r\nA: b\r\n\r\nson", 0, leaves);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].headers.at(0).value, "text/plain");
  EXPECT_EQ(leaves[0].body, "satır");
  EXPECT_EQ(leaves[1].body, "son"); // no close delimiter: the last part runs to the end
}

// With nothing to split at, the body is kept whole and not lost; a missing and an empty boundary
// count alike.
TEST(MimeWalk, ContainerWithoutBoundaryIsALeaf) {
  EXPECT_EQ(leaf_bodies("Content-Type: multipart/mixed; charset=x\n\nbody"), (std::vector<std::string>{"body"}));
  EXPECT_EQ(leaf_bodies("Content-Type: multipart/mixed; boundary=\"\"\n\nbody"), (std::vector<std::string>{"body"}));
}

std::string nested_multipart(int levels) {
  // Level k's container holds level k+1; the innermost holds one text part.
  std::string body = "Content-Type: text/plain\n\nic\n";
  // Builds from the inside out, so b0 ends up outermost. The body ends in a newline at every
  // level, which puts the next closing delimiter on a line of its own.
  for (int k = levels - 1; k >= 0; --k) {
    const std::string b = "b" + std::to_string(k);
    body = "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n" + body + "--" + b + "--\n";
  }
  return body;
}

TEST(MimeWalk, ContainersPastTheDepthLimitStayWhole) {
  // Containers at depths 0..5 open; the seventh container (depth 6) is one leaf holding its raw body.
  const auto six = leaf_bodies(nested_multipart(6));
  EXPECT_EQ(six, (std::vector<std::string>{"ic"}));
  const auto seven = leaf_bodies(nested_multipart(7));
  ASSERT_EQ(seven.size(), 1u);
  EXPECT_TRUE(seven[0].starts_with("--b6\n")) << seven[0];
}

TEST(MimeWalk, EmbeddedMessageOpensUnlessItIsAnAttachment) {
  const std::string inner = "Subject: iç\n\niç metin";
  const std::string open =
      "Content-Type: multipart/mixed; boundary=s\n\n--s\nContent-Type: message/rfc822\n\n" + inner + "\n--s--\n";
  std::vector<MimeLeaf> leaves;
  // Calls the walk directly because the leaf's headers matter here: they are the inner message's,
  // not those of the part that carried it.
  walk_mime_parts(parse_header_block("Content-Type: multipart/mixed; boundary=s\n"), open.substr(open.find("--s")), 0,
                  leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].body, "iç metin");
  EXPECT_EQ(leaves[0].headers.at(0).name, "subject");

  const std::string attached = "Content-Type: multipart/mixed; boundary=s\n\n--s\nContent-Type: message/rfc822\n"
                               "Content-Disposition: ATTACHMENT; filename=ic.eml\n\n" +
                               inner + "\n--s--\n";
  EXPECT_EQ(leaf_bodies(attached), (std::vector<std::string>{inner}));
}

TEST(TransferDecoding, Base64IsLenient) {
  struct Case {
    std::string in, out;
  };
  // Each letter adds six bits: QQ gives 12, so one byte with 4 bits dropped, and Q alone gives
  // none. Decoding ends at the first '='. Other characters are passed over, '-' and '_' included;
  // read as 62 and 63 they would add a fourth byte after ABC.
  const std::vector<Case> cases = {
      {"QQ", "A"}, {"QU JD", "ABC"},    {"QQ==QUJD", "A"}, {"QU\r\nJD-_\xC3", "ABC"}, {"", ""},
      {"Q", ""},   {"w6dheQ==", "çay"}, {"QUJ=D", "AB"},   {"////", "\xFF\xFF\xFF"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decode_base64_lenient(c.in), c.out) << c.in;
}

TEST(TransferDecoding, QuotedPrintable) {
  struct Case {
    std::string in, out;
  };
  // A soft break is '=' before LF or CRLF. Before a lone CR, at the end or before anything but two
  // hex digits, the '=' stays as text.
  const std::vector<Case> cases = {
      {"a=\nb", "ab"}, {"a=\r\nb", "ab"}, {"=3D=3d", "=="}, {"=G1x", "=G1x"},   {"a=4", "a=4"},
      {"a=", "a="},    {"=C3=A7", "ç"},   {"=\r", "=\r"},   {"x=\rA", "x=\rA"}, {"plain", "plain"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decode_quoted_printable(c.in), c.out) << c.in;
}

TEST(ByteText, Latin1RoundTrip) {
  EXPECT_EQ(latin1_bytes("é"), "\xE9");
  // ş is U+015F and only its low byte 5F survives, so the round trip below holds for characters up
  // to U+00FF.
  EXPECT_EQ(latin1_bytes("ş"), "\x5F");
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  EXPECT_EQ(latin1_bytes(latin1_text(all)), all);
  EXPECT_EQ(latin1_text("\xFD"), "ý");
}

TEST(HeaderText, EncodedWords) {
  struct Case {
    std::string in, out;
  };
  // White space between two encoded words disappears but stays before ordinary text. The bytes
  // outweigh the label: FD F0 DE is marked utf-8 yet reads as Windows-1254. The unknown encoding
  // letter X is read like Q, and a word without its end stays as written.
  const std::vector<Case> cases = {
      {"a ? b ?? c", "a ? b ?? c"},
      {"=?utf-8?B?w6dheQ==?=", "çay"},
      {"=?iso-8859-1?Q?caf=E9?=", "café"},
      {"=?utf-8?Q?=FD=F0=DE?=", "ığŞ"},
      {"=?utf-8?q?a_b?=", "a b"},
      {"=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
      {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
      {"=?utf-8?Q?a?= sonra", "a sonra"},
      {"Re: =?utf-8?B?SGk", "Re: =?utf-8?B?SGk"},
      {"=?utf-8?B?SGk?= x =?bad", "Hi x =?bad"},
      {"=?a?b", "=?a?b"},
      {"=?utf-8?X?a_=41?=", "a A"},
      {"=?x?B?/Q==?=", "ı"},
      {"=?utf-8?Q?dilek=C3=A7e.pdf?=", "dilekçe.pdf"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(format_mail_header(c.in), c.out) << c.in;
}

TEST(HeaderText, QBytes) {
  EXPECT_EQ(decode_q_bytes("=41"), "A");
  // Unlike in a quoted-printable body, a line break after '=' is not removed here.
  EXPECT_EQ(decode_q_bytes("=\r\n"), "=\r\n");
  EXPECT_EQ(decode_q_bytes("=4"), "=4");
  EXPECT_EQ(decode_q_bytes("a=zz"), "a=zz");
}

TEST(TextBytes, ChoosesTheEncodingFromTheBytes) {
  struct Case {
    std::string in, out;
  };
  // A byte order mark settles the encoding first: after EF BB BF the stray FF becomes U+FFFD,
  // although one letter against one stray byte would otherwise lose to Windows-1254. In UTF-16 an
  // unpaired D800 or a left-over byte also becomes U+FFFD, while D83D DE00 combines into U+1F600.
  const std::vector<Case> cases = {
      {"A\0B\0C\0D\0"s, "ABCD"},
      {"\0A\0B\0C\0D"s, "ABCD"},
      {"\xFD", "ı"},
      {"\xC3\xA7", "ç"},
      {"", ""},
      {"\xFF\xFE", ""},
      {"\xFF\xFE\x31\x01", "ı"},
      {"\xFE\xFF\x01\x31", "ı"},
      {"\xEF\xBB\xBF\xC3\xA7\xFF", "ç\uFFFD"},
      {"\xFF\xFE\x41", "\uFFFD"},
      {"\xFF\xFE\x00\xD8\x41\x00"s, "\uFFFDA"},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "😀"},
      // Four Turkish letters outweigh one stray byte; three are fewer than four times it.
      {"çğış\xFF", "çğış\uFFFD"},
      {"çğı\xFF", "Ã§ÄŸÄ±ÿ"},
      // Windows-1254 with its WHATWG C1 positions.
      {"\xD0\xDD\xDE\xF0\xFD\xFE\x80\x81\x9E", "ĞİŞğış€\u0081\u009E"},
      // Not enough zero bytes for UTF-16: 6 of 8 units.
      {"A\0B\0C\0DxExFxGxH\0"s, "A\0B\0C\0DxExFxGxH\0"s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decode_text_bytes(c.in), c.out) << c.in;
}

TEST(CodePages, TurkishLettersAndHoles) {
  EXPECT_EQ(cp857_text("\x98\x9E\x80\xA7\x8D"), "İŞÇğı");
  EXPECT_EQ(cp857_text("\xD5\xE7\xF2"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(cp437_text("\x80\x98\x9E\xE1"), "Çÿ₧ß");
  // E0 80 can start no character, so each byte gets its own mark; F0 9F 98 is a valid start cut
  // short and gets one.
  EXPECT_EQ(utf8_lossy("a\xE0\x80z\xF0\x9F\x98"), "a\uFFFD\uFFFDz\uFFFD");
  Utf8Census census;
  utf8_lossy("ç\xF0\x9F\x98\xED\xA0\x80", &census);
  EXPECT_EQ(census.non_ascii, 1u);
  // Counts bytes, not marks: 3 for the cut sequence and 1 each for ED A0 80, a surrogate, which
  // UTF-8 does not allow.
  EXPECT_EQ(census.ill_formed_bytes, 3u + 1u + 1u + 1u);
}

} // namespace
} // namespace varno::doclayer
