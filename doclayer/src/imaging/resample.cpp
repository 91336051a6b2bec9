#include "doclayer/src/imaging/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace varno::doclayer {

namespace {

double kernel(ResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
  case ResampleFilter::Triangle:
    return a < 1.0 ? 1.0 - a : 0.0;
  case ResampleFilter::CatmullRom:
    if (a < 1.0)
      return 1.5 * a * a * a - 2.5 * a * a + 1.0;
    if (a < 2.0)
      return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
    return 0.0;
  case ResampleFilter::Lanczos3: {
    if (a >= 3.0)
      return 0.0;
    if (a < 1e-12)
      return 1.0;
    const double px = std::numbers::pi * a;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
  }
  }
  return 0.0;
}

double support_of(ResampleFilter filter) {
  switch (filter) {
  case ResampleFilter::Triangle:
    return 1.0;
  case ResampleFilter::CatmullRom:
    return 2.0;
  case ResampleFilter::Lanczos3:
    return 3.0;
  }
  return 1.0;
}

struct Taps {
  std::size_t first = 0;
  std::vector<double> weights;
};

// Weights of every output position along one axis: the filter is stretched by the scale when shrinking, so each
// output sample averages all the source samples it covers.
std::vector<Taps> axis_taps(std::uint32_t src, std::uint32_t dst, ResampleFilter filter) {
  const double ratio = static_cast<double>(src) / static_cast<double>(dst);
  const double sratio = std::max(ratio, 1.0);
  const double support = support_of(filter) * sratio;
  std::vector<Taps> taps(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * ratio - 0.5;
    auto left = static_cast<std::int64_t>(std::floor(center - support));
    auto right = static_cast<std::int64_t>(std::ceil(center + support));
    left = std::clamp<std::int64_t>(left, 0, src - 1);
    right = std::clamp<std::int64_t>(right, left, src - 1);
    Taps &t = taps[i];
    t.first = static_cast<std::size_t>(left);
    double sum = 0.0;
    for (std::int64_t k = left; k <= right; ++k) {
      const double w = kernel(filter, (static_cast<double>(k) - center) / sratio);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0)
      for (double &w : t.weights)
        w /= sum;
    else
      t.weights.assign(t.weights.size(), 1.0 / static_cast<double>(t.weights.size()));
  }
  return taps;
}

// std::round to 0..255 without a library call: for v > 0, the whole part plus one when the fraction (exact in
// double at this size) is at least a half; anything at or below zero is 0.
std::uint8_t to_byte(double v) {
  if (!(v > 0.0))
    return 0;
  if (v >= 255.0)
    return 255;
  const auto whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

// Rows of `channels` interleaved samples: each output row sums the horizontally filtered source rows it reaches,
// which are made once each and kept in a ring as long as a later output row still needs them. Every output sample
// is summed in the same order as a whole-image horizontal pass followed by a vertical one would sum it.
void resample_rows(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, int channels,
                   std::uint32_t to_width, std::uint32_t to_height, ResampleFilter filter,
                   std::span<std::uint8_t> out) {
  const auto tx = axis_taps(width, to_width, filter);
  const auto ty = axis_taps(height, to_height, filter);
  const std::size_t in_row = static_cast<std::size_t>(width) * channels;
  const std::size_t out_row = static_cast<std::size_t>(to_width) * channels;
  std::size_t reach = 1;
  for (const Taps &t : ty)
    reach = std::max(reach, t.weights.size());
  std::vector<double> ring(reach * out_row);
  std::size_t made = 0; // source rows [0, made) have been filtered; the last `reach` of them are in the ring
  const auto filter_row = [&](std::size_t r) {
    const std::uint8_t *row = src.data() + r * in_row;
    double *mid = ring.data() + (r % reach) * out_row;
    for (std::uint32_t c = 0; c < to_width; ++c) {
      const Taps &t = tx[c];
      const std::uint8_t *from = row + t.first * channels;
      for (int ch = 0; ch < channels; ++ch) {
        double v = 0.0;
        for (std::size_t k = 0; k < t.weights.size(); ++k)
          v += t.weights[k] * from[k * channels + ch];
        mid[static_cast<std::size_t>(c) * channels + ch] = v;
      }
    }
  };
  std::vector<double> sum(out_row);
  for (std::uint32_t r = 0; r < to_height; ++r) {
    const Taps &t = ty[r];
    while (made < t.first + t.weights.size())
      filter_row(made++);
    std::fill(sum.begin(), sum.end(), 0.0);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const double w = t.weights[k];
      const double *mid = ring.data() + ((t.first + k) % reach) * out_row;
      for (std::size_t i = 0; i < out_row; ++i)
        sum[i] += w * mid[i];
    }
    std::uint8_t *dst = out.data() + static_cast<std::size_t>(r) * out_row;
    for (std::size_t i = 0; i < out_row; ++i)
      dst[i] = to_byte(sum[i]);
  }
}

// An image of the same kind at the new size; an empty one when either size is zero.
template <typename Image>
Image resampled(const Image &image, int channels, std::uint32_t width, std::uint32_t height, ResampleFilter filter) {
  Image out;
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0)
    return out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  resample_rows(image.pixels, image.width, image.height, channels, width, height, filter, out.pixels);
  return out;
}

} // namespace

GrayImage resample_gray(const GrayImage &image, std::uint32_t width, std::uint32_t height, ResampleFilter filter) {
  return resampled(image, 1, width, height, filter);
}

RgbImage resample_rgb(const RgbImage &image, std::uint32_t width, std::uint32_t height, ResampleFilter filter) {
  if (all_grey(image))
    return grey_as_rgb(resampled(grey_channel(image), 1, width, height, filter));
  return resampled(image, 3, width, height, filter);
}

namespace {

// Each output pixel the rounded mean of a 2 × 2 block; an odd last row or column is left out.
template <typename Image> Image halved(const Image &image, int channels) {
  Image out;
  out.width = image.width / 2;
  out.height = image.height / 2;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * channels);
  const std::size_t in_row = static_cast<std::size_t>(image.width) * channels;
  const std::size_t out_row = static_cast<std::size_t>(out.width) * channels;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t *top = image.pixels.data() + 2 * y * in_row;
    const std::uint8_t *below = top + in_row;
    std::uint8_t *dst = out.pixels.data() + static_cast<std::size_t>(y) * out_row;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const std::size_t at = static_cast<std::size_t>(x) * 2 * channels + c;
        dst[static_cast<std::size_t>(x) * channels + c] =
            static_cast<std::uint8_t>((top[at] + top[at + channels] + below[at] + below[at + channels] + 2) / 4);
      }
    }
  }
  return out;
}

template <typename Image>
Image halved_then_resampled(const Image &image, int channels, std::uint32_t width, std::uint32_t height) {
  Image smaller = halved(image, channels);
  while (smaller.width / 2 >= width && smaller.height / 2 >= height)
    smaller = halved(smaller, channels);
  return resampled(smaller, channels, width, height, ResampleFilter::Lanczos3);
}

} // namespace

RgbImage resample_rgb_for_display(const RgbImage &image, std::uint32_t width, std::uint32_t height) {
  if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3 || image.width / 2 < width ||
      image.height / 2 < height)
    return resample_rgb(image, width, height, ResampleFilter::Lanczos3);
  if (all_grey(image))
    return grey_as_rgb(halved_then_resampled(grey_channel(image), 1, width, height));
  return halved_then_resampled(image, 3, width, height);
}

} // namespace varno::doclayer
