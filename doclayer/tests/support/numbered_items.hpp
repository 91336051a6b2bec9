#pragma once

// The lines of two numbered items on a clean expert report (page of 1241 × 1755) as the engine reads them: the
// numbers "1-" and "2-" stand in the margin, read as lines of their own, left of where the layout model's boxes of
// the items start (x 229 and 192); a page number stands farther out in the margin.

#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/zones.hpp"

namespace varno::testing {

inline std::vector<doclayer::OcrRegion> numbered_items_and_their_numbers() {
  const auto line = [](double x, double y, double w, double h, const char *text) {
    return doclayer::OcrRegion{text, 0.95, doclayer::Box{x, y, w, h}, std::nullopt, nlohmann::json::object()};
  };
  return {line(218, 305, 780, 23, "Posta gideri davanın reddine. Yağlılığının başvuracağını"),
          line(178, 308, 40, 15, "1-"),
          line(221, 326, 282, 25, "feshedebileceğinin 06.12.2019."),
          line(220, 349, 819, 27, "Fabrikalaşan bırakılmayıp anlıksal medüz azlatma."),
          line(178, 356, 15, 12, "2-"),
          line(222, 371, 813, 26, "GEÇİRGENLİĞİDİR İSLEDİĞİMİZ MEVCUTLUĞU."),
          line(60, 371, 20, 20, "12")};
}

} // namespace varno::testing
