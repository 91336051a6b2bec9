#include "doclayer/src/imaging/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// A page's picture for the eye: halved by 2 × 2 means first where it is twice the size or more, it stays within a
// few levels of the filter run over the whole page; smaller pages are the filter's own bytes.
TEST(Resample, DisplayPictureHalvesLargePagesFirstAndStaysCloseToTheFilter) {
  // A scanned page's kind of picture: yellowish paper with a soft shade, and lines of blue strokes three to five
  // pixels wide at uneven gaps, as letters stand; most of the page paper.
  RgbImage rgb{731, 1037, {}};
  rgb.pixels.resize(std::size_t{731} * 1037 * 3);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(0, 6), stroke(3, 5), gap(3, 12);
  std::vector<bool> inked_column(rgb.width);
  const int paper[] = {240, 235, 215}, ink[] = {30, 45, 120};
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    if (y % 48 == 30) { // a new line of letters
      std::fill(inked_column.begin(), inked_column.end(), false);
      for (std::uint32_t x = static_cast<std::uint32_t>(gap(rng)); x < rgb.width;) {
        const auto width = static_cast<std::uint32_t>(stroke(rng));
        for (std::uint32_t k = x; k < std::min(x + width, rgb.width); ++k)
          inked_column[k] = true;
        x += width + static_cast<std::uint32_t>(gap(rng));
      }
    }
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const bool inked = y % 48 >= 30 && inked_column[x];
      for (int c = 0; c < 3; ++c)
        rgb.pixels[(static_cast<std::size_t>(y) * rgb.width + x) * 3 + c] =
            static_cast<std::uint8_t>((inked ? ink[c] : paper[c] - static_cast<int>(y / 150)) + noise(rng));
    }
  }
  struct Case {
    std::uint32_t width, height;
    bool same_bytes; // not twice as large: the filter alone
  } cases[] = {{120, 170, false}, {300, 420, false}, {365, 518, false}, {366, 519, true}, {500, 700, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "×" << c.height);
    const RgbImage shown = resample_rgb_for_display(rgb, c.width, c.height);
    const RgbImage filtered = resample_rgb(rgb, c.width, c.height, ResampleFilter::Lanczos3);
    ASSERT_EQ(shown.width, c.width);
    ASSERT_EQ(shown.height, c.height);
    ASSERT_EQ(shown.pixels.size(), filtered.pixels.size());
    if (c.same_bytes) {
      EXPECT_EQ(shown.pixels, filtered.pixels);
      continue;
    }
    // The two differ in how sharp a stroke's edge comes out, not in what stands where: each channel's mean over the
    // page is the same within a level, and a pixel differs by a few levels on average (these strokes are denser and
    // sharper than a scan's letters, whose pictures differ by half a level).
    double difference = 0.0;
    std::array<double, 3> mean_shown{}, mean_filtered{};
    for (std::size_t i = 0; i < shown.pixels.size(); ++i) {
      difference += std::abs(static_cast<int>(shown.pixels[i]) - static_cast<int>(filtered.pixels[i]));
      mean_shown[i % 3] += shown.pixels[i];
      mean_filtered[i % 3] += filtered.pixels[i];
    }
    const double samples = static_cast<double>(shown.pixels.size());
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(mean_shown[ch] / samples * 3, mean_filtered[ch] / samples * 3, 1.0) << "channel " << ch;
    EXPECT_LT(difference / samples, 12.0);
  }
}

// A grey page is resampled on one channel and copied out: its red and green come out as those of the same page with
// one blue sample tinted, which the colour path resamples channel by channel.
TEST(Resample, GreyPageGivesTheColourPathsBytes) {
  const GrayImage plane = pattern(402, 566, 11);
  const RgbImage grey = grey_as_rgb(plane);
  RgbImage tinted = grey;
  tinted.pixels[2] ^= 1;
  ASSERT_TRUE(all_grey(grey));
  ASSERT_FALSE(all_grey(tinted));
  const auto same_red_and_green = [](const RgbImage &a, const RgbImage &b) {
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    for (std::size_t i = 0; i < a.pixels.size(); i += 3) {
      ASSERT_EQ(a.pixels[i], b.pixels[i]) << "pixel " << i / 3;
      ASSERT_EQ(a.pixels[i + 1], b.pixels[i + 1]) << "pixel " << i / 3;
      ASSERT_EQ(a.pixels[i], a.pixels[i + 2]) << "pixel " << i / 3;
    }
  };
  for (const auto &[w, h] : {std::pair{90u, 127u}, std::pair{201u, 283u}, std::pair{300u, 420u}}) {
    SCOPED_TRACE(testing::Message() << w << "×" << h);
    same_red_and_green(resample_rgb(grey, w, h, ResampleFilter::Lanczos3),
                       resample_rgb(tinted, w, h, ResampleFilter::Lanczos3));
    same_red_and_green(resample_rgb_for_display(grey, w, h), resample_rgb_for_display(tinted, w, h));
  }
}
