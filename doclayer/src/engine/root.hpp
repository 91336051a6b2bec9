// Where the engine installation lives: the folder that holds build/varno_ocr, found from a program's own path.
#pragma once

#include <filesystem>
#include <optional>

namespace varno::doclayer {

// Walks up from the folder of `executable` to the first folder holding build/varno_ocr (file or folder).
std::optional<std::filesystem::path> find_engine_root_from(const std::filesystem::path &executable);
// The same, starting from this process's own executable. The working folder is never consulted: a planted
// installation there would run as ours.
std::optional<std::filesystem::path> find_engine_root();

} // namespace varno::doclayer
