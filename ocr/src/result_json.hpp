#pragma once
// The engine's JSON text, written piece by piece: the service reads these bytes, so blanks, member order and
// number forms are part of the interface.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/src/engine.hpp"
#include "ocr/src/pipeline.hpp"

namespace varno::ocr {

std::string json_escape(std::string_view text);
// Six significant digits in the shortest of fixed or exponent notation, always with a decimal point.
std::string format_score(float score);
bool region_needs_polygon(const Quad &box);
void append_region_json(std::string &out, const TextRegion &region);
void append_page_json(std::string &out, const std::string &path, long long run_ms, int width, int height,
                      const std::vector<TextRegion> &regions);
void append_unreadable_page_json(std::string &out, const std::string &path);
// Reads the image, recognises it and appends its page object; one line about it goes to `err`.
[[nodiscard]] std::expected<void, std::string> write_page_json(OcrEngine &engine, const std::string &path,
                                                               std::string &out, std::ostream &err);
// The page objects of several images, comma-separated, as write_page_json writes them one by one; the pages are
// read side by side (read_pages). A failure stops at the page it happens on, as one by one.
[[nodiscard]] std::expected<void, std::string>
write_pages_json(OcrEngine &engine, const std::vector<std::string> &paths, std::string &out, std::ostream &err);

} // namespace varno::ocr
