// What the OCR engine writes back, as the service reads it: parse (with the one repair), then page records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "doclayer/src/engine/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  auto parsed = varno::doclayer::parse_engine_json(text, [](const std::string &) {});
  if (!parsed) {
    return 0;
  }
  auto pages = varno::doclayer::parse_engine_pages(*parsed);
  auto checked = varno::doclayer::check_engine_page_count(std::move(pages), 1);
  (void)checked;
  return 0;
}
