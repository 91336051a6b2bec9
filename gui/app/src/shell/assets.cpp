/*
 * Answers a page's request path from the compiled-in table: the path is trimmed and defaulted,
 * found by binary search, and its Brotli data unpacked into a fresh string on every call.
 */
#include "gui/app/src/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace varno::desktop {

std::optional<ServedAsset> find_asset(std::string_view path) {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (path.empty() || path == "/")
    path = "/index.html";
  const auto table = embedded_assets();
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const EmbeddedAsset &a, std::string_view key) { return a.key < key; });
  if (it == table.end() || it->key != path)
    return std::nullopt;
  ServedAsset served;
  served.mime = std::string(it->mime);
  served.bytes.resize(it->plain_size);
  std::size_t size = served.bytes.size();
  // `size` enters as the buffer's capacity and returns as the bytes written, so output shorter
  // than `plain_size` is refused as well.
  if (BrotliDecoderDecompress(it->stored_size, it->stored, &size, reinterpret_cast<uint8_t *>(served.bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != it->plain_size)
    return std::nullopt;
  return served;
}

} // namespace varno::desktop
