#pragma once

// The one point and the one box of the page model, the box also by its corners, and the straight line. Coordinates are
// in whatever unit the record holding them says (image pixels or PDF points), origin at the top left, y growing
// downwards.
//
// The coordinate type is a parameter so that each record holds its numbers in the precision they are computed in:
// records in whole pixels hold `PixelBox`, text-layer and detector geometry computed in single precision holds
// `BoxF`, and everything else holds `Box`. A record's precision is part of its file format: the bytes written from
// it depend on it.

#include <algorithm>
#include <cstdint>

namespace varno::doclayer {

// How a record's coordinates are written. Whole pixels are written as JSON integers (a fraction, should one occur,
// as a floating number). Coordinates in page points, or scaled out of an image's pixels, are written as floating
// numbers, whole values too (72.0). A reader takes `Floating` from a record that holds a whole value as a floating
// number, so a read and a write give the same bytes.
enum class CoordinateForm { Whole, Floating };

template <class T> struct BasicPoint {
  T x{};
  T y{};
  bool operator==(const BasicPoint &) const = default;
};

// Left edge, top edge, width and height.
template <class T> struct BasicBox {
  T x{};
  T y{};
  T w{};
  T h{};
  bool operator==(const BasicBox &) const = default;

  T right() const { return x + w; }
  T bottom() const { return y + h; }
  T area() const { return w * h; }
};

// A box by its corners: (x1, y1) the top left, (x2, y2) the bottom right, as the PDF reader, the vector paths, the
// table detectors and the layout model give and compare them. The same box as `BasicBox`, held by its edges because
// in single precision x + (x2 - x1) need not give x2 back, and these edges are compared and written as they came.
template <class T> struct BasicCorners {
  T x1{};
  T y1{};
  T x2{};
  T y2{};
  bool operator==(const BasicCorners &) const = default;
};

// A straight line drawn from (x1, y1) to (x2, y2), in either direction.
template <class T> struct BasicSegment {
  T x1{};
  T y1{};
  T x2{};
  T y2{};
  bool operator==(const BasicSegment &) const = default;
};

using Point = BasicPoint<double>;
using Box = BasicBox<double>;
using PointF = BasicPoint<float>;
using BoxF = BasicBox<float>;
using PixelBox = BasicBox<std::int32_t>;
using Corners = BasicCorners<double>;
using CornersF = BasicCorners<float>;
using LineSegment = BasicSegment<float>;

// The same box in double precision; whole pixels convert exactly.
inline Box to_box(const PixelBox &box) {
  return Box{static_cast<double>(box.x), static_cast<double>(box.y), static_cast<double>(box.w),
             static_cast<double>(box.h)};
}

// The area two boxes share; 0 when they do not meet.
inline double intersection_area(const Box &a, const Box &b) {
  const double ow = std::max(0.0, std::min(a.right(), b.right()) - std::max(a.x, b.x));
  const double oh = std::max(0.0, std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y));
  return ow * oh;
}

} // namespace varno::doclayer
