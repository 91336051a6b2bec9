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
  const std::vector<TextCase> cases = {
      {"<p>Çalışma<br>İzmir</p>", "Çalışma\n\nİzmir"},
      {"satır bir\nsatır iki", "satır bir\n\nsatır iki"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a\t\tb"},
      {"x<br />y<br/>z", "x\n\nyz"},
      {"a<h5>b</h5>c<h4>d</h4>", "abc\n\nd"},
      {"&lt;p&gt;kalır&lt;/p&gt;", "<p>kalır</p>"},
      {"önce < sonra > son", "önce  son"},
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

TEST(OfficeCsv, DelimiterQuotingAndEscaping) {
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
    EXPECT_EQ(delimited_text_to_markdown(c.input, false), c.expected) << c.input;
}

TEST(OfficeCsv, FilesDecodeBytesAndTsvByExtension) {
  OfficeFolder folder;
  // windows-1254 bytes: "Şehir;Ülke" / "İzmir;Türkiye"
  EXPECT_EQ(markdown_of(folder.file("iller.csv", "\xDE"
                                                 "ehir;\xDC"
                                                 "lke\n\xDD"
                                                 "zmir;T\xFC"
                                                 "rkiye\n")),
            "| Şehir | Ülke |\n|---|---|\n| İzmir | Türkiye |");
  EXPECT_EQ(markdown_of(folder.file("liste.TSV", "a,b,c\td\n")), "| a,b,c | d |\n|---|---|");
  EXPECT_FALSE(testing::extract(folder.dir.path / "yok.csv").has_value());
}

TEST(OfficeCsv, HostileWidthIsCapped) {
  OfficeLimits limits;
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

TEST(OfficeText, TidyReadableAndWordMarks) {
  EXPECT_EQ(tidy_text_lines("  a  \r\nb\n\n\n\nc \n\n"), "a\nb\n\nc");
  EXPECT_EQ(map_word_control_chars("a\x13 HYPERLINK \"x\" \x14görünen\x15 b\x13PAGE\x15 c\x07\x0d"
                                   "d\x1e\x1f"),
            "agörünen b c\t\nd--");
  struct Readable {
    std::string text;
    bool readable;
  };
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
  EXPECT_EQ(markdown_of(folder.file("not.txt", "\n  Dava dosyasi \xFC\n\n")), "Dava dosyasi ü");
  EXPECT_EQ(markdown_of(folder.file("sayfa.html", "<html><body><p>Sayın Hâkim</p><p>Dilekçe</p></body></html>")),
            "Sayın Hâkim\n\nDilekçe");
  EXPECT_EQ(markdown_of(folder.file("doc.txt", "  \n<!DOCTYPE HTML><p>a</p><p>b</p>")), "a\n\nb");
  EXPECT_EQ(markdown_of(folder.file("x.txt", "<?xml version=\"1.0\"?><p>kalır</p>")),
            "<?xml version=\"1.0\"?><p>kalır</p>");
  EXPECT_EQ(markdown_of(folder.file("y.rtf", "{\\rtf1 Dilek\\'e7e}")), "Dilekçe");
}

} // namespace
} // namespace varno::doclayer
