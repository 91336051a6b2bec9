#pragma once

// The records of a page's recognition: the lines the OCR engine reads (`OcrRegion`), the zones of a page
// (`ZoneRecord`) and the QR codes and barcodes found on its image (`CodeResult`), each with its JSON pair.
//
// Readers are lenient as every reader of page records is: a number is read as a double whatever its JSON form, and
// a member that is missing or of the wrong type reads as 0, the empty text or absent; so is one coordinate of a
// polygon point. Writers write a record's coordinates in the form the record carries (`CoordinateForm`), so the
// records the system writes itself keep their exact bytes through a read and a write.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/learned_mark.hpp"

namespace varno::doclayer {

// One recognised text line, in the pixels of the recognition image.
struct OcrRegion {
  std::string text;
  std::optional<double> score; // 0..1; absent leaves the line out of a page's mean
  Box box;
  std::optional<std::vector<Point>> poly; // corners of a rotated line only
  // Of a line read from a reading: each of its box, text and score members ("x", "y", "w", "h", "text", "score") as
  // the reading held it (null for one it lacked), where that is not what the typed members write; kept for the
  // blocks that store a line as it came. A stage that sets a member drops its given form.
  nlohmann::json given = nlohmann::json::object();

  friend bool operator==(const OcrRegion &, const OcrRegion &) = default;
};

// One zone of a page in the page's coordinate space (`ocr_w` × `ocr_h` of its page record). Kinds: text, title,
// table, figure, hdrftr, seal, formula, qr, barcode, and on mixed pages "dijital".
struct ZoneRecord {
  std::string type;
  std::string label;
  Box box;
  CoordinateForm box_form = CoordinateForm::Whole;
  std::optional<double> score;
  std::optional<std::string> text;
  std::optional<std::string> code_text; // decoded content of a qr or barcode zone
  std::optional<std::vector<Point>> poly;
  CoordinateForm poly_form = CoordinateForm::Whole; // a code zone's outline keeps the form of its code's
  std::optional<LearnedMark> learned;
  // Members this record does not know, or of a JSON type its typed members do not hold, kept as they came and
  // written under the typed members. A zone read from a stored list element that is no object holds that value
  // here and writes it back while its typed members are as read.
  nlohmann::json extra = nlohmann::json::object();
  // Of a zone read from a stored object: the members it writes otherwise than the object held them, or holds that
  // the object lacked, with both forms (`note_stored_form`); written as stored while their values stay as read.
  nlohmann::json stored_form = nlohmann::json::object();

  friend bool operator==(const ZoneRecord &, const ZoneRecord &) = default;
};

// One decoded QR code or barcode in the pixels of the page image it was found on.
struct CodeResult {
  std::string type; // "qr" or "barcode"; the label is the same text
  std::string text;
  double score = 1.0;
  Box box;
  // What the review screen draws: the corners of the box, clockwise from the top left (`box_corners`), scaled point
  // by point whenever the box is, so not always the corners of the scaled box to the last bit. Absent when the
  // reader gave no outline.
  std::optional<std::vector<Point>> poly;
  CoordinateForm form = CoordinateForm::Whole; // `Floating` once scaled out of the image's pixels
};

// The corners of a box, clockwise from the top left.
std::vector<Point> box_corners(const Box &box);

nlohmann::json ocr_region_json(const OcrRegion &region);
OcrRegion parse_ocr_region(const nlohmann::json &value);
// The line's box, text and score members as the reading gave them: null for one it lacked.
nlohmann::json ocr_region_given_members(const OcrRegion &region);
std::vector<OcrRegion> parse_ocr_regions(const std::vector<nlohmann::json> &values);

nlohmann::json zone_record_json(const ZoneRecord &zone);
ZoneRecord parse_zone_record(const nlohmann::json &value);
std::vector<nlohmann::json> zone_records_json(const std::vector<ZoneRecord> &zones);
// An element that is no object reads as a default zone that lacks every member and writes the element back while
// nothing is set on it.
std::vector<ZoneRecord> parse_zone_records(const std::vector<nlohmann::json> &values);
// The same of a JSON list; a value that is no list has none.
std::vector<ZoneRecord> parse_zone_list(const nlohmann::json &values);
nlohmann::json zone_list_json(const std::vector<ZoneRecord> &zones);

// A polygon as a list of [x, y] pairs in the given form.
nlohmann::json poly_json(const std::vector<Point> &points, CoordinateForm form);
// The form of a record's "poly" member: `Floating` when a coordinate is a whole value written as a floating number.
CoordinateForm poly_form_of(const nlohmann::json &value);

nlohmann::json learned_mark_json(const LearnedMark &mark);
LearnedMark parse_learned_mark(const nlohmann::json &value);

nlohmann::json code_result_json(const CodeResult &code);
CodeResult parse_code_result(const nlohmann::json &value);

} // namespace varno::doclayer
