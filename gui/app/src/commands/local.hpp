// The commands the application answers itself: showing a folder, a file or an address with the user's default program,
// the version, and whether the engine runtime is installed.
#pragma once

#include <expected>
#include <string>

namespace varno::desktop {

[[nodiscard]] std::expected<void, std::string> open_folder(const std::string &path);
[[nodiscard]] std::expected<void, std::string> open_file(const std::string &path);
[[nodiscard]] std::expected<void, std::string> open_url(const std::string &url);

} // namespace varno::desktop
