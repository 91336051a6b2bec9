// What the desktop application needs to know about its surroundings: the service's port and waits, where its
// neighbours and folders are, and the client library's update operations. A default-constructed object holds the
// values of a real run; test programs replace what they fake before any thread starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/src/security/settings.hpp"
#include "core/src/updater/download.hpp"
#include "core/src/updater/manifest.hpp"

namespace varno::desktop {

using std::chrono::milliseconds;

inline constexpr std::string_view app_version_text = "0.14.6";
inline constexpr std::uint16_t service_port = 8756;

struct DesktopSettings {
  DesktopSettings();

  std::uint16_t port = service_port;
  // Data folder, token, update folder: the client library's own settings.
  core::ClientSettings client;

  milliseconds health_timeout{900};
  milliseconds status_timeout{1500};
  milliseconds busy_timeout{4000};
  milliseconds post_timeout{5000};
  // The wait for a started service: this many health checks, this far apart. Read at every check, so a test can
  // end a wait early.
  std::atomic<int> start_checks = 180;
  milliseconds start_interval{500};

  // The folder of the running program (neighbours: varno_docsvc, varno-agent); empty when unknown.
  std::filesystem::path executable_dir;
  // The last runtime-root candidate: the source tree this program was built from.
  std::filesystem::path development_root;
  // `VARNO_ROOT`: the first runtime-root candidate (empty: none).
  std::filesystem::path runtime_root;
  // `VARNO_DOCSVC`: the service program to start, used when it exists (empty: the usual search).
  std::filesystem::path service_program;
  // The program that opens folders and addresses with the user's default application.
  std::string opener = "xdg-open";
  // Files that list the TCP listeners of this network namespace.
  std::filesystem::path proc_net_tcp = "/proc/net/tcp";
  std::filesystem::path proc_net_tcp6 = "/proc/net/tcp6";

  std::function<core::UpdateCheck()> check_for_update;
  std::function<std::expected<std::filesystem::path, std::string>(std::string_view version)> installer_path_for;
  std::function<std::expected<std::filesystem::path, std::string>(const core::DownloadRequest &)> download_verified;
  std::function<std::expected<void, std::string>(const std::filesystem::path &, std::string_view sha256)>
      run_installer_verified;
};

// The process-wide settings. Changed only before the first command runs.
DesktopSettings &desktop_settings();

// The one reader of the application's environment, called by `main` at start: `VARNO_ROOT`, `VARNO_DOCSVC` and
// the client library's download variables. A value that is not valid UTF-8 counts as unset.
void read_desktop_environment(DesktopSettings &settings);

// "http://127.0.0.1:<port>"
std::string base_address();

} // namespace varno::desktop
