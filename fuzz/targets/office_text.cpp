// The flat-text readers: RTF, HTML and CSV turn any bytes into well-formed UTF-8 without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/office/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  if (size == 0)
    return 0;
  const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  OfficeLimits limits;
  limits.row_cells = 256;
  limits.markdown_ceiling = 1 << 20;
  limits.log = [](const std::string &) {};
  std::string out;
  switch (data[0] % 4) {
  case 0:
    out = rtf_to_text(bytes);
    break;
  case 1:
    out = html_to_text(decode_text_bytes(bytes));
    break;
  case 2:
    out = delimited_text_to_markdown(decode_text_bytes(bytes), data[0] & 0x10, limits);
    break;
  default:
    out = eml_text_to_markdown(bytes);
    break;
  }
  if (!varno::base::is_valid_utf8(out))
    __builtin_trap();
  return 0;
}
