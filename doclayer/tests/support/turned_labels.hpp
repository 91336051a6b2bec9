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

// The head of the same page as a detection model with tight boxes reads it: of the label stacks' short lines only
// some come turned (": 2014/241", ": 9", "HAKİM" and "KATİP" upright), too few to give a stack's slope, and the long
// lines of the paragraphs further down, turned less than the head in the photograph's perspective, put the median of
// the turned lines' own slopes at 0.036, under the head's 0.06: by it "KATİP" is not level with its value. The zones
// (`tight_label_zones`): the stacks "ESAS NO" / "CELSE NO", "HAKİM" and "KATİP", and the paragraph.
inline std::vector<doclayer::OcrRegion> tight_label_lines() {
  const auto read = [](double x, double y, double w, double h, const char *text,
                       std::vector<doclayer::Point> poly = {}) {
    doclayer::OcrRegion l{text, 0.95, doclayer::Box{x, y, w, h}, std::nullopt, nlohmann::json::object()};
    if (!poly.empty())
      l.poly = std::move(poly);
    return l;
  };
  return {read(199, 375, 115, 30, "ESAS NO", {{199, 401}, {200, 375}, {314, 380}, {313, 406}}),
          read(496, 396, 110, 30, ": 2014/241"),
          read(200, 413, 138, 32, "CELSE NO", {{200, 440}, {201, 413}, {338, 418}, {337, 445}}),
          read(499, 436, 25, 16, ": 9"),
          read(201, 513, 91, 27, "HAKİM"),
          read(495, 527, 311, 51, ": SELÇUK TÜRKMEN 70601", {{495, 559}, {498, 527}, {807, 546}, {805, 578}}),
          read(203, 548, 78, 23, "KATİP"),
          read(494, 565, 235, 39, ": Erdoğan Akgül 42021", {{494, 594}, {495, 565}, {729, 577}, {728, 605}}),
          read(211, 928, 882, 66, "Yaratabildiğine şimendifer karşılık bağırabilen aşinalığımızdan kabullendirebilme",
               {{211, 958}, {212, 928}, {1093, 966}, {1092, 995}}),
          read(209, 960, 558, 51, "Sayı: KABARTMAYAN ARINMAMA MUZIRLIĞINI",
               {{209, 990}, {210, 960}, {767, 981}, {766, 1011}}),
          read(209, 995, 1027, 69,
               "Fenalaştığında bildirilememek açıcılığa sanmıyorduk kanayacağından alışkanlığınızla",
               {{209, 1024}, {210, 995}, {1237, 1035}, {1236, 1064}}),
          read(213, 1172, 950, 60, "ÇIKABİLECEĞİYDİ belirtebileceğini büyütecek yayabildiğimiz öpücüğünde",
               {{213, 1204}, {214, 1172}, {1164, 1201}, {1163, 1233}}),
          read(216, 1208, 988, 55, "işaretleyeceği müvekkil şirketin alacağı. Koyulaştırma çakamıyorlar",
               {{216, 1235}, {217, 1208}, {1205, 1235}, {1204, 1263}}),
          read(215, 1239, 895, 50, "çaktığında arındık. Cezalandırdık yakala kalkılabileceğinin satranç",
               {{215, 1266}, {216, 1239}, {1110, 1263}, {1110, 1290}}),
          read(216, 1272, 984, 51, "gidilemeyeceğine çömezliğimden çevirmenli bayağılaştığı yüklenilip",
               {{216, 1300}, {217, 1272}, {1200, 1296}, {1200, 1324}}),
          read(220, 1420, 887, 41, "görünmediğine asfaltlanınca örtüşemeyebileceği dayanışacağımız vereceğimdi",
               {{220, 1446}, {220, 1420}, {1107, 1436}, {1107, 1462}}),
          read(220, 1450, 871, 38, "çeşnicibaşılığından, İçebileceğin münafığı tizleşerek yalakalığının",
               {{220, 1477}, {220, 1450}, {1091, 1463}, {1090, 1489}})};
}
inline std::vector<ZoneCorners> tight_label_zones() {
  return {{193, 371, 577, 454}, {202, 515, 815, 584}, {200, 548, 809, 619}, {193, 920, 1250, 1500}};
}

} // namespace varno::testing
