#pragma once

// Recognised text lines of a page turned into block records: lines assigned to layout zones, one block per zone
// or per group of free lines, and the row and column layout that makes tables of line sets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varno::doclayer {

// One of text, title, table, figure, seal, formula, hdrftr.
std::string normalize_zone_label(std::string_view label);

// Lines are OcrRegion objects, zones LayoutBox objects (label, x1, y1, x2, y2), all in recognition-image pixels.
std::vector<nlohmann::json> assign_ocr_to_zones(const std::vector<nlohmann::json> &lines,
                                                const std::vector<nlohmann::json> &zones, double page_width,
                                                double page_height);

// One block record from a non-empty set of lines.
nlohmann::json build_ocr_blocks(double page_width, double page_height, const std::vector<nlohmann::json> &lines,
                                const std::string &zone_class, const std::string &label);

std::vector<std::vector<nlohmann::json>> group_lines_into_rows(const std::vector<nlohmann::json> &lines,
                                                               double tolerance);

std::vector<std::vector<std::string>> group_lines_into_blocks(const std::vector<nlohmann::json> &lines);

// {cells, grid, ncols, nrows}, or nothing for no lines.
std::optional<nlohmann::json> group_lines_into_columns(const std::vector<nlohmann::json> &lines);

} // namespace varno::doclayer
