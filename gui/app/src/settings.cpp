/*
 * Fills the process-wide settings with the values of a real run, then lets the environment replace
 * some of them. The update operations are stored as function objects, so a test can swap each one
 * on its own.
 */
#include "gui/app/src/settings.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/src/env.hpp"
#include "core/src/net/multipart.hpp"
#include "core/src/updater/installer.hpp"

#ifndef VARNO_DEVELOPMENT_ROOT
#define VARNO_DEVELOPMENT_ROOT ""
#endif

namespace varno::desktop {

namespace fs = std::filesystem;

namespace {

fs::path running_program_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty())
    return {};
  return exe.parent_path();
}

} // namespace

// The lambdas look up desktop_settings() when they are called, not here: this constructor runs
// while that function's static is being initialised, and re-entering it would be an error. Late
// lookup also means they see client settings read from the environment afterwards.
DesktopSettings::DesktopSettings() : executable_dir(running_program_dir()), development_root(VARNO_DEVELOPMENT_ROOT) {
  check_for_update = [] { return core::check_for_update(desktop_settings().client); };
  installer_path_for = [](std::string_view version) {
    return core::installer_path_for(version, desktop_settings().client);
  };
  download_verified = [](const core::DownloadRequest &request) {
    return core::download_verified(request, desktop_settings().client);
  };
  run_installer_verified = [](const fs::path &path, std::string_view sha256) {
    return core::run_installer_verified(path, sha256);
  };
}

DesktopSettings &desktop_settings() {
  static DesktopSettings settings;
  return settings;
}

void read_desktop_environment(DesktopSettings &settings) {
  // An unset variable leaves the field as it was, so defaults or values set earlier survive.
  if (auto root = base::env_text("VARNO_ROOT"))
    settings.runtime_root = *root;
  if (auto program = base::env_text("VARNO_DOCSVC"))
    settings.service_program = *program;
  core::read_download_settings(settings.client);
}

std::string base_address() { return fmt::format("http://127.0.0.1:{}", desktop_settings().port); }

} // namespace varno::desktop
