/*
 * Reads the icon file in the data folder back, compares it with the compiled-in image, and
 * rewrites it only when it is missing, unreadable or different.
 */
#include "agent/src/icon.hpp"

#include <fstream>
#include <iterator>

#include "core/src/security/security.hpp"

namespace varno::agent {

std::optional<std::filesystem::path> write_toast_icon(const core::ClientSettings &settings) {
  const std::filesystem::path path = core::data_dir(settings) / "toast_icon.png";
  const std::string_view image = toast_icon_png();
  {
    std::ifstream in(path, std::ios::binary);
    std::string present;
    char buffer[8192];
    // Reading stops past the image's size: a longer file differs anyway.
    while (in && present.size() <= image.size() && in.read(buffer, sizeof buffer).gcount() > 0)
      present.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.eof() && present == image)
      return std::filesystem::absolute(path);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  // Checked after the close, since buffered bytes may reach the disk only then and fail there.
  if (!out)
    return std::nullopt;
  return std::filesystem::absolute(path);
}

} // namespace varno::agent
