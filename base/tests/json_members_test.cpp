// The lenient JSON member readers.

#include "base/src/json_members.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varno::base {
namespace {

using namespace std::string_literals;

// The number reader takes floating, signed and unsigned values alike but does not convert: true
// reads as 0, not 1, and the text "metin" as 0. The string reader likewise does not print numbers
// as text.
TEST(JsonMembers, WrongShapesReadAsZeroOrEmpty) {
  const nlohmann::json object = {{"n", 2.5}, {"i", -3}, {"u", 7u}, {"s", "metin"}, {"b", true}, {"z", nullptr}};
  EXPECT_EQ(json_number(object, "n"), 2.5);
  EXPECT_EQ(json_number(object, "i"), -3.0);
  EXPECT_EQ(json_number(object, "u"), 7.0);
  for (const char *key : {"s", "b", "z", "missing"})
    EXPECT_EQ(json_number(object, key), 0.0) << key;
  EXPECT_EQ(json_string(object, "s"), "metin");
  for (const char *key : {"n", "b", "z", "missing"})
    EXPECT_EQ(json_string(object, key), "") << key;
  // An array, a number, a string and null have no members; nlohmann's own `at` with a key would
  // throw on them.
  for (const auto &other : {nlohmann::json::array({1, 2}), nlohmann::json(5), nlohmann::json("s"), nlohmann::json()}) {
    EXPECT_EQ(json_number(other, "n"), 0.0) << other.dump();
    EXPECT_EQ(json_string(other, "s"), "") << other.dump();
  }
}

// The limit lies between two neighbours: 9223372036854775807 still fits, and 9223372036854775808
// gives nothing instead of wrapping to a negative value. 2.0 is refused as well, because its
// stored type counts and not its value.
TEST(JsonIntegers, OnlyIntegersWithinTheSignedRange) {
  using nlohmann::json;
  const std::pair<json, std::optional<std::int64_t>> cases[] = {
      {json(0), 0},
      {json(-7), -7},
      {json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
      {json(std::uint64_t{9223372036854775807u}), std::numeric_limits<std::int64_t>::max()},
      {json(std::uint64_t{9223372036854775808u}), std::nullopt},
      {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {json(2.0), std::nullopt},
      {json(true), std::nullopt},
      {json("3"), std::nullopt},
      {json(), std::nullopt},
  };
  for (const auto &[value, expected] : cases) {
    EXPECT_EQ(json_int64(value), expected) << value.dump();
    // The same value as a member: where `json_int64` gives nothing, the member reader gives 0.
    EXPECT_EQ(json_integer(json{{"k", value}}, "k"), expected.value_or(0)) << value.dump();
  }
  EXPECT_EQ(json_integer(json::object(), "k"), 0);
  EXPECT_EQ(json_integer(json::array({1}), "k"), 0);
}

} // namespace
} // namespace varno::base
