/*
 * Drives the pull-style XML reader over short documents and checks its event sequence, its error
 * reports and the helpers that work on a single event. One helper flattens a whole run into
 * strings for comparison, another stops at the first element so that attribute lookups can be
 * tested on it. Text and attribute values leave the reader raw; turning references into characters
 * is a separate step with its own table of cases. The last test covers the column repeat count of
 * OpenDocument table cells.
 */
#include "doclayer/src/inputs/office/xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varno::doclayer {
namespace {

// Events as short strings: "<a", "</a", "<a/", "#text", "[cdata", "!" for the rest.
std::vector<std::string> events_of(std::string_view xml, std::string *error = nullptr) {
  XmlReader reader(xml);
  XmlEvent event;
  std::vector<std::string> out;
  // The loop ends at eof or at the first failure. A failure keeps the events read before it and
  // adds "ERROR" last, so callers can check the tail alone.
  for (;;) {
    if (!reader.next(event)) {
      if (error)
        *error = reader.error();
      out.push_back("ERROR");
      return out;
    }
    switch (event.kind) {
    case XmlEventKind::start:
      out.push_back("<" + std::string(event.name));
      break;
    case XmlEventKind::end:
      out.push_back("</" + std::string(event.name));
      break;
    case XmlEventKind::empty:
      out.push_back("<" + std::string(event.name) + "/");
      break;
    case XmlEventKind::text:
      out.push_back("#" + std::string(event.text));
      break;
    case XmlEventKind::cdata:
      out.push_back("[" + std::string(event.text));
      break;
    case XmlEventKind::other:
      out.push_back("!");
      break;
    case XmlEventKind::eof:
      return out;
    }
  }
}

TEST(OfficeXml, EventsKeepEmptyElementsAndRawText) {
  struct Case {
    std::string xml;
    std::vector<std::string> events;
  };
  // The entity declared in the DOCTYPE comes back as the raw text &e; and is never expanded. A >
  // or /> inside a quoted attribute value does not end the tag. Elements still open when the input
  // ends are no error, so a truncated document yields what it had.
  const std::vector<Case> cases = {
      {R"(<?xml version="1.0"?><a x="1"><b/> t &amp; u <c></c></a>)",
       {"!", "<a", "<b/", "# t &amp; u ", "<c", "</c", "</a"}},
      {"<w:p><!-- a > b --><![CDATA[<x>]]></w:p>", {"<w:p", "!", "[<x>", "</w:p"}},
      {R"(<!DOCTYPE a [<!ENTITY e "boom">]><a>&e;</a>)", {"!", "<a", "#&e;", "</a"}},
      {R"(<a t='>'  u="/>"/>)", {"<a/"}},
      {"<a><b>unclosed at the end", {"<a", "<b", "#unclosed at the end"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(events_of(c.xml), c.events) << c.xml;
}

TEST(OfficeXml, SyntaxErrorsAreReported) {
  // Input that stops inside a tag, comment, CDATA section or processing instruction fails, unlike
  // input that stops between tokens with elements open.
  for (const std::string xml : {"<a></b>", "</a>", "<a><!-- never closed", "<a", "<a><![CDATA[x", "<>", "<?pi"}) {
    std::string error;
    const auto events = events_of(xml, &error);
    EXPECT_EQ(events.back(), "ERROR") << xml;
    EXPECT_FALSE(error.empty()) << xml;
  }
  // An end tag has to match the innermost open element: w:r is open here, so </w:p> fails, and the
  // message must quote that tag.
  std::string error;
  events_of("<w:p><w:r></w:p>", &error);
  EXPECT_NE(error.find("</w:p>"), std::string::npos) << error;
}

TEST(OfficeXml, UnescapeKnowsOnlyPredefinedAndNumericReferences) {
  struct Case {
    std::string raw;
    std::optional<std::string> text;
  };
  // One bad reference voids the whole string: &#305; is valid, yet its row with &#X15F; gives no
  // text at all. Zero, the surrogate D800 and 110000, one past the last code point, are refused as
  // well.
  const std::vector<Case> cases = {
      {"a &lt;b&gt; &amp; &quot;c&quot; &apos;", "a <b> & \"c\" '"},
      {"&#305;&#x11F;&#X15F;", std::nullopt}, // hexadecimal needs a lower-case x
      {"&#305;&#x11F;", "ığ"},
      {"&nbsp;", std::nullopt},
      {"a & b", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#0;", std::nullopt},
      {"çğıİöşü", "çğıİöşü"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(xml_unescape(c.raw), c.text) << c.raw;
}

XmlEvent first_element(std::string_view xml) {
  // Skips declarations, comments and text. Input without an element, or with an error before it,
  // gives a default event.
  XmlReader reader(xml);
  XmlEvent event;
  while (reader.next(event) && event.kind != XmlEventKind::eof)
    if (event.kind == XmlEventKind::start || event.kind == XmlEventKind::empty)
      return event;
  return {};
}

TEST(OfficeXml, AttributesByLocalNameStayRaw) {
  const auto style = first_element(R"(<w:style w:type="paragraph" w:styleId="Heading1" name="A&amp;B"/>)");
  EXPECT_EQ(xml_attr_by_local_name(style, "styleId"), "Heading1");
  EXPECT_EQ(xml_attr_by_local_name(style, "styleid"), std::nullopt);
  EXPECT_EQ(xml_attr_by_local_name(style, "name"), "A&amp;B");
  const auto plain = first_element(R"(<style styleId="Title"/>)");
  EXPECT_EQ(xml_attr_by_local_name(plain, "styleId"), "Title");
  // An attribute without a value and one without quotes do not stop the search: val is still found
  // behind bad, and r:id behind id=2.
  const auto broken = first_element(R"(<a bad val="1" id=2 r:id="x"/>)");
  EXPECT_EQ(xml_attr_by_local_name(broken, "val"), "1");
  EXPECT_EQ(xml_attr_by_local_name(broken, "id"), "x"); // the malformed id=2 is skipped
}

TEST(OfficeXml, OdfColumnRepeats) {
  // The count stays within 1 to 1024: 5000 is cut to 1024 and 0 is raised to 1. A number too long
  // for the integer type counts as unreadable and gives 1, not the upper bound.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"(table:number-columns-repeated="3")", 3},
      {R"(table:number-columns-repeated="+3")", 3},
      {R"(table:number-columns-repeated="0")", 1},
      {R"(table:number-columns-repeated="5000")", 1024},
      {R"(table:number-columns-repeated="abc")", 1},
      {R"(table:number-columns-repeated="-2")", 1},
      {"", 1},
      {R"(table:number-columns-repeated="99999999999999999999999")", 1},
  };
  for (const auto &[attribute, count] : cases)
    EXPECT_EQ(odf_columns_repeated(first_element("<table:table-cell " + attribute + "/>")), count) << attribute;
}

} // namespace
} // namespace varno::doclayer
