#pragma once

// The process environment as text, and the per-user data folder it names.

#include <filesystem>
#include <optional>
#include <string>

namespace varno::base {

// An environment variable's value; unset, or not valid UTF-8 (so not Unicode text), reads as nothing.
std::optional<std::string> env_text(const char *name);

// The variables that place the per-user data folder, and the home folder.
struct UserDataVariables {
  std::optional<std::string> local_app_data; // LOCALAPPDATA
  std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
  std::optional<std::filesystem::path> home;
};

// The folder per-user data goes under: `LOCALAPPDATA` when set and not empty, else `XDG_DATA_HOME` when it is an
// absolute path (the XDG rule: a relative value is ignored), else ".local/share" under a home folder that is not
// empty; nothing without any of them.
std::optional<std::filesystem::path> user_data_root(const UserDataVariables &variables);

} // namespace varno::base
