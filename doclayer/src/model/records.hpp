#pragma once

// Page-record helpers of the document analysis that the folder pipeline shares.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// The non-empty string `text` members of the items, in order.
std::vector<std::string> collect_item_texts(const std::vector<nlohmann::json> &items);

// The record of a page that could not be processed, with the reason under `render_error` and in its Markdown.
PageRecord failed_page_record(const std::string &reason);

} // namespace varno::doclayer
