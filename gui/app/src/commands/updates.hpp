// The update commands around the client library: check (remembering the offer), verified download (remembering
// the installer), the installer start, and the agent's update request flag.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/src/updater/manifest.hpp"
#include "gui/app/src/commands/shell_handle.hpp"

namespace varno::desktop {

using nlohmann::json;

json serialize_update_info(const core::UpdateInfo &info);

// The offer the last successful check found, if any.
std::optional<core::UpdateInfo> checked_update();
// Both slots back to empty (a new run).
void reset_update_slots();

[[nodiscard]] std::expected<json, std::string> check_update();
[[nodiscard]] std::expected<json, std::string> download_update(const ShellHandle &shell);
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_update_package(const core::UpdateInfo &update,
                                                                                        const ShellHandle &shell);
[[nodiscard]] std::expected<json, std::string> run_installer(const ShellHandle &shell);
bool take_update_intent();

void emit_update_progress(const ShellHandle &shell, std::uint64_t downloaded, std::uint64_t total);

} // namespace varno::desktop
