// The engine's JSON replies and the service's page records made from them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::doclayer {

// One recognised image: {"h","regions","score","text","w"} and "ocr_error" on a page that was not read.
using OcrPageRecord = nlohmann::json;

// Three-decimal rounding of scores: ties (within 1e-9) go to the even neighbour.
double round_score3(double value);

// Parses an engine reply. Invalid JSON that the engine is known to write (nan/inf, raw control characters in
// strings) is repaired once; the repair is announced through `warn`.
[[nodiscard]] std::expected<nlohmann::json, std::string>
parse_engine_json(std::string_view text, const std::function<void(const std::string &)> &warn);
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_engine_json(std::string_view text);
// The repaired text alone (exposed for tests).
std::string repair_engine_json(std::string_view text);

// Region records of the kept regions (those with a non-empty string text).
nlohmann::json ocr_lines_to_json(const std::vector<const nlohmann::json *> &kept_regions);
// One page record per element of the reply's "pages" array.
std::vector<OcrPageRecord> parse_engine_pages(const nlohmann::json &reply);
[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
check_engine_page_count(std::vector<OcrPageRecord> pages, std::size_t images);

// Records the pipeline stores for pages the engine did not read.
OcrPageRecord empty_ocr_result();
OcrPageRecord failed_ocr_result(const std::string &error);

} // namespace varno::doclayer
