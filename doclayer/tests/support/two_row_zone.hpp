#pragma once

// A phone photo's zone of two rows as the engine reads it (the road's working image, 1389 × 1903): two paragraphs of
// one line each that the layout model boxed together, the upper row the zone's widest though short of the column,
// and the paragraph under it in a zone of its own, whose rows show the column's edge.

#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/zones.hpp"

namespace varno::testing {

inline doclayer::OcrRegion photo_row(double x, double y, double w, double h, const char *text) {
  return doclayer::OcrRegion{text, 0.95, doclayer::Box{x, y, w, h}, std::nullopt, nlohmann::json::object()};
}

inline std::vector<doclayer::OcrRegion> two_row_zone() {
  return {photo_row(226, 794, 678, 54, "Yavuzluğuna mesutsu uyguluyorlarmış kısalığının yadırganabil şişliği."),
          photo_row(229, 827, 350, 40, "Nursulu cıvıtarak koktuğumuz Fas.")};
}

inline std::vector<doclayer::OcrRegion> paragraph_under_it() {
  return {
      photo_row(229, 871, 911, 57, "Belli gün ve saatte duruşma açıldı. Davacı vekili Av. Rüştü Işıkgöz geldi, davalı"),
      photo_row(234, 908, 214, 33, "yargılamaya başlandı.")};
}

// The zone's rows and the paragraph's, as the page's lines.
inline std::vector<doclayer::OcrRegion> two_row_zone_over_its_paragraph() {
  std::vector<doclayer::OcrRegion> lines = two_row_zone();
  for (const doclayer::OcrRegion &l : paragraph_under_it())
    lines.push_back(l);
  return lines;
}

// The two zones as x1, y1, x2, y2.
inline std::vector<std::vector<float>> two_row_zones() { return {{222, 790, 909, 870}, {226, 868, 1145, 945}}; }

} // namespace varno::testing
