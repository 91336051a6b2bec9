#include "doclayer/src/structure/telepen.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "doclayer/src/structure/codes.hpp"
#include "doclayer/tests/support/telepen_symbols.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using testing::add_noise;
using testing::draw_telepen;
using testing::telepen_symbol;
using testing::telepen_values;

struct Raster {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// One symbol on a white raster with a quiet zone of 20 modules around it.
Raster symbol_raster(const std::vector<int> &widths, double module, double noise = 0.0, std::uint8_t paper = 255) {
  int modules = 0;
  for (const int w : widths)
    modules += w;
  Raster r;
  r.width = static_cast<std::uint32_t>((modules + 40) * module + 1);
  r.height = 60;
  r.pixels.assign(static_cast<std::size_t>(r.width) * r.height, paper);
  draw_telepen(r.pixels, static_cast<int>(r.width), widths, static_cast<int>(20 * module), 10, module, 40);
  if (noise > 0)
    add_noise(r.pixels, noise);
  return r;
}

Raster turned(const Raster &in, bool quarter) {
  Raster out;
  out.width = quarter ? in.height : in.width;
  out.height = quarter ? in.width : in.height;
  out.pixels.resize(in.pixels.size());
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const std::uint8_t p = in.pixels[static_cast<std::size_t>(y) * in.width + x];
      if (quarter) // a quarter turn clockwise
        out.pixels[static_cast<std::size_t>(x) * out.width + (in.height - 1 - y)] = p;
      else // half a turn
        out.pixels[static_cast<std::size_t>(in.height - 1 - y) * in.width + (in.width - 1 - x)] = p;
    }
  return out;
}

std::vector<std::string> texts(const Raster &r) {
  std::vector<std::string> out;
  for (const auto &hit : read_telepen(r.pixels, r.width, r.height))
    out.push_back(hit.text);
  return out;
}

TEST(Telepen, ReadsSymbolsAtSeveralModulesWithNoise) {
  struct Case {
    std::string text;
    std::size_t numeric_from;
    std::string read;
  };
  const Case cases[] = {
      {"VARNO-42", std::string::npos, "VARNO-42"},
      {"Dava 2024/17 esas {~}", std::string::npos, "Dava 2024/17 esas {~}"},
      {std::string("a\x01\x7F_z", 5), std::string::npos, std::string("a\x01\x7F_z", 5)}, // start/stop values as data
      {"Z", std::string::npos, "Z"},
      {"KUTUPHANE0012345678", 9, "KUTUPHANE0012345678"}, // numeric pairs after a DLE
      {"1234567", 0, "1234567X"},                        // an odd digit closes with X
  };
  for (const auto &c : cases)
    for (const double module : {1.0, 1.5, 2.5, 3.0, 5.0})
      for (const double noise : {0.0, 35.0}) {
        const auto widths = telepen_symbol(telepen_values(c.text, c.numeric_from));
        const Raster r = symbol_raster(widths, module, noise);
        EXPECT_EQ(texts(r), std::vector<std::string>{c.read}) << c.read << " module " << module << " noise " << noise;
      }
}

TEST(Telepen, TurnedSymbolsAndTheScanLine) {
  const auto widths = telepen_symbol(telepen_values("DOSYA-7"));
  const Raster upright = symbol_raster(widths, 3.0, 20.0, 230);
  const auto hits = read_telepen(upright.pixels, upright.width, upright.height);
  ASSERT_EQ(hits.size(), 1u);
  // The scan line runs from the first bar's left edge to the last bar's right edge, through the symbol's middle.
  int modules = 0;
  for (const int w : widths)
    modules += w;
  EXPECT_NEAR(hits[0].first.x, 60.0f, 1.0f);
  EXPECT_NEAR(hits[0].last.x, 60.0f + 3.0f * (modules - 1), 1.0f); // the stop's last narrow space is quiet zone
  EXPECT_NEAR(hits[0].first.y, 29.5f, 3.0f);
  EXPECT_EQ(texts(turned(upright, false)), std::vector<std::string>{"DOSYA-7"});
  const Raster sideways = turned(upright, true);
  const auto side_hits = read_telepen(sideways.pixels, sideways.width, sideways.height);
  ASSERT_EQ(side_hits.size(), 1u);
  EXPECT_EQ(side_hits[0].text, "DOSYA-7");
  EXPECT_EQ(side_hits[0].first.x, side_hits[0].last.x); // a vertical scan line
}

TEST(Telepen, DamagedSymbolsReadNothing) {
  const auto values = telepen_values("HUKUK");
  // A spoiled check character.
  EXPECT_TRUE(texts(symbol_raster(telepen_symbol(values, 1), 3.0)).empty());
  // The stop character cut off.
  auto cut = telepen_symbol(values);
  cut.resize(cut.size() - 6);
  EXPECT_TRUE(texts(symbol_raster(cut, 3.0)).empty());
  // One wide bar printed narrow breaks a character's parity or structure.
  auto smudged = telepen_symbol(values);
  const auto wide = std::find(smudged.begin() + 12, smudged.end(), 3);
  ASSERT_NE(wide, smudged.end());
  *wide = 1;
  EXPECT_TRUE(texts(symbol_raster(smudged, 3.0)).empty());
  // A blank or flat raster.
  EXPECT_TRUE(read_telepen(std::vector<std::uint8_t>(100 * 50, 128), 100, 50).empty());
  EXPECT_TRUE(read_telepen({}, 0, 0).empty());
}

TEST(Telepen, TextOfTheValues) {
  struct Case {
    std::vector<std::uint8_t> values; // data then check
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{'A', 127 - 'A'}, "A"},
      {{'A', 127 - 'A' + 1}, std::nullopt},
      {{0x10, 27, 126, 127 - (0x10 + 27 + 126) % 127}, "0099"},
      {{0x10, 17 + 5, 127 - (0x10 + 22)}, "5X"},
      {{0x10, 12, 127 - (0x10 + 12)}, std::nullopt},                    // below the numeric values
      {{0x10, 40, 0x10, 127 - (0x10 + 40 + 0x10) % 127}, std::nullopt}, // one switch per symbol
      {{0}, std::nullopt},                                              // a check character without data
      {{'a', 'b', 127 - ('a' + 'b') % 127}, "ab"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(telepen_text(c.values), c.text) << ::testing::PrintToString(c.values);
}

TEST(Telepen, JoinsTheReaderResults) {
  const Raster r = symbol_raster(telepen_symbol(telepen_values("EK-3")), 3.0, 10.0);
  const auto only = decode_codes_multi_try(r.pixels, r.width, r.height, {CodeFormat::Telepen});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].text, "EK-3");
  EXPECT_EQ(only[0].format, CodeFormat::Telepen);
  EXPECT_EQ(only[0].points.size(), 2u);
  EXPECT_EQ(code_kind(only[0].format), "barcode");
  // Every format: the reader's own and ours.
  const auto all = decode_codes_multi_try(r.pixels, r.width, r.height, {});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].format, CodeFormat::Telepen);
  // Telepen is not in the default set.
  EXPECT_TRUE(decode_codes_multi_try(r.pixels, r.width, r.height, {CodeFormat::QrCode, CodeFormat::Code128}).empty());
}

} // namespace
} // namespace varno::doclayer
