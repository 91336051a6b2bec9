// Where a version's installer is downloaded to, and its verified launch.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/src/security/settings.hpp"

namespace varno::core {

// "Varno_{version}_x64-setup.run" and its resume sidecar "Varno_{version}_x64-setup.parca".
std::string installer_file_name(std::string_view version);

// The private update folder ($XDG_CACHE_HOME/varno-update, default ~/.cache/varno-update; 0700, ours).
[[nodiscard]] std::expected<std::filesystem::path, std::string> update_folder(const ClientSettings &settings);

// The installer path of a strict version, in the update folder, which is created and cleared of everything that
// does not belong to that version (entries are unlinked, never followed).
[[nodiscard]] std::expected<std::filesystem::path, std::string> installer_path_for(std::string_view version);
[[nodiscard]] std::expected<std::filesystem::path, std::string> installer_path_for(std::string_view version,
                                                                                   const ClientSettings &settings);

// Holds the installer open against writers, checks its SHA-256 through that open file and starts exactly that
// file, detached, with "/VERYSILENT" "/SUPPRESSMSGBOXES" "/NORESTART". Success means the process was started.
[[nodiscard]] std::expected<void, std::string> run_installer_verified(const std::filesystem::path &installer,
                                                                      std::string_view expected_sha256);

} // namespace varno::core
