#pragma once

// The Markdown pipe tables every reader and writer of pages shares: a row, the rule under the header and the
// escape a cell's text needs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varno::doclayer {

// One line of a pipe table, "| a | b |"; the cells are written as given (escaping them is the caller's).
std::string markdown_table_row(const std::vector<std::string> &cells);

// The rule line under a pipe table's header: "| --- | --- |" or "|---|---|".
enum class TableRule { spaced, tight };
std::string markdown_table_rule(std::size_t columns, TableRule style);

// A cell's text with each "|" written "\|", so that it cannot end the cell; everything else, white space
// included, stays for the caller's own rule.
std::string escape_table_pipes(std::string_view text);

} // namespace varno::doclayer
