#include "doclayer/src/model/page.hpp"

#include <nlohmann/json.hpp>

namespace varno::doclayer {

std::optional<PageSource> page_source_of(const PageRecord &record) {
  if (!record.is_object())
    return std::nullopt;
  const auto it = record.find(page_key::source);
  if (it == record.end() || !it->is_string())
    return std::nullopt;
  return parse_page_source(it->get_ref<const std::string &>());
}

} // namespace varno::doclayer
