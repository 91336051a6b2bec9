// A small pull tokenizer for the XML parts of office packages. It reports empty-element tags as such, keeps
// character data untrimmed and attribute values raw, checks that end tags match, and knows no DTD: the only
// references it ever expands are the five predefined entities and numeric character references, and only when a
// caller asks. No tree is built, so a part costs its own size plus the stack of open element names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::doclayer {

enum class XmlEventKind {
  start, // <a ...>
  end,   // </a>
  empty, // <a .../>
  text,  // character data, raw (references not expanded)
  cdata, // <![CDATA[...]]>, its content
  other, // comment, processing instruction, declaration, document type
  eof,
};

struct XmlAttribute {
  std::string_view key; // as written, prefix included
  std::string_view raw; // between the quotes, references not expanded
  bool malformed = false;
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::eof;
  std::string_view name; // qualified name of start, end and empty tags
  std::string_view text; // raw character data or CDATA content
  std::vector<XmlAttribute> attributes;
};

class XmlReader {
public:
  explicit XmlReader(std::string_view xml) : xml_(xml) {}

  // The next event. False on a syntax error, whose description `error()` then holds; the reader stays failed.
  [[nodiscard]] bool next(XmlEvent &event);
  const std::string &error() const { return error_; }

private:
  bool fail(std::string message);
  void parse_attributes(std::string_view body, XmlEvent &event) const;

  std::string_view xml_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::string error_;
};

// The part of a qualified name after its last ':'.
std::string_view xml_local_name(std::string_view qualified);

// Character data with the predefined entities and numeric character references expanded; nothing when a
// reference is unknown, unterminated or names no Unicode scalar value.
std::optional<std::string> xml_unescape(std::string_view raw);

// The raw value (invalid UTF-8 replaced) of the first well-formed attribute whose key has this local name.
std::optional<std::string> xml_attr_by_local_name(const XmlEvent &element, std::string_view local);

// The column repeat of an OpenDocument table cell, from 1 to 1024.
std::size_t odf_columns_repeated(const XmlEvent &element);

// Unsigned decimal with an optional single leading '+'; nothing for anything else or past 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

} // namespace varno::doclayer
