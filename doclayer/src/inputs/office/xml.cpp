/*
 * Cuts XML text into events on demand: each call to next looks at the current position, takes
 * either the text up to the next '<', a section such as a comment, or one tag, and moves past it.
 * Events hold views into the input, which must outlive them and the reader. Names of open elements
 * wait on a stack until their end tag matches. The first error ends the reading for good. Separate
 * helpers let callers look up attributes, expand references and read numbers from an event.
 */
#include "doclayer/src/inputs/office/xml.hpp"

#include <fmt/format.h>

#include <expected>
#include <limits>
#include <optional>

#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/codepage.hpp"

namespace varno::doclayer {
namespace {

// The four characters that XML counts as white space, whatever the locale.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A section of markup that is no element: a comment, a CDATA section, a processing instruction or a declaration,
// with its length, its event kind and (for CDATA) its text.
struct Markup {
  XmlEventKind kind = XmlEventKind::other;
  std::string_view text;
  // Counted from the '<' through the closing mark, so the reader can add it to its position.
  std::size_t length = 0;
};

// The non-element markup `rest` starts with; nothing when it starts an element tag; the error names the kind of
// section left open. A declaration's internal subset in brackets may hold '>' of its own; nothing in a
// declaration is acted upon.
std::expected<std::optional<Markup>, std::string> non_element_markup(std::string_view rest) {
  if (rest.starts_with("<!--")) {
    // The search starts behind the opening mark, so the dashes of "<!-->" do not also close the
    // comment.
    const std::size_t close = rest.find("-->", 4);
    if (close == std::string_view::npos)
      return std::unexpected("kapanmamış açıklama");
    return Markup{XmlEventKind::other, {}, close + 3};
  }
  // Must be tested before the general "<!" case, which would read the content as a declaration.
  // For "<![CDATA[a<b]]>" the close is at 12, the text is the 3 bytes from 9 and the length is 15.
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t close = rest.find("]]>", 9);
    if (close == std::string_view::npos)
      return std::unexpected("kapanmamış CDATA bölümü");
    return Markup{XmlEventKind::cdata, rest.substr(9, close - 9), close + 3};
  }
  if (rest.starts_with("<?")) {
    const std::size_t close = rest.find("?>", 2);
    if (close == std::string_view::npos)
      return std::unexpected("kapanmamış işleme yönergesi");
    return Markup{XmlEventKind::other, {}, close + 2};
  }
  if (!rest.starts_with("<!"))
    return std::nullopt;
  // Bracket depth and the open quote decide which '>' ends the declaration. In "<!DOCTYPE a
  // [<!ELEMENT b ANY>]>" the first one stands at depth 1 and is passed over.
  int brackets = 0;
  char quote = 0;
  for (std::size_t i = 2; i < rest.size(); ++i) {
    const char c = rest[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      // A surplus ']' leaves the depth at 0; below zero, no later '>' would match.
      brackets = brackets > 0 ? brackets - 1 : 0;
    } else if (c == '>' && brackets == 0) {
      return Markup{XmlEventKind::other, {}, i + 1};
    }
  }
  return std::unexpected("kapanmamış bildirim");
}

// End of a tag's body: the first '>' outside quoted attribute values.
std::size_t tag_end(std::string_view xml, std::size_t from) {
  // Holds the quote character that is open, so in `<a b="x>y">` the first '>' is skipped, and an
  // apostrophe inside double quotes closes nothing.
  char quote = 0;
  for (std::size_t i = from; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Also stops at '/' and '=', so a result can be empty; the reader reports that as a tag without a
// name.
std::string_view leading_name(std::string_view body) {
  std::size_t n = 0;
  while (n < body.size() && !is_xml_space(body[n]) && body[n] != '/' && body[n] != '=')
    ++n;
  return body.substr(0, n);
}

} // namespace

// Puts the position into the message before moving it to the end. The message is then never empty,
// which is how next recognises a failed reader. Returns false so callers can return the call
// itself.
bool XmlReader::fail(std::string message) {
  error_ = fmt::format("{} (bayt {})", message, pos_);
  pos_ = xml_.size();
  return false;
}

// Splits what follows the tag name into attributes. A broken one is recorded as malformed and does
// not fail the tag, so the good ones around it stay usable.
void XmlReader::parse_attributes(std::string_view body, XmlEvent &event) const {
  std::size_t i = 0;
  while (i < body.size()) {
    while (i < body.size() && is_xml_space(body[i]))
      ++i;
    if (i >= body.size())
      break;
    const std::size_t key_start = i;
    while (i < body.size() && !is_xml_space(body[i]) && body[i] != '=')
      ++i;
    XmlAttribute attribute{body.substr(key_start, i - key_start), {}, false};
    while (i < body.size() && is_xml_space(body[i]))
      ++i;
    // For `a b="1"` the key a is followed by b and not by '=', so a is malformed and the next pass
    // starts at b.
    if (i >= body.size() || body[i] != '=') {
      attribute.malformed = true; // a key without a value
      event.attributes.push_back(attribute);
      continue;
    }
    ++i;
    while (i < body.size() && is_xml_space(body[i]))
      ++i;
    // A value without quotes is skipped up to the next white space and its text is not kept.
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) {
      attribute.malformed = true;
      while (i < body.size() && !is_xml_space(body[i]))
        ++i;
      event.attributes.push_back(attribute);
      continue;
    }
    const char quote = body[i++];
    // The same character that opened the value has to close it, so "it's" is one value.
    const std::size_t close = body.find(quote, i);
    if (close == std::string_view::npos) {
      attribute.malformed = true;
      attribute.raw = body.substr(i);
      i = body.size();
    } else {
      attribute.raw = body.substr(i, close - i);
      i = close + 1;
    }
    event.attributes.push_back(attribute);
  }
}

bool XmlReader::next(XmlEvent &event) {
  // Callers reuse one event, so leftovers of the previous one are cleared first. Clearing the
  // attribute list keeps its memory for the next tag.
  event.name = {};
  event.text = {};
  event.attributes.clear();
  // Must come before the end test: a failed reader also stands at the end of the input, and its
  // error would otherwise look like a normal finish.
  if (!error_.empty())
    return false;
  if (pos_ >= xml_.size()) {
    event.kind = XmlEventKind::eof;
    return true;
  }
  // Text between tags is reported too, white space and line breaks included, so callers have to
  // know which text they want.
  if (xml_[pos_] != '<') {
    const std::size_t lt = xml_.find('<', pos_);
    const std::size_t stop = lt == std::string_view::npos ? xml_.size() : lt;
    event.kind = XmlEventKind::text;
    event.text = xml_.substr(pos_, stop - pos_);
    pos_ = stop;
    return true;
  }
  auto markup = non_element_markup(xml_.substr(pos_));
  if (!markup)
    return fail(std::move(markup.error()));
  if (*markup) {
    event.kind = (*markup)->kind;
    event.text = (*markup)->text;
    // The length includes the closing mark, so the next call starts right behind the section.
    pos_ += (*markup)->length;
    return true;
  }
  // On failure the position still points at the tag's '<', and that is the byte the message names.
  const std::size_t close = tag_end(xml_, pos_ + 1);
  if (close == std::string_view::npos)
    return fail("kapanmamış etiket");
  std::string_view body = xml_.substr(pos_ + 1, close - pos_ - 1);
  if (body.starts_with('/')) {
    body.remove_prefix(1);
    // White space is allowed before the '>', as in "</a >".
    std::string_view name = body;
    while (!name.empty() && is_xml_space(name.back()))
      name.remove_suffix(1);
    if (name.empty())
      return fail("adsız kapanış etiketi");
    if (open_.empty())
      return fail(fmt::format("açılmamış öğenin kapanış etiketi </{}>", name));
    // Compares full names with their prefix, so "</x:a>" does not close "<a>".
    if (open_.back() != name)
      return fail(fmt::format("kapanış etiketi </{}> beklenen </{}> ile eşleşmiyor", name, open_.back()));
    open_.pop_back();
    event.kind = XmlEventKind::end;
    event.name = name;
    pos_ = close + 1;
    return true;
  }
  // A self-closed element gets a single event and does not go on the stack, since no end tag
  // follows. A slash inside quotes, as in `<a b="/">`, is not last and does not count.
  const bool empty = body.ends_with('/');
  if (empty)
    body.remove_suffix(1);
  const std::string_view name = leading_name(body);
  if (name.empty())
    return fail("adsız etiket");
  event.kind = empty ? XmlEventKind::empty : XmlEventKind::start;
  event.name = name;
  parse_attributes(body.substr(name.size()), event);
  if (!empty)
    open_.push_back(name);
  pos_ = close + 1;
  return true;
}

// Prefixes are cut off and not resolved to namespaces, so "x:row" and "row" are the same to a
// caller.
std::string_view xml_local_name(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Goes through the text once and does not read its own output again: "&amp;lt;" gives "&lt;" and
// not "<". One bad reference rejects the whole text.
std::optional<std::string> xml_unescape(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos)
    return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos)
      return std::nullopt;
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "amp")
      out += '&';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits at most fit 32 bits even in hexadecimal, so the sum below cannot overflow.
      // "&#x41;" gives 4 * 16 + 1 = 65, the letter A.
      if (digits.empty() || digits.size() > 8)
        return std::nullopt;
      std::uint32_t code = 0;
      for (const char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        if (d < 0)
          return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      // Zero, surrogates and numbers past the last code point are refused, so what is appended is
      // a valid character.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
      base::append_utf8(out, static_cast<char32_t>(code));
    } else {
      return std::nullopt;
    }
    i = semi + 1;
  }
  return out;
}

std::optional<std::string> xml_attr_by_local_name(const XmlEvent &element, std::string_view local) {
  for (const auto &attribute : element.attributes) {
    // A malformed attribute is passed over even if its name matches, and a later good one can
    // still be found.
    if (attribute.malformed)
      continue;
    if (xml_local_name(attribute.key) == local)
      return utf8_lossy(attribute.raw);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a final 5
    // still fits and reaches the 64-bit maximum; a final 6 gives nothing.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// A missing, unreadable or zero count means one column. The upper bound keeps a huge count in the
// file from creating as many cells.
std::size_t odf_columns_repeated(const XmlEvent &element) {
  const auto raw = xml_attr_by_local_name(element, "number-columns-repeated");
  if (!raw)
    return 1;
  const auto value = parse_unsigned_decimal(*raw);
  if (!value || *value == 0)
    return 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*value, 1024));
}

} // namespace varno::doclayer
