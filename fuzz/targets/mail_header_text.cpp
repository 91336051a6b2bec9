// Header values with encoded words, as text and as the raw bytes of a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/mail/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const auto shown = format_mail_header_bytes(bytes);
  if (!varno::base::is_valid_utf8(shown))
    __builtin_trap();
  const auto text = latin1_text(bytes);
  if (!varno::base::is_valid_utf8(format_mail_header(text)) || latin1_bytes(text) != bytes)
    __builtin_trap();
  (void)decode_q_bytes(bytes);
  return 0;
}
