#pragma once

// Page records: one per analysed page. The analysis writes them, the review routes edit them, and the session,
// result and report writers store them as JSON objects. Keys come out in byte order because the JSON object map is
// ordered by key.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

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
inline constexpr std::string_view origin = "origin";                 // how the working image is made again
} // namespace page_key

// A number member that keeps the JSON form it is written in: a whole number is written as an integer, a floating
// one as a floating number (`0` and `0.0` are different bytes).
class RecordNumber {
public:
  template <std::integral I>
  requires(!std::same_as<I, bool>) RecordNumber(I value) : value_(static_cast<std::int64_t>(value)) {}
  template <std::floating_point F> RecordNumber(F value) : value_(static_cast<double>(value)) {}

  double value() const {
    return std::holds_alternative<double>(value_) ? std::get<double>(value_)
                                                  : static_cast<double>(std::get<std::int64_t>(value_));
  }
  bool is_integer() const { return std::holds_alternative<std::int64_t>(value_); }
  friend bool operator==(const RecordNumber &, const RecordNumber &) = default;

private:
  std::variant<std::int64_t, double> value_;
  friend void to_json(nlohmann::json &j, const RecordNumber &number);
};

// The text an enum is written as, parsed by `parse_enum_text`.
template <class E> std::optional<E> parse_enum_text(std::string_view text);
template <> inline std::optional<DocumentKind> parse_enum_text<DocumentKind>(std::string_view text) {
  return parse_document_kind(text);
}
template <> inline std::optional<PageSource> parse_enum_text<PageSource>(std::string_view text) {
  return parse_page_source(text);
}

// A text member naming an enum value: the value when the text is one of the enum's, otherwise the text as it was
// read, so a record written by another version keeps it.
template <class E> class EnumText {
public:
  EnumText(E value) : value_(value) {}
  static EnumText from_text(std::string text) {
    if (const auto known = parse_enum_text<E>(text))
      return EnumText(*known);
    EnumText unknown(E{});
    unknown.value_ = std::move(text);
    return unknown;
  }

  std::optional<E> known() const {
    return std::holds_alternative<E>(value_) ? std::optional<E>(std::get<E>(value_)) : std::nullopt;
  }
  std::string_view text() const {
    return std::holds_alternative<E>(value_) ? to_string(std::get<E>(value_)) : std::get<std::string>(value_);
  }
  friend bool operator==(const EnumText &, const EnumText &) = default;
  friend bool operator==(const EnumText &a, E b) { return a.known() == b; }

private:
  std::variant<E, std::string> value_;
};

// One page record. A member is absent (nothing) when the record does not carry its key. A stored value whose
// JSON type the member cannot hold (a page number written as a text, say, or a block list that is no list) stays in
// `extra` under its key, as do keys this record does not know; `extra` is written back unchanged, so a read and a
// write loses nothing. The blocks and zones keep what they do not hold in their own `extra` and stored form.
//
// When a typed member and `extra` hold the same key, the typed member is written. A record read from a JSON value
// that is not an object keeps that value as `extra` and is written back as it was while no member is set.
struct PageRecord {
  std::optional<std::string> doc;
  std::optional<std::string> doc_rel;
  std::optional<std::string> file;
  std::optional<EnumText<DocumentKind>> kind;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> pages_total;
  std::optional<nlohmann::json> duplicates;
  std::optional<std::string> key;
  std::optional<std::string> att_label;
  std::optional<EnumText<PageSource>> source;
  std::optional<bool> needs_review;
  std::optional<std::string> img;
  std::optional<std::string> raw_path;
  std::optional<std::string> work_path;
  std::optional<std::string> prev_path;
  std::optional<RecordNumber> ocr_w;
  std::optional<RecordNumber> ocr_h;
  std::optional<RecordNumber> orient;
  std::optional<std::vector<ZoneRecord>> zones;
  std::optional<std::vector<ZoneRecord>> auto_zones;
  std::optional<std::vector<BlockRecord>> digital_blocks;
  std::optional<std::vector<BlockRecord>> blocks;
  std::optional<bool> blocks_edited;
  std::optional<std::string> md;
  std::optional<std::string> text;
  std::optional<RecordNumber> score;
  std::optional<nlohmann::json> layout_warn;
  std::optional<std::string> render_error;
  std::optional<std::string> read_error;
  std::optional<std::string> ocr_error;
  std::optional<nlohmann::json> origin;
  nlohmann::json extra = nlohmann::json::object();

  friend bool operator==(const PageRecord &, const PageRecord &) = default;
};

void to_json(nlohmann::json &j, const RecordNumber &number);
void to_json(nlohmann::json &j, const PageRecord &record);
void from_json(const nlohmann::json &j, PageRecord &record);

nlohmann::json page_record_json(const PageRecord &record);
PageRecord parse_page_record(const nlohmann::json &value);
nlohmann::json page_records_json(const std::vector<PageRecord> &records);
std::vector<PageRecord> parse_page_records(const nlohmann::json &values);

// Whether the record is written as a JSON object: false only for one read from another JSON value and left so.
bool page_record_is_object(const PageRecord &record);

// The JSON value the record writes under `key` (a typed member or `extra`); nothing when it has none.
std::optional<nlohmann::json> page_member(const PageRecord &record, std::string_view key);
// Whether the record writes a member under `key`.
bool has_page_member(const PageRecord &record, std::string_view key);
// Sets the member `key` to a JSON value as a read does: into its typed member when the type fits, else into
// `extra`.
void set_page_member(PageRecord &record, std::string_view key, nlohmann::json value);
// Removes the member `key`, typed or in `extra`.
void erase_page_member(PageRecord &record, std::string_view key);

// A string member's text, or the empty text.
inline const std::string &text_or_empty(const std::optional<std::string> &member) {
  static const std::string empty;
  return member ? *member : empty;
}
// A number member's value, or 0.
inline double number_or_zero(const std::optional<RecordNumber> &member) { return member ? member->value() : 0.0; }

// The record's `source`; nothing when it is missing, no string, or a text no `PageSource` has.
std::optional<PageSource> page_source_of(const PageRecord &record);

// Working keys live only in the job state and the session; copies written as results leave them out.
inline constexpr std::array<std::string_view, 11> working_page_keys = {
    page_key::key,           page_key::att_label,  page_key::needs_review,
    page_key::img,           page_key::raw_path,   page_key::work_path,
    page_key::prev_path,     page_key::auto_zones, page_key::digital_blocks,
    page_key::blocks_edited, page_key::origin,
};

} // namespace varno::doclayer
