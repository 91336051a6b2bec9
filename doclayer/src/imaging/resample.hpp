#pragma once

// Resampling by a separable filter that is stretched over every source sample an output sample covers, in double
// precision. Previews and the code scan's scaled pages are made with it; stored previews and code boxes depend on
// its exact bytes.

#include <cstdint>

#include "doclayer/src/imaging/cvops.hpp"

namespace varno::doclayer {

enum class ResampleFilter { Triangle, CatmullRom, Lanczos3 };

GrayImage resample_gray(const GrayImage &image, std::uint32_t width, std::uint32_t height, ResampleFilter filter);

// Each channel comes out as `resample_gray` gives it for that channel alone.
RgbImage resample_rgb(const RgbImage &image, std::uint32_t width, std::uint32_t height, ResampleFilter filter);

} // namespace varno::doclayer
