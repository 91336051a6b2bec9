// How the agent writes texts that come from outside into desktop entries (the log quotes them with
// base::debug_quoted).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varno::agent {

// True when the text holds a byte below 0x20 or 0x7F: such a text is never written into a desktop entry.
bool has_control_character(std::string_view text);

// A string value of a desktop entry: backslash, and the blanks a reader would take for white space, escaped.
std::string desktop_entry_string(std::string_view text);

// One program path as the "Exec" key wants it: in double quotes, with ", `, $ and \ escaped for the command line
// and "%" doubled (it starts field codes), the whole then escaped as a string value.
std::string desktop_entry_exec(std::string_view program);

} // namespace varno::agent
