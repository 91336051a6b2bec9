#pragma once

// Rectangular Micro QR codes (rMQR), which the QR code and barcode reader does not know: 32 sizes from 7 × 43 to
// 17 × 139 modules, a finder pattern at the top left and a smaller one at the bottom right, 18 bits of format
// information (level and size) twice, one fixed data mask, Reed-Solomon blocks at level M or H, and the segment
// modes of the QR family with their own character count lengths.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doclayer/src/model/geometry.hpp"

namespace varno::doclayer {

// A symbol's modules, row by row: true is dark.
struct RmqrModules {
  int height = 0;
  int width = 0;
  std::vector<bool> dark;
  bool at(int row, int column) const { return dark[static_cast<std::size_t>(row) * width + column]; }
};

// The text of a symbol read module by module: nothing when its size is not an rMQR size, both copies of the
// format information are beyond repair or name another size, a block has more errors than its level corrects,
// or the segments do not parse.
std::optional<std::string> rmqr_text(const RmqrModules &modules);

// Reed-Solomon correction of one block in place: its data codewords, then `ec` check codewords, the first codeword
// of the highest degree. False when the block holds more errors than the check codewords correct.
bool rmqr_correct_block(std::vector<std::uint8_t> &block, int ec);

// One symbol found on a raster: its text and its corners in pixels (top left, top right, bottom right, bottom
// left, as the symbol reads).
struct RmqrHit {
  std::string text;
  std::array<PointF, 4> corners;
};

// Every rMQR symbol of an 8-bit grey raster (width × height bytes, row-major), at any turn.
std::vector<RmqrHit> read_rmqr(const std::vector<std::uint8_t> &pixels, std::uint32_t width, std::uint32_t height);

} // namespace varno::doclayer
