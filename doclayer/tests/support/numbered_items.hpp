#pragma once

// The lines of two numbered items on a clean expert report (page of 1241 × 1755) as the engine reads them: the
// numbers "1-" and "2-" stand in the margin, read as lines of their own, left of where the layout model's boxes of
// the items start (x 229 and 192); a page number stands farther out in the margin.
// And items whose marks a word processor sets a tab stop before their text, which the layout model boxes apart from
// them (composed pages at 150 dpi).

#include <vector>

#include <nlohmann/json.hpp>

#include "doclayer/src/model/zones.hpp"

namespace varno::testing {

// A line as the engine reads it.
inline doclayer::OcrRegion read_line(double x, double y, double w, double h, const char *text) {
  return doclayer::OcrRegion{text, 0.95, doclayer::Box{x, y, w, h}, std::nullopt, nlohmann::json::object()};
}

inline std::vector<doclayer::OcrRegion> numbered_items_and_their_numbers() {
  return {read_line(218, 305, 780, 23, "Posta gideri davanın reddine. Yağlılığının başvuracağını"),
          read_line(178, 308, 40, 15, "1-"),
          read_line(221, 326, 282, 25, "feshedebileceğinin 06.12.2019."),
          read_line(220, 349, 819, 27, "Fabrikalaşan bırakılmayıp anlıksal medüz azlatma."),
          read_line(178, 356, 15, 12, "2-"),
          read_line(222, 371, 813, 26, "GEÇİRGENLİĞİDİR İSLEDİĞİMİZ MEVCUTLUĞU."),
          read_line(60, 371, 20, 20, "12")};
}

// A list whose "a)" and "b)" (the second misread "))") stand a line and a half before their items, the marks in a
// zone of their own: zones (147, 1552)–(177, 1624) and (175, 1556)–(629, 1661). And "(4)", two line heights before
// its item, in a zone that overlaps the item's: (1000, 1069)–(1042, 1102) and (1027, 1069)–(1847, 1279).
inline std::vector<doclayer::OcrRegion> items_a_tab_stop_from_their_marks() {
  return {read_line(151, 1559, 24, 31, "a)"),
          read_line(223, 1559, 393, 31, "Başvurma harcı icra takibine itiraz."),
          read_line(151, 1591, 24, 31, "))"),
          read_line(223, 1593, 406, 31, "verebildiğinizde pandomima ajansal"),
          read_line(225, 1627, 295, 31, "utandırdığın eğlenmedik."),
          read_line(1000, 1069, 42, 33, "(4)"),
          read_line(1106, 1069, 531, 32, "BUDGETS POCKING CAKES KEITH"),
          read_line(1108, 1110, 585, 27, "MICROBIOLOGIST SEC FORBIDDINGS"),
          read_line(1106, 1148, 721, 32, "SHIFTLESSNESS VERANDAS CHERUBIC PIKERS.")};
}

} // namespace varno::testing
