// Text layers as other programs write them: accents drawn as glyphs of their own (TeX), line-end hyphens that
// PDFium reports as U+0002, Turkish letters from a second font in text whose size lives in the text matrix
// (desktop-publishing output), and damaged page trees.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/structure/blocks.hpp"
#include "doclayer/src/structure/mdgen.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace varno::testing {
namespace {

using doclayer::extract_pdf_page_chars;
using doclayer::extract_pdf_page_text;
using doclayer::resolve_line_end_hyphens;

// Helvetica with the accent and Turkish glyph names of TeX's text fonts on low codes: \001 breve, \002 dot above,
// \003 cedilla, \004 dotless i, \005 s-cedilla, \006 g-breve (WinAnsi's \210 is the circumflex accent).
const std::string kTexFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                             "/BaseEncoding /WinAnsiEncoding /Differences [1 /breve /dotaccent /cedilla /dotlessi "
                             "/scedilla /gbreve] >> >>";

struct PageText {
  std::string text;               // plain page text
  std::string markdown;           // the page's Markdown from its text-layer blocks
  std::vector<std::string> texts; // every run, line and block text
};

PageText read_page(const std::string &pdf_bytes) {
  ScratchDir dir;
  const auto path = dir.write("a.pdf", pdf_bytes);
  PageText out;
  auto text = extract_pdf_page_text(shared_pdfium(), path);
  auto runs = extract_pdf_page_chars(shared_pdfium(), path, base::log_to_stderr);
  EXPECT_TRUE(text.has_value() && runs.has_value());
  if (!text || !runs || text->empty() || runs->empty())
    return out;
  out.text = text->front();
  // One pass over the document gives the same runs and text as the two separate reads.
  const auto layer = doclayer::extract_pdf_text_layer(shared_pdfium(), path, base::log_to_stderr);
  EXPECT_TRUE(layer.has_value() && layer->size() == runs->size());
  if (layer && !layer->empty()) {
    EXPECT_EQ(layer->front().text, text->front());
    EXPECT_EQ(layer->front().runs.size(), runs->front().size());
  }
  for (const auto &r : runs->front())
    out.texts.push_back(r.text);
  const auto blocks = doclayer::build_text_layer_blocks(runs->front(), {}, 612.0f, 792.0f);
  for (const auto &b : blocks) {
    out.texts.push_back(b.text);
    for (const auto &line : b.lines.value_or(std::vector<doclayer::TextLine>{}))
      out.texts.push_back(line.text);
  }
  out.markdown = doclayer::render_page_markdown(blocks);
  return out;
}

std::string with_fonts(const std::string &content, const std::vector<std::string> &fonts) {
  return make_pdf({PageSetup{content}}, [&](RawPdf &pdf, std::vector<PageSetup> &pages) {
    for (std::size_t i = 0; i < fonts.size(); ++i)
      pages[0].fonts += fmt::format("/F{} {} 0 R ", i + 2, pdf.add(fonts[i]));
  });
}

TEST(RealWorldText, AccentsDrawnApartJoinTheirLetters) {
  struct Case {
    const char *content;
    const char *text;
  };
  const Case cases[] = {
      // TeX's \accent: the accent first, centred over the letter's advance, then a kern back to the letter.
      {"BT /F2 12 Tf 72 700 Td [(ba) -83 (\\003) 416 (sl\\004k)] TJ ET", "başlık"},
      {"BT /F2 12 Tf 72 700 Td [(deneyece) -111 (\\001) 444 (giz.)] TJ ET", "deneyeceğiz."},
      // Accents over capitals are raised.
      {"BT /F2 12 Tf 72 700 Td [27 (\\002) 305 (I\\307) 27 (\\002) 305 (IN)] TJ ET", "İÇİN"},
      // The accent after its letter, and a circumflex on a dotless i (TeX's \^{\i}).
      {"BT /F2 12 Tf 72 700 Td [(bas) 416 (\\003) -83 (l\\004k)] TJ ET", "başlık"},
      {"BT /F2 12 Tf 72 700 Td [(D) -4 (\\210) 333 (\\004v\\342n)] TJ ET", "Dîvân"},
      // An accent over no letter stays what it is.
      {"BT /F2 12 Tf 72 700 Td (a \\003 b) Tj ET", "a ¸ b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    const PageText page = read_page(with_fonts(std::string(c.content) + "\n", {kTexFont}));
    EXPECT_EQ(page.text, c.text);
    EXPECT_EQ(page.markdown, std::string(c.text) + "\n");
  }
}

TEST(RealWorldText, LineEndHyphensNeverReachTheText) {
  const PageText page = read_page(with_fonts("BT /F2 12 Tf 72 700 Td (d\\374zen-) Tj ET\n"
                                             "BT /F2 12 Tf 72 686 Td (lenmesinden bir) Tj ET\n"
                                             "BT /F2 12 Tf 72 660 Td (Ankara-) Tj ET\n"
                                             "BT /F2 12 Tf 72 646 Td (Bursa yolu) Tj ET\n",
                                             {kTexFont}));
  // A word broken at the line end is joined; a hyphen before a capital stays with its line break.
  EXPECT_EQ(page.text, "düzenlenmesinden bir\nAnkara-\nBursa yolu");
  EXPECT_EQ(page.markdown, "düzenlenmesinden bir\n\nAnkara- Bursa yolu\n");
  for (const auto &t : page.texts)
    EXPECT_EQ(t.find('\x02'), std::string::npos) << t;
}

TEST(RealWorldText, ResolveLineEndHyphens) {
  const std::pair<std::string, std::string> cases[] = {
      {"yay\xC4\xB1nlanma\x02s\xC4\xB1ndan", "yayınlanmasından"},
      {"d\xC3\xBCzen\x02\nlenmesi", "düzenlenmesi"},
      {"Ankara\x02\xC4\xB0stanbul", "Ankara-\nİstanbul"},
      {"COVID\x02"
       "19",
       "COVID-\n19"},
      {"sayfa\x02\nSonu", "sayfa-\nSonu"},
      {"son\x02", "son-"},
      {"\x02"
       "abc",
       "-\nabc"},
      {"hi\xC3\xA7 tire yok", "hiç tire yok"},
  };
  for (const auto &[in, want] : cases)
    EXPECT_EQ(resolve_line_end_hyphens(in), want);
}

TEST(RealWorldText, TurkishLetterFromSecondFontStaysInItsWord) {
  // Desktop-publishing output: "1 Tf" with the size in the text matrix, and ş from a second, embedded font placed
  // by its own matrix a little apart from its neighbours.
  const std::filesystem::path ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::ifstream in(ttf, std::ios::binary);
  ASSERT_TRUE(in) << ttf;
  const std::string font_file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string pdf = make_pdf(
      {PageSetup{"BT /F1 1 Tf 12 0 0 12 72 700 Tm (a) Tj /F2 1 Tf 12 0 0 12 79.3 700 Tm (\\005) Tj /F1 1 Tf "
                 "12 0 0 12 86.1 700 Tm (a) Tj /F2 1 Tf 12 0 0 12 93.4 700 Tm (\\006) Tj /F1 1 Tf "
                 "12 0 0 12 100.6 700 Tm (daki) Tj ET\n"}},
      [&](RawPdf &doc, std::vector<PageSetup> &pages) {
        const int file = doc.add(RawPdf::stream(fmt::format("/Length1 {}", font_file.size()), font_file));
        const int descriptor = doc.add(fmt::format(
            "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
            "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 {} 0 R >>",
            file));
        const int font = doc.add(fmt::format(
            "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /FirstChar 5 /LastChar 6 /Widths [520 "
            "635] /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [5 /scedilla /gbreve] >> "
            "/FontDescriptor {} 0 R >>",
            descriptor));
        pages[0].fonts = fmt::format("/F2 {} 0 R ", font);
      });
  ScratchDir dir;
  const auto path = dir.write("a.pdf", pdf);
  const auto runs = extract_pdf_page_chars(shared_pdfium(), path, base::log_to_stderr);
  ASSERT_TRUE(runs.has_value());
  ASSERT_EQ(runs->size(), 1u);
  ASSERT_EQ(runs->front().size(), 1u);
  EXPECT_EQ(runs->front()[0].text, "aşağdaki");
  // The size as drawn, not the "1" of the Tf operator.
  EXPECT_FLOAT_EQ(runs->front()[0].size, 12.0f);
  EXPECT_EQ(read_page(pdf).markdown, "aşağdaki\n");
}

TEST(RealWorldText, LettersPlacedOnTheirOwnStayInTheirWord) {
  struct Case {
    const char *name;
    std::string content;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      // pdfTeX's headings: the accent over a capital raised with Td, then a Td back to the letter. PDFium puts a
      // space of its own between two accented capitals and a line break after the last raised accent.
      {"thesis_heading",
       "BT /F2 12 Tf 72 700 Td (M) Tj 12.330 2.6 Td (\\250) Tj -2.334 -2.6 Td (U) Tj (HEND) Tj 42.330 2.6 Td (\\002) "
       "Tj 0.330 -2.6 Td (I) Tj (SL) Tj 17.682 2.6 Td (\\002) Tj 0.330 -2.6 Td (I) Tj 6.006 2.6 Td (\\001) Tj -2.670 "
       "-2.6 Td (G) Tj 9.006 2.6 Td (\\002) Tj 0.330 -2.6 Td (I) Tj ET\n"
       "BT /F2 12 Tf 72 670 Td (DESTE) Tj 42.678 2.6 Td (\\001) Tj -2.670 -2.6 Td (G) Tj 9.006 2.6 Td (\\002) Tj "
       "0.330 -2.6 Td (I) Tj ( ve) Tj ET\n",
       {"MÜHENDİSLİĞİ", "DESTEĞİ", "ve"}},
      // Desktop publishing: size 1 with the size in the text matrix, the dot of İ from a second font placed by its
      // own matrix; PDFium breaks the line between the letter and its dot.
      {"brochure_capitals",
       "BT /F1 1 Tf 12 0 0 12 72 700 Tm (G\\334VENL) Tj 12 0 0 12 121.34 700 Tm (I) Tj /F2 1 Tf 12 0 0 12 121.01 "
       "702.6 Tm (\\002) Tj /F1 1 Tf 12 0 0 12 124.68 700 Tm (K) Tj 12 0 0 12 136 700 Tm (alan) Tj ET\n",
       {"GÜVENLİK", "alan"}},
      // Where PDFium's break is a real one the words stay apart: a line end above a line that starts further
      // left with tight leading (the boxes of the two lines overlap), and a word gap of half a space and more.
      {"line_ends_and_word_gaps",
       "BT /F2 12 Tf 72 700 Td (ayn\\004) Tj 0 -12 Td (sat\\004r) Tj ET\n"
       "BT /F1 12 Tf 72 650 Td (iki) Tj ET BT /F1 12 Tf 85.2 650 Td (kelime) Tj ET\n",
       {"aynı", "satır", "iki", "kelime"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto path = dir.write("a.pdf", with_fonts(c.content, {kTexFont}));
    const auto pages = extract_pdf_page_chars(shared_pdfium(), path, base::log_to_stderr);
    ASSERT_TRUE(pages.has_value());
    ASSERT_EQ(pages->size(), 1u);
    std::vector<std::string> texts;
    for (const auto &run : pages->front())
      texts.push_back(run.text);
    EXPECT_EQ(texts, c.runs);
  }
}

TEST(RealWorldText, DocumentWithoutPagesFailsToOpen) {
  // An empty page tree, and one whose only kid is the tree itself.
  RawPdf empty;
  const int catalog = empty.reserve();
  const int tree = empty.add("<< /Type /Pages /Kids [] /Count 0 >>");
  empty.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  RawPdf loop;
  const int loop_catalog = loop.reserve();
  const int loop_tree = loop.reserve();
  loop.set(loop_catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", loop_tree));
  loop.set(loop_tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", loop_tree));
  for (const auto &bytes : {empty.build(catalog), loop.build(loop_catalog)}) {
    ScratchDir dir;
    const auto path = dir.write("a.pdf", bytes);
    const auto text = extract_pdf_page_text(shared_pdfium(), path);
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(text.error().find("sayfa yok"), std::string::npos) << text.error();
    EXPECT_FALSE(extract_pdf_page_chars(shared_pdfium(), path, base::log_to_stderr).has_value());
    EXPECT_FALSE(doclayer::pdf_page_size(shared_pdfium(), path).has_value());
  }
}

} // namespace
} // namespace varno::testing
