#pragma once

// The rules applied to decoded code results and to the zones they cover.

#include <expected>
#include <string>
#include <vector>

#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

// The area the boxes of two records (zones or code results) share; 0 when they do not meet.
template <class A, class B> double box_overlap_area(const A &a, const B &b) { return intersection_area(a.box, b.box); }

void keep_codes_with_text(std::vector<CodeResult> &results);
bool code_result_precedes(const CodeResult &a, const CodeResult &b);
[[nodiscard]] std::expected<std::vector<Point>, std::string> scale_code_polygon(const std::vector<Point> &poly,
                                                                                double sx, double sy);
void drop_zones_under_code(std::vector<ZoneRecord> &zones, const CodeResult &code, double code_area);

} // namespace varno::doclayer
