/*
 * Small stateless rules decide which decoded codes stay, which comes first, how their outlines are
 * scaled and which zones give way to them.
 */
#include "doclayer/src/structure/code_rules.hpp"

#include <algorithm>
#include <cmath>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"

namespace varno::doclayer {

void keep_codes_with_text(std::vector<CodeResult> &results) {
  std::erase_if(results, [](const CodeResult &result) {
    // A QR result stays even with empty text; a barcode needs more than white space.
    if (result.type == "qr")
      return false;
    return base::trim_unicode_space(result.text).empty();
  });
}

bool code_result_precedes(const CodeResult &a, const CodeResult &b) {
  const int group_a = a.type == "qr" ? 0 : 1;
  const int group_b = b.type == "qr" ? 0 : 1;
  if (group_a != group_b)
    return group_a < group_b;
  // The negated area puts larger codes first: 20 x 10 gives -200, ahead of 10 x 10 with -100.
  const double key_a = a.box.w * -a.box.h;
  const double key_b = b.box.w * -b.box.h;
  return base::total_less(key_a, key_b);
}

[[nodiscard]] std::expected<std::vector<Point>, std::string> scale_code_polygon(const std::vector<Point> &poly,
                                                                                double sx, double sy) {
  std::vector<Point> scaled;
  scaled.reserve(poly.size());
  for (const Point &point : poly) {
    const Point moved{point.x * sx, point.y * sy};
    // One bad corner fails the whole polygon, so a partial outline is never returned.
    if (!std::isfinite(moved.x) || !std::isfinite(moved.y))
      return std::unexpected("kod çokgeni ölçeklenemedi: sonlu olmayan koordinat");
    scaled.push_back(moved);
  }
  return scaled;
}

void drop_zones_under_code(std::vector<ZoneRecord> &zones, const CodeResult &code, double code_area) {
  std::erase_if(zones, [&](const ZoneRecord &zone) {
    const double overlap = box_overlap_area(zone, code);
    // 1.0 first: a zone whose size is not a number falls back to the floor rather than to NaN.
    double reference = std::max(1.0, zone.box.area());
    // A large seal or figure also goes when a small code lies in it: for a code of area 2000, an
    // overlap above 1000 is enough.
    if (zone.type == "seal" || zone.type == "figure")
      reference = std::min(reference, code_area);
    return overlap > 0.5 * reference;
  });
}

} // namespace varno::doclayer
