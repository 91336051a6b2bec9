#pragma once

// Recognised text lines of a page turned into block records: lines assigned to layout zones, one block per zone
// or per group of free lines, and the row and column layout that makes tables of line sets.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

// One of text, title, table, figure, seal, formula, hdrftr.
std::string normalize_zone_label(std::string_view label);

// Lines and zones in recognition-image pixels; the blocks come back in reading order.
// For each line, the lines beside it on its row, rows read along the page's slope (page_rows_slope: on a photographed
// page the rise from a label to its value, where the turned lines' own corners say less of it). A label and its value
// at a tab are two lines of the engine's; on a turned page the layout model's upright boxes of two label lines overlap,
// and the lower label's middle lies in both ("HAKİM : SELÇUK TÜRKMEN KATİP" over ": Erdoğan Akgül"): such a line goes
// to the zone that covers most of its row.
std::vector<std::vector<std::size_t>> row_partners(const std::vector<OcrRegion> &lines);

// The placing of lines in zones that both roads share. `zones` are the zones' boxes, `classes` their kinds as
// normalize_zone_label gives them (a zone no rule may touch, as one drawn round a turned outline, has an empty
// kind), and `owner` the zone each line went to, none for a line no zone holds.
//
// A paragraph's box often ends a few pixels above the middle of its last line (or starts below the middle of its
// first): a line no zone holds, whose middle lies within a quarter of its height of a text or title zone's box and
// two fifths of it or more inside, goes to the zone that holds most of it (the last of equals in `order`, the zones'
// order of precedence), not to a paragraph of its own.
void take_lines_at_the_edges_of_text_zones(const std::vector<OcrRegion> &lines, const std::vector<Box> &zones,
                                           const std::vector<std::string> &classes,
                                           const std::vector<std::size_t> &order,
                                           std::vector<std::optional<std::size_t>> &owner);
// A text or title zone that holds nothing but a list's marks ("a)", "(4)", "•", a short mark misread "))" among
// them) set a tab stop before the items of another zone, each level with one of that zone's lines: the layout model
// boxes the column of marks on its own, and the marks would print as a paragraph apart from the items they number.
// Its lines go to the items' zone.
void take_marks_into_their_items_zone(const std::vector<OcrRegion> &lines, const std::vector<std::string> &classes,
                                      std::vector<std::optional<std::size_t>> &owner);
// A line no zone holds whose row (see row_partners) a text or title zone holds beside it goes to that zone, where the
// zone spans the line across and reaches within a line's height of its middle. On a photographed page the layout
// model's upright box of a label stack starts under the first label, whose row climbs out of it ("HAKİM" left out,
// ": Yiğit Aksoy" in): left apart, the value would run into the next label's line.
void take_labels_beside_their_values(const std::vector<OcrRegion> &lines, const std::vector<Box> &zones,
                                     const std::vector<std::string> &classes,
                                     std::vector<std::optional<std::size_t>> &owner);
// A row the layout model cut at its word gaps into text zones of their own (the last line of a justified paragraph
// spread over its column: "15", "Eylül", "2011 ₺5.297.592,12", "davanın") is one line: text zones whose lines lie
// on one row, and lines no zone holds, that stand level and a few letters apart, or in one column of text (a text
// zone spans them and ends within two line heights of them), go to the leftmost zone among them; so does a value
// that opens with its label's colon (": 2026/37 Esas" a wide label column away from "Sayı"). A value set at a tab
// from its label and its colon, or a date at the far side of the page, stays apart.
void join_rows_cut_apart(const std::vector<OcrRegion> &lines, const std::vector<Box> &zones,
                         const std::vector<std::string> &classes, std::vector<std::optional<std::size_t>> &owner);
// Whether `below` stands under `above` as the next row of one block: overlapping it by a third of the narrower
// one's width, at most four fifths of `above`'s height under it (or three fifths into it), both measured along a
// turned line's own slope.
bool stands_under(const OcrRegion &above, const OcrRegion &below);

// The blocks that lines no zone holds make, as indices into `lines` (sorted top to bottom): a line joins the group
// of the line before it when it stands under it, overlapping it, at most four fifths of its height apart, or beside a
// line of the group on its row, a few letters apart or in one column of text (a justified row the engine read in
// pieces between two zones: "bilici", "yükseleceğimize", "komutalığınca"), or opening with the colon of the label
// before it up to a wide label column away (": 2026/37 Esas" after "Sayı").
std::vector<std::vector<std::size_t>> free_line_groups(const std::vector<OcrRegion> &lines,
                                                       const std::vector<Box> &zones,
                                                       const std::vector<std::string> &classes);

// `page`, when given, is the image the lines were read from, in their pixels: a table's columns that stand too close
// for the engine to part are found on it.
std::vector<BlockRecord> assign_ocr_to_zones(const std::vector<OcrRegion> &lines, const std::vector<LayoutBox> &zones,
                                             double page_width, double page_height, const RgbImage *page = nullptr);

// One block record from a non-empty set of lines.
// `page_slope` (see page_rows_slope) is the slope of the page's rows, which a text's rows take where its own lines are
// too few or too short to give one; `column_right` as for ocr_paragraphs_text.
BlockRecord build_ocr_blocks(double page_width, double page_height, const std::vector<OcrRegion> &lines,
                             const std::string &zone_class, const std::string &label, const RgbImage *page = nullptr,
                             double page_slope = 0.0, double column_right = -std::numeric_limits<double>::infinity());

// The slope of a page's rows (rise over run) as its turned lines give it: 0 for a level page, or where too few of its
// lines came turned to tell. The engine gives the corners only of a line turned enough to matter for its own box,
// so a label stack's short lines on a photographed page come upright as often as turned.
double page_rows_slope(const std::vector<OcrRegion> &lines);

// What the rows are grouped for: a table's rows chain on their tops alone; a text's rows also never hold two lines
// one over the other, and slope as its turned lines do, or as the page's (`page_slope`) where fewer than three of
// its lines came turned.
enum class RowsOf { table, text };
std::vector<std::vector<OcrRegion>> group_lines_into_rows(const std::vector<OcrRegion> &lines, double tolerance,
                                                          RowsOf rows_of = RowsOf::table, double page_slope = 0.0);

std::vector<std::vector<std::string>> group_lines_into_blocks(const std::vector<OcrRegion> &lines);

// A set of lines laid out as a table: one cell per row segment, and the cell texts as a grid.
struct LineTable {
  std::vector<TableCell> cells;
  std::vector<std::vector<std::string>> grid;
  std::uint64_t ncols = 0;
  std::uint64_t nrows = 0;
};

// Nothing for no lines. With `page`, the image the lines were read from (in their pixels), a line the engine read
// across a gutter of paper that runs down through every row (the first row may cross it: a header wider than its
// column) comes apart at the word gap that gutter lies in, before the columns are found: two columns set closer than
// the engine parts lines ("23644628439 ERZURUM") are two columns. Rows read askew are not cut.
std::optional<LineTable> group_lines_into_columns(const std::vector<OcrRegion> &lines, const RgbImage *page = nullptr);

// A recognised line as a block's line: its box in whole pixels (truncated toward zero, kept in 32 bits), its text
// and its corners.
TextLine block_line(const OcrRegion &line);

// Whether `marker`, a line no zone holds, is the item's number or bullet ("1-", "a)", "(3)", "•") set in the margin
// before `line`, level with it, up to a word processor's tab stop away (three line heights). The layout model's box
// of a numbered paragraph often starts at its text.
bool item_marker_before(const OcrRegion &marker, const OcrRegion &line);

// A row that opens with an item's number or bullet, alone, glued to its text or a space away from it ("3 - Davanın",
// "a)Başvurma", "•Velayetin"). A capital and a full stop open a name ("A. Yılmaz") and letters with full stops
// between them an abbreviation ("T.C. Kimlik No"): neither is an item's mark.
bool opens_with_item_marker(std::string_view row);

// Whether a line just past a table's side stands in the page's next column rather than in a column the table's box
// left out: a text zone of a column's paragraph (eight line heights wide and two high or more; the layout model
// boxes a left-out column's header cell as a text zone too) past the table's side on the line's side holds its
// middle across, three line heights above or below it at most (a justified row of a two-column page read in pieces
// has its first word across the gutter, between two of that column's paragraphs).
bool in_a_column_beside(const Box &line, const Box &table, const std::vector<Box> &text_zones);

// The lines as rows of text (rows by vertical nearness, each row left to right), joined with "\n".
std::string ocr_lines_text(const std::vector<OcrRegion> &lines);

// The same rows, with an empty line where a paragraph ends inside them: a row that ends a sentence with room left
// on it for the next row's first word.
// `column_right`, where the zone's own rows cannot show it (a zone of two rows, the upper its widest), is the right
// edge of the column they stand in (column_right_edge).
std::string ocr_paragraphs_text(const std::vector<OcrRegion> &lines, double page_slope = 0.0,
                                double column_right = -std::numeric_limits<double>::infinity());

// The right edge of the column `lines` stand in, as the page's paragraph rows around them show it: the furthest right
// end among the page's lines eight heights long or more that start at their left margin (within two line heights)
// and stand within five line heights above or below them; minus infinity where none does.
double column_right_edge(const std::vector<OcrRegion> &page_lines, const std::vector<OcrRegion> &lines);

// The blocks of a recognised page in reading order: the page cut across where no block spans the cut (allowing the
// few pixels stacked boxes overlap by, and the more a photographed page's tilt makes tall ones overlap by), each
// band cut into columns where no block spans the cut (or only by the drift of a tilted page's gutter), and so on inside
// each piece, bands top to bottom and columns left to right; blocks no cut separates top to bottom, then left to
// right. A two-column page reads its left column before its right one, also where paragraphs of both columns end
// level (two bands whose columns hold paragraphs of several lines are one band).
void order_blocks_for_reading(std::vector<BlockRecord> &blocks);
// The same order of boxes, `line` the height of a line of their text; the indices of the boxes in that order.
std::vector<std::size_t> reading_order(const std::vector<Box> &boxes, double line);

} // namespace varno::doclayer
