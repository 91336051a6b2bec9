// Rectangular Micro QR decoding: the first byte picks the size (its low five bits) and whether the rest is a
// symbol's modules, eight to a byte row by row, or a small grey raster searched for symbols (its high bit); a
// raster's width is 16 plus the second byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "doclayer/src/structure/rmqr.hpp"

namespace {

constexpr int kHeights[32] = {7,  7,  7,  7,  7,  9,  9,  9,  9,  9,  11, 11, 11, 11, 11, 11,
                              13, 13, 13, 13, 13, 13, 15, 15, 15, 15, 15, 17, 17, 17, 17, 17};
constexpr int kWidths[32] = {43, 59, 77, 99, 139, 43,  59, 77, 99, 139, 27,  43, 59, 77, 99, 139,
                             27, 43, 59, 77, 99,  139, 43, 59, 77, 99,  139, 43, 59, 77, 99, 139};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2)
    return 0;
  if ((data[0] & 0x80) == 0) {
    varno::doclayer::RmqrModules modules;
    modules.height = kHeights[data[0] & 31];
    modules.width = kWidths[data[0] & 31];
    const std::size_t count = static_cast<std::size_t>(modules.height) * modules.width;
    modules.dark.resize(count);
    for (std::size_t i = 0; i < count && 1 + i / 8 < size; ++i)
      modules.dark[i] = ((data[1 + i / 8] >> (7 - i % 8)) & 1) != 0;
    auto text = varno::doclayer::rmqr_text(modules);
    (void)text;
    return 0;
  }
  const std::uint32_t width = 16 + data[1];
  const std::uint32_t height = static_cast<std::uint32_t>((size - 2) / width);
  if (height == 0)
    return 0;
  const std::vector<std::uint8_t> pixels(data + 2, data + 2 + static_cast<std::size_t>(width) * height);
  auto hits = varno::doclayer::read_rmqr(pixels, width, height);
  (void)hits;
  return 0;
}
