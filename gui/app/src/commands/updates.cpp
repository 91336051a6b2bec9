/*
 * Carries an update through check, download and installation, each step leaving its result for the
 * next in one of two process-wide slots. check_update stores the offer, download_update fetches
 * that offer and stores the installer's path and hash, and run_installer starts the stored
 * installer and then asks the shell to end the application. A step called too early returns an
 * error text. Each slot has its own mutex, held only to read or write the slot and not during a
 * download or an installer start.
 */
#include "gui/app/src/commands/updates.hpp"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/src/security/security.hpp"
#include "gui/app/src/client/service_client.hpp"
#include "gui/app/src/settings.hpp"

namespace varno::desktop {

namespace {

// The hash stays with the path because run_installer_verified needs both when the installer is
// started.
struct DownloadedInstaller {
  std::filesystem::path path;
  std::string sha256;
};

struct CheckedUpdateSlot {
  std::mutex mutex;
  std::optional<core::UpdateInfo> update;
};

struct InstallerSlot {
  std::mutex mutex;
  std::optional<DownloadedInstaller> installer;
};

CheckedUpdateSlot &checked_slot() {
  static CheckedUpdateSlot slot;
  return slot;
}

InstallerSlot &installer_slot() {
  static InstallerSlot slot;
  return slot;
}

} // namespace

json serialize_update_info(const core::UpdateInfo &info) {
  return json{{"version", info.version}, {"notes", info.notes},       {"url", info.url},
              {"sha256", info.sha256},   {"app_only", info.app_only}, {"sig", info.sig}};
}

// Hands out a copy made under the lock, so a later check can replace the offer while the caller
// still works with this one.
std::optional<core::UpdateInfo> checked_update() {
  std::lock_guard lock(checked_slot().mutex);
  return checked_slot().update;
}

// The inner block releases the first lock before the second is taken. The two are never held
// together, so there is no lock order to keep.
void reset_update_slots() {
  {
    std::lock_guard lock(checked_slot().mutex);
    checked_slot().update.reset();
  }
  std::lock_guard lock(installer_slot().mutex);
  installer_slot().installer.reset();
}

std::expected<json, std::string> check_update() {
  // Runs before the lock is taken, so readers of the slot do not wait for it. If it fails, the
  // offer from an earlier check stays stored.
  auto result = desktop_settings().check_for_update();
  if (!result)
    return std::unexpected(result.error());
  std::lock_guard lock(checked_slot().mutex);
  // The result has two layers: an error was handled above, and an empty optional here means there
  // is no update. The old offer is then dropped and the caller gets JSON null.
  if (!*result) {
    checked_slot().update.reset();
    return json(nullptr);
  }
  checked_slot().update = **result;
  return serialize_update_info(**result);
}

void emit_update_progress(const ShellHandle &shell, std::uint64_t downloaded, std::uint64_t total) {
  // Calling an empty std::function would throw, hence the test. A false result, meaning the window
  // is gone, is ignored and does not stop the download.
  if (shell.emit)
    (void)shell.emit("update-progress", json{{"downloaded", downloaded}, {"total", total}});
}

std::expected<std::filesystem::path, std::string> download_update_package(const core::UpdateInfo &update,
                                                                          const ShellHandle &shell) {
  auto path = desktop_settings().installer_path_for(update.version);
  if (!path)
    return std::unexpected(path.error());
  core::DownloadRequest request;
  request.url = update.url;
  request.expected_sha256 = update.sha256;
  request.signature = update.sig;
  // The signed text joins version and hash, for example "2.1.0:ab12" for version 2.1.0 and hash
  // ab12. It must match what was signed byte for byte, or verification fails.
  request.signed_message = update.version + ":" + update.sha256;
  request.target = *path;
  request.progress = [&shell](std::uint64_t downloaded, std::uint64_t total) {
    emit_update_progress(shell, downloaded, total);
  };
  auto done = desktop_settings().download_verified(request);
  if (!done)
    return std::unexpected(done.error());
  return *path;
}

std::expected<json, std::string> download_update(const ShellHandle &shell) {
  const auto update = checked_update();
  if (!update)
    return std::unexpected(std::string("Önce güncelleme denetimi yapın"));
  auto path = download_update_package(*update, shell);
  if (!path)
    return std::unexpected(path.error());
  {
    std::lock_guard lock(installer_slot().mutex);
    // Reached only after a successful download, so a failed one leaves an earlier installer
    // stored. The hash comes from the local copy of the offer; a check finishing meanwhile cannot
    // pair this file with another hash.
    installer_slot().installer = DownloadedInstaller{*path, update->sha256};
  }
  return serialize_update_info(*update);
}

std::expected<json, std::string> run_installer(const ShellHandle &shell) {
  std::optional<DownloadedInstaller> installer;
  {
    std::lock_guard lock(installer_slot().mutex);
    installer = installer_slot().installer;
  }
  if (!installer)
    return std::unexpected(std::string("Önce güncellemeyi indirin"));
  // Ending the application for the installer would cut off running work. The slot is untouched, so
  // the same installer can be started later.
  if (service_busy())
    return std::unexpected(
        std::string("Şu anda bir belge işleniyor. Güncelleme iş bitince kurulabilir (iş iptal edilmedi)."));
  if (auto started = desktop_settings().run_installer_verified(installer->path, installer->sha256); !started)
    return std::unexpected(started.error());
  if (shell.exit_for_install)
    shell.exit_for_install();
  return json(nullptr);
}

bool take_update_intent() {
  const auto flag = core::pending_update_flag_path(desktop_settings().client);
  std::error_code ec;
  // symlink_status looks at the entry itself, so even a link that points nowhere counts as a
  // request.
  if (!std::filesystem::exists(std::filesystem::symlink_status(flag, ec)) || ec)
    return false;
  // Removing the flag keeps one request from being taken twice. The outcome of the removal does
  // not change the answer.
  std::filesystem::remove(flag, ec);
  return true;
}

} // namespace varno::desktop
