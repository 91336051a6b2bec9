// A message file as the attachment reader meets it: header block, MIME tree to its depth limit, every leaf's
// transfer decoding and the attachment-name pieces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doclayer/src/inputs/mail/mime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace varno::doclayer;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  auto end = text.find("\n\n");
  if (end == std::string_view::npos)
    end = text.size();
  std::vector<MimeLeaf> leaves;
  walk_mime_parts(parse_header_block(text.substr(0, end)), text.substr(end), 0, leaves);
  for (const auto &leaf : leaves) {
    (void)decode_base64_lenient(leaf.body);
    (void)decode_quoted_printable(leaf.body);
    for (const auto &header : leaf.headers)
      (void)split_header_params(header.value);
  }
  return 0;
}
