#pragma once

// The one point and the one box of the page model. Coordinates are in whatever unit the record holding them says
// (image pixels or PDF points), origin at the top left, y growing downwards.

#include <algorithm>

namespace varno::doclayer {

struct Point {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Point &) const = default;
};

// Left edge, top edge, width and height.
struct Box {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;
  bool operator==(const Box &) const = default;

  double right() const { return x + w; }
  double bottom() const { return y + h; }
  double area() const { return w * h; }
};

// The area two boxes share; 0 when they do not meet.
inline double intersection_area(const Box &a, const Box &b) {
  const double ow = std::max(0.0, std::min(a.right(), b.right()) - std::max(a.x, b.x));
  const double oh = std::max(0.0, std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y));
  return ow * oh;
}

} // namespace varno::doclayer
