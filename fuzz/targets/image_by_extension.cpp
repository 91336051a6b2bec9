// Image decoding through the single entry point: the first byte picks the file name's extension, so every
// decoder sees every kind of content, then the fallbacks run as they do for documents.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "doclayer/src/imaging/images.hpp"
#include "fuzz/targets/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static constexpr std::array<const char *, 10> extensions = {"png",  "jpg", "jpeg", "webp", "tif",
                                                              "tiff", "gif", "bmp",  "pnm",  "pgm"};
  if (size == 0) {
    return 0;
  }
  const std::string name = std::string("input.") + extensions[data[0] % extensions.size()];
  const auto path = varno::fuzz::input_file(name, data + 1, size - 1);
  auto frames = varno::doclayer::load_image_frames(path, varno::base::log_to_stderr);
  (void)frames;
  return 0;
}
