#include "doclayer/src/imaging/resample.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace varno::doclayer;

namespace {

// A page-like raster: gradients, hard edges and noise, so that every tap of every filter meets changing values.
GrayImage pattern(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(0, 40);
  GrayImage g{width, height, {}};
  g.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const int edge = ((x / 7 + y / 5) % 3 == 0) ? 0 : 200;
      g.pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint8_t>((edge + static_cast<int>(x * 3 + y) % 50 + noise(rng)) % 256);
    }
  return g;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t> &bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

} // namespace

TEST(Resample, KeepsFlatImagesFlatAndHitsSize) {
  GrayImage g;
  g.width = 37;
  g.height = 11;
  g.pixels.assign(37 * 11, 93);
  for (auto f : {ResampleFilter::Triangle, ResampleFilter::CatmullRom, ResampleFilter::Lanczos3}) {
    for (auto [w, h] : {std::pair{18u, 5u}, std::pair{74u, 29u}, std::pair{1u, 1u}}) {
      const GrayImage out = resample_gray(g, w, h, f);
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      for (auto v : out.pixels)
        ASSERT_EQ(v, 93);
    }
  }
}

// Stored previews and the boxes of codes found on a scaled page depend on these bytes: a faster resampler must
// give exactly the bytes the first one gave.
TEST(Resample, GivesTheBytesItAlwaysGave) {
  struct Case {
    std::uint32_t width, height, to_width, to_height;
    ResampleFilter filter;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {251, 353, 113, 160, ResampleFilter::Lanczos3, 5155601989422085007ull},   // a preview's shrink
      {251, 353, 143, 200, ResampleFilter::Triangle, 12800607996551843566ull},  // the code scan's shrink
      {251, 353, 500, 700, ResampleFilter::CatmullRom, 1026074256510795332ull}, // a small code blown up
      {251, 353, 226, 318, ResampleFilter::Lanczos3, 10280644708424698829ull},  // a slight shrink
      {64, 3, 17, 9, ResampleFilter::Lanczos3, 4973306973542986452ull},         // fewer rows than the filter's reach
      {40, 30, 40, 30, ResampleFilter::CatmullRom, 6331683456905736544ull},     // the same size
      {40, 30, 1, 1, ResampleFilter::Triangle, 4953022619164876313ull},         // one pixel
  };
  for (const Case &c : cases) {
    const GrayImage out =
        resample_gray(pattern(c.width, c.height, c.width + c.height), c.to_width, c.to_height, c.filter);
    ASSERT_EQ(out.width, c.to_width);
    ASSERT_EQ(out.height, c.to_height);
    EXPECT_EQ(fnv1a(out.pixels), c.expected)
        << c.width << "x" << c.height << " -> " << c.to_width << "x" << c.to_height;
  }
}

// A colour page is resampled as its three channels would be one by one.
TEST(Resample, ColourIsEachChannelResampledAlone) {
  const GrayImage red = pattern(97, 131, 1), green = pattern(97, 131, 2), blue = pattern(97, 131, 3);
  RgbImage rgb{97, 131, {}};
  for (std::size_t i = 0; i < red.pixels.size(); ++i)
    rgb.pixels.insert(rgb.pixels.end(), {red.pixels[i], green.pixels[i], blue.pixels[i]});
  for (const auto filter : {ResampleFilter::Triangle, ResampleFilter::CatmullRom, ResampleFilter::Lanczos3})
    for (const auto &[w, h] : {std::pair{45u, 61u}, std::pair{150u, 200u}, std::pair{97u, 131u}}) {
      const RgbImage out = resample_rgb(rgb, w, h, filter);
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      const GrayImage planes[] = {resample_gray(red, w, h, filter), resample_gray(green, w, h, filter),
                                  resample_gray(blue, w, h, filter)};
      ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(w) * h * 3);
      for (std::size_t i = 0; i < planes[0].pixels.size(); ++i)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out.pixels[i * 3 + c], planes[c].pixels[i]) << "pixel " << i << " channel " << c;
    }
}
