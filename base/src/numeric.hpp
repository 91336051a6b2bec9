#pragma once

// Numeric conventions every module of the service keeps, so that results are the same byte for byte on every run:
// floats are ordered by the IEEE 754 total order, a number wins over NaN in a minimum or maximum, and a median is
// the upper middle element.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace varno::base {

// Integers ordered as the IEEE 754 total order orders the floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

inline std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

inline bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }
inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Minimum and maximum that ignore a NaN operand; of two equal values the first.
inline float nan_min(float a, float b) {
  if (std::isnan(a))
    return b;
  if (std::isnan(b))
    return a;
  return b < a ? b : a;
}

inline float nan_max(float a, float b) {
  if (std::isnan(a))
    return b;
  if (std::isnan(b))
    return a;
  return b > a ? b : a;
}

// The nearest 32-bit value: values beyond the range stop at its ends.
inline std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Round half away from zero and convert with saturation to 32 bits; NaN gives 0.
inline std::int32_t round_to_i32(double value) {
  if (std::isnan(value))
    return 0;
  const double rounded = std::round(value);
  if (rounded >= 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

// The element at index n / 2 of the values sorted in total order (the upper middle one for an even count, never
// an average); the fallback for no values.
template <typename T> T upper_median(std::vector<T> values, T fallback) {
  if (values.empty())
    return fallback;
  std::stable_sort(values.begin(), values.end(), [](T a, T b) { return total_less(a, b); });
  return values[values.size() / 2];
}

inline float median_f32(std::vector<float> values, float fallback) { return upper_median(std::move(values), fallback); }
inline double median_f64(std::vector<double> values, double fallback) {
  return upper_median(std::move(values), fallback);
}

// Truncation toward zero that saturates at the int64 limits instead of overflowing; NaN reads as 0.
inline std::int64_t trunc_i64(double v) {
  if (std::isnan(v))
    return 0;
  if (v >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

} // namespace varno::base
