// Word-processing packages: the DOCX and OpenDocument walkers and the assembly of a DOCX package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/text.hpp"
#include "doclayer/tests/inputs/office/office_fixture.hpp"

namespace varno::doclayer {
namespace {

using testing::markdown_of;
using testing::OfficeFolder;
using testing::para;
using testing::word_document;

// Compares the Markdown made from DOCX and OpenDocument content with exact expected strings. Small
// XML bodies go through wrapper helpers straight into the two body walkers, while the package
// tests zip members into a folder fixture and run the whole extraction on the resulting path. The
// DOCX helper joins the walker's pieces with a newline, so a piece that itself ends in one is
// followed by a blank line in the expected text. Limits and the log travel together in an
// OfficeLimits value, and tests that read warnings from standard error start capturing before they
// call the reader.
std::string walk(const std::string &body, const StyleNameMap &styles = {}) {
  const auto pieces = walk_docx_body(word_document(body), styles, "document.xml");
  EXPECT_TRUE(pieces.has_value()) << (pieces ? "" : pieces.error());
  return pieces ? base::join(*pieces, "\n") : std::string();
}

// A heading style beats list numbering: the paragraph styled Alt also carries a numPr, yet comes
// out as a heading. A list style name alone is enough for a bullet, as LP shows with no numPr at
// all. A level that is not a number counts as the outermost one, and level 7 gives eight spaces of
// indent.
TEST(OfficeDocx, ParagraphsHeadingsListsAndEmphasis) {
  // The cases are independent; each body is walked as a document of its own, so nothing carries
  // over from one to the next.
  struct Case {
    std::string body;
    // Exact text, including the newline that ends a paragraph and the one that precedes a heading.
    // An empty string means that the paragraphs gave no pieces, as with blank text or a bare w:p.
    std::string markdown;
  };
  // Maps a style id to its display name, which need not resemble it: Alt is a heading because its
  // name is Subtitle. Heading1 has no entry here and is still recognised, by the id itself.
  const StyleNameMap styles = {{"Alt", "Subtitle"}, {"LP", "List Paragraph"}, {"N", "Normal"}};
  // Emphasis marks must touch the text, so the spaces of a bold run move outside them and a run of
  // blanks gets no marks. Bold together with italic is written as bold. Run properties inside pPr
  // belong to the paragraph mark and leave the text plain. A text box is emitted before the
  // paragraph that holds it, and its Fallback copy is dropped so that the content does not appear
  // twice; deleted text and field instructions are dropped too.
  const std::vector<Case> cases = {
      {R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Başlık</w:t></w:r></w:p>)", "\n### Başlık\n"},
      {R"(<w:p><w:pPr><w:pStyle w:val="Alt"/><w:numPr><w:ilvl w:val="1"/></w:numPr></w:pPr><w:r><w:t>Alt</w:t></w:r></w:p>)",
       "\n### Alt\n"},
      {R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="7"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>yedi</w:t></w:r></w:p>)",
       "        - yedi\n"},
      {R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="x"/></w:numPr></w:pPr><w:r><w:t>düz</w:t></w:r></w:p>)", "- düz\n"},
      {R"(<w:p><w:pPr><w:pStyle w:val="LP"/></w:pPr><w:r><w:t>madde</w:t></w:r></w:p>)", "- madde\n"},
      {R"(<w:p><w:r><w:rPr><w:b/><w:i/></w:rPr><w:t>ikisi</w:t></w:r></w:p>)", "**ikisi**\n"},
      {R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve"> kalın </w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>)",
       "a **kalın** b\n"},
      {R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">   </w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>)",
       "a   b\n"},
      {R"(<w:p><w:r><w:rPr><w:b w:val="off"/></w:rPr><w:t>açık</w:t></w:r><w:r><w:rPr><w:b w:val="0"/><w:i w:val="true"/></w:rPr><w:t>eğik</w:t></w:r></w:p>)",
       "**açık***eğik*\n"},
      {R"(<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:t>işaretsiz</w:t></w:r></w:p>)", "işaretsiz\n"},
      {R"(<w:p><w:r><w:t xml:space="preserve">  </w:t></w:r></w:p><w:p/>)", ""},
      {R"(<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c &amp; ç</w:t></w:r></w:p>)", "a\nb\tc & ç\n"},
      {R"(<w:p><w:r><w:t>önce </w:t><mc:AlternateContent><mc:Choice><w:drawing><w:txbx><w:p><w:r><w:t>kutu</w:t></w:r></w:p></w:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><w:p><w:r><w:t>kopya</w:t></w:r></w:p></w:pict></mc:Fallback></mc:AlternateContent><w:t>sonra</w:t></w:r></w:p>)",
       "kutu\n\nönce sonra\n"},
      {R"(<w:p><w:r><w:delText>silinen</w:delText><w:instrText>PAGE</w:instrText><w:t>kalan</w:t></w:r></w:p>)",
       "kalan\n"},
  };
  // The body is streamed into the message because the cases have no names; it identifies the one
  // that failed.
  for (const auto &c : cases)
    EXPECT_EQ(walk(c.body, styles), c.markdown) << c.body;
}

// Covers what a Markdown table cannot hold directly: a pipe inside a cell, several paragraphs in
// one cell, and a table inside a table.
TEST(OfficeDocx, Tables) {
  // The first row has two cells and the second has three, the last of them empty. The first cell
  // of the second row holds a whole table instead of a paragraph.
  const std::string nested =
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A|1</w:t></w:r></w:p><w:p><w:r><w:t>ikinci</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>)"
      R"(<w:tr><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>iç</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>tablo</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>)";
  // The pipe is escaped, the two paragraphs of a cell are joined by a space, and the inner table
  // is flattened to "iç tablo". The separator line follows the two cells of the first row, while
  // the longer second row keeps its third, empty cell. Blank lines set the table off from the
  // paragraphs around it.
  EXPECT_EQ(walk(para("önce") + nested + para("sonra")),
            "önce\n\n\n| A\\|1 ikinci | B |\n|---|---|\n| iç tablo | x |  |\n\nsonra\n");
}

// The two readers treat bad XML differently: the body walker returns an error, while the style
// reader logs a warning and keeps the names it has already read.
TEST(OfficeDocx, ErrorsAndStyles) {
  // The closing w:p arrives while w:r is still open, so parsing fails. The part name given as the
  // last argument must lead the message, which is how a reader of the log can tell a header from
  // the body.
  const auto broken = walk_docx_body(word_document("<w:p><w:r></w:p>"), {}, "word/header1.xml");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("word/header1.xml ayrıştırma hatası: ")) << broken.error();

  ::testing::internal::CaptureStderr();
  // The second w:style is never closed, so the error comes at the end tag of w:styles. By then the
  // name of X has been seen, and the map must still hold both entries.
  const auto styles = read_docx_style_names(
      R"(<w:styles><w:style w:styleId="B1"><w:name w:val="Heading 1"/></w:style><w:style w:styleId="X"><w:name w:val="Title"/></w:styles>)",
      OfficeLimits{.log = base::log_to_stderr});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(styles, (StyleNameMap{{"B1", "Heading 1"}, {"X", "Title"}}));
  EXPECT_NE(err.find("[UYARI] DOCX gövdesi ayrıştırma hatası — kalan içerik OKUNAMADI: "), std::string::npos);
}

// Wraps one paragraph as a header part. It also serves for a footer in one test, because the
// section a part lands in follows from its member name and not from its root element.
std::string hdr(const std::string &text) { return R"(<w:hdr xmlns:w="x">)" + para(text) + "</w:hdr>"; }

// Pins the order of the assembled text: body first, then headers, then footers. The members are
// listed out of order on purpose, so the result cannot simply mirror the archive.
TEST(OfficeDocx, PackageAssembly) {
  OfficeFolder folder;
  const auto path =
      folder.zip("dava.docx", {
                                  {"[Content_Types].xml", "<Types/>"},
                                  {"word/document.xml", word_document(para("A") + para("B"))},
                                  {"word/footer2.xml", R"(<w:ftr xmlns:w="x">)" + para("D2") + "</w:ftr>"},
                                  {"word/header2.xml", hdr("C")},
                                  {"word/header1.xml", hdr("C")},
                                  {"word/footer10.xml", R"(<w:ftr xmlns:w="x">)" + para("D10") + "</w:ftr>"},
                                  {"word/header3.xml", "<w:hdr><w:p></w:hdr>"},
                                  {"word/comments.xml", R"(<w:comments xmlns:w="x"><w:p/></w:comments>)"},
                                  {"word/media/", ""},
                                  {"word/media/image1.emf", "EMF-bytes"},
                                  {"word/media/image2.png", std::string("\x89PNG\r\n\x1a\n", 8) + "data"},
                              });
  const auto result = testing::extract(path);
  // The broken header3.xml must not fail the extraction; it only leaves a warning line in the
  // text.
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string &md = result->markdown;
  // header1 and header2 both say C, and the repeated text is written once. The part name appears
  // twice in the warning: the assembly puts it in front, and the walker's own error starts with it
  // as well.
  EXPECT_TRUE(md.starts_with("A\n\nB\n\n\n### (Üst bilgi)\n\nC\n\n> ⚠ word/header3.xml okunamadı: "
                             "word/header3.xml ayrıştırma hatası: "))
      << md;
  // footer10 comes before footer2 because the names are compared as text, where "1" sorts before
  // "2". The assembled text has no newline at its end.
  EXPECT_TRUE(md.ends_with("\n\n\n### (Alt bilgi)\n\nD10\n\nD2")) << md;
  // The comments part holds just an empty paragraph, so no section heading may be written for it.
  EXPECT_EQ(md.find("Yorumlar"), std::string::npos);
  // The folder entry word/media/ counts as a picture with empty bytes, which makes three with the
  // EMF and the PNG. The nine bytes of the EMF are enough here; the size threshold seen for
  // OpenDocument pictures does not apply.
  ASSERT_EQ(result->images.size(), 3u);
  EXPECT_EQ(result->images[0], "");
  EXPECT_EQ(result->images[1], "EMF-bytes");
}

// Compares the whole Markdown instead of its two ends, so every blank line between the sections is
// fixed. The two equal headers again give a single C.
TEST(OfficeDocx, ExampleAssemblyExactly) {
  OfficeFolder folder;
  const auto path = folder.zip("ornek.docx", {
                                                 {"word/document.xml", word_document(para("A") + para("B"))},
                                                 {"word/header1.xml", hdr("C")},
                                                 {"word/header2.xml", hdr("C")},
                                                 {"word/footer1.xml", hdr("D")},
                                             });
  EXPECT_EQ(markdown_of(path), "A\n\nB\n\n\n### (Üst bilgi)\n\nC\n\n\n### (Alt bilgi)\n\nD");
}

// Supplies the document element and the namespace prefixes that the bodies use. The content always
// sits in office:text, even when a test stores it in a spreadsheet package.
std::string odf(const std::string &body) {
  return R"(<?xml version="1.0"?><office:document-content xmlns:office="o" xmlns:text="t" xmlns:table="tb"><office:body><office:text>)" +
         body + "</office:text></office:body></office:document-content>";
}

// Expected texts carry no newline at the end, unlike those of the DOCX walker, and blocks are
// separated by a blank line.
TEST(OfficeOdf, Walker) {
  struct Case {
    std::string body;
    std::string text;
  };
  // A list item is written as plain text without a bullet. In a table, paragraphs of one cell are
  // joined with a br tag, a repeat count of 3 writes the cell three times, and empty cells at the
  // end of a row are dropped however often they repeat: 5000 of them add nothing, and a row made
  // of a billion gives no line. A covered cell still holds its place as an empty one, so the cells
  // after it stay in their columns.
  const std::vector<Case> cases = {
      {"<text:h>Başlık</text:h><text:p>Bir<text:s/>iki<text:tab/>üç<text:line-break/>dört</text:p>",
       "## Başlık\n\nBir iki\tüç\ndört"},
      {"<text:list><text:list-item><text:p>madde</text:p></text:list-item></text:list>", "madde"},
      {R"(<table:table><table:table-row><table:table-cell><text:p>a|b</text:p><text:p>c</text:p></table:table-cell><table:table-cell table:number-columns-repeated="3"><text:p>x</text:p></table:table-cell><table:table-cell table:number-columns-repeated="5000"/></table:table-row>)"
       R"(<table:table-row><table:table-cell table:number-columns-repeated="1000000000"/></table:table-row></table:table>)"
       R"(<table:table><table:table-row><table:covered-table-cell/><table:table-cell><text:h>iç başlık</text:h></table:table-cell></table:table-row></table:table>)",
       "| a\\|b<br>c | x | x | x |\n|---|---|---|---|\n|  | iç başlık |"},
  };
  for (const auto &c : cases) {
    // Limits other than the log keep their defaults, so the huge repeat counts in the table case
    // are met without a lowered ceiling.
    const auto text = walk_odf_body(odf(c.body), OfficeLimits{.log = base::log_to_stderr});
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, c.text) << c.body;
  }
  // A paragraph closed by a heading's end tag makes the XML malformed; the walker must return an
  // error here, not the text read so far.
  const auto broken = walk_odf_body(odf("<text:p></text:h>"), OfficeLimits{.log = base::log_to_stderr});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("OpenDocument XML hatası: "));
}

TEST(OfficeOdf, SpreadsheetNumbersKeepTheirStyle) {
  // As LibreOffice writes a sheet: number styles among the automatic styles, cell styles naming them, the cell's
  // value beside the text its writer's locale made, a column whose cells take its default style, and a currency
  // style that hands positive values to a second style and writes the minus of the others itself.
  OfficeFolder folder;
  // Formatting follows a chain from cell to cell style to number style: ce1 leads to N4, which
  // turns the value 1250 into 1.250,00 although the stored text reads 1,250.00. The last cell
  // names no style; five columns are covered by the repeated column entry, so it is the sixth and
  // takes ce6, then N2, giving 427,60. For N108, -345 fails the condition and is written by the
  // style itself, while 1250 meets it and goes to N108P0.
  const std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="o" xmlns:style="s" xmlns:text="t" xmlns:table="tb" xmlns:number="n" xmlns:fo="f">)"
      R"(<office:automatic-styles>)"
      R"(<number:number-style style:name="N4"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>)"
      R"(<number:number-style style:name="N2"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1"/></number:number-style>)"
      R"(<number:percentage-style style:name="N11"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>)"
      R"(<number:currency-style style:name="N108P0" style:volatile="true"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/><number:text> </number:text><number:currency-symbol number:language="tr" number:country="TR">₺</number:currency-symbol></number:currency-style>)"
      R"(<number:currency-style style:name="N108"><style:text-properties fo:color="#ff0000"/><number:text>-</number:text><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/><number:text> </number:text><number:currency-symbol number:language="tr" number:country="TR">₺</number:currency-symbol><style:map style:condition="value()&gt;=0" style:apply-style-name="N108P0"/></number:currency-style>)"
      R"(<number:date-style style:name="N37"><number:day number:style="long"/><number:text>.</number:text><number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/></number:date-style>)"
      R"(<number:number-style style:name="N0"><number:number number:min-integer-digits="1"/></number:number-style>)"
      R"(<style:style style:name="ce1" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N4"/>)"
      R"(<style:style style:name="ce2" style:family="table-cell" style:data-style-name="N11"/>)"
      R"(<style:style style:name="ce3" style:family="table-cell" style:data-style-name="N108"/>)"
      R"(<style:style style:name="ce4" style:family="table-cell" style:data-style-name="N37"/>)"
      R"(<style:style style:name="ce5" style:family="table-cell" style:data-style-name="N0"/>)"
      R"(<style:style style:name="ce6" style:family="table-cell" style:data-style-name="N2"/>)"
      R"(</office:automatic-styles><office:body><office:spreadsheet><table:table table:name="Masraf">)"
      R"(<table:table-column table:number-columns-repeated="5" table:default-cell-style-name="Default"/><table:table-column table:default-cell-style-name="ce6"/>)"
      R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Tarih</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Tutar</text:p></table:table-cell><table:table-cell table:number-columns-repeated="4"/></table:table-row>)"
      R"(<table:table-row><table:table-cell table:style-name="ce4" office:value-type="date" office:date-value="2024-03-12"><text:p>12.03.2024</text:p></table:table-cell>)"
      R"(<table:table-cell table:style-name="ce1" office:value-type="float" office:value="1250"><text:p>1,250.00</text:p></table:table-cell>)"
      R"(<table:table-cell table:style-name="ce2" office:value-type="percentage" office:value="0.185"><text:p>18.50%</text:p></table:table-cell>)"
      R"(<table:table-cell table:style-name="ce3" office:value-type="currency" office:currency="TRY" office:value="-345"><text:p>-345.00 ₺</text:p></table:table-cell>)"
      R"(<table:table-cell table:style-name="ce5" office:value-type="float" office:value="3.14"><text:p>3.14</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="float" office:value="427.6"><text:p>427.6</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row><table:table-cell/><table:table-cell table:style-name="ce3" office:value-type="currency" office:value="1250"><text:p>1,250.00 ₺</text:p></table:table-cell></table:table-row>)"
      R"(</table:table></office:spreadsheet></office:body></office:document-content>)";
  const auto path = folder.zip(
      "masraf.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
  // The value 3.14 keeps its dot because N0 sets no number of decimals. The four empty header
  // cells are dropped, so the separator has two columns while the row below keeps all six.
  EXPECT_EQ(testing::markdown_of(path), "| Tarih | Tutar |\n|---|---|\n"
                                        "| 12.03.2024 | 1.250,00 | 18,50% | -345,00 ₺ | 3.14 | 427,60 |\n"
                                        "|  | 1.250,00 ₺ |");
}

// The row claims 200 times a billion cells. Writing them out would exhaust memory, so the ceiling
// has to apply while repeats are expanded and not afterwards.
TEST(OfficeOdf, HostileRepeatsStayBounded) {
  OfficeLimits limits{.log = base::log_to_stderr};
  // The ceiling is for the whole row. Applied to each cell separately it would let through 200
  // times 64, or 12800 cells.
  limits.row_cells = 64;
  std::string cells;
  for (int i = 0; i < 200; ++i)
    cells += R"(<table:table-cell table:number-columns-repeated="1000000000"><text:p>v</text:p></table:table-cell>)";
  ::testing::internal::CaptureStderr();
  const auto text =
      walk_odf_body(odf("<table:table><table:table-row>" + cells + "</table:table-row></table:table>"), limits);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(text.has_value());
  // The letter v occurs in the output only as cell text, so counting it counts the cells written.
  EXPECT_EQ(std::count(text->begin(), text->end(), 'v'), 64);
  EXPECT_NE(err.find("[UYARI]"), std::string::npos);
}

// The readers' warnings (a member over its ceiling, a table or text cut short) go to the log the caller gives
// (the job's log in a job), in the order they happen, and not to standard error behind it.
TEST(OfficeWarnings, GoToTheCallersLog) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members; // empty: `bytes` is the whole file
    std::string bytes;
    // Each case lowers a single ceiling to just under what its input needs: 3 columns against 5,
    // 4096 bytes against 5000, 8 cells against 50. The other ceilings keep their defaults and
    // should stay silent.
    OfficeLimits limits;
    // One prefix for each expected line, in order. Some of them say 0 MB because a ceiling of 4096
    // bytes is less than one whole megabyte.
    std::vector<std::string> starts;
  };
  // One cell repeated 50 times is enough to pass the ceiling of 8 in the spreadsheet case.
  const std::string wide_row = "<table:table><table:table-row>" +
                               std::string(R"(<table:table-cell table:number-columns-repeated="50"><text:p>v</text:p>)"
                                           R"(</table:table-cell>)") +
                               "</table:table-row></table:table>";
  // Each case's log is the one that collects its lines, given below.
  const std::vector<Case> cases = {
      {"genis.csv",
       {},
       "a;b;c;d;e\n1\n",
       OfficeLimits{.row_cells = 3, .log = {}},
       {"[UYARI] CSV satırı 5 sütun içeriyor; tablo 3 sütunla sınırlandı"}},
      {"uzun.txt",
       {},
       std::string(5000, 'x'),
       OfficeLimits{.file_ceiling = 4096, .log = {}},
       {"[UYARI] uzun.txt: dosya 0 MB tavanını aşıyor, kesildi"}},
      {"uzun.md",
       {},
       std::string(5000, 'y'),
       OfficeLimits{.markdown_ceiling = 4096, .log = {}},
       {"[UYARI] uzun.md: Markdown 0 MB tavanını aşıyor, kesildi"}},
      {"resimli.docx",
       {{"word/document.xml", word_document(para("Metin"))}, {"word/media/a.png", std::string(5000, 'p')}},
       "",
       OfficeLimits{.member_ceiling = 4096, .log = {}},
       {"[UYARI] Office üyesi çok büyük (word/media/a.png: 5000 bayt) — olası zip-bomba, OKUNMADI"}},
      {"tablo.ods",
       {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", odf(wide_row)}},
       "",
       OfficeLimits{.row_cells = 8, .log = {}},
       {"[UYARI] OpenDocument tablo satırı 8 hücreyle sınırlandı"}},
  };
  for (const auto &c : cases) {
    OfficeFolder folder;
    const auto path = c.members.empty() ? folder.file(c.name, c.bytes) : folder.zip(c.name, c.members);
    std::vector<std::string> lines;
    // The cases are const and share no log, so the limits are copied before this case's log is put
    // in.
    OfficeLimits limits = c.limits;
    // The lambda holds a reference to lines, which is declared before limits and therefore
    // outlives it.
    limits.log = [&](const std::string &line) { lines.push_back(line); };
    ::testing::internal::CaptureStderr();
    const auto result = testing::extract(path, limits);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Cutting something short is a warning and not a failure: each of these files must still give
    // a result.
    EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error());
    // Checked with ASSERT because the loop below indexes starts by the position of each line; an
    // extra line would read past its end.
    ASSERT_EQ(lines.size(), c.starts.size()) << c.name << ": " << ::testing::PrintToString(lines);
    for (std::size_t k = 0; k < lines.size(); ++k)
      EXPECT_TRUE(lines[k].starts_with(c.starts[k])) << c.name << ": " << lines[k];
    // Catches a reader that writes to standard error as well as to the given log.
    EXPECT_EQ(err, "") << c.name;
  }
}

// Pictures of an OpenDocument package are taken only above 1024 bytes, so the two sizes sit on
// either side of the boundary.
TEST(OfficeOdf, PackagePictures) {
  OfficeFolder folder;
  const auto path = folder.zip("belge.odt", {
                                                {"mimetype", "application/vnd.oasis.opendocument.text"},
                                                {"content.xml", odf("<text:p>Çözüm</text:p>")},
                                                {"Pictures/small.png", std::string(1024, 'a')},
                                                {"Pictures/big.png", std::string(1025, 'b')},
                                            });
  const auto result = testing::extract(path);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->markdown, "Çözüm");
  // The 1024-byte picture is left out and the 1025-byte one is kept; the size check below tells
  // which of them came through.
  ASSERT_EQ(result->images.size(), 1u);
  EXPECT_EQ(result->images[0].size(), 1025u);
}

} // namespace
} // namespace varno::doclayer
