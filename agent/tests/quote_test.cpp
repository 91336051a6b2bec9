/*
 * Pins how a program path is escaped for a desktop entry and which characters count as control
 * characters.
 */
#include "agent/src/quote.hpp"

#include <gtest/gtest.h>

namespace varno::agent {
namespace {

TEST(QuoteTest, ExecKeyQuotesOneProgramPath) {
  // The quote in a"b becomes \" for the command line, then its backslash is doubled. A percent
  // sign is doubled because a single one would start a field code.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/varno/varno-agent", R"("/opt/varno/varno-agent")"},
      {"/home/u/Yeni Klasör/varno-agent", R"("/home/u/Yeni Klasör/varno-agent")"},
      // Command-line escapes, then the string value's own escape of every backslash.
      {"/tmp/a\"b", R"("/tmp/a\\"b")"},
      {"/tmp/$HOME`id`", R"("/tmp/\\$HOME\\`id\\`")"},
      {R"(/tmp/back\slash)", R"("/tmp/back\\\\slash")"},
      {"/tmp/%f", R"("/tmp/%%f")"},
  };
  for (const auto &[path, exec] : cases)
    EXPECT_EQ(desktop_entry_exec(path), exec) << path;
}

TEST(QuoteTest, ControlCharacters) {
  EXPECT_FALSE(has_control_character("/home/ğüş/varno"));
  EXPECT_TRUE(has_control_character("/tmp/a\nExec=evil"));
  EXPECT_TRUE(has_control_character("/tmp/\x7f"));
  // The explicit length keeps the trailing NUL.
  EXPECT_TRUE(has_control_character(std::string("/tmp/\0", 6)));
  EXPECT_EQ(desktop_entry_string(R"( a\b)"), R"(\sa\\b)");
}

} // namespace
} // namespace varno::agent
