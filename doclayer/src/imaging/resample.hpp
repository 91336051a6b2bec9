#pragma once

// Resampling by a separable filter that is stretched over every source sample an output sample covers, in double
// precision. Previews and the code scan's scaled pages are made with it; code boxes depend on its exact bytes.

#include <cstdint>

#include "doclayer/src/imaging/cvops.hpp"

namespace varno::doclayer {

enum class ResampleFilter { Triangle, CatmullRom, Lanczos3 };

GrayImage resample_gray(const GrayImage &image, std::uint32_t width, std::uint32_t height, ResampleFilter filter);

// Each channel comes out as `resample_gray` gives it for that channel alone.
RgbImage resample_rgb(const RgbImage &image, std::uint32_t width, std::uint32_t height, ResampleFilter filter);

// A page's picture for the eye at width × height by the Lanczos filter. A page at least twice as large on both sides
// is first halved by averaging each block of 2 × 2 pixels, as often as that holds: the filter's stretched taps would
// average those pixels much the same way, and it then reads a quarter of them for each halving.
RgbImage resample_rgb_for_display(const RgbImage &image, std::uint32_t width, std::uint32_t height);

} // namespace varno::doclayer
