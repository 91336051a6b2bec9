// The agent's icon: a 128 x 128 RGBA PNG drawn by agent/assets/draw_icon.py and compiled in. It is the
// notification's logo and the tray icon, and lies as "toast_icon.png" in the data folder for both.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/src/security/settings.hpp"

namespace varno::agent {

std::string_view toast_icon_png();

// Makes sure "toast_icon.png" in the data folder holds exactly the compiled-in image (a file that already does is
// left alone) and gives its full path, or nothing when it cannot be written.
std::optional<std::filesystem::path> write_toast_icon(const core::ClientSettings &settings);

} // namespace varno::agent
