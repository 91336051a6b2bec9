#pragma once

// Markdown of one page from its blocks in reading order.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "doclayer/src/model/blocks.hpp"

namespace varno::doclayer {

// A block read from a stored session whose members are not all typed (`block_writes_typed`) is read from the JSON it
// writes, as leniently as the stored blocks were always read.
std::string render_page_markdown(std::span<const BlockRecord> blocks);

// Writes the pending rows as one pipe table (first row as header) and empties them; nothing when there are none.
void markdown_table(std::size_t ncols, std::vector<std::vector<std::string>> &rows, std::vector<std::string> &lines);

std::string escape_table_cell(std::string_view cell);

// The rows of a table block's `grid` elements: one string per item of an array element (empty for an item that is
// no string), an empty row for an element that is no array.
std::vector<std::vector<std::string>> grid_rows_from_json(const std::vector<nlohmann::json> &grid);
// Escaped cells of one row, ncols of them; a shorter row is padded with empty cells rather than read past.
std::vector<std::string> row_cells(const std::vector<std::string> &row, std::size_t ncols);
// The same of the first row; no rows give empty cells.
std::vector<std::string> row_cells(const std::vector<std::vector<std::string>> &rows, std::size_t ncols);

// Alphanumerics of a text, lower-cased: recognised text that only repeats a decoded code is recognised by it.
std::string code_match_key(std::string_view text);

} // namespace varno::doclayer
