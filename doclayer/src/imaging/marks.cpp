#include "doclayer/src/imaging/marks.hpp"

#include <algorithm>
#include <cstddef>

namespace varno::doclayer {

std::vector<DarkMark> dark_marks(const std::vector<std::uint8_t> &gray, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t threshold) {
  if (gray.size() < static_cast<std::size_t>(width) * height)
    return {};
  struct Run {
    std::uint32_t x0, x1, y;
  };
  std::vector<Run> runs;
  std::vector<std::uint32_t> parent; // a run's parent in its mark; a mark's root is its first run
  const auto root_of = [&](std::uint32_t a) {
    while (parent[a] != a) {
      parent[a] = parent[parent[a]];
      a = parent[a];
    }
    return a;
  };
  std::size_t above_begin = 0, above_end = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t *row = gray.data() + static_cast<std::size_t>(y) * width;
    const std::size_t row_begin = runs.size();
    std::size_t above = above_begin;
    for (std::uint32_t x = 0; x < width;) {
      if (row[x] >= threshold) {
        ++x;
        continue;
      }
      const std::uint32_t x0 = x;
      while (x < width && row[x] < threshold)
        ++x;
      const std::uint32_t x1 = x - 1;
      const auto id = static_cast<std::uint32_t>(runs.size());
      runs.push_back(Run{x0, x1, y});
      parent.push_back(id);
      // A run above that ends more than a pixel before this one starts touches no later run of this row either.
      while (above < above_end && runs[above].x1 + 1 < x0)
        ++above;
      for (std::size_t b = above; b < above_end && runs[b].x0 <= x1 + 1; ++b) {
        const std::uint32_t ra = root_of(id), rb = root_of(static_cast<std::uint32_t>(b));
        if (ra != rb)
          parent[std::max(ra, rb)] = std::min(ra, rb);
      }
    }
    above_begin = row_begin;
    above_end = runs.size();
  }
  // A mark's root is its lowest run, the first of its runs: marks are made in the order of their first pixel.
  std::vector<DarkMark> marks;
  std::vector<std::uint32_t> slot(runs.size());
  for (std::uint32_t id = 0; id < runs.size(); ++id) {
    const Run &run = runs[id];
    const std::uint32_t root = root_of(id);
    if (root == id) {
      slot[id] = static_cast<std::uint32_t>(marks.size());
      marks.push_back(DarkMark{run.x0, run.y, run.x1, run.y});
      continue;
    }
    DarkMark &mark = marks[slot[root]];
    mark.left = std::min(mark.left, run.x0);
    mark.right = std::max(mark.right, run.x1);
    mark.bottom = std::max(mark.bottom, run.y);
  }
  return marks;
}

} // namespace varno::doclayer
