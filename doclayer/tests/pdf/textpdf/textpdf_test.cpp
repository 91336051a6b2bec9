// Fonts, measuring, the layout of typeset text into page items, tables and pagination (no PDF library needed).

#include "doclayer/src/pdf/textpdf/textpdf.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "doclayer/tests/support/pdf_fixtures.hpp"

namespace {

using namespace varno::doclayer;
using varno::testing::ScratchDir;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The DejaVu files the machine has (fonts-dejavu-core).
std::filesystem::path dejavu(const std::string &name) {
  for (const char *dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu"}) {
    auto p = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(p))
      return p;
  }
  return {};
}

const FontFaces &dejavu_faces() {
  static const FontFiles files = [] {
    FontFiles f;
    f.slots[kRegular] = file_bytes(dejavu("DejaVuSans.ttf"));
    f.slots[kBold] = file_bytes(dejavu("DejaVuSans-Bold.ttf"));
    f.slots[kItalic] = file_bytes(dejavu("DejaVuSans-Oblique.ttf"));
    f.slots[kBoldItalic] = file_bytes(dejavu("DejaVuSans-BoldOblique.ttf"));
    return f;
  }();
  static const FontFaces faces = [] {
    auto loaded = load_font_faces(files);
    if (!loaded)
      std::abort();
    return *loaded;
  }();
  return faces;
}

// ---- fonts ----

TEST(TextPdfFonts, FindsTheFirstFamilyWithARegularFile) {
  ASSERT_FALSE(dejavu("DejaVuSans.ttf").empty());
  const auto regular = file_bytes(dejavu("DejaVuSans.ttf"));
  const auto bold = file_bytes(dejavu("DejaVuSans-Bold.ttf"));
  const std::string regular_text(regular.begin(), regular.end());
  const std::string bold_text(bold.begin(), bold.end());

  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; // relative path → content
    std::array<std::string, 4> expected;                    // content per slot ("" = empty slot)
  };
  const Case cases[] = {
      {"segoe_missing_arial_used",
       {{"a/arial.ttf", regular_text}, {"a/arialbd.ttf", bold_text}, {"b/verdana.ttf", bold_text}},
       {regular_text, bold_text, "", ""}},
      {"windows_names_any_case",
       {{"Arial.ttf", regular_text}, {"ArialBI.TTF", bold_text}},
       {regular_text, "", "", bold_text}},
      {"tahoma_repeats",
       {{"tahoma.ttf", regular_text}, {"tahomabd.ttf", bold_text}},
       {regular_text, bold_text, "", bold_text}},
      {"zero_byte_style_left_empty",
       {{"arial.ttf", regular_text}, {"arialbd.ttf", ""}, {"ariali.ttf", bold_text}},
       {regular_text, "", bold_text, ""}},
      {"empty_regular_still_wins", {{"segoeui.ttf", ""}, {"arial.ttf", regular_text}}, {"", "", "", ""}},
      {"linux_family_in_subfolder",
       {{"truetype/dejavu/DejaVuSans.ttf", regular_text}, {"truetype/dejavu/DejaVuSans-Bold.ttf", bold_text}},
       {regular_text, bold_text, "", ""}},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    for (const auto &[path, content] : c.files)
      dir.write(path, content);
    auto found = find_text_font_in(nullptr, {dir.path});
    ASSERT_TRUE(found.has_value()) << c.name;
    ASSERT_TRUE(found->slots[kRegular].has_value()) << c.name;
    for (FontStyle s = 0; s < 4; ++s) {
      const std::string got = found->slots[s] ? std::string(found->slots[s]->begin(), found->slots[s]->end()) : "";
      EXPECT_TRUE(got == c.expected[s]) << c.name << " slot " << int(s);
    }
  }
  ScratchDir none;
  none.write("readme.txt", "no fonts");
  EXPECT_FALSE(find_text_font_in(nullptr, {none.path, none.path / "missing"}).has_value());
}

TEST(TextPdfFonts, EnvironmentFontFillsTheRegularSlotOnly) {
  ScratchDir dir;
  dir.write("arial.ttf", "not used");
  const auto env_font = dejavu("DejaVuSans-Bold.ttf").string();
  auto found = find_text_font_in(env_font.c_str(), {dir.path});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found->slots[kRegular], file_bytes(env_font));
  EXPECT_FALSE(found->slots[kBold] || found->slots[kItalic] || found->slots[kBoldItalic]);

  // Names that cannot be read as a file: the families are searched as if the variable were unset.
  std::filesystem::create_directories(dir.path / "klasor.ttf");
  ASSERT_EQ(::mkfifo((dir.path / "fifo.ttf").c_str(), 0600), 0);
  for (const std::string &unreadable :
       {(dir.path / "yok.ttf").string(), (dir.path / "klasor.ttf").string(), (dir.path / "fifo.ttf").string()}) {
    auto fallback = find_text_font_in(unreadable.c_str(), {dir.path});
    ASSERT_TRUE(fallback) << unreadable;
    EXPECT_EQ(std::string(fallback->slots[kRegular]->begin(), fallback->slots[kRegular]->end()), "not used")
        << unreadable;
  }

  // A readable file that is no font: the families are not tried, and parsing fails.
  auto junk = find_text_font_in((dir.path / "arial.ttf").c_str(), {"/usr/share/fonts"});
  ASSERT_TRUE(junk);
  auto faces = load_font_faces(*junk);
  ASSERT_FALSE(faces);
  EXPECT_EQ(faces.error(), "yazı tipi ayrıştırılamadı");

  // This machine's own folders give a family.
  auto system = find_text_font_in(nullptr, system_font_folders());
  ASSERT_TRUE(system);
  EXPECT_TRUE(load_font_faces(*system));
}

TEST(TextPdfFonts, MeasuringFromGlyphAdvances) {
  const FontFaces &faces = dejavu_faces();
  // DejaVu Sans: 2048 units per em, "a" advances 1255 units, the space 651.
  EXPECT_FLOAT_EQ(measure_text_width(faces, kRegular, "a", 2048), 1255);
  EXPECT_FLOAT_EQ(measure_text_width(faces, kRegular, " ", 2048), 651);
  EXPECT_FLOAT_EQ(measure_text_width(faces, kRegular, "", 11), 0);
  EXPECT_FLOAT_EQ(measure_text_width(faces, kRegular, "\xE6\xBC\xA2\xE5\xAD\x97", 11), 0); // no CJK glyphs
  const float w11 = measure_text_width(faces, kRegular, "Çağrı İşlemi", 11);
  EXPECT_GT(w11, 50);
  EXPECT_FLOAT_EQ(measure_text_width(faces, kRegular, "Çağrı İşlemi", 22), 2 * w11);
  EXPECT_GT(measure_text_width(faces, kBold, "Çağrı İşlemi", 11), w11);

  // Without a bold face, bold text is measured with the regular one.
  FontFiles only_regular;
  only_regular.slots[kRegular] = file_bytes(dejavu("DejaVuSans.ttf"));
  only_regular.slots[kBold] = std::vector<std::uint8_t>{'x', 'y'};
  auto regular_faces = load_font_faces(only_regular);
  ASSERT_TRUE(regular_faces);
  EXPECT_FALSE(regular_faces->has(kBold));
  EXPECT_FLOAT_EQ(measure_text_width(*regular_faces, kBold, "Çağrı İşlemi", 11), w11);

  FontFiles no_regular;
  no_regular.slots[kRegular] = std::vector<std::uint8_t>{};
  EXPECT_FALSE(load_font_faces(no_regular));
}

// ---- inline runs and line breaking ----

TEST(TextPdfLayout, InlineEmphasis) {
  struct Case {
    const char *text;
    bool bold;
    bool italic;
    std::vector<TextRun> expected;
  };
  const Case cases[] = {
      {"kelime **iki *üç* kelime** son",
       false,
       false,
       {{"kelime ", kRegular}, {"iki ", kBold}, {"üç", kBoldItalic}, {" kelime", kBold}, {" son", kRegular}}},
      {"a ** b", false, false, {{"a ** b", kRegular}}},
      {"a*b*c", false, false, {{"a*b*c", kRegular}}},
      {"bu *** değil", false, false, {{"bu *** değil", kRegular}}},
      {"*eğik* ve düz", false, false, {{"eğik", kItalic}, {" ve düz", kRegular}}},
      {"tek * yıldız", false, false, {{"tek * yıldız", kRegular}}},
      {"**a** **b", false, false, {{"**a** **b", kRegular}}},
      {"alıntı *vurgu*", false, true, {{"alıntı vurgu", kItalic}}},
      {"başlık", true, false, {{"başlık", kBold}}},
      {"", false, false, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_inline_runs(c.text, c.bold, c.italic), c.expected) << c.text;
}

std::string line_text(const LayoutLine &line) {
  std::string out;
  for (const auto &r : line)
    out += r.text;
  return out;
}

TEST(TextPdfLayout, LineBreaking) {
  const FontFaces &faces = dejavu_faces();
  // White space collapses; a bold word followed directly by regular letters stays one word.
  auto one =
      layout_text_lines(faces, {{"iki  boşluk\tsekme ", kRegular}, {"kalın", kBold}, {"sonu", kRegular}}, 11, 483);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(line_text(one[0]), "iki boşluk sekme kalınsonu");

  // Exactly as wide as the width still fits.
  const float ab = measure_text_width(faces, kRegular, "ab cd", 11);
  EXPECT_EQ(layout_text_lines(faces, {{"ab cd", kRegular}}, 11, ab).size(), 1u);
  EXPECT_EQ(layout_text_lines(faces, {{"ab cd", kRegular}}, 11, ab - 0.01f).size(), 2u);

  // A word too wide for any line is broken into characters at the start of a line only.
  const std::string long_word(120, 'W');
  auto broken = layout_text_lines(faces, {{long_word, kRegular}}, 11, 483);
  ASSERT_GT(broken.size(), 1u);
  std::string rejoined;
  for (const auto &l : broken) {
    EXPECT_LE(measure_text_width(faces, kRegular, line_text(l), 11), 483.0f);
    rejoined += line_text(l);
  }
  EXPECT_EQ(rejoined, long_word);
  auto moved = layout_text_lines(faces, {{"önce " + long_word, kRegular}}, 11, 483);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(line_text(moved[1]), long_word);

  auto empty = layout_text_lines(faces, {}, 11, 483);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].empty());
}

// ---- page items ----

const TextLineItem &line_at(const std::vector<PageItem> &items, std::size_t i) {
  return std::get<TextLineItem>(items.at(i));
}

TEST(TextPdfLayout, LineKinds) {
  const FontFaces &faces = dejavu_faces();
  auto none = [] { return false; };
  const float bullet_hang = std::max(measure_text_width(faces, kRegular, "•", 11) + 5.0f, 12.0f);

  struct Case {
    const char *name;
    std::string text;
    std::size_t index; // item to look at
    std::string marker;
    float marker_x, size, indent, space_before;
    FontStyle style;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"h1_first", "# Başlık", 0, "", 0, 17, 0, 0, kBold, "Başlık"},
      {"h1_after_item", "giriş\n# Başlık", 1, "", 0, 17, 0, 12.75f, kBold, "Başlık"},
      {"h2", "x\n## İki", 1, "", 0, 14.5f, 0, 10.875f, kBold, "İki"},
      {"h3", "x\n### Üç", 1, "", 0, 12.5f, 0, 9.375f, kBold, "Üç"},
      {"h4", "x\n#### Dört", 1, "", 0, 11.5f, 0, 8.625f, kBold, "Dört"},
      {"h5_is_plain", "##### Beş", 0, "", 0, 11, 0, 0, kRegular, "##### Beş"},
      {"hash_letter_plain", "#etiket", 0, "", 0, 11, 0, 0, kRegular, "#etiket"},
      {"bare_heading_marker", "## ", 0, "", 0, 11, 0, 0, kRegular, "##"},
      {"bullet_level1", "  - madde", 0, "•", 14, 11, 14 + bullet_hang, 0, kRegular, "madde"},
      {"bullet_star", "* madde", 0, "•", 0, 11, bullet_hang, 0, kRegular, "madde"},
      {"bullet_level_capped", "            – madde", 0, "•", 56, 11, 56 + bullet_hang, 0, kRegular, "madde"},
      {"quote_numbered", "> 2) ikinci", 0, "2)", 14, 11, 0, 0, kItalic, "ikinci"},
      {"quote", "> alıntı", 0, "", 0, 11, 14, 0, kItalic, "alıntı"},
      {"numbered", "12. on iki", 0, "12.", 0, 11, 0, 0, kRegular, "on iki"},
      {"four_digits_plain", "1234. yıl", 0, "", 0, 11, 0, 0, kRegular, "1234. yıl"},
      {"hyphen_letter_plain", "-kelime", 0, "", 0, 11, 0, 0, kRegular, "-kelime"},
      {"lone_hyphen_plain", "-", 0, "", 0, 11, 0, 0, kRegular, "-"},
  };
  for (const auto &c : cases) {
    auto items = build_page_items(faces, c.text, none);
    ASSERT_GT(items.size(), c.index) << c.name;
    const TextLineItem &item = line_at(items, c.index);
    EXPECT_EQ(item.marker.value_or(""), c.marker) << c.name;
    EXPECT_FLOAT_EQ(item.marker_x, c.marker_x) << c.name;
    EXPECT_FLOAT_EQ(item.size, c.size) << c.name;
    // A list item's text hangs behind its marker.
    const float expected_indent =
        c.marker.empty() ? c.indent
                         : c.marker_x + std::max(measure_text_width(faces, kRegular, c.marker, 11) + 5.0f, 12.0f);
    EXPECT_FLOAT_EQ(item.indent, expected_indent) << c.name;
    EXPECT_FLOAT_EQ(item.space_before, c.space_before) << c.name;
    ASSERT_FALSE(item.runs.empty()) << c.name;
    EXPECT_EQ(item.runs[0].style, c.style) << c.name;
    EXPECT_EQ(line_text(item.runs), c.content) << c.name;
  }
}

TEST(TextPdfLayout, BlankLinesAndCancellation) {
  const FontFaces &faces = dejavu_faces();
  auto none = [] { return false; };
  auto empty = build_page_items(faces, "", none);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<GapItem>(empty[0]).height, 15);
  auto word = build_page_items(faces, "kelime\n", none);
  ASSERT_EQ(word.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TextLineItem>(word[0]));
  EXPECT_FLOAT_EQ(std::get<GapItem>(word[1]).height, 15);

  // The check runs at lines 0, 64, 128 ...; a cancellation stops the walk there.
  std::string text;
  for (int i = 0; i < 130; ++i)
    text += "satır\n";
  int calls = 0;
  auto all = build_page_items(faces, text, [&] {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(all.size(), 131u);
  calls = 0;
  auto stopped = build_page_items(faces, text, [&] { return ++calls == 2; });
  EXPECT_EQ(stopped.size(), 64u);
}

// ---- tables ----

// Texts of the paragraphs: a line without space above and indented 12 pt continues the paragraph before it.
std::vector<std::string> paragraph_texts(const std::vector<PageItem> &items) {
  std::vector<std::string> out;
  for (const auto &item : items) {
    const auto *line = std::get_if<TextLineItem>(&item);
    if (line == nullptr)
      continue;
    if (!out.empty() && line->space_before == 0 && line->indent == 12)
      out.back() += " " + line_text(line->runs);
    else
      out.push_back(line_text(line->runs));
  }
  return out;
}

TEST(TextPdfTables, ColumnFitting) {
  struct Case {
    std::vector<float> natural;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {{100, 200, 183}, {100, 200, 183}},
      {{30, 300, 300}, {30, 226.5f, 226.5f}},
      {{50, 170, 180, 400}, {50, 120.75f, 120.75f, 191.5f}},
      {{24}, {24}},
  };
  for (const auto &c : cases) {
    const auto widths = fit_table_columns(c.natural);
    ASSERT_EQ(widths.size(), c.expected.size());
    for (std::size_t i = 0; i < widths.size(); ++i)
      EXPECT_NEAR(widths[i], c.expected[i], 0.01) << i;
  }
  EXPECT_EQ(collect_flexible_columns({true, false, true, false}), (std::vector<std::size_t>{1, 3}));
}

TEST(TextPdfTables, GridRows) {
  const FontFaces &faces = dejavu_faces();
  auto none = [] { return false; };

  auto header_only = build_page_items(faces, "| Ad | Soyad |\n|---|:---:|", none);
  ASSERT_EQ(header_only.size(), 3u);
  EXPECT_FLOAT_EQ(std::get<GapItem>(header_only[0]).height, 6);
  const auto &row = std::get<TableRowItem>(header_only[1]);
  EXPECT_TRUE(row.is_last);
  EXPECT_EQ(row.cells.at(0).at(0).at(0).style, kBold);
  EXPECT_FLOAT_EQ(row.height, 20);
  EXPECT_FLOAT_EQ(std::get<GapItem>(header_only[2]).height, 6);

  EXPECT_TRUE(build_page_items(faces, "|---|---|\n| - | : |", none).empty());

  // Uneven rows, an escaped pipe, and the walk going on after the block.
  auto uneven = build_page_items(faces, "| a | b \\| c | d |\n| e |\nsonra", none);
  ASSERT_EQ(uneven.size(), 5u);
  const auto &first = std::get<TableRowItem>(uneven[1]);
  const auto &second = std::get<TableRowItem>(uneven[2]);
  ASSERT_EQ(first.cells.size(), 3u);
  EXPECT_EQ(line_text(first.cells[1][0]), "b | c");
  ASSERT_EQ(second.cells.size(), 3u);
  EXPECT_EQ(second.cells[2].size(), 1u);
  EXPECT_TRUE(second.cells[2][0].empty());
  EXPECT_EQ(first.edges.size(), 4u);
  EXPECT_FLOAT_EQ(first.edges[0], 0);
  EXPECT_FALSE(first.is_last);
  EXPECT_TRUE(second.is_last);
  EXPECT_EQ(line_text(line_at(uneven, 4).runs), "sonra");

  // A long cell wraps inside its column and makes the row taller.
  std::string many;
  for (int i = 0; i < 15; ++i)
    many += "kelime "; // about 600 pt: fitted into the text width, so it wraps
  auto wrapped = build_page_items(faces, "| kısa | " + many + "|", none);
  const auto &tall = std::get<TableRowItem>(wrapped.at(1));
  EXPECT_GT(tall.cells[1].size(), 1u);
  EXPECT_FLOAT_EQ(tall.height, 14.0f * static_cast<float>(tall.cells[1].size()) + 6.0f);
}

TEST(TextPdfTables, ColumnsHoldTheirLongestWord) {
  struct Case {
    std::vector<float> widths, least, expected;
  };
  const Case cases[] = {
      // The column short of its word takes it from the others, in proportion to their room to spare.
      {{60, 100, 323}, {75, 50, 23}, {75, 97.857f, 310.143f}},
      // Every column holds its word already, or the words together do not fit: nothing changes.
      {{60, 100, 323}, {60, 50, 23}, {60, 100, 323}},
      {{160, 161, 162}, {200, 200, 100}, {160, 161, 162}},
  };
  for (const auto &c : cases) {
    const auto widths = widen_for_longest_words(c.widths, c.least);
    ASSERT_EQ(widths.size(), c.expected.size());
    for (std::size_t i = 0; i < widths.size(); ++i)
      EXPECT_NEAR(widths[i], c.expected[i], 0.01) << i;
  }

  // A party table too wide for its natural widths: the fitted identity-number column would break the number; with
  // the width of its longest word it stays on one line, and the row records no break inside a word.
  const FontFaces &faces = dejavu_faces();
  auto none = [] { return false; };
  const std::string table =
      "| Sıra | Ad | İkinci Ad | Soyad | T.C. Kimlik No | Adres | Sıfatı |\n|---|---|---|---|---|---|---|\n"
      "| 1 | Ayşe | Gülşen | ÖZTÜRK | 12345678901 | Bağdat Cad. No:12 D:4 Kadıköy/İSTANBUL | Davacı |";
  const auto items = build_page_items(faces, table, none);
  const auto &row = std::get<TableRowItem>(items.at(2));
  ASSERT_EQ(row.cells.size(), 7u);
  ASSERT_EQ(row.cells[4].size(), 1u);
  EXPECT_EQ(line_text(row.cells[4][0]), "12345678901");
  EXPECT_TRUE(row.word_breaks.empty());
  EXPECT_LE(row.edges.back(), 483.01f);

  // Where no fitting leaves room, the words are broken and each break is recorded with its two pieces.
  std::string wide = "| A | B | C | D | E | F |\n|";
  for (int c = 0; c < 6; ++c)
    wide += " 1234567890123456 |";
  const auto broken = build_page_items(faces, wide, none);
  const auto &numbers = std::get<TableRowItem>(broken.at(2));
  ASSERT_EQ(numbers.word_breaks.size(), 6u);
  for (std::size_t c = 0; c < 6; ++c) {
    ASSERT_EQ(numbers.cells[c].size(), 2u);
    EXPECT_EQ(numbers.word_breaks[c], (WordBreak{line_text(numbers.cells[c][0]), line_text(numbers.cells[c][1])}));
    EXPECT_EQ(numbers.word_breaks[c].before + numbers.word_breaks[c].after, "1234567890123456");
  }
  std::vector<std::size_t> lines;
  // A word too wide for a line: every line but its last ends inside it.
  (void)layout_text_lines(faces, {{std::string(120, 'W') + " son", kRegular}}, 11, 483, &lines);
  EXPECT_EQ(lines, (std::vector<std::size_t>{0, 1}));
}

TEST(TextPdfTables, RowByRowForm) {
  const FontFaces &faces = dejavu_faces();
  auto none = [] { return false; };
  const std::string notice = "(Tablo sayfaya sığmayacak kadar geniş — satır satır yazıldı.)";
  std::string wide = "uzun";
  for (int i = 0; i < 59; ++i)
    wide += " uzun"; // about 990 pt at 11 pt: more than 805 pt

  auto with_header =
      build_page_items(faces, "| Ad | Not |\n|---|---|\n| Ali | " + wide + " |\n| Ayşe | " + wide + " |", none);
  const auto texts = paragraph_texts(with_header);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], notice);
  EXPECT_EQ(texts[1], "1. Ad: Ali · Not: " + wide);
  EXPECT_EQ(texts[2], "2. Ad: Ayşe · Not: " + wide);
  // Number and header in bold, the space after a word staying with it.
  EXPECT_EQ(line_at(with_header, 2).runs.at(0), (TextRun{"1. Ad: ", kBold}));
  EXPECT_EQ(line_at(with_header, 2).runs.at(1), (TextRun{"Ali · ", kRegular}));
  EXPECT_FLOAT_EQ(std::get<GapItem>(with_header.front()).height, 6);
  EXPECT_FLOAT_EQ(std::get<GapItem>(with_header.back()).height, 6);

  // No row of the first three qualifies: numbered from 1, cells joined with " · ".
  auto without = layout_table_rows(faces, {{"a", "", "", ""}, {"", "b", "", ""}, {"", "", "c", "d"}, {"e", "f"}});
  EXPECT_EQ(paragraph_texts(without), (std::vector<std::string>{notice, "1. a", "2. b", "3. c · d", "4. e · f"}));

  // The only qualifying header is the last row: it and the rows before it print their cells joined with " — ".
  auto last = layout_table_rows(faces, {{"a", "", "b", ""}, {"x", "y"}});
  EXPECT_EQ(paragraph_texts(last), (std::vector<std::string>{notice, "a — b", "x — y"}));
  auto only = layout_table_rows(faces, {{"x", "y"}});
  EXPECT_EQ(paragraph_texts(only), (std::vector<std::string>{notice, "x — y"}));

  // A row taller than a page gives up the grid.
  std::string huge;
  for (int i = 0; i < 700; ++i)
    huge += "söz ";
  auto tall = build_page_items(faces, "| a | b |\n| " + huge + " | c |", none);
  EXPECT_EQ(paragraph_texts(tall).at(0), notice);
  for (const auto &item : tall)
    EXPECT_FALSE(std::holds_alternative<TableRowItem>(item));
}

// ---- pagination ----

TextLineItem body_line() {
  TextLineItem item;
  item.runs = {{"satır", kRegular}};
  return item;
}

// The first line of every paragraph is marked, and its band on the page found by the same walk as the drawing;
// the lines a paragraph wraps onto are not.
TEST(TextPdfPages, ParagraphStartsAndTheirBands) {
  std::string long_paragraph;
  for (int i = 0; i < 20; ++i)
    long_paragraph += "uzun bir paragraf ";
  const auto items = build_page_items(
      dejavu_faces(), "# Başlık\nDAVACI: Ayşe\n" + long_paragraph + "\n\n1. madde\n- imi", [] { return false; });
  std::vector<bool> starts;
  for (const auto &item : items)
    if (const auto *line = std::get_if<TextLineItem>(&item))
      starts.push_back(line->starts_paragraph);
  // Heading, label line, the long paragraph's first line, its further lines, the two list items.
  const auto wrapped = static_cast<std::size_t>(std::count(starts.begin(), starts.end(), false));
  ASSERT_GE(wrapped, 1u);
  std::vector<bool> expected = {true, true, true};
  expected.insert(expected.end(), wrapped, false);
  expected.insert(expected.end(), {true, true});
  EXPECT_EQ(starts, expected);

  const PageItem notice(std::in_place_type<TextLineItem>, page_limit_notice());
  const auto bands = page_paragraph_starts(paginate_items(items, notice));
  ASSERT_EQ(bands.size(), 1u);
  ASSERT_EQ(bands[0].size(), 5u);
  const float top = 841.8898315f - kTextTop;
  EXPECT_FLOAT_EQ(bands[0][0].y, top); // the heading, first on the page: no space above
  EXPECT_FLOAT_EQ(bands[0][0].h, 1.35f * 17.0f);
  EXPECT_FLOAT_EQ(bands[0][1].y, top + 1.35f * 17.0f);
  EXPECT_FLOAT_EQ(bands[0][1].h, 15.0f);
  EXPECT_FLOAT_EQ(bands[0][2].y, bands[0][1].y + 15.0f);
  // Below the paragraph's lines and the blank line's 15 pt gap.
  EXPECT_FLOAT_EQ(bands[0][3].y, bands[0][2].y + 15.0f * static_cast<float>(wrapped + 1) + 15.0f);
  EXPECT_FLOAT_EQ(bands[0][4].y, bands[0][3].y + 15.0f);
  EXPECT_FLOAT_EQ(bands[0][3].x, kLeftMargin);
  EXPECT_FLOAT_EQ(bands[0][3].w, kTextWidth);
}

TEST(TextPdfPages, Pagination) {
  const PageItem notice(std::in_place_type<TextLineItem>, page_limit_notice());
  auto lines = [](std::size_t n) {
    std::vector<PageItem> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      items.emplace_back(std::in_place_type<TextLineItem>, body_line());
    return items;
  };
  EXPECT_EQ(paginate_items(lines(48), notice).pages.size(), 1u);
  EXPECT_EQ(paginate_items(lines(49), notice).pages.size(), 2u);
  EXPECT_EQ(paginate_items({}, notice).pages.size(), 1u);
  EXPECT_TRUE(paginate_items({}, notice).pages[0].empty());

  // A gap at the top of a page is dropped; a heading keeps its space above.
  auto items = lines(48);
  items.emplace_back(std::in_place_type<GapItem>, GapItem{15});
  TextLineItem heading;
  heading.size = 17;
  heading.space_before = 12.75f;
  items.emplace_back(std::in_place_type<TextLineItem>, heading);
  auto plan = paginate_items(items, notice);
  ASSERT_EQ(plan.pages.size(), 2u);
  ASSERT_EQ(plan.pages[1].size(), 1u);
  EXPECT_FLOAT_EQ(std::get<TextLineItem>(*plan.pages[1][0]).space_before, 12.75f);

  // A table row that does not fit moves whole to the next page.
  auto with_row = lines(40);
  TableRowItem row;
  row.height = 200;
  with_row.emplace_back(std::in_place_type<TableRowItem>, row);
  auto row_plan = paginate_items(with_row, notice);
  ASSERT_EQ(row_plan.pages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TableRowItem>(*row_plan.pages[1][0]));

  // The page limit: exactly 2000 pages, the notice ending the last one.
  auto endless = lines(48 * 2000 + 1);
  auto cut = paginate_items(endless, notice);
  EXPECT_TRUE(cut.cut);
  ASSERT_EQ(cut.pages.size(), kPageLimit);
  EXPECT_EQ(cut.pages.back().back(), &notice);
  EXPECT_FALSE(paginate_items(lines(48 * 2000), notice).cut);
  EXPECT_EQ(line_text(std::get<TextLineItem>(notice).runs),
            "(Sayfa görünümü 2000 sayfada kesildi — belgenin TAM metni raporda bu belgenin sonunda ayrı bölüm "
            "olarak yer alır.)");
  EXPECT_EQ(std::get<TextLineItem>(notice).runs.at(0).style, kItalic);
  EXPECT_FLOAT_EQ(item_advance(notice), 30);
}

} // namespace
