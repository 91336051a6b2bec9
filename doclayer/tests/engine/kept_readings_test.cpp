#include "doclayer/src/engine/kept_readings.hpp"

#include <gtest/gtest.h>

#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

OcrPageRecord reading_of(const std::string &text) {
  return parse_ocr_page_result(nlohmann::json{{"w", 10}, {"h", 10}, {"regions", {{{"text", text}}}}});
}

// A reading comes back once, only while its file holds the bytes that were read, and the oldest go beyond the
// capacity.
TEST(KeptReadings, GivenBackOnceWhileTheFileIsUnchanged) {
  testing::ScratchDir dir;
  const auto file = [&](const std::string &name, const std::string &bytes) {
    testing::write_file(dir.path / name, bytes);
    return dir.path / name;
  };
  KeptReadings kept(2);
  const auto a = file("a.png", "a");
  const auto b = file("b.png", "b");
  const auto c = file("c.png", "c");
  kept.keep(a, reading_of("A"));
  kept.keep(b, reading_of("B"));
  kept.keep(b, reading_of("B2")); // kept again: the later reading stands
  kept.keep(c, reading_of("C"));  // the oldest, a's, goes
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_FALSE(kept.take(a).has_value());
  const auto b_read = kept.take(dir.path / "." / "b.png");
  ASSERT_TRUE(b_read.has_value()) << "the same file by another spelling";
  EXPECT_EQ(b_read->regions.at(0).text, "B2");
  EXPECT_FALSE(kept.take(b).has_value()) << "given back once";
  file("c.png", "C, written again");
  EXPECT_FALSE(kept.take(c).has_value());
  EXPECT_EQ(kept.size(), 0u);
  kept.keep(dir.path / "yok.png", reading_of("X"));
  EXPECT_EQ(kept.size(), 0u) << "a file that cannot be read keeps nothing";
}

} // namespace
} // namespace varno::doclayer
