// Bytes of unknown character set: whatever comes in, well-formed UTF-8 comes out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  for (const auto &text : {decode_text_bytes(bytes), utf8_lossy(bytes), utf16le_text(bytes), utf16be_text(bytes),
                           cp857_text(bytes), cp437_text(bytes), windows1254_text(bytes)})
    if (!varno::base::is_valid_utf8(text))
      __builtin_trap();
  if (varno::base::is_valid_utf8(bytes) && utf8_lossy(bytes) != bytes)
    __builtin_trap();
  return 0;
}
