/*
 * Finds the engine folder by climbing from an executable's path until a folder contains
 * build/varno_ocr; an error while checking a folder counts as absence and the climb goes on.
 */
#include "doclayer/src/engine/root.hpp"

#include <system_error>

namespace varno::doclayer {

namespace fs = std::filesystem;

namespace {
bool exists_no_throw(const fs::path &p) {
  std::error_code ec;
  return fs::exists(p, ec);
}
} // namespace

std::optional<fs::path> find_engine_root_from(const fs::path &executable) {
  if (executable.empty())
    return std::nullopt;
  fs::path folder = executable.parent_path();
  while (!folder.empty()) {
    if (exists_no_throw(folder / "build" / "varno_ocr"))
      return folder;
    fs::path parent = folder.parent_path();
    // The root folder is its own parent and would loop forever; a relative path ends at the empty
    // one instead.
    if (parent == folder)
      break;
    folder = std::move(parent);
  }
  return std::nullopt;
}

std::optional<fs::path> find_engine_root() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::nullopt;
  return find_engine_root_from(self);
}

} // namespace varno::doclayer
