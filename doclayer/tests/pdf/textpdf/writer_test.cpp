// The typeset text PDF writer end to end: written through PDFium, read back through our own PDF reading.

#include "doclayer/src/pdf/textpdf/textpdf.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/utf8.hpp"
#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace {

using namespace varno::doclayer;
using varno::testing::ScratchDir;
using varno::testing::shared_pdfium;

// Comes back empty when no font is found. The writer takes the optional as it is and fails with
// its font-not-found error, so on a machine without a text font these tests fail instead of being
// skipped.
std::optional<FontFiles> machine_fonts() { return find_text_font_in(nullptr, system_font_folders()); }

// Each test gets a fixture and scratch folder of its own, so output names need to differ only
// within one test; the PDFium library is one shared object held by reference.
class TextPdfWriter : public ::testing::Test {
protected:
  PdfiumLibrary &lib = shared_pdfium();
  ScratchDir dir;
  CancelCheck never = [] { return false; };
};

// Gives n numbered lines joined by newlines, with none after the last: body_lines(2) is "satır
// 1\nsatır 2". The page tests rely on 48 such lines filling one page exactly.
std::string body_lines(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += "satır " + std::to_string(i + 1) + "\n";
  // n must be at least 1, because pop_back on an empty string is undefined.
  text.pop_back();
  return text;
}

TEST_F(TextPdfWriter, PageCountsAndA4Size) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t pages;
  };
  // The last case puts the blank line at place 49, the first of page 2, and "sonraki" at place 50.
  // Empty text still gives one page.
  const Case cases[] = {
      {"empty", "", 1},
      {"48_lines", body_lines(48), 1},
      {"49_lines", body_lines(49), 2},
      {"blank_line_at_page_top", body_lines(48) + "\n\nsonraki", 2},
  };
  for (const auto &c : cases) {
    // The case name goes into the file name, so the last case's PDF is still there to be read
    // after the loop.
    const auto out = dir.path / (std::string(c.name) + "_dizgi.pdf");
    auto written = write_text_pdf_with(lib, machine_fonts(), c.text, out, never);
    ASSERT_TRUE(written) << c.name << ": " << written.error();
    EXPECT_EQ(written->pages, c.pages) << c.name;
    EXPECT_FALSE(written->cut) << c.name;
    auto sizes = pdf_page_size(lib, out);
    ASSERT_TRUE(sizes) << c.name;
    ASSERT_EQ(sizes->size(), c.pages) << c.name;
    // A4 in points: 210 mm / 25.4 * 72 = 595.2756 wide and 297 mm / 25.4 * 72 = 841.8898 high.
    EXPECT_NEAR((*sizes)[0].first, 595.2756, 0.001) << c.name;
    EXPECT_NEAR((*sizes)[0].second, 841.8898, 0.001) << c.name;
  }
  // The blank line that fell at the top of page 2 does not push its first line down.
  const auto out = dir.path / "blank_line_at_page_top_dizgi.pdf";
  auto pages = extract_pdf_page_chars(lib, out, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 2u);
  auto first_lines = group_chars_into_lines((*pages)[0]);
  auto second_lines = group_chars_into_lines((*pages)[1]);
  ASSERT_FALSE(first_lines.empty());
  ASSERT_FALSE(second_lines.empty());
  EXPECT_EQ(second_lines[0].text, "sonraki");
  EXPECT_NEAR(second_lines[0].box.y, first_lines[0].box.y, 0.5);
  // All 48 body lines come back from page 1, so none was lost, merged with a neighbour or moved to
  // page 2.
  EXPECT_EQ(first_lines.size(), 48u);
}

TEST_F(TextPdfWriter, TurkishTextReadsBackIntact) {
  // One line for each construct: heading, plain text, bold and italic, list item, quote. Letters
  // such as ğ, ş, ı and İ lie outside Latin-1, so a one-byte Latin-1 encoding of the text would
  // lose them.
  const std::string text = "# Dava Dosyası\n"
                           "Çağrı İşlemi: ğüşıöç ĞÜŞİÖÇ\n"
                           "**Kalın** ve *eğik* sözcükler\n"
                           "- birinci madde\n"
                           "> alıntılanan satır";
  const auto out = dir.path / "turkce_dizgi.pdf";
  auto written = write_text_pdf_with(lib, machine_fonts(), text, out, never);
  ASSERT_TRUE(written) << written.error();

  auto pages = extract_pdf_page_chars(lib, out, varno::base::log_to_stderr);
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  std::vector<std::string> lines;
  for (const auto &line : group_chars_into_lines((*pages)[0]))
    lines.push_back(line.text);
  // The markup characters are consumed and not drawn: "# ", "**", "*" and "> " vanish, while "- "
  // turns into a bullet.
  EXPECT_EQ(lines, (std::vector<std::string>{"Dava Dosyası", "Çağrı İşlemi: ğüşıöç ĞÜŞİÖÇ", "Kalın ve eğik sözcükler",
                                             "• birinci madde", "alıntılanan satır"}));
  // The heading is drawn bold at 17 pt, the body at 11 pt from the left margin.
  const auto &runs = (*pages)[0];
  ASSERT_FALSE(runs.empty());
  EXPECT_NEAR(runs[0].size, 17, 0.01);
  // Either sign of boldness is enough, the reader's flag or the font's name, since the font comes
  // from the machine the test runs on.
  EXPECT_TRUE(runs[0].bold || runs[0].font.find("Bold") != std::string::npos) << runs[0].font;
  EXPECT_NEAR(runs[0].box.x, 56, 1.5);
  // The page text is not judged garbled.
  auto text_pages = extract_pdf_page_text(lib, out);
  ASSERT_TRUE(text_pages);
  // This reads through the page text function, a second route beside the positioned runs checked
  // above.
  EXPECT_NE((*text_pages)[0].find("ğüşıöç ĞÜŞİÖÇ"), std::string::npos) << (*text_pages)[0];
  EXPECT_FALSE(text_layer_is_garbled((*text_pages)[0]));
  // Only real text objects and no images.
  auto images = extract_pdf_embedded_images(lib, out, false);
  ASSERT_TRUE(images);
  EXPECT_TRUE((*images)[0].empty());
}

// Writes the same text twice, once with the default embedding and once with whole fonts, then
// compares file sizes, text and the place of every run. A subset that lost a glyph or changed a
// width would show up as a difference between the two.
TEST_F(TextPdfWriter, FontsGoInAsSubsetsThatMeasureAsTheWholeFiles) {
  // The text needs regular, bold, italic and bold italic, so that all four styles embed a font,
  // and adds signs the font may lack and a table.
  const std::string text = "# Dilekçe\n"
                           "**Davacı:** Ayşe Öztürk, *İstanbul* ***Kadıköy***\n"
                           "- birinci madde: ğüşıöç ĞÜŞİÖÇ\n"
                           "> alıntı (€ 12,5) ✓ ⛔\n\n"
                           "| Kalem | Tutar |\n|---|---|\n| Peşin harç | 1.250,00 |";
  const auto subset_out = dir.path / "alt_dizgi.pdf";
  const auto whole_out = dir.path / "tam_dizgi.pdf";
  auto subset = write_text_pdf_with(lib, machine_fonts(), text, subset_out, never);
  ASSERT_TRUE(subset) << subset.error();
  // The page limit is spelled out only because the embedding argument comes after it.
  auto whole = write_text_pdf_with(lib, machine_fonts(), text, whole_out, never, kPageLimit, FontEmbedding::whole);
  ASSERT_TRUE(whole) << whole.error();
  // A page of text in four styles is tens of kilobytes, not the fonts' megabytes.
  EXPECT_LT(std::filesystem::file_size(subset_out), 100'000u);
  // Shows that the last argument has an effect: two files embedded in the same way would be about
  // equal in size and fail here.
  EXPECT_GT(std::filesystem::file_size(whole_out), 5 * std::filesystem::file_size(subset_out));

  // The same text, in the same places, read back.
  auto subset_text = extract_pdf_page_text(lib, subset_out);
  auto whole_text = extract_pdf_page_text(lib, whole_out);
  ASSERT_TRUE(subset_text && whole_text);
  EXPECT_EQ(*subset_text, *whole_text);
  auto subset_runs = extract_pdf_page_chars(lib, subset_out, varno::base::log_to_stderr);
  auto whole_runs = extract_pdf_page_chars(lib, whole_out, varno::base::log_to_stderr);
  ASSERT_TRUE(subset_runs && whole_runs);
  ASSERT_EQ(subset_runs->size(), 1u);
  ASSERT_EQ(whole_runs->size(), 1u);
  const auto &a = subset_runs->front();
  const auto &b = whole_runs->front();
  // The loop indexes both lists with one i, so a difference in length has to end the test first.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(b[i].text);
    EXPECT_EQ(a[i].text, b[i].text);
    EXPECT_NEAR(a[i].box.x, b[i].box.x, 1e-3);
    EXPECT_NEAR(a[i].box.y, b[i].box.y, 1e-3);
    EXPECT_NEAR(a[i].box.w, b[i].box.w, 1e-3);
    EXPECT_NEAR(a[i].box.h, b[i].box.h, 1e-3);
    EXPECT_EQ(a[i].size, b[i].size);
    EXPECT_EQ(a[i].bold, b[i].bold);
  }
}

TEST_F(TextPdfWriter, TablesAreRuledGrids) {
  const auto out = dir.path / "tablo_dizgi.pdf";
  auto written = write_text_pdf_with(lib, machine_fonts(), "| Ad | Şehir |\n|---|---|\n| Ayşe | İzmir |", out, never);
  ASSERT_TRUE(written) << written.error();
  // A row's bottom line is the next row's top, so only the last row draws its own bottom. Two
  // columns need three verticals, which makes 1 + 3 = 4 lines for the first row and 2 + 3 = 5 for
  // the second, 9 in all.
  auto paths = extract_pdf_vector_lines(lib, out);
  ASSERT_TRUE(paths);
  // Row 1: its top and three verticals; row 2 (the last): top, bottom and three verticals.
  ASSERT_EQ((*paths)[0].size(), 9u);
  for (const auto &p : (*paths)[0]) {
    EXPECT_TRUE(p.has_stroke);
    // Colour parts run from 0 to 1, so this is grey level 70 of 255, about 0.2745. The tolerance
    // is smaller than one level (1/255, about 0.0039), so 69 or 71 would fail.
    EXPECT_NEAR(p.stroke_r, 70 / 255.0, 0.002);
    // One segment to a path makes the number of paths above the number of lines drawn.
    ASSERT_EQ(p.segments.size(), 1u);
  }
  auto pages = extract_pdf_page_chars(lib, out, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  std::vector<std::string> lines;
  for (const auto &line : group_chars_into_lines((*pages)[0]))
    lines.push_back(line.text);
  // Cells of one row share a baseline and are read as one line with a space between them; the
  // "|---|---|" row leaves no text.
  EXPECT_EQ(lines, (std::vector<std::string>{"Ad Şehir", "Ayşe İzmir"}));
}

// A family may offer no bold or italic file. The writer must then set those stretches in the
// regular font and not fail or drop them.
TEST_F(TextPdfWriter, BoldWithOnlyARegularFont) {
  auto fonts = machine_fonts();
  ASSERT_TRUE(fonts);
  FontFiles regular_only;
  // Only this slot is filled; the slots of the other styles stay empty.
  regular_only.slots[kRegular] = fonts->slots[kRegular];
  const auto out = dir.path / "tek_dizgi.pdf";
  auto written = write_text_pdf_with(lib, regular_only, "**kalın** düz *eğik*", out, never);
  ASSERT_TRUE(written) << written.error();
  auto pages = extract_pdf_page_chars(lib, out, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  // The stretches still come back as three runs, although the checks below find the same font in
  // each.
  ASSERT_EQ((*pages)[0].size(), 3u);
  EXPECT_EQ((*pages)[0][0].font, (*pages)[0][1].font);
  EXPECT_EQ((*pages)[0][1].font, (*pages)[0][2].font);
}

TEST_F(TextPdfWriter, StrayNulCharactersDoNotCutText) {
  const auto out = dir.path / "nul_dizgi.pdf";
  // The length must be given, because a string built from a plain literal ends at the first NUL.
  // It counts bytes: ş and ı take two each, so the first line with its newline is 8, the second 8,
  // and the last NUL makes 17.
  auto written = write_text_pdf_with(lib, machine_fonts(), std::string("ba\0şta\nsat\0ır\n\0", 17), out, never);
  ASSERT_TRUE(written) << written.error();
  auto pages = extract_pdf_page_chars(lib, out, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  std::vector<std::string> lines;
  for (const auto &line : group_chars_into_lines((*pages)[0]))
    lines.push_back(line.text);
  // A NUL is dropped without a space in its place, and the one after the final newline does not
  // start a third line.
  EXPECT_EQ(lines, (std::vector<std::string>{"başta", "satır"}));
}

TEST_F(TextPdfWriter, CharactersTheFontLacksBecomeOnesItDraws) {
  // The note of an unreadable document, and a mail line with a sign from a script the font does not cover, a
  // joiner and a stray control character.
  const std::string text = "> ⛔ **Bu belge okunamadı** — Dosya boş\nTeşekkürler 𓀀\u200d\x01tamam";
  const auto fonts = machine_fonts();
  ASSERT_TRUE(fonts);
  auto faces = load_font_faces(*fonts);
  ASSERT_TRUE(faces) << faces.error();
  // The test rests on the font lacking this sign; with a font that has it there would be nothing
  // to replace.
  ASSERT_FALSE(faces_can_draw(*faces, U'𓀀'));
  // Follows the writer's order of choice: the replacement character if a face can draw it,
  // otherwise a question mark.
  const std::string stand_in = faces_can_draw(*faces, U'\uFFFD') ? "\uFFFD" : "?";
  EXPECT_EQ(drawable_text(*faces, "𓀀\u200d\x01\nç"), stand_in + " \nç");

  const auto out = dir.path / "not_dizgi.pdf";
  auto written = write_text_pdf_with(lib, fonts, text, out, never);
  ASSERT_TRUE(written) << written.error();
  auto pages = extract_pdf_page_chars(lib, out, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  std::vector<std::string> lines;
  for (const auto &line : group_chars_into_lines((*pages)[0])) {
    lines.push_back(line.text);
    for (std::size_t i = 0; i < line.text.size();) {
      char32_t c = 0;
      const std::size_t n = varno::base::decode_utf8_at(line.text, i, c);
      // n is the number of bytes decoded and moves i forward; a zero would keep the loop at the
      // same place for ever.
      ASSERT_GT(n, 0u) << line.text;
      EXPECT_TRUE(c == U' ' || faces_can_draw(*faces, c)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
      i += n;
    }
  }
  ASSERT_EQ(lines.size(), 2u);
  // The warning sign has fallbacks of its own, tried in this order. With a font that has ⚠ but not
  // ⛔, the line starts "⚠ Bu belge".
  const std::string sign = faces_can_draw(*faces, U'⛔') ? "⛔" : faces_can_draw(*faces, U'⚠') ? "⚠" : "(!)";
  EXPECT_EQ(lines[0], sign + " Bu belge okunamadı — Dosya boş");
  EXPECT_EQ(lines[1], "Teşekkürler " + stand_in + " tamam");
}

// Goes through three failures: no font, a font that cannot be parsed, and a destination that
// cannot be written. After each one nothing may exist at the output path.
TEST_F(TextPdfWriter, FailuresLeaveNoFile) {
  const auto out = dir.path / "yok_dizgi.pdf";
  auto no_font = write_text_pdf_with(lib, std::nullopt, "metin", out, never);
  ASSERT_FALSE(no_font);
  EXPECT_EQ(no_font.error(), "Türkçe destekli sistem yazı tipi bulunamadı");
  EXPECT_FALSE(std::filesystem::exists(out));

  FontFiles junk;
  junk.slots[kRegular] = std::vector<std::uint8_t>{'n', 'o', 't'};
  auto bad_font = write_text_pdf_with(lib, junk, "metin", out, never);
  ASSERT_FALSE(bad_font);
  EXPECT_EQ(bad_font.error(), "yazı tipi ayrıştırılamadı");
  EXPECT_FALSE(std::filesystem::exists(out));

  // Two levels of folders are missing. The writer must report the path and not create the folders,
  // which the last check confirms.
  const auto nowhere = dir.path / "olmayan" / "klasor" / "x_dizgi.pdf";
  auto unsaved = write_text_pdf_with(lib, machine_fonts(), body_lines(60), nowhere, never);
  ASSERT_FALSE(unsaved);
  EXPECT_NE(unsaved.error().find(nowhere.string()), std::string::npos) << unsaved.error();
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

// Cancelling is no error: the call succeeds and saves the pages finished by then. The check
// returns false three times during layout and then `allowed` more times. With 2, calls 4 and 5 let
// pages 1 and 2 through and call 6 stops before page 3.
TEST_F(TextPdfWriter, CancellationSavesThePagesDrawnSoFar) {
  const std::string text = body_lines(48 * 3);
  for (int allowed : {0, 2}) {
    int calls = 0;
    // build_page_items checks at lines 0, 64 and 128; the writer then checks before each page.
    CancelCheck cancel = [&] { return ++calls > 3 + allowed; };
    const auto out = dir.path / ("iptal_" + std::to_string(allowed) + ".pdf");
    auto written = write_text_pdf_with(lib, machine_fonts(), text, out, cancel);
    ASSERT_TRUE(written) << written.error();
    // The count is that of the pages laid out, not of those saved: it stays 3 even when the file
    // holds 2 or none.
    EXPECT_EQ(written->pages, 3u);
    auto sizes = pdf_page_size(lib, out);
    if (allowed == 0) {
      // A PDF without pages reads back as a damaged file, never as an empty document.
      ASSERT_FALSE(sizes);
      EXPECT_NE(sizes.error().find("sayfa yok"), std::string::npos) << sizes.error();
      continue;
    }
    ASSERT_TRUE(sizes) << sizes.error();
    EXPECT_EQ(sizes->size(), static_cast<std::size_t>(allowed));
  }
}

TEST_F(TextPdfWriter, LongDocumentsStopAtThePageLimit) {
  // With a limit of 3 pages (the service's is 2000, which takes PDFium a minute to write): 4 pages of text give
  // 3 pages, the last ending with the notice in italics.
  const auto out = dir.path / "uzun_dizgi.pdf";
  auto written = write_text_pdf_with(lib, machine_fonts(), body_lines(48 * 4), out, never, 3);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(written->cut);
  EXPECT_EQ(written->pages, 3u);
  auto pages = extract_pdf_page_chars(lib, out, varno::base::log_to_stderr);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 3u);
  auto lines = group_chars_into_lines(pages->back());
  // The notice comes on top of a full page: 48 body lines and 1 notice line. No body line of page
  // 3 gives way to it.
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_EQ(lines.back().text, "(Sayfa görünümü 3 sayfada kesildi — belgenin TAM metni raporda bu belgenin sonunda "
                               "ayrı bölüm olarak yer alır.)");
  EXPECT_TRUE(lines.back().runs.at(0).italic || lines.back().runs.at(0).font.find("Oblique") != std::string::npos);

  // The limit itself is allowed: 144 lines fill exactly 3 pages, so nothing is cut and no notice
  // is due.
  auto exact = write_text_pdf_with(lib, machine_fonts(), body_lines(48 * 3), out, never, 3);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->cut);
  EXPECT_EQ(exact->pages, 3u);
}

} // namespace
