// Taking Internet mail messages apart: header blocks, header parameters, the tree of MIME parts, the transfer
// decodings, encoded words in headers, and text from bytes of unknown character set.
//
// A message is held as "byte text": a std::string whose every char is one byte of the file, read as the character
// of the same code (U+0000 to U+00FF). Header names and values and part bodies below are byte text; they turn
// into UTF-8 text only through `latin1_text`, `format_mail_header` or `decode_text_bytes`. Character-set names
// inside messages are never consulted: the bytes decide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varno::doclayer {

struct MailHeader {
  std::string name;  // byte text, every letter lower-cased
  std::string value; // byte text, trimmed, continuation lines joined with one space
};
using MailHeaders = std::vector<MailHeader>;

struct MimeLeaf {
  MailHeaders headers;
  std::string body; // byte text, not transfer-decoded
};

// Containers and embedded messages are opened at depths 0 to this; deeper ones stay whole as leaves.
inline constexpr int kMimeMaxDepth = 5;

MailHeaders parse_header_block(std::string_view text);

// The value of the first field named `name` (lower-case), or nothing.
const std::string *find_mail_header(const MailHeaders &headers, std::string_view name);

// True when some content-disposition field starts with "attachment" (any letter case).
bool has_attachment_disposition(const MailHeaders &headers);

// Splits at ';' outside double quotes; each piece trimmed, quotes kept. An empty last piece is dropped, empty
// pieces before it are kept.
std::vector<std::string> split_header_params(std::string_view value);

// Appends the leaf parts of one message or part to `leaves`, in document order. `headers` must come from
// `parse_header_block`.
void walk_mime_parts(const MailHeaders &headers, std::string_view body, int depth, std::vector<MimeLeaf> &leaves);

// Standard base64 alphabet; every other byte is skipped and the first '=' ends the input.
std::string decode_base64_lenient(std::string_view bytes);
// Quoted-printable with soft line breaks; a '=' that starts no valid escape stays as it is.
std::string decode_quoted_printable(std::string_view bytes);

// Byte text as UTF-8 text (each byte one character of the same code).
std::string latin1_text(std::string_view bytes);
// UTF-8 text as bytes, keeping the low 8 bits of every character's code (so latin1_bytes(latin1_text(b)) == b).
std::string latin1_bytes(std::string_view text);

// Display text of a header value (UTF-8) with its RFC 2047 encoded words decoded; the charset each word names
// is ignored in favour of `decode_text_bytes`.
std::string format_mail_header(std::string_view text);
// The same for a header value still in byte text: the bytes outside encoded words are text of unknown character
// set too, so they go through `decode_text_bytes` instead of reading one character per byte (raw UTF-8 or
// windows-1254 names in headers would otherwise turn into Latin-1 look-alikes).
std::string format_mail_header_bytes(std::string_view bytes);
// The Q encoding's byte decoding ("=XX" escapes only; no soft line breaks).
std::string decode_q_bytes(std::string_view bytes);
// Every `marker` followed by two hexadecimal digits (either case) becomes the byte they name; any other marker
// stays as it is.
std::string decode_hex_escapes(std::string_view bytes, char marker);

// Text from bytes of unknown character set: byte-order marks, the zero-byte pattern of UTF-16, UTF-8 (also when
// mostly well-formed), otherwise windows-1254.
std::string decode_text_bytes(std::string_view bytes);

// Byte text helpers shared by the mail readers: the bytes of Unicode white space within U+0000 to U+00FF (\t to
// \r, space, U+0085 and U+00A0), for `trim_bytes`, and letters lower-cased by their Unicode mapping.
inline constexpr std::string_view byte_white_space = "\t\n\v\f\r \x85\xA0";
std::string lower_byte_text(std::string_view text);

} // namespace varno::doclayer
