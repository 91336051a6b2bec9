/*
 * Reads environment variables as checked text, and picks the per-user data folder from values the
 * caller has gathered, without looking at the disk.
 */
#include "base/src/env.hpp"

#include <cstdlib>

#include "base/src/utf8.hpp"

namespace varno::base {

std::optional<std::string> env_text(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value))
    return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> user_data_root(const UserDataVariables &variables) {
  if (const auto &local = variables.local_app_data; local && !local->empty())
    return std::filesystem::path(*local);
  // The test for empty must come first: front() is undefined on an empty string.
  if (const auto &xdg = variables.xdg_data_home; xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  if (const auto &home = variables.home; home && !home->empty())
    return *home / ".local" / "share";
  return std::nullopt;
}

} // namespace varno::base
