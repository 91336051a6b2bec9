// The single entry of every named command of the front-end: 25 names, each with its typed arguments; ten answer
// on the calling thread, fifteen on a thread of their own (a job command holds one for hours).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gui/app/src/commands/shell_handle.hpp"

namespace varno::desktop {

// Exactly one call per command call: the answer, or the rejection text.
using CommandReply = std::function<void(std::expected<nlohmann::json, std::string>)>;

// False for a name outside the table (the call is then not answered here).
bool dispatch_command(std::string_view name, const nlohmann::json &args, const ShellHandle &shell, CommandReply reply);

// The text for a name outside the table.
std::string unknown_command_text(std::string_view name);

} // namespace varno::desktop
