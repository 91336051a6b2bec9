/*
 * Builds the lines of a Markdown pipe table by joining the cells and adding the outer pipes.
 */
#include "doclayer/src/model/markdown.hpp"

#include "base/src/text.hpp"

namespace varno::doclayer {

std::string markdown_table_row(const std::vector<std::string> &cells) { return "| " + base::join(cells, " | ") + " |"; }

// Two tight columns join to "---|---" and become "|---|---|"; zero columns give "||".
std::string markdown_table_rule(std::size_t columns, TableRule style) {
  return "|" + base::join(std::vector<std::string>(columns, style == TableRule::spaced ? " --- " : "---"), "|") + "|";
}

std::string escape_table_pipes(std::string_view text) { return base::replace_all(text, "|", "\\|"); }

} // namespace varno::doclayer
