// The numeric conventions: saturating truncation.

#include "base/src/numeric.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace varno::base {
namespace {

using namespace std::string_literals;

// The positive limit is 2^63 - 1, which no double can hold, so 2^63 itself must already saturate.
// The negative limit, -2^63, is an exact double and converts without saturating. 1e15 + 0.5 is
// exact too, so a real fraction is cut there.
TEST(TruncI64, TruncatesTowardZeroAndSaturates) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::pair<double, std::int64_t> cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {1e15 + 0.5, 1000000000000000},
      {9223372036854774784.0, 9223372036854774784}, // the largest double below 2^63
      {9223372036854775808.0, max},
      {1e300, max},
      {std::numeric_limits<double>::infinity(), max},
      {-9223372036854775808.0, min},
      {-1e300, min},
      {-std::numeric_limits<double>::infinity(), min},
      {std::nan(""), 0},
  };
  for (const auto &[value, expected] : cases)
    EXPECT_EQ(trunc_i64(value), expected) << value;
}

} // namespace
} // namespace varno::base
