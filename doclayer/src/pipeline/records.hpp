#pragma once

// The fixed shapes of page records and recognised-line blocks that every job writes, the top-to-bottom order of
// boxes, the notes that stand in for documents and pages that could not be read, and the layout coverage check
// of text-layer pages. Closing a record from its blocks, the document stamp and the page file names are in
// `page_record`.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/pdf/pdf.hpp"

namespace varno::doclayer {

// The record of a document that has text but no page images (an office document, a court file's text).
PageRecord process_page_record(const std::string &doc, const std::string &text, PageSource source);

// Stamps `doc`, `page` (from 1) and `pages_total` on every record; applying it again renumbers.
std::vector<PageRecord> page_entry_json(std::vector<PageRecord> records, const std::string &doc);

// How a recognised line's box, text and score go into its block: copied as the line holds them (null where it
// lacks them; the quick job), or read as numbers and text (0 and "" where it lacks them; the recognition job).
// A copied member the block's own fields would write otherwise is kept in the block's `extra`.
enum class LineFields { Copied, Read };
// One text block per recognised line, in line order: type and label "text", font size 30, the line's box
// (whole pixels when copied, floating numbers when read), text and score.
std::vector<BlockRecord> page_ocr_line_blocks(const std::vector<OcrRegion> &lines,
                                              LineFields fields = LineFields::Copied);

// Top to bottom, then left to right, in the IEEE total order of the numbers; missing numbers read as 0.
bool compare_by_y_then_x(const nlohmann::json &a, const nlohmann::json &b);
// The same order of recognised lines, by their boxes.
bool compare_by_y_then_x(const OcrRegion &a, const OcrRegion &b);
void sort_by_y_then_x(std::vector<nlohmann::json> &items);
// The same order of zones, each compared by the numbers its JSON form holds (blocks: `sort_blocks_by_position`).
void sort_by_y_then_x(std::vector<ZoneRecord> &zones);

// The one-record page list of a document whose content could not be extracted.
std::vector<PageRecord> unreadable_document_note(const std::string &reason);
// The same record with a Markdown note of the caller's own.
PageRecord unreadable_document_record(const std::string &reason, const std::string &md);

// What a block writes of its box, font size, score and text, read as every reader of written blocks reads them: a
// number that is missing, null or no number as 0, a text that is missing or no string as the empty text. A block
// whose members are all typed (`block_writes_typed`) is read from them, any other from the JSON it writes.
struct WrittenBlockFields {
  Box box;
  double fs = 0.0;
  double score = 0.0;
  std::string text;
};
WrittenBlockFields written_block_fields(const BlockRecord &block);

// The non-empty texts the blocks write, in order.
std::vector<std::string> collect_item_texts(std::span<const BlockRecord> blocks);

// The record of a page that could not be processed, with the reason under `render_error` and in its Markdown.
PageRecord failed_page_record(const std::string &reason);

// The first `count` slots, each empty one replaced by a failed-page record.
std::vector<PageRecord> mark_page_failed(std::vector<std::optional<PageRecord>> slots, std::size_t count);

std::vector<PageRecord> set_source_office(std::vector<PageRecord> records);

// How much of a text-layer page the blocks leave uncovered: null without text, else {"ratio", "warn"}, warned
// above a fifth.
nlohmann::json compute_layout_warn(const std::vector<BlockRecord> &blocks, const std::vector<PdfTextRun> &items);

} // namespace varno::doclayer
