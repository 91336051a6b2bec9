// The Word piece table and the PowerPoint record tree over hostile bytes: reads stay inside the buffers and the
// text stays bounded by the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doclayer/src/inputs/office/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const std::size_t split = size > 0 ? data[0] * size / 256 : 0;
  const std::string_view plc = bytes.substr(0, split), stream = bytes.substr(split);
  const std::string text = doc_piece_text(plc, stream, OfficeLimits{.log = [](const std::string &) {}});
  // Each piece copies at most the stream, and the walk stops once positions go down.
  if (text.size() > 3 * (stream.size() + 1) * (plc.size() / 12 + 1))
    __builtin_trap();
  std::vector<std::string> texts;
  walk_ppt_records(bytes, 0, bytes.size(), 0, texts);
  (void)map_word_control_chars(text);
  (void)looks_readable(text);
  return 0;
}
