#pragma once

// The block builder of pages whose text layer is used: tables from the tables module, headings from the page's
// font statistics, paragraphs from the geometry of the text lines.

#include <string_view>
#include <vector>

#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/geometry.hpp"

namespace varno::doclayer {

// A line that begins with a label: a few words, the first one capitalised, then a colon ("DAVACI:", "DOSYA NO :",
// "Vekili:"). Word processors set such lines one under the other with no space between them; each is a line of
// its own, not a line of one paragraph.
bool starts_with_label(std::string_view text);

struct PdfTextRun;
struct VectorPath;
struct TableCandidate;

// The blocks of one page whose text layer is used: tables, headings and paragraphs in reading order. Items and
// shapes are in page points (top-left origin); width and height are the page's size in points.
// `paragraph_starts`, on a page whose writer is known (a typeset page of this program), are the bands of the lines
// that begin a paragraph: a line there starts a block of its own even where it follows the line above closely.
std::vector<BlockRecord> build_text_layer_blocks(const std::vector<PdfTextRun> &items,
                                                 const std::vector<VectorPath> &shapes, float page_width,
                                                 float page_height, const std::vector<BoxF> &paragraph_starts = {});
BlockRecord table_block_from_grid(const TableCandidate &table);

} // namespace varno::doclayer
