// The engine's JSON replies and the service's page records made from them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doclayer/src/model/ocr_result.hpp"

namespace varno::doclayer {

// One recognised image, typed where the engine's reply arrives: size, lines, text, score, and the error of a page
// that was not read.
using OcrPageRecord = OcrPageResult;

// Three-decimal rounding of scores: ties (within 1e-9) go to the even neighbour.
double round_score3(double value);

// Parses an engine reply. Invalid JSON that the engine is known to write (nan/inf, raw control characters in
// strings) is repaired once; the repair is announced through `warn`.
[[nodiscard]] std::expected<nlohmann::json, std::string>
parse_engine_json(std::string_view text, const std::function<void(const std::string &)> &warn);
// The repaired text alone (exposed for tests).
std::string repair_engine_json(std::string_view text);

// One page record per element of the reply's "pages" array: the regions with a non-empty string text, each with its
// text, box (0 for a member it lacks), score rounded to three places and polygon; the page's size as it came, its
// text (the lines joined) and its score (the mean of the lines', rounded).
std::vector<OcrPageRecord> parse_engine_pages(const nlohmann::json &reply);
[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
check_engine_page_count(std::vector<OcrPageRecord> pages, std::size_t images);

// Records the pipeline stores for pages the engine did not read.
OcrPageRecord empty_ocr_result();
OcrPageRecord failed_ocr_result(const std::string &error);

} // namespace varno::doclayer
