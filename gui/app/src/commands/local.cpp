#include "gui/app/src/commands/local.hpp"

#include <filesystem>
#include <system_error>

#include "gui/app/src/service/process.hpp"
#include "gui/app/src/settings.hpp"

namespace varno::desktop {

std::expected<void, std::string> open_folder(const std::string &path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec) || ec)
    return std::unexpected(std::string("Yalnızca var olan bir klasör açılabilir."));
  // Absolute, so a folder whose name starts with "-" can never read as an option of the opener.
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec)
    return std::unexpected(std::string("Yalnızca var olan bir klasör açılabilir."));
  // The opener hands the folder over and ends at once; one that ends with an error found no program to show it.
  if (auto started = spawn_detached(desktop_settings().opener, {absolute.string()}, std::chrono::seconds(3)); !started)
    return std::unexpected("Klasör açılamadı: " + started.error());
  return {};
}

std::expected<void, std::string> open_file(const std::string &path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec)
    return std::unexpected(std::string("Dosya bulunamadı: ") + path);
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec)
    return std::unexpected(std::string("Dosya bulunamadı: ") + path);
  if (auto started = spawn_detached(desktop_settings().opener, {absolute.string()}, std::chrono::seconds(3)); !started)
    return std::unexpected("Dosya açılamadı: " + started.error());
  return {};
}

std::expected<void, std::string> open_url(const std::string &url) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(std::string("Geçersiz bağlantı"));
  if (auto started = spawn_detached(desktop_settings().opener, {url}); !started)
    return std::unexpected("Bağlantı açılamadı: " + started.error());
  return {};
}

} // namespace varno::desktop
