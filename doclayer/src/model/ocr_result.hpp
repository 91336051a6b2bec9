#pragma once

// The reading of one image by the OCR engine, typed once where it arrives (the engine's reply, a canned file) and
// read by the page stages: the image's size, its lines, its text and score, and why it was not read.
//
// A reading is read as leniently as page records are, and keeps what the stages store of it as it came: a size of
// another JSON form than a number stays in `extra` and goes into the page record as it is, as do the lines' members
// (`OcrRegion::given`) for the blocks that keep a line as it came.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/page.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

struct OcrPageResult {
  std::optional<RecordNumber> w;
  std::optional<RecordNumber> h;
  std::vector<OcrRegion> regions;
  std::optional<std::string> text;
  std::optional<double> score;
  std::optional<std::string> ocr_error; // the page was not read, and why
  // Members this result does not know, or of a JSON type its typed members do not hold ("w" given as a text, say),
  // as they came. A reading that was no JSON object holds that value here.
  nlohmann::json extra = nlohmann::json::object();

  friend bool operator==(const OcrPageResult &, const OcrPageResult &) = default;
};

OcrPageResult parse_ocr_page_result(const nlohmann::json &value);
// The reading as the engine's kind of record: `extra` under the typed members, a whole size that is not negative as
// an unsigned number, the lines with their given members. A reading read from a value that is no object, and not
// changed since, is that value.
nlohmann::json ocr_page_result_json(const OcrPageResult &result);

// The width or height ("w", "h") as a number: 0 when it is missing or no number.
double ocr_result_width(const OcrPageResult &result);
double ocr_result_height(const OcrPageResult &result);

// The width or height as the reading gave it, for a page record's "ocr_w" and "ocr_h": 0 when it is missing.
nlohmann::json ocr_result_given_width(const OcrPageResult &result);
nlohmann::json ocr_result_given_height(const OcrPageResult &result);

// Whether the reading carries an "ocr_error" member of any kind.
bool ocr_result_has_error(const OcrPageResult &result);

} // namespace varno::doclayer
