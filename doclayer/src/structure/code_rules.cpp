#include "doclayer/src/structure/code_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/util/numeric.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

namespace {

using json = nlohmann::json;

std::string_view string_at(const json &object, const char *key) {
  if (!object.is_object())
    return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return {};
  return it->get_ref<const std::string &>();
}

} // namespace

double box_overlap_area(const json &a, const json &b) {
  const auto box = [](const json &o) {
    return Box{json_number(o, "x"), json_number(o, "y"), json_number(o, "w"), json_number(o, "h")};
  };
  return intersection_area(box(a), box(b));
}

void keep_codes_with_text(std::vector<json> &results) {
  std::erase_if(results, [](const json &result) {
    if (string_at(result, "type") == "qr")
      return false;
    return trim_unicode_space(string_at(result, "text")).empty();
  });
}

bool code_result_precedes(const json &a, const json &b) {
  const int group_a = string_at(a, "type") == "qr" ? 0 : 1;
  const int group_b = string_at(b, "type") == "qr" ? 0 : 1;
  if (group_a != group_b)
    return group_a < group_b;
  const double key_a = json_number(a, "w") * -json_number(a, "h");
  const double key_b = json_number(b, "w") * -json_number(b, "h");
  return total_less(key_a, key_b);
}

[[nodiscard]] std::expected<json, std::string> scale_code_polygon(const json &poly, double sx, double sy) {
  json scaled = json::array();
  if (!poly.is_array())
    return scaled;
  for (const json &point : poly) {
    double x = 0.0, y = 0.0;
    if (point.is_array()) {
      if (point.size() > 0 && point[0].is_number())
        x = point[0].get<double>();
      if (point.size() > 1 && point[1].is_number())
        y = point[1].get<double>();
    }
    const double nx = x * sx, ny = y * sy;
    if (!std::isfinite(nx) || !std::isfinite(ny))
      return std::unexpected("kod çokgeni ölçeklenemedi: sonlu olmayan koordinat");
    scaled.push_back(json::array({nx, ny}));
  }
  return scaled;
}

void drop_zones_under_code(std::vector<json> &zones, const json &code, double code_area) {
  std::erase_if(zones, [&](const json &zone) {
    const double overlap = box_overlap_area(zone, code);
    // 1.0 first: a zone whose size is not a number falls back to the floor rather than to NaN.
    double reference = std::max(1.0, json_number(zone, "w") * json_number(zone, "h"));
    const std::string_view type = string_at(zone, "type");
    if (type == "seal" || type == "figure")
      reference = std::min(reference, code_area);
    return overlap > 0.5 * reference;
  });
}

} // namespace varno::doclayer
