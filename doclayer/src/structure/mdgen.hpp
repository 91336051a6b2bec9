#pragma once

// Markdown of one page from its blocks (JSON block objects in reading order).

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varno::doclayer {

std::string render_page_markdown(const std::vector<nlohmann::json> &blocks);

// Writes the pending rows as one pipe table (first row as header) and empties them; nothing when there are none.
void markdown_table(std::size_t ncols, std::vector<std::vector<std::string>> &rows, std::vector<std::string> &lines);

std::string escape_table_cell(std::string_view cell);

// Alphanumerics of a text, lower-cased: recognised text that only repeats a decoded code is recognised by it.
std::string code_match_key(std::string_view text);

} // namespace varno::doclayer
