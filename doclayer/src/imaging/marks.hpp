#pragma once

// The dark marks of a grey page: letters, specks, rules, each as the box of its 8-connected pixels.

#include <cstdint>
#include <vector>

namespace varno::doclayer {

// The box of one mark, edges included.
struct DarkMark {
  std::uint32_t left, top, right, bottom;
};

// The marks of pixels darker than `threshold` in a width × height grey raster, in the order of their first pixel row
// by row. Found run by run: a row's dark runs join the runs of the row above that touch them at an edge or a corner,
// so the work and the memory follow the ink, not the page.
std::vector<DarkMark> dark_marks(const std::vector<std::uint8_t> &gray, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t threshold);

} // namespace varno::doclayer
