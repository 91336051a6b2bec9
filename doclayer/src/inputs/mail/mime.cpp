/*
 * Takes MIME messages apart and turns their bytes into text. walk_mime_parts descends through
 * nested parts, using parse_header_block for the headers of each part, and collects leaves whose
 * bodies are still encoded. The base64 and quoted-printable decoders work on such bodies and on
 * encoded words in headers. Text of unknown encoding ends in decode_text_bytes, which judges by
 * the bytes and ignores a declared charset. Malformed input is not an error here: it is skipped,
 * kept literally or treated as one leaf.
 */
#include "doclayer/src/inputs/mail/mime.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/codepage.hpp"

namespace varno::doclayer {

using base::trim_bytes;
namespace {

// 0..15 for a hexadecimal digit, -1 otherwise.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The byte of the two hex digits at text[i], i + 1 (both must exist), or -1.
int hex_pair(std::string_view text, std::size_t i) {
  const int hi = hex_value(text[i]);
  const int lo = hex_value(text[i + 1]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

// `prefix` must already be in lower case; only `text` is lowered.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (base::ascii_lower(text[i]) != prefix[i])
      return false;
  return true;
}

// Where the header block of a part ends: after the first CRLF CRLF, else after the first LF LF.
std::size_t header_block_end(std::string_view piece) {
  if (const auto at = piece.find("\r\n\r\n"); at != std::string_view::npos)
    return at + 4;
  if (const auto at = piece.find("\n\n"); at != std::string_view::npos)
    return at + 2;
  return std::string_view::npos;
}

// Needs the header value in its original case, because the boundary must match the body exactly.
// An empty result means there is none, and the caller then keeps the part whole.
std::string boundary_of(std::string_view content_type) {
  for (const auto &piece : split_header_params(content_type)) {
    const auto eq = piece.find('=');
    if (eq == std::string::npos)
      continue;
    if (base::ascii_lower(trim_bytes(std::string_view(piece).substr(0, eq), byte_white_space)) != "boundary")
      continue;
    auto value = trim_bytes(std::string_view(piece).substr(eq + 1), byte_white_space);
    while (!value.empty() && value.front() == '"')
      value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
      value.remove_suffix(1);
    return std::string(value);
  }
  return {};
}

} // namespace

// Works on single bytes as Latin-1, so the length never changes.
std::string lower_byte_text(std::string_view text) {
  std::string out(text);
  for (auto &c : out) {
    const auto b = static_cast<unsigned char>(c);
    // Latin-1 capitals À..Þ lower-case by +0x20, except the multiplication sign.
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
      c = static_cast<char>(b + 0x20);
  }
  return out;
}

MailHeaders parse_header_block(std::string_view text) {
  MailHeaders headers;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = (lf == std::string_view::npos) ? text.size() : lf + 1;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // A line starting with a space or tab continues the previous header and is joined with one
    // space: "a" followed by "  b" gives "a b". Before the first header there is nothing to
    // continue, and the line is handled like any other.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      auto &value = headers.back().value;
      value.push_back(' ');
      value.append(trim_bytes(line, byte_white_space));
      continue;
    }
    const auto colon = line.find(':');
    // Lines without a colon are ignored. That includes the empty line left at the start of a part,
    // right after its delimiter.
    if (colon == std::string_view::npos)
      continue;
    headers.push_back({lower_byte_text(trim_bytes(line.substr(0, colon), byte_white_space)),
                       std::string(trim_bytes(line.substr(colon + 1), byte_white_space))});
  }
  return headers;
}

// Names are stored in lower case, so `name` must be too. The first of several equal headers wins,
// and the pointer is valid only as long as `headers` is left unchanged.
const std::string *find_mail_header(const MailHeaders &headers, std::string_view name) {
  for (const auto &header : headers)
    if (header.name == name)
      return &header.value;
  return nullptr;
}

// Looks at all Content-Disposition headers, not just the first, and accepts parameters after the
// word.
bool has_attachment_disposition(const MailHeaders &headers) {
  for (const auto &header : headers)
    if (header.name == "content-disposition" && starts_with_ascii_ci(header.value, "attachment"))
      return true;
  return false;
}

// Semicolons inside quotes do not split, and the quotes stay in the pieces: `a/b; name="x;y"`
// gives `a/b` and `name="x;y"`. An empty piece is kept between semicolons but not at the end.
std::vector<std::string> split_header_params(std::string_view value) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
      current.push_back(c);
    } else if (c == ';' && !quoted) {
      pieces.emplace_back(trim_bytes(current, byte_white_space));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (const auto last = trim_bytes(current, byte_white_space); !last.empty())
    pieces.emplace_back(last);
  return pieces;
}

void walk_mime_parts(const MailHeaders &headers, std::string_view body, int depth, std::vector<MimeLeaf> &leaves) {
  const std::string *content_type = find_mail_header(headers, "content-type");
  const std::string ct = content_type ? base::ascii_lower(*content_type) : std::string();

  // Past the depth limit a multipart is no longer opened and becomes one leaf, which bounds the
  // recursion.
  if (depth <= kMimeMaxDepth && ct.starts_with("multipart/")) {
    const std::string boundary = boundary_of(*content_type);
    if (!boundary.empty()) {
      const std::string delimiter = "--" + boundary;
      std::string_view inner = body;
      // The closing delimiter begins with the ordinary one, so the text is cut there first.
      // Otherwise the search below would take the closing one, and the epilogue after it, for a
      // part.
      if (const auto close = inner.find(delimiter + "--"); close != std::string_view::npos)
        inner = inner.substr(0, close);
      auto at = inner.find(delimiter);
      // Everything before the first delimiter is the preamble, never a part.
      while (at != std::string_view::npos) {
        const auto from = at + delimiter.size();
        const auto next = inner.find(delimiter, from);
        const std::string_view piece =
            inner.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
        // Must come before the `continue` below; without it a piece lacking a blank line would be
        // looked at forever.
        at = next;
        const auto end = header_block_end(piece);
        if (end == std::string_view::npos)
          continue;
        std::string_view part_body = piece.substr(end);
        // The line break before a delimiter belongs to the delimiter, not to the part. Just one is
        // removed, so blank lines at the end of the content stay.
        if (part_body.ends_with("\r\n"))
          part_body.remove_suffix(2);
        else if (part_body.ends_with("\n"))
          part_body.remove_suffix(1);
        walk_mime_parts(parse_header_block(piece.substr(0, end)), part_body, depth + 1, leaves);
      }
      return;
    }
  }

  // A message forwarded inline is opened and its parts join the same list. One marked as an
  // attachment stays whole and becomes a leaf.
  if (depth <= kMimeMaxDepth && ct.starts_with("message/rfc822") && !has_attachment_disposition(headers)) {
    if (const auto end = header_block_end(body); end != std::string_view::npos) {
      walk_mime_parts(parse_header_block(body.substr(0, end)), body.substr(end), depth + 1, leaves);
      return;
    }
  }

  // Copies the body, so the leaf does not depend on the text it was cut from.
  leaves.push_back({headers, std::string(body)});
}

std::string decode_base64_lenient(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int pending = 0;
  for (const char c : bytes) {
    if (c == '=')
      break;
    const int value = base::base64_digit_value(c);
    // Line breaks and other characters outside the alphabet are skipped.
    if (value < 0)
      continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    pending += 6;
    // `pending` counts the bits not yet written. "TWE=" brings 18 bits: "M" is written after the
    // second digit, "a" after the third, and the 2 bits left over are dropped.
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

std::string decode_quoted_printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    // An equals sign before a line break joins the lines and writes nothing, so "a=\r\nb" gives
    // "ab". A sign that starts neither a break nor two hex digits is kept as it is.
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      i += 2;
    } else if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      i += 3;
    } else if (i + 2 < bytes.size()) {
      if (const int byte = hex_pair(bytes, i + 1); byte >= 0) {
        out.push_back(static_cast<char>(byte));
        i += 3;
      } else {
        out.push_back('=');
        ++i;
      }
    } else {
      out.push_back('=');
      ++i;
    }
  }
  return out;
}

// Each byte becomes the character with the same number, written as UTF-8: 0xFC turns into C3 BC.
std::string latin1_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes)
    base::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string latin1_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    const std::size_t n = base::decode_utf8_at(text, i, code);
    if (n == 0) {
      // Not UTF-8 text after all: the byte stands for itself.
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // Undoes latin1_text for characters up to U+00FF; of a higher one only the low eight bits
    // remain.
    out.push_back(static_cast<char>(code & 0xFF));
    i += n;
  }
  return out;
}

std::string decode_hex_escapes(std::string_view bytes, char marker) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Needs two more bytes after the marker. "%C4" becomes one byte, while "%G1" or a "%" near the
    // end is copied unchanged.
    if (bytes[i] == marker && i + 2 < bytes.size()) {
      if (const int byte = hex_pair(bytes, i + 1); byte >= 0) {
        out.push_back(static_cast<char>(byte));
        i += 3;
        continue;
      }
    }
    out.push_back(bytes[i]);
    ++i;
  }
  return out;
}

std::string decode_q_bytes(std::string_view bytes) { return decode_hex_escapes(bytes, '='); }

namespace {

// The encoded-word walk; `literal` turns the text between and around the words into output text.
template <typename Literal> std::string format_header(std::string_view text, Literal literal) {
  if (text.find("=?") == std::string_view::npos)
    return literal(text);
  std::string out;
  std::string_view rest = text;
  while (true) {
    const auto start = rest.find("=?");
    if (start == std::string_view::npos) {
      out += literal(rest);
      break;
    }
    out += literal(rest.substr(0, start));
    const std::string_view from_marker = rest.substr(start);
    const std::string_view tail = rest.substr(start + 2);
    const auto q1 = tail.find('?');
    const auto q2 = (q1 == std::string_view::npos) ? std::string_view::npos : tail.find('?', q1 + 1);
    // An encoded word that breaks off, here or at the missing "?=" below, is shown literally with
    // all that follows it.
    if (q2 == std::string_view::npos) {
      out += literal(from_marker);
      break;
    }
    const std::string_view encoding = tail.substr(q1 + 1, q2 - q1 - 1);
    const std::string_view remainder = tail.substr(q2 + 1);
    // Searched for only behind the second '?', because encoded text may begin with '=': in
    // "=?utf-8?Q?=C4=B0?=" the first "?=" is not the end.
    const auto close = remainder.find("?=");
    if (close == std::string_view::npos) {
      out += literal(from_marker);
      break;
    }
    const std::string_view encoded = remainder.substr(0, close);
    std::string bytes;
    if (encoding.size() == 1 && (encoding[0] == 'B' || encoding[0] == 'b')) {
      bytes = decode_base64_lenient(encoded);
    } else {
      // Encodings other than B are read as Q. Underscores turn into spaces before the escapes are
      // undone, so that an underscore written as "=5F" survives.
      bytes = decode_q_bytes(base::replace_all(encoded, "_", " "));
    }
    out += decode_text_bytes(bytes);
    rest = remainder.substr(close + 2);
    // White space between two encoded words belongs to neither.
    std::size_t run = 0;
    while (run < rest.size() && (rest[run] == ' ' || rest[run] == '\t' || rest[run] == '\r' || rest[run] == '\n'))
      ++run;
    // The white space goes only when another word follows; before ordinary text it is kept.
    if (run > 0 && rest.substr(run).starts_with("=?"))
      rest.remove_prefix(run);
  }
  return out;
}

} // namespace

// For a header that is already text: what lies outside the encoded words is copied.
std::string format_mail_header(std::string_view text) {
  return format_header(text, [](std::string_view literal) { return std::string(literal); });
}

// For raw header bytes: each stretch outside the encoded words has its encoding judged by itself.
std::string format_mail_header_bytes(std::string_view bytes) {
  return format_header(bytes, [](std::string_view literal) { return decode_text_bytes(literal); });
}

std::string decode_text_bytes(std::string_view bytes) {
  // A byte order mark settles the encoding and is not part of the result.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE"))
    return utf16le_text(bytes.substr(2));
  if (bytes.starts_with("\xFE\xFF"))
    return utf16be_text(bytes.substr(2));
  // Without a mark, UTF-16 shows by its zero bytes. "name" as 6E 00 61 00 6D 00 65 00 has 4 units,
  // no zero in first place and 4 in second, so it is little-endian. The test needs at least 70%
  // zeros on one side and under 10% on the other; shorter input is not judged this way.
  if (bytes.size() >= 8 && bytes.size() % 2 == 0) {
    const std::size_t units = bytes.size() / 2;
    std::size_t zero_first = 0, zero_second = 0;
    for (std::size_t u = 0; u < units; ++u) {
      zero_first += bytes[2 * u] == '\0';
      zero_second += bytes[2 * u + 1] == '\0';
    }
    if (10 * zero_first < units && 10 * zero_second >= 7 * units)
      return utf16le_text(bytes);
    if (10 * zero_first >= 7 * units && 10 * zero_second < units)
      return utf16be_text(bytes);
  }
  Utf8Census census;
  std::string text = utf8_lossy(bytes, &census);
  if (census.ill_formed_bytes == 0)
    return text;
  // A few bad bytes in text that is otherwise UTF-8 are tolerated: with 2 ill-formed bytes, a
  // `non_ascii` count of 8 keeps the text, and 7 falls through to the Turkish code page.
  if (census.non_ascii >= 3 && census.non_ascii >= 4 * census.ill_formed_bytes)
    return text;
  return windows1254_text(bytes);
}

} // namespace varno::doclayer
