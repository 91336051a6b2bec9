#pragma once

// The records of a page's recognition: the lines the OCR engine reads (`OcrRegion`), the zones of a page
// (`ZoneRecord`) and the QR codes and barcodes found on its image (`CodeResult`), each with its JSON pair.
//
// Readers are lenient as every reader of page records is: a number is read as a double whatever its JSON form, and
// a member that is missing or of the wrong type reads as 0, the empty text or absent. Writers put a coordinate that
// is a whole number as a JSON integer and any other as a floating number, so the records the system writes itself
// (whole pixels) keep their exact bytes through a read and a write.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/geometry.hpp"

namespace varno::doclayer {

// One recognised text line, in the pixels of the recognition image.
struct OcrRegion {
  std::string text;
  std::optional<double> score; // 0..1; absent leaves the line out of a page's mean
  Box box;
  std::optional<std::vector<Point>> poly; // corners of a rotated line only
};

// Set on a zone that a learned rule retyped: the rule's id and the zone's type before.
struct LearnedMark {
  std::string rule;
  std::string was;
};

// One zone of a page in the page's coordinate space (`ocr_w` × `ocr_h` of its page record). Kinds: text, title,
// table, figure, hdrftr, seal, formula, qr, barcode, and on mixed pages "dijital".
struct ZoneRecord {
  std::string type;
  std::string label;
  Box box;
  std::optional<double> score;
  std::optional<std::string> text;
  std::optional<std::string> code_text; // decoded content of a qr or barcode zone
  std::optional<std::vector<Point>> poly;
  std::optional<LearnedMark> learned;
  // Members this record does not know, kept as they came so that a read and a write loses nothing.
  nlohmann::json extra = nlohmann::json::object();
};

// One decoded QR code or barcode in the pixels of the page image it was found on.
struct CodeResult {
  std::string type; // "qr" or "barcode"; the label is the same text
  std::string text;
  double score = 1.0;
  Box box;
  // The corners of the box, clockwise from the top left: what the review screen draws.
  std::vector<Point> poly() const;
};

nlohmann::json ocr_region_json(const OcrRegion &region);
OcrRegion parse_ocr_region(const nlohmann::json &value);

nlohmann::json zone_record_json(const ZoneRecord &zone);
ZoneRecord parse_zone_record(const nlohmann::json &value);

nlohmann::json code_result_json(const CodeResult &code);
CodeResult parse_code_result(const nlohmann::json &value);

} // namespace varno::doclayer
