#pragma once

// Image buffers and the pixel operations of the service: colour to grey, Otsu binarisation, grey resize,
// PNG/JPEG writing, and the affine warp and rotation used by deskew and page analysis.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace varno::doclayer {

// 8-bit colour raster: row-major, top row first, three bytes per pixel (red, green, blue), rows packed.
// The byte of channel c of pixel (x, y) is at (y * width + x) * 3 + c.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// 8-bit single-channel raster with the same layout, one byte per pixel.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

} // namespace varno::doclayer
