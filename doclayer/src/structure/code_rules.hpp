#pragma once

// The rules applied to decoded code results (JSON `CodeResult` objects) and to the zones they cover.

#include <expected>
#include <vector>

#include <nlohmann/json.hpp>

namespace varno::doclayer {

// The area of the intersection of two boxes given as x, y, w, h; 0 when they do not meet.
double box_overlap_area(const nlohmann::json &a, const nlohmann::json &b);
void keep_codes_with_text(std::vector<nlohmann::json> &results);
bool code_result_precedes(const nlohmann::json &a, const nlohmann::json &b);
[[nodiscard]] std::expected<nlohmann::json, std::string> scale_code_polygon(const nlohmann::json &poly, double sx,
                                                                            double sy);
void drop_zones_under_code(std::vector<nlohmann::json> &zones, const nlohmann::json &code, double code_area);

} // namespace varno::doclayer
