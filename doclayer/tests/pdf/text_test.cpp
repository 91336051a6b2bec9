// The text layer: runs from characters, page extraction with boxes and styles, plain text, the ToUnicode repair,
// line grouping and the garbled-text test.

#include "doclayer/src/pdf/pdf.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace {

using namespace varno::doclayer;
using varno::testing::make_pdf;
using varno::testing::PageSetup;
using varno::testing::RawPdf;
using varno::testing::ScratchDir;
using varno::testing::shared_pdfium;
using varno::testing::text_op;

// Boxes are given by their corners, with y growing downwards as in display coordinates. The
// defaults (size 10, plain, font "F") let a row state just what it tests; with size 10 the widest
// gap that still joins two characters is 5. The colour keeps PdfChar's own default unless a test
// sets it.
PdfChar ch(char32_t code, float x0, float y0, float x1, float y1, float size = 10, bool bold = false,
           bool italic = false, std::string font = "F") {
  PdfChar c;
  c.code = code;
  c.x0 = x0;
  c.y0 = y0;
  c.x1 = x1;
  c.y1 = y1;
  c.size = size;
  c.bold = bold;
  c.italic = italic;
  c.font = std::move(font);
  return c;
}

// Keeps the order of the runs, so comparing the result with a list checks both where the text was
// split and in what order the runs came out.
std::vector<std::string> texts(const std::vector<PdfTextRun> &runs) {
  std::vector<std::string> out;
  for (const auto &r : runs)
    out.push_back(r.text);
  return out;
}

// ---- runs ----

TEST(PdfRuns, SplitAtWhiteSpaceGapsAndLines) {
  struct Case {
    const char *name;
    std::vector<PdfChar> chars;
    std::vector<std::string> expected;
  };
  // At size 10 a gap of 5.1 (10 to 15.1) splits and a gap of exactly 5 does not. Boxes that merely
  // touch, 0..10 and 10..20, have no vertical overlap and split, while a step to the left joins as
  // long as the boxes overlap. Comparisons with NaN are false, so the two NaN rows fix which way
  // each test falls: an unknown vertical overlap breaks the run, an unknown gap does not.
  const Case cases[] = {
      {"gap_over_half_size",
       {ch('a', 0, 0, 5, 10), ch('b', 5, 0, 10, 10), ch('c', 15.1f, 0, 20, 10), ch('d', 20, 0, 25, 10)},
       {"ab", "cd"}},
      {"gap_of_half_size", {ch('a', 0, 0, 5, 10), ch('b', 10, 0, 15, 10)}, {"ab"}},
      {"white_space", {ch('a', 0, 0, 5, 10), ch(' ', 5, 0, 6, 10), ch('b', 6, 0, 10, 10)}, {"a", "b"}},
      {"nbsp_and_line_break",
       {ch('a', 0, 0, 5, 10), ch(0xA0, 5, 0, 6, 10), ch('b', 6, 0, 10, 10), ch('\n', 10, 0, 10, 10),
        ch('c', 10, 0, 14, 10)},
       {"a", "b", "c"}},
      {"touching_vertically", {ch('a', 0, 0, 5, 10), ch('b', 5, 10, 10, 20)}, {"a", "b"}},
      {"left_but_overlapping", {ch('a', 10, 0, 15, 10), ch('b', 0, 2, 5, 12)}, {"ab"}},
      {"nan_box_breaks", {ch('a', 0, 0, 5, 10), ch('b', 5, NAN, 10, 10)}, {"a", "b"}},
      {"nan_gap_joins", {ch('a', 0, 0, NAN, 10), ch('b', 5, 0, 10, 10)}, {"ab"}},
      {"hyphen_and_control_stay", {ch('a', 0, 0, 5, 10), ch('-', 5, 0, 7, 10), ch(0x01, 7, 0, 8, 10)}, {"a-\x01"}},
      // PDFium's mark for a hyphen at a line end (U+0002) ends its run as a plain hyphen, even when the next
      // line's first letter touches it.
      {"line_end_hyphen_mark", {ch('a', 0, 0, 5, 10), ch(0x02, 5, 0, 8, 10), ch('b', 0, 9, 5, 19)}, {"a-", "b"}},
      {"empty", {}, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(texts(build_text_runs(c.chars)), c.expected) << c.name;
}

// Calls pdf_text_stats directly, without build_text_runs, so the four characters count as one run
// whatever their boxes and styles are.
TEST(PdfRuns, SummaryOfARun) {
  // Box, median size, majority font, first colour, bold and italic by half.
  std::vector<PdfChar> run = {ch('a', 10, 5, 15, 17, 9, true, false, "A"), ch('b', 15, 4, 20, 16, 14, true, true, "B"),
                              ch('c', 20, 6, 25, 18, 12, false, true, "B"),
                              ch('d', 25, 5, 30, 17, 10, false, false, "A")};
  run[0].color = 0x112233;
  run[1].color = 0x445566;
  std::vector<PdfTextRun> out;
  // The call appends one run to out and leaves the character vector empty, which the next check
  // holds it to. Read anything needed from the characters before this point.
  pdf_text_stats(run, out);
  EXPECT_TRUE(run.empty());
  ASSERT_EQ(out.size(), 1u);
  const PdfTextRun &r = out[0];
  EXPECT_EQ(r.text, "abcd");
  // The box is the union of the four: x from 10 to 30 and y from 4 (the top of b) to 18 (the
  // bottom of c), which gives width 20 and height 14.
  EXPECT_FLOAT_EQ(r.box.x, 10);
  EXPECT_FLOAT_EQ(r.box.y, 4);
  EXPECT_FLOAT_EQ(r.box.w, 20);
  EXPECT_FLOAT_EQ(r.box.h, 14);
  EXPECT_FLOAT_EQ(r.size, 12); // 9, 10, 12, 14: the upper middle
  EXPECT_EQ(r.color, 0x112233u);
  EXPECT_TRUE(r.bold);   // two of four
  EXPECT_TRUE(r.italic); // two of four
  // Two characters are in A and two in B, so there is no majority; either name is accepted and the
  // order of a tie is left open.
  EXPECT_TRUE(r.font == "A" || r.font == "B");

  struct SizeCase {
    std::vector<float> sizes;
    float expected;
  };
  // The size is the element at the middle of the sorted sizes, the upper one when the count is
  // even: 9, 10, 12 gives 10 and 9, 12 gives 12. When no size is above zero, as in 0, 0, the run
  // gets 11 instead of a size that later steps could not use as a measure.
  const SizeCase sizes[] = {{{0, 0}, 11.0f}, {{9, 12, 10}, 10}, {{9, 12}, 12}, {{-1, 7}, 7}};
  for (const auto &s : sizes) {
    std::vector<PdfChar> chars;
    float x = 0;
    for (float size : s.sizes) {
      chars.push_back(ch('x', x, 0, x + 1, 1, size));
      x += 1;
    }
    std::vector<PdfTextRun> runs;
    pdf_text_stats(chars, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FLOAT_EQ(runs[0].size, s.expected);
  }

  // One bold character of three is below half, so the run is not bold; together with the two of
  // four above, this pins the limit at exactly half.
  std::vector<PdfChar> third = {ch('a', 0, 0, 1, 1, 10, true), ch('b', 1, 0, 2, 1), ch('c', 2, 0, 3, 1)};
  std::vector<PdfTextRun> runs;
  pdf_text_stats(third, runs);
  EXPECT_FALSE(runs.at(0).bold);
  EXPECT_EQ(runs.at(0).font, "F");
}

TEST(PdfRepair, BrokenToUnicode) {
  struct Case {
    std::string in;
    std::string out;
    std::size_t count;
  };
  const Case cases[] = {
      {"Bu bĜr ĜşlemdĜr", "Bu bir işlemdir", 3},
      {"Bu bĜr ĜşlemdĜr İIı", "Bu bir işlemdir İIı", 3},
      {"Bu bĜr işlemdĜr", "Bu bĜr işlemdĜr", 0},
      {"bĜr ĜşlemdĜr i", "bĜr ĜşlemdĜr i", 0},
      {"bĜr Ĝşlem", "bĜr Ĝşlem", 0},
      {"", "", 0},
  };
  for (const auto &c : cases) {
    // The second value is the number of letters replaced, and 0 means the text came back
    // unchanged.
    const auto [text, count] = repair_tounicode(c.in);
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(count, c.count) << c.in;
  }
}

TEST(PdfRepair, PageTextLineBreaks) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL row passes its length, 7, because a string built from the bare literal would end at
  // the first NUL and test nothing. The row with Ĝ on both sides of a line break has one before it
  // and two after it, so the repair must count over the whole page, not line by line. Blank lines
  // at the end and outer spaces are kept.
  const Case cases[] = {
      {"bir\r\niki\rüç", "bir\niki\nüç"},       {"satır\r\n\r\n", "satır\n\n"},
      {std::string("metin\0\0", 7), "metin"},   {"Bu bĜr\r\nĜşlemdĜr", "Bu bir\nişlemdir"},
      {"  boşluk kalır  ", "  boşluk kalır  "},
  };
  for (const auto &c : cases)
    EXPECT_EQ(normalize_page_text(c.in), c.out);
}

// ---- page extraction ----

class PdfTextPages : public ::testing::Test {
protected:
  // One library instance is shared by the tests, while googletest builds a new fixture for each
  // test. The scratch directory is therefore fresh every time, and two tests can both write a
  // "broken.pdf".
  PdfiumLibrary &lib = shared_pdfium();
  ScratchDir dir;
};

TEST_F(PdfTextPages, RunsWithBoxesInDisplayCoordinates) {
  struct Case {
    const char *name;
    PageSetup page;
    std::vector<std::string> runs;
    float x, y; // expected top-left of the first run
  };
  // PDF measures y up from the bottom, the runs measure it down from the top of the visible page.
  // On a page 792 high a baseline at 700 is 92 from the top, and a 12 point letter reaches up to
  // about 80. The crop box moves the origin: 756 - 700 - 12 = 44, and x is 72 - 36 = 36. Turned by
  // 90 degrees, the old height becomes x and the old x becomes y; by 180, the word ends up right
  // of 612 - 72 - its width, about 512.
  const Case cases[] = {
      {"plain", {.content = text_op(72, 700, 12, "Dava")}, {"Dava"}, 72, 80},
      {"cropbox", {.content = text_op(72, 700, 12, "Dava"), .extra = "/CropBox [36 36 576 756]"}, {"Dava"}, 36, 44},
      // Turned a quarter, the letters of one word stand one under another: no vertical overlap, one run each.
      {"rotate90", {.content = text_op(72, 700, 12, "Dava"), .extra = "/Rotate 90"}, {"D", "a", "v", "a"}, 697, 72},
      {"rotate180", {.content = text_op(72, 700, 12, "Dava"), .extra = "/Rotate 180"}, {"Dava"}, 512, 697},
  };
  for (const auto &c : cases) {
    auto path = dir.write(std::string(c.name) + ".pdf", make_pdf({c.page}));
    auto pages = extract_pdf_page_chars(lib, path, varno::base::log_to_stderr);
    ASSERT_TRUE(pages) << pages.error();
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ(texts((*pages)[0]), c.runs) << c.name;
    // A failed EXPECT does not stop the test, so this has to be an ASSERT: the next line takes the
    // first run.
    ASSERT_FALSE((*pages)[0].empty());
    const PdfTextRun &r = (*pages)[0][0];
    // The tolerance of 4 points leaves room for the glyph boxes, which depend on the font's
    // metrics and not just on the baseline.
    EXPECT_NEAR(r.box.x, c.x, 4) << c.name;
    EXPECT_NEAR(r.box.y, c.y, 4) << c.name;
    EXPECT_GT(r.box.w, 5) << c.name;
    EXPECT_GT(r.box.h, 5) << c.name;
    EXPECT_FLOAT_EQ(r.size, 12) << c.name;
    EXPECT_EQ(r.font, "Helvetica") << c.name;
  }
}

TEST_F(PdfTextPages, WordsLinesColoursAndEmptyPages) {
  // The second page draws a line and no text. It must still give an entry, an empty one, so that
  // an index in the result remains the page's index in the document.
  auto path = dir.write("words.pdf", make_pdf({{.content = "1 0 0 rg " + text_op(72, 700, 12, "Dava dosyasi") +
                                                           "0 0 1 rg " + text_op(72, 680, 12, "incelendi")},
                                               {.content = "0 0 0 RG 10 10 m 100 10 l S\n"}}));
  auto pages = extract_pdf_page_chars(lib, path, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  const auto &runs = (*pages)[0];
  EXPECT_EQ(texts(runs), (std::vector<std::string>{"Dava", "dosyasi", "incelendi"}));
  // Colours are packed as 0xRRGGBB. The third run is the first one of the second line, since "Dava
  // dosyasi" gives two runs.
  EXPECT_EQ(runs.at(0).color, 0xFF0000u);
  EXPECT_EQ(runs.at(2).color, 0x0000FFu);
  EXPECT_TRUE((*pages)[1].empty());

  auto text = extract_pdf_page_text(lib, path);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), 2u);
  EXPECT_EQ((*text)[0].find('\r'), std::string::npos);
  EXPECT_NE((*text)[0].find("Dava dosyasi\nincelendi"), std::string::npos) << (*text)[0];
  EXPECT_EQ((*text)[1], "");

  // Runs are split at spaces and carry none themselves; the grouping puts one space between
  // neighbours and so restores "Dava dosyasi".
  auto lines = group_chars_into_lines(runs);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Dava dosyasi");
  EXPECT_EQ(lines[1].text, "incelendi");
}

TEST_F(PdfTextPages, GapWithoutSpaceSplitsRuns) {
  // "ab", then "cd" two font sizes further right, with no space character between them.
  auto path = dir.write("gap.pdf", make_pdf({{.content = "BT /F1 12 Tf 72 700 Td [(ab) -2000 (cd)] TJ ET\n"}}));
  // TJ numbers are thousandths of the font size and are subtracted, so -2000 at size 12 moves 24
  // points to the right, well over the limit of 6.
  auto pages = extract_pdf_page_chars(lib, path, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  EXPECT_EQ(texts((*pages)[0]), (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(PdfTextPages, PlainTextKeepsRotatedAndOffsetPagesWhole) {
  struct Case {
    const char *name;
    std::string extra;
  };
  // The two words stand at heights 700 and 320, so a read limited to the wrong rectangle would
  // lose one. Turned by a quarter, the page is displayed 612 high, less than 700; the offset crop
  // box is 492 high and starts at 300, so its size alone does not say where the text is.
  const Case cases[] = {
      {"rotate90", "/Rotate 90"}, {"rotate270", "/Rotate 270"}, {"offset_crop", "/CropBox [300 300 612 792]"}};
  for (const auto &c : cases) {
    auto path = dir.write(
        std::string(c.name) + ".pdf",
        make_pdf({{.content = text_op(320, 700, 12, "ustte") + text_op(320, 320, 12, "altta"), .extra = c.extra}}));
    auto text = extract_pdf_page_text(lib, path);
    ASSERT_TRUE(text) << c.name;
    EXPECT_NE((*text)[0].find("ustte"), std::string::npos) << c.name << ": " << (*text)[0];
    EXPECT_NE((*text)[0].find("altta"), std::string::npos) << c.name << ": " << (*text)[0];
  }
}

TEST_F(PdfTextPages, StylesFromFontDescriptors) {
  struct Case {
    const char *name;
    std::string base_font;
    std::string descriptor; // entries of the font descriptor
    bool bold;
    bool italic;
    const char *font = nullptr; // the name read back, when it is not the base font's
  };
  // A run is bold by weight or by flag: 550 is not enough and 650 is, while 262176 is 262144
  // (ForceBold) plus 32 and makes weight 400 bold. Italic comes from flag 64 (96 is 64 plus 32) or
  // from "Italic" in the name; "Oblique" does not count. A font name that is not valid UTF-8 is
  // read back as an empty string.
  const Case cases[] = {
      {"weight_heavy", "Gövde", "/Flags 32 /StemV 130", true, false}, // weight 650
      {"name_not_utf8", "G\xF6vde", "/Flags 32 /StemV 80", false, false, ""},
      {"weight_400_forcebold", "Gövde", "/Flags 262176 /StemV 80", true, false},
      {"weight_550", "Gövde", "/Flags 32 /StemV 110", false, false},
      {"italic_flag", "Gövde", "/Flags 96 /StemV 80", false, true},
      {"italic_name", "ABCDEF+Arial-ItalicMT", "/Flags 32 /StemV 80", false, true},
      {"oblique_name", "ABCDEF+Arial-Oblique", "/Flags 32 /StemV 80", false, false},
  };
  for (const auto &c : cases) {
    auto pdf = make_pdf({{.content = "BT /F2 12 Tf 72 700 Td (Karar) Tj ET\n"}}, [&](RawPdf &raw,
                                                                                     std::vector<PageSetup> &pages) {
      std::string name;
      // A PDF name writes bytes outside ASCII as # and two hex digits, so ö becomes #C3#B6. The
      // loop variable must be unsigned: where char is signed, such bytes would be negative, pass
      // the test below and go out unescaped.
      for (unsigned char b : c.base_font) {
        if (b < 0x80)
          name.push_back(static_cast<char>(b));
        else
          name += fmt::format("#{:02X}", b);
      }
      // The descriptor has no embedded font file, so the style has to come from its flags, its
      // StemV and the name. It is added before the font because the font refers to it by the
      // object number returned here.
      const int desc =
          raw.add(fmt::format("<< /Type /FontDescriptor /FontName /{} {} /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
                              "/Ascent 900 /Descent -200 /CapHeight 700 >>",
                              name, c.descriptor));
      std::string widths;
      // One width for each code from FirstChar 32 to LastChar 126, 95 in all; change the three
      // together. At 500 each letter advances 6 points at size 12, so the word stays one run.
      for (int i = 32; i <= 126; ++i)
        widths += "500 ";
      const int font =
          raw.add(fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /{} /FirstChar 32 /LastChar 126 "
                              "/Widths [{}] /Encoding /WinAnsiEncoding /FontDescriptor {} 0 R >>",
                              name, widths, desc));
      pages[0].fonts = fmt::format("/F2 {} 0 R", font);
    });
    auto pages = extract_pdf_page_chars(lib, dir.write(std::string(c.name) + ".pdf", pdf), varno::base::log_to_stderr);
    ASSERT_TRUE(pages) << c.name;
    ASSERT_EQ((*pages)[0].size(), 1u) << c.name;
    const PdfTextRun &r = (*pages)[0][0];
    EXPECT_EQ(r.text, "Karar") << c.name;
    EXPECT_EQ(r.bold, c.bold) << c.name;
    EXPECT_EQ(r.italic, c.italic) << c.name;
    // A null font means that the name comes back as written, subset prefix such as "ABCDEF+"
    // included. An empty string is a real expectation, which is why the test is for null and not
    // for emptiness.
    EXPECT_EQ(r.font, c.font != nullptr ? std::string(c.font) : c.base_font) << c.name;
  }
}

// Builds a one-page PDF that draws the given text correctly but reports each i as Ĝ. The text goes
// into a PDF literal string as it is, so it must not contain unbalanced parentheses or
// backslashes.
std::string tounicode_pdf(const std::string &text) {
  return make_pdf({{.content = "BT /F2 12 Tf 72 700 Td (" + text + ") Tj ET\n"}},
                  [&](RawPdf &raw, std::vector<PageSetup> &pages) {
                    // The only mapping is code 69 (hex, the letter i) to U+011C, which is Ĝ. The
                    // other codes have no entry and are read through the font's WinAnsiEncoding.
                    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                             "/CMapName /Bozuk def /CMapType 2 def\n"
                                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                             "1 beginbfchar <69> <011C> endbfchar\n"
                                             "endcmap CMapName currentdict /CMap defineresource pop end end\n";
                    const int to_unicode = raw.add(RawPdf::stream("", cmap));
                    const int font = raw.add(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                         "/Encoding /WinAnsiEncoding /ToUnicode {} 0 R >>",
                                                         to_unicode));
                    pages[0].fonts = fmt::format("/F2 {} 0 R", font);
                  });
}

// The repair is told to the log the caller gives (the job's log in a job), by both readers of the runs, and not to
// standard error behind it.
TEST_F(PdfTextPages, ToUnicodeRepairIsToldToTheCallersLog) {
  const auto path = dir.write("broken.pdf", tounicode_pdf("Bu bir islemdir"));
  // "Bu bir islemdir" has three i, just enough for the repair, hence the count of 3. Pages are
  // numbered from 1 in the message.
  const std::vector<std::string> expected = {"[DİJİTAL] bozuk ToUnicode onarıldı: 'Ĝ'→'i' (3 karakter) — sayfa 1"};
  std::vector<std::string> lines;
  const varno::base::LogSink log = [&](const std::string &line) { lines.push_back(line); };
  ::testing::internal::CaptureStderr();
  const auto pages = extract_pdf_page_chars(lib, path, log);
  // Fetching the text also ends the capture. It comes before the ASSERT because a failing ASSERT
  // leaves the test at once, and a capture still open would make the next CaptureStderr abort the
  // program.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pages);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(err, "");

  // Without this the second reader's line would be added to the first one's and the comparison
  // with a single line would fail.
  lines.clear();
  ::testing::internal::CaptureStderr();
  const auto layer = extract_pdf_text_layer(lib, path, log);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(layer);
  EXPECT_EQ(lines, expected);
}

TEST_F(PdfTextPages, RepairsBrokenToUnicodeAndSaysSo) {
  auto path = dir.write("broken.pdf", tounicode_pdf("Bu bir islemdir"));
  ::testing::internal::CaptureStderr();
  auto pages = extract_pdf_page_chars(lib, path, varno::base::log_to_stderr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pages);
  EXPECT_EQ(texts((*pages)[0]), (std::vector<std::string>{"Bu", "bir", "islemdir"}));
  EXPECT_EQ(err, "[DİJİTAL] bozuk ToUnicode onarıldı: 'Ĝ'→'i' (3 karakter) — sayfa 1\n");

  ::testing::internal::CaptureStderr();
  auto text = extract_pdf_page_text(lib, path);
  // The plain text reader makes the same repair but takes no log, so nothing may appear on
  // standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(text);
  EXPECT_NE((*text)[0].find("Bu bir islemdir"), std::string::npos) << (*text)[0];

  // Two broken letters are not enough to be sure.
  auto two = dir.write("two.pdf", tounicode_pdf("Bu bir isle"));
  ::testing::internal::CaptureStderr();
  auto left = extract_pdf_page_chars(lib, two, varno::base::log_to_stderr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(left);
  // With two Ĝ the text is left as read and nothing is logged. The limit applies to the page: the
  // two letters sit in different runs.
  EXPECT_EQ(texts((*left)[0]), (std::vector<std::string>{"Bu", "bĜr", "Ĝsle"}));
}

// ---- line grouping ----

PdfTextRun run(std::string text, float x, float y, float w, float h, float size = 10) {
  PdfTextRun r;
  r.text = std::move(text);
  // Unlike in ch(), the box here is position and size, not two corners. Colour, font and style
  // keep their defaults.
  r.box = {x, y, w, h};
  r.size = size;
  return r;
}

std::vector<std::string> line_texts(const std::vector<PdfTextLine> &lines) {
  std::vector<std::string> out;
  for (const auto &l : lines)
    out.push_back(l.text);
  return out;
}

TEST(PdfLines, GroupsRunsThatOverlapVertically) {
  struct Case {
    const char *name;
    std::vector<PdfTextRun> runs;
    std::vector<std::string> expected;
  };
  // Vertical overlap decides, whatever the horizontal distance, so the two columns share lines.
  // The x spans 10 to 22: a subscript 4 high at 19 overlaps it by 3 and joins, at 20 by 2, half
  // its height, and does not. A run of height 0 joins nothing, even at 15, inside the other's
  // span. Runs within a line are sorted by x, and equal positions keep the input order.
  const Case cases[] = {
      {"any_order",
       {run("incelendi", 80, 10, 30, 12), run("Dava", 0, 10, 20, 12), run("dosyası", 30, 10, 30, 12)},
       {"Dava dosyası incelendi"}},
      {"height_zero", {run("a", 0, 10, 10, 12), run("b", 20, 15, 10, 0)}, {"a", "b"}},
      {"subscript_overlap_3", {run("x", 0, 10, 10, 12), run("2", 12, 19, 4, 4)}, {"x 2"}},
      {"subscript_overlap_2", {run("x", 0, 10, 10, 12), run("2", 12, 20, 4, 4)}, {"x", "2"}},
      {"two_columns",
       {run("sol1", 0, 10, 20, 12), run("sol2", 0, 30, 20, 12), run("sag1", 300, 10, 20, 12),
        run("sag2", 300, 30, 20, 12)},
       {"sol1 sag1", "sol2 sag2"}},
      {"same_position_keeps_input_order", {run("ilk", 5, 5, 10, 10), run("ikinci", 5, 5, 10, 10)}, {"ilk ikinci"}},
      {"empty", {}, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(line_texts(group_chars_into_lines(c.runs)), c.expected) << c.name;
}

TEST(PdfLines, LooksBackAtMostEightLines) {
  // A tall line, then lines of height 0 (each a line of its own), then a run that overlaps only the tall line:
  // it joins it while the tall line is among the eight most recent lines, and starts its own line after that.
  for (int flat : {7, 8}) {
    // The tall line spans 0 to 1000, so the last run, at 500 to 520, lies fully inside it. What
    // keeps them apart in the second round is the number of lines in between, not the geometry.
    std::vector<PdfTextRun> runs = {run("uzun", 0, 0, 10, 1000)};
    for (int i = 0; i < flat; ++i)
      runs.push_back(run("s" + std::to_string(i), 20, 10.0f + static_cast<float>(i), 5, 0));
    runs.push_back(run("son", 40, 500, 10, 20));
    auto lines = group_chars_into_lines(runs);
    if (flat == 7) {
      // With seven flat lines the tall one is the eighth from the end and still within reach, so
      // the count stays at 1 + 7.
      ASSERT_EQ(lines.size(), 8u);
      EXPECT_EQ(lines[0].text, "uzun son");
    } else {
      // With eight flat lines the tall one is ninth from the end; the last run starts a line of
      // its own, making 1 + 8 + 1.
      ASSERT_EQ(lines.size(), 10u);
      EXPECT_EQ(lines.back().text, "son");
    }
  }
}

TEST(PdfLines, LineBoxAndMedianSize) {
  // The runs are given out of order on purpose. Their tops are 11, 10 and 9 and their bottoms 23,
  // 22 and 21, so the line's box goes from 9 to 23, height 14, and from x 0 to 55. The sizes sort
  // to 9, 10, 12 with 10 in the middle.
  auto lines =
      group_chars_into_lines({run("b", 30, 11, 10, 12, 12), run("a", 0, 10, 20, 12, 9), run("c", 50, 9, 5, 12, 10)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a b c");
  EXPECT_FLOAT_EQ(lines[0].box.x, 0);
  EXPECT_FLOAT_EQ(lines[0].box.y, 9);
  EXPECT_FLOAT_EQ(lines[0].box.w, 55);
  EXPECT_FLOAT_EQ(lines[0].box.h, 14);
  EXPECT_FLOAT_EQ(lines[0].size, 10);
  ASSERT_EQ(lines[0].runs.size(), 3u);
  EXPECT_EQ(lines[0].runs[0].text, "a");
  // With two runs the line takes the upper of the two sizes, the same rule as for the characters
  // of a run.
  auto two = group_chars_into_lines({run("a", 0, 10, 20, 12, 9), run("b", 30, 10, 10, 12, 12)});
  EXPECT_FLOAT_EQ(two.at(0).size, 12);
  // Lines come back by y, then x.
  auto order = group_chars_into_lines({run("alt", 0, 100, 10, 10), run("üst", 50, 0, 10, 10)});
  EXPECT_EQ(line_texts(order), (std::vector<std::string>{"üst", "alt"}));
}

// ---- garbled test ----

std::string repeat(const std::string &s, std::size_t n) {
  // Here n counts copies of s, not bytes: nine copies of α are nine characters but eighteen bytes.
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(PdfGarbled, Thresholds) {
  const std::string consonants = "bcdfghjklmnp";
  struct Case {
    const char *name;
    std::string text;
    bool garbled;
  };
  // Readable text with no Turkish letter and no Turkish marker word, long enough to be judged
  // garbled for that reason alone. The row that adds "ve" shows that a single marker word clears
  // it.
  const std::string english = "The quick brown fox jumps over the lazy dog while the committee reviews every document "
                              "submitted before the deadline of next month and the board";
  // Rows come in pairs around a limit: 4 control characters in 100 are garbled and 3 are not, 9
  // Greek letters in 60 (15%) are and 8 (13%) are not, 7 vowelless words in 10 are and 6 are not.
  // Seven vowelless words with no others are too few to judge. The "ve " at the start of some rows
  // keeps the missing-Turkish rule out, so that just the rule being tested can decide. In the last
  // row ş is a Turkish letter, yet the repeated Ĝ still makes the text garbled.
  std::vector<Case> cases = {
      {"empty", "", false},
      {"spaces", "      \n\t ", false},
      {"4_controls_in_100", repeat("a", 96) + "\x01\x02\x03\x04", true},
      {"3_controls_in_100", repeat("a", 97) + "\x01\x02\x03", false},
      {"4_controls_in_300", "ve " + repeat("a", 293) + "\x01\x02\x03\x04", false},
      {"private_use", repeat("a", 50) + "\xEE\x80\x80\xEE\x80\x81\xEE\x80\x82\xEE\x80\x83", true},
      {"9_greek_in_60", repeat("a", 51) + repeat("α", 9), true},
      {"8_greek_in_60", repeat("a", 52) + repeat("α", 8), false},
      {"nbsp_not_counted", repeat("a", 30) + repeat("\xC2\xA0", 40) + repeat("α", 9), false},
      {"119_consonants", repeat(consonants + " ", 9) + repeat("x", 2), false},
      {"120_consonants", repeat(consonants + " ", 10), true},
      {"english", english, true},
      {"english_with_ve", english + " ve the end", false},
      {"7_of_10_vowelless", "ve " + repeat("bcdf ", 7) + repeat("kalem ", 3) + repeat("1", 100), true},
      {"6_of_10_vowelless", "ve " + repeat("bcdf ", 6) + repeat("kalem ", 4) + repeat("1", 100), false},
      {"7_long_only", "ve " + repeat("bcdf ", 7) + repeat("1", 100), false},
      {"turkish_letter_no_marker", "Şirket " + repeat("kalem ", 30), false},
      {"marker_in_capitals", repeat("kalem ", 20) + "DAVA", false},
      {"broken_i", repeat("bĜr ĜşlemdĜr ", 10), true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(text_layer_is_garbled(c.text), c.garbled) << c.name;
}

} // namespace
