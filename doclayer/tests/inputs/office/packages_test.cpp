// The entry's content test and dispatch, the presentation and workbook packages, and the ZIP ceilings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/text.hpp"
#include "doclayer/tests/inputs/office/office_fixture.hpp"
#include "doclayer/tests/support/cfb_writer.hpp"

namespace varno::doclayer {
namespace {

using testing::error_of;
using testing::markdown_of;
using testing::OfficeFolder;
using testing::para;
using testing::word_document;

TEST(OfficeEntry, ContentDecidesTheReader) {
  OfficeFolder folder;
  const std::string docx_body = word_document(para("Word gövdesi"));
  // The one entry in this compound file is named "Başka", which says nothing about Word, Excel or
  // PowerPoint. The expected reader then follows the family of the file name: .xlsx goes to .xls,
  // .ppsx to .ppt, .msg stays, and .rtf goes to .doc.
  const std::string ole = testing::cfb_bytes({{"", "Başka", "x"}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string effective;
  };
  // A recognised start of the file beats the name: a PDF header gives the wrong-extension marker,
  // and an HTML doctype counts even after leading white space. An XML declaration is not enough by
  // itself; it takes an html root to turn .txt into .html. Bytes with no known start, such as
  // "abc", keep the extension they came with, in the lower case the caller produced.
  const std::vector<Case> cases = {
      {"a.docx", ole, ".doc"},
      {"a.xlsx", ole, ".xls"},
      {"a.ppsx", ole, ".ppt"},
      {"a.msg", ole, ".msg"},
      {"a.rtf", ole, ".doc"},
      {"a.pps", ole, ".ppt"},
      {"a.rtf", "{\\rtf1 x}", ".rtf"},
      {"a.txt", " \n<!DOCTYPE HTML><p>x</p>", ".html"},
      {"a.txt", "<?xml version=\"1.0\"?><a/>", ".txt"},
      {"a.txt", "<?xml version=\"1.0\"?><html>", ".html"},
      {"a.docx", "%PDF-1.7\n", ".pdf-yanlis-uzanti"},
      {"a.txt", "%PDF-1.4\n", ".pdf-yanlis-uzanti"},
      {"a.doc", "abc", ".doc"},
      {"a.DOCX", "abc", ".docx"},
      {"a.dot", "just some text", ".dot"},
  };
  for (const auto &c : cases) {
    const auto path = folder.file(c.name, c.bytes);
    EXPECT_EQ(effective_office_extension(path, base::lower_unicode(path.extension().string())), c.effective)
        << c.name << " " << c.bytes;
  }
  struct ZipCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> members;
    std::string effective;
  };
  // The member names choose the package type. word/document.xml wins over content.xml even when it
  // is listed later. content.xml turns .xlsx into .odt but leaves .ods alone, since that name is
  // already an OpenDocument one. An archive with no telling member keeps its extension, and a file
  // with no extension at all is still placed by ppt/slides/slide1.xml.
  const std::vector<ZipCase> zips = {
      {"b.doc", {{"word/document.xml", docx_body}}, ".docx"},
      {"b.docx", {{"xl/workbook.xml", "<workbook/>"}}, ".xlsx"},
      {"b.zip", {{"content.xml", "<x/>"}, {"word/document.xml", docx_body}}, ".docx"},
      {"b.xlsx", {{"content.xml", "<x/>"}, {"mimetype", "x"}}, ".odt"},
      {"b.ods", {{"content.xml", "<x/>"}}, ".ods"},
      {"b.docx", {{"other.txt", "x"}}, ".docx"},
      {"b", {{"ppt/slides/slide1.xml", "<p/>"}}, ".pptx"},
  };
  for (const auto &z : zips) {
    const auto path = folder.zip(z.name, z.members);
    EXPECT_EQ(effective_office_extension(path, base::lower_unicode(path.extension().string())), z.effective) << z.name;
  }
}

// Runs the public entry to the end, so these rows cover what the chosen reader reports as well as
// which reader was chosen.
TEST(OfficeEntry, DispatchOutcomes) {
  OfficeFolder folder;
  const std::string pdf_message = "Dosya aslında PDF (uzantısı yanlış) — PDF olarak yeniden adlandırın";
  // The marker extension from the content test becomes a message for the user. It has to be the
  // same for .docx and .txt, because the advice to rename the file does not depend on the wrong
  // name.
  EXPECT_EQ(error_of(folder.file("pdf.docx", "%PDF-1.7\nrest")), pdf_message);
  EXPECT_EQ(error_of(folder.file("pdf.txt", "%PDF-1.7\nrest")), pdf_message);
  // With no telling member the extension stands, so the reader for that extension runs and names
  // the part it could not find. That is why the two archives with identical content give different
  // messages.
  EXPECT_EQ(error_of(folder.zip("empty.docx", {{"other.txt", "x"}})), "word/document.xml yok");
  EXPECT_EQ(error_of(folder.zip("empty.odt", {{"other.txt", "x"}})), "content.xml yok (OpenDocument değil)");
  EXPECT_EQ(markdown_of(folder.zip("noext", {{"word/document.xml", word_document(para("uzantısız"))}})), "uzantısız");
  EXPECT_EQ(markdown_of(folder.file("tiny.md", "ab")), "ab");
  // Plain words under .dot match no content test, and the outcome is a success with no text and no
  // images, not an error. The ASSERT has to come before the two dereferences, which are undefined
  // on an error value.
  const auto unknown = testing::extract(folder.file("bilinmez.dot", "some plain words here"));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->markdown.empty());
  EXPECT_TRUE(unknown->images.empty());
  // The ZIP signature is there but the archive behind it is not. Just the failure is pinned, not
  // the wording of its message.
  EXPECT_FALSE(testing::extract(folder.file("kirik.docx", "PK\x03\x04 truncated")).has_value());
}

TEST(OfficeEntry, EmptyFilesAreReportedAsEmpty) {
  // What a failed upload or copy leaves: the name of a document and no bytes.
  OfficeFolder folder;
  // The names span packages, binary documents, plain text and mail. All give the same message, so
  // emptiness has to be reported ahead of reader errors such as the one for a missing
  // word/document.xml.
  for (const char *name : {"vekaletname.docx", "masraf.xlsx", "tutanak.odt", "eski.doc", "notlar.txt", "ileti.eml"})
    EXPECT_EQ(error_of(folder.file(name, "")), "Dosya boş (0 bayt) — içinde okunacak bir şey yok") << name;
}

TEST(OfficeEntry, TextLeavesTheEntryAsUtf8WithoutNul) {
  // A log file a program wrote with C strings: NUL padding between records.
  OfficeFolder folder;
  // The length is passed because a C string would end at the first NUL. It counts bytes: 7 for the
  // first word, 3 NULs, 6 for "kayıt" (its ı takes two), 1 line feed and 6 for the last word, 23
  // in all. Changing the text means counting again.
  EXPECT_EQ(markdown_of(folder.file("kayit.log", std::string("birinci\0\0\0kayıt\nikinci", 23))),
            "birincikayıt\nikinci");
}

TEST(OfficeZip, MemberCeilings) {
  OfficeFolder folder;
  OfficeLimits limits{.log = base::log_to_stderr};
  // Small enough to test the bound cheaply, yet word/document.xml has to fit under it too, or the
  // document would have no text to compare.
  limits.member_ceiling = 4096;
  const std::string exact(4096, 'a');
  // A member that declares 100 bytes and inflates far beyond the ceiling, one at the ceiling, one declared past it.
  std::vector<testing::ZipMember> members = {
      {"word/document.xml", word_document(para("gövde"))},
      {"word/media/exact.bin", exact},
      {"word/media/liar.bin", std::string(1 << 20, 'z'), true, false, false, false, 100u},
      {"word/media/declared.bin", std::string(10, 'y'), true, false, false, false, 4097u},
  };
  const auto path = folder.dir.path / "bomba.docx";
  testing::write_zip(path, members);
  ::testing::internal::CaptureStderr();
  const auto result = testing::extract(path, limits);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->markdown, "gövde");
  // A media member that breaks the ceiling is left out with a warning while the document is still
  // read. Of the three, exact.bin alone remains: 4096 bytes against a ceiling of 4096 shows that
  // the bound is inclusive, and declared.bin at 4097 is refused although it holds just 10 bytes.
  ASSERT_EQ(result->images.size(), 1u);
  EXPECT_EQ(result->images[0], exact);
  EXPECT_NE(err.find("[UYARI] Office üyesi bildirdiğinden büyük açıldı (word/media/liar.bin) — olası zip-bomba, "
                     "OKUNMADI"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[UYARI] Office üyesi çok büyük (word/media/declared.bin: 4097 bayt) — olası zip-bomba, "
                     "OKUNMADI"),
            std::string::npos)
      << err;

  // The container guard names UDF whatever it checks.
  std::vector<testing::ZipMember> bomb = {{"word/document.xml", "x", true, false, false, false, 629'145'600u}};
  // Here the default limits apply and the main part itself declares 629145600 bytes, which is 600
  // times 1048576. Its real data is one byte, so the declared size is what counts, and the whole
  // file is refused instead of one member being skipped.
  const auto bomb_path = folder.dir.path / "dev.docx";
  testing::write_zip(bomb_path, bomb);
  EXPECT_EQ(error_of(bomb_path), "UDF üyesi çok büyük (629145600 bayt) — olası zip-bomba, reddedildi");
}

// The prefixes are bound to the placeholder namespaces "p" and "a", so these slides are readable
// just as long as the reader does not insist on the real namespace addresses. The text is inserted
// unescaped.
std::string slide(const std::string &text) {
  return R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)" + text +
         "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Slides are ordered by the number in the member name, so 10 follows 2, and a name without digits
// counts as 0. Both slide1.xml and slide01.xml give 1 and come out in archive order; sorted by
// name, slide01.xml would be first. Slide 3 holds blanks alone and gets no heading. The
// relationship part and the slide layout must not be taken for slides.
TEST(OfficePptx, SlidesInNumberOrder) {
  OfficeFolder folder;
  const auto path = folder.zip(
      "sunum.pptx",
      {
          {"ppt/slides/slide10.xml", slide("on")},
          {"ppt/slides/slide2.xml", slide("iki")},
          {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
          {"ppt/slides/slide1.xml",
           R"(<p:sld xmlns:a="a"><a:p><a:r><a:t>bir</a:t></a:r><a:br/><a:r><a:t>birlikte</a:t></a:r></a:p><a:p><a:r><a:t>  </a:t></a:r></a:p><a:p><a:r><a:t>ş &amp; ğ</a:t></a:r></a:p></p:sld>)"},
          {"ppt/slides/slide.xml", slide("sıfır")},
          {"ppt/slides/slide01.xml", slide("yine bir")},
          {"ppt/slides/slide3.xml", slide("   ")},
          {"ppt/slideLayouts/slideLayout1.xml", slide("düzen")},
      });
  EXPECT_EQ(markdown_of(path), "## Slayt 0\n\nsıfır\n\n## Slayt 1\n\nbirbirlikte\n\nş & ğ\n\n## Slayt 1\n\nyine "
                               "bir\n\n## Slayt 2\n\niki\n\n## Slayt 10\n\non");
  // One malformed slide fails the whole presentation, even though slide 1 could be read. The
  // comparison stops at the prefix because the parser's own description follows it.
  const auto broken = folder.zip(
      "kirik.pptx", {{"ppt/slides/slide1.xml", slide("iyi")}, {"ppt/slides/slide2.xml", "<p:sld><a:p></p:sld>"}});
  EXPECT_TRUE(error_of(broken).starts_with("pptx XML hatası: "));
}

std::string sheet_xml(const std::string &rows) {
  return R"(<worksheet xmlns="m"><sheetData>)" + rows + "</sheetData></worksheet>";
}

// Builds the members of a workbook whose sheets, relationships and files agree with each other.
// Sheet names and part contents are inserted as XML, so a name with an ampersand has to be passed
// already escaped. The result goes to OfficeFolder::zip.
std::vector<std::pair<std::string, std::string>>
workbook(const std::vector<std::pair<std::string, std::string>> &sheets, const std::string &styles = {},
         const std::string &strings = {}) {
  std::string book = R"(<workbook xmlns:r="r"><sheets>)";
  std::string rels = "<Relationships>";
  std::vector<std::pair<std::string, std::string>> members;
  // The position ties the three places together: the second sheet gets sheetId 2, relationship
  // rId2 and the target worksheets/sheet2.xml, which is relative to xl/. If one of them went out
  // of step, the reader would open another sheet or none.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    book += R"(<sheet name=")" + sheets[i].first + R"(" sheetId=")" + n + R"(" r:id="rId)" + n + R"("/>)";
    rels += R"(<Relationship Id="rId)" + n + R"(" Target="worksheets/sheet)" + n + R"(.xml"/>)";
    // An empty content string leaves out the file but keeps the sheet entry and its relationship,
    // which is how a test makes a sheet that is listed but absent from the archive.
    if (!sheets[i].second.empty())
      members.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
  }
  members.emplace_back("xl/workbook.xml", book + "</sheets></workbook>");
  members.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  if (!styles.empty())
    members.emplace_back("xl/styles.xml", styles);
  if (!strings.empty())
    members.emplace_back("xl/sharedStrings.xml", strings);
  return members;
}

TEST(OfficeXlsx, ValuesInTurkishConventions) {
  OfficeFolder folder;
  // A cell's s attribute is a zero-based index into cellXfs. The xf in cellStyleXfs must not be
  // counted, or all indexes would shift by one. Index 7 leads to id 17, which the file redefines
  // as 0.00, so the file's code has to win over the built-in date format: 45000 shows as 45000,00.
  // Index 5 has the letters d and y in quotes, which must not make it a date.
  const std::string styles =
      R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="[h]:mm:ss"/><numFmt numFmtId="165" formatCode="&quot;d y&quot;0.00[$-41F]"/><numFmt numFmtId="17" formatCode="0.00"/></numFmts>)"
      R"(<cellStyleXfs><xf numFmtId="22"/></cellStyleXfs><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="20"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="15"/><xf numFmtId="17"/></cellXfs></styleSheet>)";
  // Shared strings are found by position, so the empty second entry has to keep its place: index 1
  // is an empty cell and index 2 is the entry whose text is split over runs, "Şe" and "hir". The
  // rows also use index 9, past the end, and x, not a number; both give an empty cell.
  const std::string strings =
      R"(<sst><si><t>Ad</t></si><si/><si><r><t>Şe</t></r><r><t>hir</t></r><rPh><t>ふりがな</t></rPh></si><si><t><![CDATA[gizli]]></t></si></sst>)";
  // Cells without a reference take the next column, and a lower-case reference such as a5 is
  // accepted. Serial 45000.25 is 15.03.2023 plus a quarter of a day, 06:00:00; under a date-only
  // style the time is dropped. Serials 59 to 61 surround the 29 February 1900 that Excel counts
  // but the calendar lacks, so both 60 and 61 come out as 01.03.1900. Style 9 does not exist,
  // which leaves the plain number.
  const std::string rows =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>2</v></c><c r="C1" t="s"><v>1</v></c><c r="D1" t="s"><v>9</v></c><c r="E1" t="s"><v>x</v></c><c r="F1" t="s"><v>3</v></c></row>)"
      R"(<row r="3"><c r="A3" s="6"><v>45000</v></c><c r="B3" s="2"><v>45000.25</v></c><c r="C3" s="1"><v>45000.25</v></c><c r="D3" s="3"><v>0.5</v></c><c r="E3" s="4"><v>1.5</v></c><c r="F3" s="5"><v>45000</v></c></row>)"
      R"(<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c><c t="b"><v>true</v></c><c><v>3.0</v></c><c><v>1E3</v></c><c><v>3.14</v></c><c><v>1E20</v></c><c t="e"><v>#DIV/0!</v></c></row>)"
      R"(<row><c r="a5" t="inlineStr"><is><r><t>iç </t></r><r><t>metin|x</t></r></is></c><c t="str"><v>satır
ikinci</v></c><c s="1"><v>60</v></c><c s="1"><v>61</v></c><c s="1"><v>59</v></c><c s="1"><v>1</v></c><c s="7"><v>45000</v></c><c s="9"><v>45000</v></c></row>)"
      R"(<row><c r="A6"><v>  </v></c></row>)";
  const auto path = folder.zip("tablo.xlsx", workbook({{"Sayfa &amp; 1", sheet_xml(rows)}}, styles, strings));
  // The third row of cells has eight, so the other rows are padded to eight columns. Row 2 is
  // absent from the sheet and row 6 holds blanks alone, and neither produces a line. Inside a cell
  // the pipe is escaped and the line break becomes a space, since both would break the Markdown
  // table.
  EXPECT_EQ(markdown_of(path),
            "### Sayfa &amp; 1\n\n"
            "| Ad | Şehirふりがな |  |  |  |  |  |  |\n"
            "|---|---|---|---|---|---|---|---|\n"
            "| 15.03.2023 | 15.03.2023 06:00:00 | 15.03.2023 | 0.5 | 01.01.1900 12:00:00 | d y45000,00 |  |  |\n"
            "| DOĞRU | YANLIŞ | YANLIŞ | 3 | 1000 | 3.14 | 1E20 | #DIV/0! |\n"
            "| iç metin\\|x | satır ikinci | 01.03.1900 | 01.03.1900 | 28.02.1900 | 01.01.1900 | 45000,00 | 45000 |");
}

TEST(OfficeXlsx, AmountsKeepTheirNumberFormat) {
  // openpyxl refers to Excel's built-in formats by id alone; LibreOffice writes every code out, with a locale's
  // currency tag or quoted text, and "General" under a custom id.
  OfficeFolder folder;
  // The s values in the rows count through cellXfs from 0: 1 is id 4 (#,##0.00), 2 is id 2 (0.00),
  // 3 is id 10 (0.00%), 4 to 7 are the custom ids 164 to 167, and 8 is id 3 (#,##0). Inserting an
  // xf in the middle would shift the later cells to other formats.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="4">)"
      R"(<numFmt numFmtId="164" formatCode="General"/><numFmt numFmtId="165" formatCode="#,##0.00\ [$₺-41F]"/>)"
      R"(<numFmt numFmtId="166" formatCode="#,##0.00&quot; TL&quot;"/><numFmt numFmtId="167" formatCode="dd.mm.yyyy"/>)"
      R"(</numFmts><cellXfs count="9"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
      R"(<xf numFmtId="4" fontId="0" fillId="0" borderId="0" applyNumberFormat="1" xfId="0"/>)"
      R"(<xf numFmtId="2" applyNumberFormat="1"/><xf numFmtId="10" applyNumberFormat="1"/>)"
      R"(<xf numFmtId="164" applyNumberFormat="1"/><xf numFmtId="165" applyNumberFormat="1"/>)"
      R"(<xf numFmtId="166" applyNumberFormat="1"/><xf numFmtId="167" applyNumberFormat="1"/>)"
      R"(<xf numFmtId="3" applyNumberFormat="1"/></cellXfs></styleSheet>)";
  const std::string rows =
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Kalem</t></is></c><c r="B1" t="inlineStr"><is><t>Tutar</t></is></c></row>)"
      R"(<row r="2"><c r="A2" s="7"><v>45363</v></c><c r="B2" s="1"><v>1250</v></c><c r="C2" s="1"><v>427.6</v></c>)"
      R"(<c r="D2" s="2"><v>427.6</v></c><c r="E2" s="3"><v>0.185</v></c><c r="F2" s="4"><v>3.14</v></c>)"
      R"(<c r="G2" s="5"><v>1250</v></c><c r="H2" s="6"><v>345</v></c><c r="I2" s="8"><v>1234567.5</v></c>)"
      R"(<c r="J2" s="1"><v>-1250.5</v></c><c r="K2"><v>427.6</v></c></row>)";
  const auto path = folder.zip("masraf.xlsx", workbook({{"Masraf", sheet_xml(rows)}}, styles));
  // Formatted amounts use the Turkish marks, a dot between thousands and a comma for decimals. The
  // General cell and the cell with no style keep the dot of the stored number, 3.14 and 427.6.
  // 0.185 becomes 18,50%, and 1234567.5 without decimals rounds up to 1.234.568.
  EXPECT_EQ(markdown_of(path), "### Masraf\n\n"
                               "| Kalem | Tutar |  |  |  |  |  |  |  |  |  |\n"
                               "|---|---|---|---|---|---|---|---|---|---|---|\n"
                               "| 12.03.2024 | 1.250,00 | 427,60 | 427,60 | 18,50% | 3.14 | 1.250,00 ₺ | 345,00 TL | "
                               "1.234.568 | -1.250,50 | 427.6 |");
}

TEST(OfficeXlsx, NumberFormatCodes) {
  struct Case {
    double value;
    const char *code;
    // Empty when the function declines to format the value. That differs from an empty text,
    // because the caller can then choose another rendering.
    std::optional<std::string> text;
  };
  // A value that rounds to zero loses its minus. A second section formats the magnitude and brings
  // its own sign or parentheses, while a single section puts the minus ahead of the currency. A
  // comma after the last digit place divides by a thousand: 1500000 becomes 1500, is grouped to
  // 1.500 and gets the literal B. General, exponent, fraction, date and text codes are declined,
  // and so is 1e20 under an ordinary amount format.
  const Case cases[] = {
      {427.6, "#,##0.00", "427,60"},
      {1250, "#,##0.00", "1.250,00"},
      {1234567.891, "#,##0.00", "1.234.567,89"},
      {2.675, "0.00", "2,68"}, // rounded as shown, not as the binary value would round
      {-0.001, "0.00", "0,00"},
      {0.5, "#.##", ",5"},
      {0.185, "0%", "19%"},
      {-1250.5, "#,##0.00;(#,##0.00)", "(1.250,50)"},
      {-1250.5, R"(#,##0.00;[Red]\-#,##0.00)", "-1.250,50"},
      {0, R"(#,##0.00;(#,##0.00);"-")", "-"},
      {0.5, R"(#,##0.00_);\(#,##0.00\))", "0,50"},
      {1500000, R"(#,##0,"B")", "1.500B"},
      {1250, "[$₺-41F]#,##0.00", "₺1.250,00"},
      {-1250, "[$₺-41F]#,##0.00", "-₺1.250,00"},
      {1250, "[$-41F]#,##0", "1.250"},
      {1250, "0000", "1250"},
      // Excel's Turkish accounting format: alignment room and fill characters write nothing, zero is a dash.
      {1250, R"(_-* #,##0.00\ _₺_-;\-* #,##0.00\ _₺_-;_-* "-"??\ _₺_-;_-@_-)", "1.250,00"},
      {-1250, R"(_-* #,##0.00\ _₺_-;\-* #,##0.00\ _₺_-;_-* "-"??\ _₺_-;_-@_-)", "-1.250,00"},
      {0, R"(_-* #,##0.00\ _₺_-;\-* #,##0.00\ _₺_-;_-* "-"??\ _₺_-;_-@_-)", "-"},
      {7, "000", "007"},
      {3.14, "General", std::nullopt},
      {12345, "0.00E+00", std::nullopt},
      {0.75, "# ?/?", std::nullopt},
      {45000, "dd.mm.yyyy", std::nullopt},
      {5, "@", std::nullopt},
      {1e20, "#,##0.00", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(format_with_number_code(c.value, c.code), c.text) << c.code << " " << c.value;
}

// One workbook carries five sheets so that the test also shows the reader going on after a missing
// sheet and after a damaged one.
TEST(OfficeXlsx, ColumnsNoticesAndDamage) {
  OfficeFolder folder;
  // Column BZ is number 2 * 26 + 26 = 78, so the sheet is 78 columns wide with data in two of
  // them. It is written as those two columns and a notice about the gap.
  const std::string wide = sheet_xml(R"(<row><c r="A1" t="str"><v>a</v></c><c r="BZ1" t="str"><v>z</v></c></row>)");
  // XFD is the last column Excel has: 24 * 676 + 6 * 26 + 4 = 16384. XFE is one past it, so its
  // cell is counted in a notice and not written.
  const std::string edge =
      sheet_xml(R"(<row><c r="XFD1" t="str"><v>son</v></c><c r="XFE1" t="str"><v>öte</v></c></row>)");
  // The first row is complete and the second is never closed, so the parser fails at the next
  // closing tag. The finished row is kept and the half-read one is not.
  const std::string broken =
      sheet_xml(R"(<row><c t="str"><v>tamam</v></c></row><row><c t="str"><v>yarım</v></c>)") + "</bozuk>";
  ::testing::internal::CaptureStderr();
  const std::string md = markdown_of(folder.zip(
      "genis.xlsx", workbook({{"Geniş", wide}, {"Kenar", edge}, {"Eksik", ""}, {"Kırık", broken}, {"Son", wide}})));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The text is matched as one run from the first heading to the last, which also pins the order
  // of the sheets, the blank lines between them and the place of a notice between heading and
  // table.
  EXPECT_NE(md.find("### Geniş\n\n> ⚠ Sayfa 78 sütun genişliğinde ama yalnız 2 sütunda veri var — boş sütunlar "
                    "yazılmadı.\n\n| a | z |\n|---|---|\n\n\n### Kenar\n\n> ⚠ 1 hücre Excel sütun sınırının (XFD) "
                    "ötesinde — geçersiz, OKUNMADI.\n\n> ⚠ Sayfa 16384 sütun genişliğinde ama yalnız 1 sütunda veri "
                    "var — boş sütunlar yazılmadı.\n\n| son |\n|---|\n\n\n### Eksik\n\n> ⚠ Bu sayfa arşivden "
                    "okunamadı (xl/worksheets/sheet3.xml).\n\n\n### Kırık\n\n| tamam |\n|---|\n\n\n### Son"),
            std::string::npos)
      << md;
  // The missing sheet is reported twice, in the Markdown for the reader of the text and on stderr
  // for the log. The parse failure of the damaged sheet shows up on stderr, with no notice in the
  // Markdown matched above.
  EXPECT_NE(err.find("[UYARI] XLSX sayfası arşivde bulunamadı, ATLANDI: Eksik → xl/worksheets/sheet3.xml"),
            std::string::npos);
  EXPECT_NE(err.find("[UYARI] XLSX sayfası ayrıştırma hatası — kalan içerik OKUNAMADI: "), std::string::npos);

  // BL is column 2 * 26 + 12 = 64. The gap is as empty as in the 78-column sheet, yet no notice
  // appears, so narrower sheets keep their blank columns.
  std::string narrow = R"(<row><c r="A1" t="str"><v>a</v></c><c r="BL1" t="str"><v>z</v></c></row>)";
  const std::string narrow_md = markdown_of(folder.zip("dar.xlsx", workbook({{"Dar", sheet_xml(narrow)}})));
  EXPECT_EQ(std::count(narrow_md.begin(), narrow_md.end(), '\n'), 3); // heading, blank, header row, separator
  EXPECT_EQ(narrow_md.find("⚠"), std::string::npos);

  EXPECT_EQ(error_of(folder.zip("kitapsiz.xlsx", {{"xl/styles.xml", "<x/>"}, {"xl/x", ""}})), "xl/workbook.xml yok");
  // Relationships are needed once a sheet is listed, because its file can't be found without them.
  // The workbook below lists no sheets and has no relationships part either, and it reads as a
  // success with empty text.
  EXPECT_EQ(error_of(folder.zip("iliskisiz.xlsx",
                                {{"xl/workbook.xml", R"(<workbook><sheet name="a" r:id="r"/></workbook>)"}})),
            "XLSX bozuk: xl/_rels/workbook.xml.rels okunamadı (sayfa hedefleri çözülemez)");
  EXPECT_EQ(markdown_of(folder.zip("bos.xlsx", {{"xl/workbook.xml", "<workbook><sheets/></workbook>"}})), "");
}

TEST(OfficeXlsx, NumberFormatRules) {
  struct Case {
    std::string code;
    bool date, time;
  };
  // Quoted text and bracketed colour or locale tags do not count, so the letters in "day" and Red
  // make no date. A lone mm is not taken as a date, and [h]:mm is neither date nor time, while
  // adding :ss to it sets both flags.
  for (const auto &c : std::vector<Case>{{"dd.mm.yyyy", true, false},
                                         {"[h]:mm", false, false},
                                         {"[h]:mm:ss", true, true},
                                         {"\"day\"0", false, false},
                                         {"[Red][$-41F]0.00", false, false},
                                         {"mm", false, false},
                                         {"hh:mm:ss", true, true},
                                         {"", false, false}}) {
    const auto flags = classify_number_format(c.code);
    EXPECT_EQ(flags.is_date, c.date) << c.code;
    EXPECT_EQ(flags.has_time, c.time) << c.code;
  }
  // A number with a whole value is rewritten without point or exponent: 3.0 becomes 3, 1E3 becomes
  // 1000, and 1e-400, too small for a double, becomes 0. Other input comes back unchanged,
  // including fractions, 1E20, text, and a number with a leading space.
  for (const auto &[raw, text] : std::vector<std::pair<std::string, std::string>>{{"3.0", "3"},
                                                                                  {"1E3", "1000"},
                                                                                  {"-0", "0"},
                                                                                  {"3.14", "3.14"},
                                                                                  {"1E20", "1E20"},
                                                                                  {" 3", " 3"},
                                                                                  {"inf", "inf"},
                                                                                  {"2.", "2"},
                                                                                  {".5", ".5"},
                                                                                  {"1e-400", "0"},
                                                                                  {"abc", "abc"}}) {
    EXPECT_EQ(format_number_cell(raw), text) << raw;
  }
  // Serial 2958465 is the last day of the year 9999, the upper end of Excel's date range.
  EXPECT_EQ(excel_date_text(2'958'465.0, false), "31.12.9999");
  EXPECT_EQ(excel_date_text(45000.999999, true), "15.03.2023 24:00:00");
}

} // namespace
} // namespace varno::doclayer
