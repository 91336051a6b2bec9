// The readers of flat text formats: HTML, CSV/TSV, RTF, and the shared line tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doclayer/tests/inputs/office/office_fixture.hpp"

namespace varno::doclayer {
namespace {

using testing::error_of;
using testing::markdown_of;
using testing::OfficeFolder;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(OfficeHtml, TagsReferencesAndLines) {
  // References are decoded after the tags are recognised, so an escaped p tag stays visible as
  // text. A reference that names no valid character, such as the surrogate D800 or 110000, stays
  // as written, and names are case-sensitive: &AMP; is left alone. Script and style content is
  // dropped up to the closing tag in either case of letters; without a closing tag or comment end,
  // the rest of the input goes.
  const std::vector<TextCase> cases = {
      {"<p>Çalışma<br>İzmir</p>", "Çalışma\n\nİzmir"},
      // White space of the source, line feeds included, is one space; it never breaks a paragraph.
      {"satır bir\nsatır   iki", "satır bir satır iki"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "| a | b |\n|---|---|"},
      {"x<br />y<br/>z", "x\n\nyz"},
      {"a<h5>b</h5>c<h4>d</h4>", "a\n\nb\n\nc\n\nd"},
      {"&lt;p&gt;kalır&lt;/p&gt;", "<p>kalır</p>"},
      {"önce < sonra > son", "önce son"},
      {"<pre>satır 1\n  satır 2</pre>", "satır 1\n\nsatır 2"},
      {"önce <sonra", "önce"},
      {"&AMP; &amp; &verylongname1; & x &nbsp;;", "&AMP; & &verylongname1; & x  ;"},
      {"&#xD800; &#x110000; &#305; &#x11f; &#X15E;", "&#xD800; &#x110000; ı ğ Ş"},
      {"a<script>var x = '<p>';</SCRIPT>b<style>p{}</style >c", "abc"},
      {"a<!-- gizli <p> -->b<!-- açık", "ab"},
      {"<script>never closed <p> text", ""},
      {"&scedil;&Idot;&inodot;&gbreve;&ccedil;&ouml;&uuml;", "şİığçöü"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(html_to_text(c.input), c.expected) << c.input;
}

// A hearing minute as a word processor saves it as HTML: the source hard-wrapped at 72 columns, a title that the
// first heading repeats, a table whose cells sit on lines of their own, a cell of two paragraphs.
std::string wrapped_minute_html() {
  const std::vector<std::string> source = {
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">",
      "<HTML>",
      "<HEAD>",
      "\t<META HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"text/html; charset=utf-8\">",
      "\t<TITLE>DURUŞMA TUTANAĞI</TITLE>",
      "\t<STYLE TYPE=\"text/css\">",
      "\t<!--",
      "\t\tP { margin-bottom: 0.21cm }",
      "\t-->",
      "\t</STYLE>",
      "</HEAD>",
      "<BODY LANG=\"tr-TR\" DIR=\"LTR\">",
      "<H1 CLASS=\"western\">DURUŞMA TUTANAĞI</H1>",
      "<P CLASS=\"western\" STYLE=\"margin-bottom: 0cm\">Sanık Şükrü",
      "ĞÜNEŞLİ müdafii Av. Ayşe Yılmaz duruşmaya geldi, açık duruşmaya",
      "devam olundu.</P>",
      "<TABLE WIDTH=642 BORDER=1 CELLPADDING=4 CELLSPACING=0>",
      "\t<TR VALIGN=TOP>",
      "\t\t<TD WIDTH=40>",
      "\t\t\t<P CLASS=\"western\">Sıra</P>",
      "\t\t</TD>",
      "\t\t<TD WIDTH=200>",
      "\t\t\t<P CLASS=\"western\">Ad Soyad</P>",
      "\t\t</TD>",
      "\t\t<TD WIDTH=200>",
      "\t\t\t<P CLASS=\"western\">Sıfat</P>",
      "\t\t</TD>",
      "\t</TR>",
      "\t<TR VALIGN=TOP>",
      "\t\t<TD WIDTH=40>",
      "\t\t\t<P CLASS=\"western\">1</P>",
      "\t\t</TD>",
      "\t\t<TD WIDTH=200>",
      "\t\t\t<P CLASS=\"western\">Şükrü ĞÜNEŞLİ</P>",
      "\t\t</TD>",
      "\t\t<TD WIDTH=200>",
      "\t\t\t<P CLASS=\"western\">Sanık</P>",
      "\t\t\t<P CLASS=\"western\">(tutuksuz)</P>",
      "\t\t</TD>",
      "\t</TR>",
      "</TABLE>",
      "<P CLASS=\"western\">Duruşma 12.03.2024 saat 10:30&#8217;a",
      "bırakıldı.</P>",
      "</BODY>",
      "</HTML>",
  };
  std::string html;
  // The CRLF after each line puts source line breaks inside paragraphs and between cells, which is
  // where a reader could mistake them for text structure.
  for (const auto &line : source)
    html += line + "\r\n";
  return html;
}

TEST(OfficeHtml, WrappedSourceTablesAndTitle) {
  OfficeFolder folder;
  // The title equals the first heading and must appear once. Wrapped lines join with one space,
  // the two paragraphs of the last cell join into "Sanık (tutuksuz)", and the white space between
  // the table tags leaves no trace.
  EXPECT_EQ(markdown_of(folder.file("tutanak.html", wrapped_minute_html())),
            "DURUŞMA TUTANAĞI\n\n"
            "Sanık Şükrü ĞÜNEŞLİ müdafii Av. Ayşe Yılmaz duruşmaya geldi, açık duruşmaya devam olundu.\n\n"
            "| Sıra | Ad Soyad | Sıfat |\n|---|---|---|\n| 1 | Şükrü ĞÜNEŞLİ | Sanık (tutuksuz) |\n\n"
            "Duruşma 12.03.2024 saat 10:30’a bırakıldı.");

  // These go straight to html_to_text, so no file or extension is involved.
  const std::vector<TextCase> cases = {
      // A title the page does not repeat heads the text.
      {"<title>Ara Karar</title><p>Gereği düşünüldü.</p>", "Ara Karar\n\nGereği düşünüldü."},
      // A layout table (one column, a frame around a mail) keeps its paragraphs as lines.
      {"<table><tr><td><p>Sayın Av.</p><p>Ekte gönderilmiştir.</p></td></tr></table>",
       "Sayın Av.\n\nEkte gönderilmiştir."},
      // A table inside a table keeps its rows as lines: no Markdown table is made of it.
      {"<table><tr><td>dış</td><td><table><tr><td>a</td><td>b</td></tr></table></td></tr></table>", "dış\n\na\t\tb"},
      // Rows without closing tags, a cell with '|', a caption before the table.
      {"<table><caption>Masraflar</caption><tr><td>Harç<td>427,60 | TL<tr><td>Posta<td>85</table>son",
       "Masraflar\n\n| Harç | 427,60 \\| TL |\n|---|---|\n| Posta | 85 |\n\nson"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(html_to_text(c.input), c.expected) << c.input;
}

TEST(OfficeCsv, DelimiterQuotingAndEscaping) {
  // The delimiter is the one found most often outside quotes. On a tie the semicolon beats the
  // comma and the comma beats the tab, as in a,b;c, which splits into "a,b" and "c". Blank rows
  // are dropped and short rows padded to the widest. A line break inside quotes becomes a br tag,
  // a doubled quote becomes one, an unclosed quote runs to the end of the input, and a trailing
  // comma adds an empty cell.
  const std::vector<TextCase> cases = {
      {"Ad;Soyad;Not\nAli;Kaya\n\nAyşe;Demir;x|y\n",
       "| Ad | Soyad | Not |\n|---|---|---|\n| Ali | Kaya |  |\n| Ayşe | Demir | x\\|y |"},
      {"a,b;c\n", "| a,b | c |\n|---|---|"},
      {"a,b,c;d\n", "| a | b | c;d |\n|---|---|---|"},
      {"a\tb,c\n", "| a\tb | c |\n|---|---|"},
      {"a\tb\tc,d\n", "| a | b | c,d |\n|---|---|---|"},
      {"\"x;y\",z\n", "| x;y | z |\n|---|---|"},
      {"\"a\"\"b\nc\";d\r\ne\n", "| a\"b<br>c | d |\n|---|---|\n| e |  |"},
      {"\"a\r\nb\";\"c\rd\"\r\ne\rf;g", "| a<br>b | c\rd |\n|---|---|\n| ef | g |"},
      {"  \"q\";x \"y\"\n", "| q | x \"y\" |\n|---|---|"},
      {"\"ab\"cd;e", "| abcd | e |\n|---|---|"},
      {"a,", "| a |  |\n|---|---|"},
      {"\n\n ; ;\n", ""},
      {"\"açık kalan", "| açık kalan |\n|---|"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(delimited_text_to_markdown(c.input, false, OfficeLimits{.log = base::log_to_stderr}), c.expected)
        << c.input;
}

TEST(OfficeCsv, FilesDecodeBytesAndTsvByExtension) {
  // The byte literals below are split because a hex escape takes all hex digits that follow it:
  // written together, the e of "ehir" would become part of the first escape.
  OfficeFolder folder;
  // windows-1254 bytes: "Şehir;Ülke" / "İzmir;Türkiye"
  EXPECT_EQ(markdown_of(folder.file("iller.csv", "\xDE"
                                                 "ehir;\xDC"
                                                 "lke\n\xDD"
                                                 "zmir;T\xFC"
                                                 "rkiye\n")),
            "| Şehir | Ülke |\n|---|---|\n| İzmir | Türkiye |");
  // Under the .tsv extension, here in upper case, the tab separates the fields even though the
  // line has two commas and one tab.
  EXPECT_EQ(markdown_of(folder.file("liste.TSV", "a,b,c\td\n")), "| a,b,c | d |\n|---|---|");
  // A path that does not exist is an error, not an empty document.
  EXPECT_FALSE(testing::extract(folder.dir.path / "yok.csv").has_value());
}

TEST(OfficeCsv, HostileWidthIsCapped) {
  OfficeLimits limits{.log = base::log_to_stderr};
  // The first line has 1000 semicolons and so 1001 fields. Short rows are padded to the widest
  // row, so without the cap each short line after it would grow to 1001 cells as well. With the
  // cap all three rows have 8.
  limits.row_cells = 8;
  ::testing::internal::CaptureStderr();
  const std::string md = delimited_text_to_markdown("x" + std::string(1000, ';') + "\na\nb\n", false, limits);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[UYARI]"), std::string::npos);
  EXPECT_EQ(md,
            "| x |  |  |  |  |  |  |  |\n|---|---|---|---|---|---|---|---|\n| a |  |  |  |  |  |  |  |\n| b |  |  |  "
            "|  |  |  |  |");
}

TEST(OfficeRtf, ScannerCases) {
  const std::vector<TextCase> cases = {
      {R"({\rtf1\ansi{\fonttbl{\f0 Arial;}}{\colortbl;\red0;}\f0 Merhaba\par D\'fcnya\line son\tab x\cell y\row})",
       "Merhaba\nDünya\nson\tx\ty"},
      {R"({\rtf1 {\*\generator Word;}{\info{\title Gizli}}Metin\par})", "Metin"},
      {R"({\rtf1 \'e7ok g\'fczel})", "çok güzel"},
      {R"({\rtf1 \u351?ehir \u-24?x})", "şehir \xEF\xBF\xA8x"},
      {R"({\rtf1 \uc0\u305 k})", "ık"},
      {R"({\rtf1 \uc2\u305\'e7\'e7k})", "ık"},
      {R"({\rtf1 {\*\x \u305?}y})", "y"},
      {R"({\rtf1 a\{b\}c\\d\~e\-f})", "abcdef"},
      {"{\\rtf1 {\\header Üst}Gövde\\par}", "Üst\nGövde"},
      {"{\\rtf1 a\\par\\par\\par\\par b   \\par  c}", "a\n\nb\n c"},
      {R"({\rtf1\ansi\deff0{\fonttbl{\f0 A;}})", ""},
      {R"({\rtf1 a}}}b{{)", "ab"},
      {R"({\rtf1 x\bin5 abcdefgh})", "xfgh"},
      {R"({\rtf1 x\bin999999 abc)", "x"},
      {"{\\rtf1 son\\", "son"},
      {R"({\rtf1 {\pict 0102}görünür})", "görünür"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(rtf_to_text(c.input), c.expected) << c.input;
}

// Tables as LibreOffice writes them in RTF (the row definition before the cells and again before \row, each cell
// a paragraph closed by \cell) and as pandoc does (each cell a group holding a paragraph with its own \par).
TEST(OfficeRtf, TablesAsRowsOfCells) {
  // Three \cellx marks define three columns. As this string stands twice in one row, reading it
  // again must not start a second row or add cells.
  const std::string row_definition =
      R"(\trowd\trql\trleft-55\ltrrow\trpaddft3\trpaddt55\trpaddfl3\trpaddl55\clbrdrt\brdrs\brdrw2\brdrcf1)"
      R"(\clbrdrl\brdrs\brdrw2\brdrcf1\clbrdrb\brdrs\brdrw2\brdrcf1\cellx1000\clbrdrt\brdrs\brdrw2\brdrcf1)"
      R"(\cellx4000\clbrdrt\brdrs\brdrw2\brdrcf1\cellx9638)";
  // The text sits in a group of its own and \cell follows outside it. The CRLF before the text is
  // layout of the RTF source and must not reach the cell.
  const auto libreoffice_cell = [](const std::string &text) {
    return "\\pard\\plain \\s21\\rtlch\\af7\\afs24 \\ltrch\\loch\\fs24\\lang1055\\intbl\\ql{\\loch\r\n" + text +
           "}\\cell";
  };
  std::string libreoffice = R"({\rtf1\ansi\deff3\adeflang1025{\fonttbl{\f0\froman Times New Roman;}})"
                            "\r\n\\pard\\plain \\s0 {\\loch\r\nDURU\\u350\\'deMA TUTANA\\u286\\'d0I}\\par \r\n";
  for (const auto &row :
       std::vector<std::vector<std::string>>{{"S\\u305\\'fdra", "Ad", "Soyad"}, {"1", "Ay\\u351\\'fee", "YILMAZ"}}) {
    libreoffice += row_definition + "\r\n";
    for (const auto &cell : row)
      libreoffice += libreoffice_cell(cell);
    // The row ends at \row, after the repeated definition. The \pard behind it leaves the table,
    // so the closing paragraph becomes text below it.
    libreoffice += row_definition + "\\row\\pard";
  }
  libreoffice += "\\pard\\plain \\s0 {\\loch\r\nDuru\\u351\\'feman\\u305\\'fdn sonu}\\par }";
  EXPECT_EQ(rtf_to_text(libreoffice), "DURUŞMA TUTANAĞI\n\n| Sıra | Ad | Soyad |\n|---|---|---|\n| 1 | Ayşe | YILMAZ "
                                      "|\n\nDuruşmanın sonu");

  // The \par inside a cell must end neither the cell nor the row. The last cell holds two such
  // paragraphs, "Bağdat Cad." and "Kadıköy", which join with a space because a Markdown cell has
  // to stay on one line.
  const std::string pandoc = "{\\rtf1\\ansi{\\pard \\ql Taraflar\\par}\n"
                             "{\n\\trowd \\trgaph120\n\\clbrdrb\\brdrs\\cellx4320\\clbrdrb\\brdrs\\cellx8640\n"
                             "\\trkeep\\intbl\n{\n{\\intbl {\\pard \\ql \\f0 \\sa0 Sıfat\\par}\n\\cell}\n"
                             "{\\intbl {\\pard \\ql \\f0 \\sa0 Ad\\par}\n\\cell}\n}\n\\intbl\\row}\n"
                             "{\n\\trowd \\trgaph120\n\\cellx4320\\cellx8640\n\\trkeep\\intbl\n{\n"
                             "{\\intbl {\\pard \\ql \\f0 \\sa0 Davacı\\par}\n\\cell}\n"
                             "{\\intbl {\\pard \\ql \\f0 \\sa0 Bağdat Cad.\\par}\n{\\pard \\ql \\f0 Kadıköy\\par}\n"
                             "\\cell}\n}\n\\intbl\\row}\n{\\pard \\ql Son\\par}\n}";
  EXPECT_EQ(rtf_to_text(pandoc), "Taraflar\n\n| Sıfat | Ad |\n|---|---|\n| Davacı | Bağdat Cad. Kadıköy |\n\nSon");
}

TEST(OfficeText, TidyReadableAndWordMarks) {
  // Spaces at both ends of a line go, CRLF becomes a line feed, a run of blank lines shrinks to
  // one, and nothing is left after the last line.
  EXPECT_EQ(tidy_text_lines("  a  \r\nb\n\n\n\nc \n\n"), "a\nb\n\nc");
  // Word marks a field with 13 hex at its start, 14 before its result and 15 at its end. The
  // instruction is dropped and the result kept, so HYPERLINK leaves "görünen" and PAGE, with no
  // result, leaves nothing. A cell mark becomes a tab, a carriage return a line feed, and 1e and
  // 1f hyphens. The literal is split so that the d after \x0d is not read as a hex digit.
  EXPECT_EQ(map_word_control_chars("a\x13 HYPERLINK \"x\" \x14görünen\x15 b\x13PAGE\x15 c\x07\x0d"
                                   "d\x1e\x1f"),
            "agörünen b c\t\nd--");
  struct Readable {
    std::string text;
    bool readable;
  };
  // Short text is refused even when it is clean, because it proves too little. One replacement
  // character is tolerated in a long sentence, but two in a short one are too many, and so are
  // many control characters. Digits, currency signs and dashes count as readable.
  const std::vector<Readable> cases = {
      {"Kısa metin.", false},
      {"Bu bir Türkçe cümledir, okunur.", true},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12 abc", false},
      {"Bu bir Türkçe cümledir \xEF\xBF\xBD okunur mu?", true},
      {"Bu \xEF\xBF\xBD Türkçe \xEF\xBF\xBD cümle", false},
      {"₺100 + €50 = £40 —  ok", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(looks_readable(c.text), c.readable) << c.text;
}

TEST(OfficeFiles, PlainTextAndHtmlFiles) {
  OfficeFolder folder;
  // The lone byte FC is not valid UTF-8, so the file is decoded as a Turkish single-byte text and
  // gives ü. Leading and trailing blank lines and the indent are trimmed.
  EXPECT_EQ(markdown_of(folder.file("not.txt", "\n  Dava dosyasi \xFC\n\n")), "Dava dosyasi ü");
  EXPECT_EQ(markdown_of(folder.file("sayfa.html", "<html><body><p>Sayın Hâkim</p><p>Dilekçe</p></body></html>")),
            "Sayın Hâkim\n\nDilekçe");
  // Follows the content test: a doctype sends a .txt file to the HTML reader, while an XML
  // declaration without an html root leaves it as text, with its tags intact.
  EXPECT_EQ(markdown_of(folder.file("doc.txt", "  \n<!DOCTYPE HTML><p>a</p><p>b</p>")), "a\n\nb");
  EXPECT_EQ(markdown_of(folder.file("x.txt", "<?xml version=\"1.0\"?><p>kalır</p>")),
            "<?xml version=\"1.0\"?><p>kalır</p>");
  EXPECT_EQ(markdown_of(folder.file("y.rtf", "{\\rtf1 Dilek\\'e7e}")), "Dilekçe");
}

} // namespace
} // namespace varno::doclayer
