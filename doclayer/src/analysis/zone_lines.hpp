#pragma once

// Recognised lines and approved zones turned into blocks: one block per zone (code text, table grid or text rows),
// the crops a zone is recognised from, the filters that clean a zone's lines, and the assignment of whole-page
// lines to zones. Zones and lines must be in one coordinate space; nothing here converts.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/structure/codes.hpp"

namespace varno::doclayer {

class OcrBackend;

using LineRefs = std::vector<const OcrRegion *>;

// Boxes in reading order (y, then x, total order, stable) when the caller holds references.
void sort_refs_reading_order(LineRefs &refs);
LineRefs refs_of(const std::vector<OcrRegion> &items);

// One block from one zone and its lines. A zone without a type makes a text block; one without a label takes its
// type as the label. `page`, the image the lines were read from in their pixels, lets a table part columns that
// stand too close for the engine to part them; `page_slope` (page_rows_slope) the slope a text's rows take where its
// own lines give none, and `column_right` the edge of the column they stand in (see ocr_paragraphs_text).
BlockRecord build_page_blocks(const ZoneRecord &zone, const LineRefs &lines, const RgbImage *page = nullptr,
                              double page_slope = 0.0, double column_right = -std::numeric_limits<double>::infinity());
// The lines as rows of text (rows by vertical nearness, each row left to right), joined with "\n".
std::string lines_text(const LineRefs &lines);
// Appends one text block spanning the lines; nothing for no lines.
void text_block_from_lines(const LineRefs &lines, std::vector<BlockRecord> &blocks, double page_slope = 0.0);
// Lines scoring 0.8 or more.
LineRefs confident_lines(const LineRefs &lines);

// Lower-cased (Unicode default rules), letters and digits only.
std::u32string normalized_text(std::string_view text);

// The lines the engine reads in the box (image pixels, clamped to the image), cut out, set on a white margin of
// 16 pixels or a hundredth of the image's width, padded with white to at least 64 (or `min_side`) pixels and a side
// ratio of 12, and written to "crop.png" in `folder`; the lines in the box's coordinates. Engine errors and write
// failures become page notes; a write failure is also told to `log`.
std::vector<OcrRegion> ocr_zone_crops(OcrBackend &ocr, const RgbImage &image, std::int64_t left, std::int64_t top,
                                      std::int64_t right, std::int64_t bottom, const std::filesystem::path &folder,
                                      std::uint32_t min_side, std::vector<std::string> &notes,
                                      const base::LogSink &log);

// A copy of the zone; a qr or barcode zone without code text gets the code decoded from the image.
ZoneRecord zone_code_text(const RgbImage &image, const ZoneRecord &zone, double sx, double sy,
                          const CodeFormatSet &code_formats);
// A seal or figure zone that is mostly text lines becomes a text zone.
void retype_text_heavy_zone(ZoneRecord &zone, const LineRefs &lines);
// Lines of a seal or figure zone that look like text.
LineRefs filter_seal_figure_lines(const LineRefs &lines);
// A line of a mixed page that repeats the text of a block holding its centre.
bool line_repeats_block_text(std::span<const BlockRecord> blocks, const OcrRegion &line);

struct AcceptedLine {
  Box box;
  std::u32string text;
};
// False for a line that an overlapping zone already read (same or containing text, boxes overlapping); true, and
// the line accepted, otherwise.
bool keep_unseen_line(std::vector<AcceptedLine> &accepted, const OcrRegion &line);

// 0 for qr, text, title, table and barcode, 1 for hdrftr, 2 for every other type.
int zone_type_priority(const ZoneRecord &zone);
// Blocks from whole-page lines and the approved zones: zones claim the lines whose centre they hold (by type
// priority, then reading order), leftover lines are grouped into text blocks; all in reading order. `page` as for
// `build_page_blocks`.
std::vector<BlockRecord> zone_blocks_from_lines(const std::vector<OcrRegion> &lines,
                                                const std::vector<ZoneRecord> &zones, const RgbImage *page = nullptr);

} // namespace varno::doclayer
