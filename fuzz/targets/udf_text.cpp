// The text member of a court file: CDATA scanning and the raw-content fallback.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doclayer/src/inputs/mail/mime.hpp"
#include "doclayer/src/inputs/udf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const auto text = decode_text_bytes(bytes);
  (void)extract_udf_text(text);
  (void)collect_cdata_sections(bytes, false);
  return 0;
}
