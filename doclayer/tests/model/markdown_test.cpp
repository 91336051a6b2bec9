// The pipe-table pieces and the cell escape.

#include "doclayer/src/model/markdown.hpp"

#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace varno::doclayer {
namespace {

TEST(MarkdownTable, RowsAndTheTwoRuleStyles) {
  // The row takes its cells as they are: the pipe in b\|c is already escaped and is not escaped
  // again, so the caller escapes first.
  EXPECT_EQ(markdown_table_row({"a", "b\\|c", ""}), "| a | b\\|c |  |");
  // No cells give the same text as a single empty cell.
  EXPECT_EQ(markdown_table_row({}), "|  |");
  const std::tuple<std::size_t, TableRule, std::string> rules[] = {
      {2, TableRule::spaced, "| --- | --- |"},
      {1, TableRule::spaced, "| --- |"},
      {3, TableRule::tight, "|---|---|---|"},
      {0, TableRule::tight, "||"},
  };
  for (const auto &[columns, style, expected] : rules)
    EXPECT_EQ(markdown_table_rule(columns, style), expected) << columns;
}

TEST(EscapeTablePipes, OnlyPipesChange) {
  // Backslashes are not escaped: \| becomes \\|. Escaping the same text twice therefore changes it
  // again, so it must be done just once per cell.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"a|b", "a\\|b"}, {"||", "\\|\\|"}, {"  Ş | ğ\n", "  Ş \\| ğ\n"}, {"\\|", "\\\\|"},
  };
  for (const auto &[text, escaped] : cases) {
    EXPECT_EQ(escape_table_pipes(text), escaped) << text;
  }
}

} // namespace
} // namespace varno::doclayer
