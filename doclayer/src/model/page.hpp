#pragma once

// Page records: one JSON object per analysed page. The analysis writes them, the review routes edit them, and
// the session, result and report writers store them. Keys come out in byte order because the object map is
// ordered by key.

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/kinds.hpp"

namespace varno::doclayer {

// A page record is kept as plain JSON so that keys a later version adds survive a load and a save unchanged.
using PageRecord = nlohmann::json;

// Keys of a page record, as stored in the session file and the result file.
namespace page_key {
inline constexpr std::string_view doc = "doc";                       // file name of the document
inline constexpr std::string_view doc_rel = "doc_rel";               // the document's path as shown to the user
inline constexpr std::string_view file = "file";                     // same text as `doc`
inline constexpr std::string_view kind = "kind";                     // a `DocumentKind`
inline constexpr std::string_view page = "page";                     // position within the document, from 1
inline constexpr std::string_view pages_total = "pages_total";       // number of records of the document
inline constexpr std::string_view duplicates = "duplicates";         // shown paths of the document's copies
inline constexpr std::string_view key = "key";                       // identity of the document within the job
inline constexpr std::string_view att_label = "att_label";           // label of an attachment or embedded image
inline constexpr std::string_view source = "source";                 // a `PageSource`
inline constexpr std::string_view needs_review = "needs_review";     // waits for zone recognition
inline constexpr std::string_view img = "img";                       // preview address (view copies only)
inline constexpr std::string_view raw_path = "raw_path";             // page image before straightening
inline constexpr std::string_view work_path = "work_path";           // upright, deskewed working image
inline constexpr std::string_view prev_path = "prev_path";           // preview JPEG of the review screen
inline constexpr std::string_view ocr_w = "ocr_w";                   // width of the zones' coordinate space
inline constexpr std::string_view ocr_h = "ocr_h";                   // height of the zones' coordinate space
inline constexpr std::string_view orient = "orient";                 // orientation applied, in degrees
inline constexpr std::string_view zones = "zones";                   // current zones
inline constexpr std::string_view auto_zones = "auto_zones";         // the automatic proposal
inline constexpr std::string_view digital_blocks = "digital_blocks"; // text-layer blocks of a mixed page
inline constexpr std::string_view blocks = "blocks";                 // typed blocks in reading order
inline constexpr std::string_view blocks_edited = "blocks_edited";   // the user changed the blocks
inline constexpr std::string_view md = "md";                         // Markdown of the page
inline constexpr std::string_view text = "text";                     // plain text of the page
inline constexpr std::string_view score = "score";                   // mean confidence, three decimals
inline constexpr std::string_view layout_warn = "layout_warn";       // layout-coverage warning or null
inline constexpr std::string_view render_error = "render_error";     // why the page is partial or failed
inline constexpr std::string_view read_error = "read_error";         // why the document could not be read
inline constexpr std::string_view ocr_error = "ocr_error";           // why the engine could not read the page image
} // namespace page_key

// The record's `source`; nothing when it is missing, no string, or a text no `PageSource` has.
std::optional<PageSource> page_source_of(const PageRecord &record);

// Working keys live only in the job state and the session; copies written as results leave them out.
inline constexpr std::array<std::string_view, 10> working_page_keys = {
    page_key::key,           page_key::att_label,  page_key::needs_review,
    page_key::img,           page_key::raw_path,   page_key::work_path,
    page_key::prev_path,     page_key::auto_zones, page_key::digital_blocks,
    page_key::blocks_edited,
};

} // namespace varno::doclayer
