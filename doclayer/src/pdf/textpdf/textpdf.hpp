#pragma once

// Typeset text PDFs: the Markdown text of one document drawn on A4 pages with an embedded TrueType font
// (headings, lists, quotes, ruled tables), searchable, without images. Fonts, measuring, layout into page items,
// pagination and drawing through PDFium.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

// Style index of a text run and of a font slot: 2 × italic + bold.
using FontStyle = std::uint8_t;
constexpr FontStyle kRegular = 0;
constexpr FontStyle kBold = 1;
constexpr FontStyle kItalic = 2;
constexpr FontStyle kBoldItalic = 3;
constexpr FontStyle font_style(bool bold, bool italic) {
  return static_cast<FontStyle>((italic ? 2 : 0) + (bold ? 1 : 0));
}

// Whole font files, one optional slot per style; the regular slot is always filled.
struct FontFiles {
  std::array<std::optional<std::vector<std::uint8_t>>, 4> slots;
};

// A parsed face: units per em and the horizontal advance of every character its Unicode maps reach.
struct ParsedFace;

struct FontFaces {
  std::array<std::shared_ptr<const ParsedFace>, 4> slots;
  bool has(FontStyle style) const { return slots[style] != nullptr; }
};

// A family of font files looked for in the font folders, by style.
struct FontFamily {
  std::array<const char *, 4> files;
};

// The families tried in order: the Windows families first (they may be installed under the same names), then the
// common free families of Linux distributions.
const std::vector<FontFamily> &text_font_families();

// `VARNO_TEXT_FONT` of the settings (regular slot only), else the first family whose regular file can be read
// from the font folders (fontconfig's). Nothing when no font could be read.
std::optional<FontFiles> find_text_font(const Settings &settings);
// The same with the VARNO_TEXT_FONT value (null = unset) and the font folders given.
std::optional<FontFiles> find_text_font_in(const char *text_font_env,
                                           const std::vector<std::filesystem::path> &folders);
// The folders fontconfig is configured with.
std::vector<std::filesystem::path> system_font_folders();

[[nodiscard]] std::expected<FontFaces, std::string> load_font_faces(const FontFiles &files);

// The font file cut down to the glyphs of `characters` (and the missing-glyph box), with the advances, vertical
// metrics and character map of those glyphs unchanged. Nothing when the file is no font the subsetter can read.
std::optional<std::vector<std::uint8_t>> subset_font_file(const std::vector<std::uint8_t> &font,
                                                          const std::set<char32_t> &characters);

// Width in points of `text` (UTF-8) at `size` from the glyph advances of the face of `style` (the regular face
// when that style is absent); no kerning or shaping.
float measure_text_width(const FontFaces &faces, FontStyle style, std::string_view text, float size);

// Whether every loaded face has a glyph for the character.
bool faces_can_draw(const FontFaces &faces, char32_t c);
// The text with every character the faces cannot draw replaced by one they can: the signs of this system's notes
// by their nearest drawable stand-in, other control characters by a blank, NULs and invisible format marks dropped,
// anything else by U+FFFD (or "?"). Line breaks stay. A typeset page therefore never shows a missing-glyph box, and its
// read-back never holds a character the page does not show.
std::string drawable_text(const FontFaces &faces, std::string_view text);

// ---- layout ----

struct TextRun {
  std::string text;
  FontStyle style = kRegular;
  bool operator==(const TextRun &) const = default;
};

using LayoutLine = std::vector<TextRun>;

struct TextLineItem {
  LayoutLine runs;
  std::optional<std::string> marker;
  float marker_x = 0;
  float size = 11;
  float indent = 0;
  float space_before = 0;
  // The first line of a paragraph (a source line, a list item, a row written as a line). The reader of the page
  // gets these back to keep paragraphs apart that the page sets with no space between them.
  bool starts_paragraph = false;
};

// A word that a cell had to break inside: the end of one line and the start of the next are pieces of it.
struct WordBreak {
  std::string before; // the last word of the line that ends inside the word
  std::string after;  // the first word of the next line
  bool operator==(const WordBreak &) const = default;
};

struct TableRowItem {
  std::vector<std::vector<LayoutLine>> cells; // per column, its lines
  std::vector<float> edges;                   // column boundaries from the text area's left edge
  float height = 0;
  bool is_last = false;
  std::vector<WordBreak> word_breaks; // the breaks inside words in this row's cells, column by column
};

struct GapItem {
  float height = 0;
};

using PageItem = std::variant<TextLineItem, TableRowItem, GapItem>;

using CancelCheck = std::function<bool()>;

constexpr float kTextWidth = 483.0f;
constexpr float kTextHeight = 730.0f;
constexpr float kLeftMargin = 56.0f;
constexpr float kTextTop = 786.0f;
constexpr std::size_t kPageLimit = 2000;

std::vector<PageItem> build_page_items(const FontFaces &faces, std::string_view text, const CancelCheck &cancelled);
std::vector<TextRun> parse_inline_runs(std::string_view text, bool bold, bool italic);
void push_text_run(std::vector<TextRun> &runs, std::string_view text, bool bold, bool italic);
// `broken_lines`, when given, receives the indices of the lines that end inside a word (a word wider than the
// width, broken into characters).
std::vector<LayoutLine> layout_text_lines(const FontFaces &faces, const std::vector<TextRun> &runs, float size,
                                          float width, std::vector<std::size_t> *broken_lines = nullptr);
void push_plain_paragraph(std::vector<PageItem> &items, const FontFaces &faces, std::string_view text, float width,
                          bool italic);

// Tables: the table step reads the block of lines starting at `first` and appends its items; returns the index
// of the first line after the block.
std::size_t push_table_block(std::vector<PageItem> &items, const FontFaces &faces,
                             const std::vector<std::string_view> &lines, std::size_t first);
std::vector<PageItem> layout_table_rows(const FontFaces &faces, const std::vector<std::vector<std::string>> &rows);
std::vector<std::size_t> collect_flexible_columns(const std::vector<bool> &fixed);
// Column widths fitted into the text width from their natural widths.
std::vector<float> fit_table_columns(const std::vector<float> &natural);
// The fitted widths raised so that each column holds its longest word (`least`, inset included), the width taken
// from the columns with room to spare in proportion to it; unchanged when the longest words together do not fit.
std::vector<float> widen_for_longest_words(std::vector<float> widths, const std::vector<float> &least);

// ---- pages and the writer ----

// How far an item moves down the page.
float item_advance(const PageItem &item);

struct PagePlan {
  std::vector<std::vector<const PageItem *>> pages;
  bool cut = false;
};
// Pages of at most 730 pt of items; gaps at a page top dropped; at most 2000 pages, the last ending with `notice`.
PagePlan paginate_items(const std::vector<PageItem> &items, const PageItem &notice,
                        std::size_t page_limit = kPageLimit);
// The line that ends a document cut at the page limit.
TextLineItem page_limit_notice(std::size_t page_limit = kPageLimit);

struct TextPdfResult {
  std::size_t pages = 0;
  bool cut = false;
  // Per page of the plan, the words that table cells on it broke across lines, in drawing order.
  std::vector<std::vector<WordBreak>> word_breaks;
  // Per page of the plan, the band of each line that starts a paragraph: the text area's width, from the line's top
  // to the next line's, in page points from the top left (as the page's text is read back).
  std::vector<std::vector<BoxF>> paragraph_starts;
};

// The bands of the lines that start paragraphs on each page of the plan, in drawing order.
std::vector<std::vector<BoxF>> page_paragraph_starts(const PagePlan &plan);

// The words broken across cell lines in the table rows of each page, in drawing order.
std::vector<std::vector<WordBreak>> page_word_breaks(const PagePlan &plan);

// With the font of the settings (`find_text_font`).
[[nodiscard]] std::expected<TextPdfResult, std::string>
write_text_pdf(const PdfiumLibrary &lib, const Settings &settings, std::string_view markdown,
               const std::filesystem::path &output, const CancelCheck &cancelled);
// What goes into the PDF of each font: a subset holding the glyphs the document draws, or the whole file.
enum class FontEmbedding { subset, whole };

// The same with the fonts already found and the page limit given (tests, and callers that pick their own font).
[[nodiscard]] std::expected<TextPdfResult, std::string>
write_text_pdf_with(const PdfiumLibrary &lib, const std::optional<FontFiles> &fonts, std::string_view markdown,
                    const std::filesystem::path &output, const CancelCheck &cancelled,
                    std::size_t page_limit = kPageLimit, FontEmbedding embedding = FontEmbedding::subset);

} // namespace varno::doclayer
