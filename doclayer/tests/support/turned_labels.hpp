#pragma once

// A phone photo's label lines as the engine reads them, the page turned 3.5 degrees (the road's working image, 1389
// × 1903): each label and its value at a tab are two lines, and the layout model's upright boxes of the two label
// lines "HAKİM" and "KATİP" overlap (`turned_label_zones`), so that the lower label lies wholly in the upper box and
// its middle in both, while its row, with its value, lies mostly in the lower one.

#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/zones.hpp"

namespace varno::testing {

inline std::vector<doclayer::OcrRegion> turned_label_lines() {
  const auto turned = [](double x, double y, double w, double h, double rise, const char *text) {
    doclayer::OcrRegion l{text, 0.95, doclayer::Box{x, y, w, h}, std::nullopt, nlohmann::json::object()};
    l.poly = std::vector<doclayer::Point>{{x, y + h - rise}, {x + 2, y}, {x + w, y + rise}, {x + w - 2, y + h}};
    return l;
  };
  return {turned(196, 506, 99, 37, 6, "HAKİM"),
          turned(198, 542, 86, 35, 4, "KATİP"),
          turned(494, 527, 313, 50, 20, ": SELÇUK TÜRKMEN 70601"),
          turned(494, 562, 238, 44, 15, ": Erdoğan Akgül 42021"),
          turned(196, 371, 121, 39, 8, "ESAS NO"),
          turned(492, 392, 116, 38, 8, ": 2014/241")};
}

// The three text zones over those lines, as x1, y1, x2, y2: "ESAS NO", "HAKİM" and "KATİP".
struct ZoneCorners {
  float x1, y1, x2, y2;
};
inline std::vector<ZoneCorners> turned_label_zones() {
  return {{193, 371, 577, 454}, {202, 515, 815, 584}, {200, 548, 809, 619}};
}

} // namespace varno::testing
