// Image decoding by the file's bytes: every frame of a TIFF, one frame of the other formats.
#include <cstddef>
#include <cstdint>

#include "doclayer/src/imaging/images.hpp"
#include "fuzz/targets/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto path = varno::fuzz::input_file("input.bin", data, size);
  auto frames = varno::doclayer::decode_by_content(path);
  (void)frames;
  return 0;
}
