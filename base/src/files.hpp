#pragma once

// File and path helpers every layer uses: the atomic file write, the path key by which user exclusions are matched,
// the one order of paths, and the user's text of a system error.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varno::base {

// The temporary sibling a write goes through: the target's name followed by ".varno-tmp", with one more dot
// when the name has no extension ("notes" → "notes..varno-tmp").
std::filesystem::path atomic_temp_path(const std::filesystem::path &target);

// Replaces the target's whole content in one step: write a temporary sibling, flush it to the device, rename
// it over the target. The target's folder must exist. The error is the platform's, unchanged; the temporary
// file is removed only when the rename fails (a later write to the same target reuses it otherwise).
[[nodiscard]] std::expected<void, std::error_code> write_atomic(const std::filesystem::path &target,
                                                                std::span<const char> bytes);
[[nodiscard]] std::expected<void, std::error_code> write_atomic(const std::filesystem::path &target,
                                                                std::string_view bytes);

// The key of a path for exclusion matching: "/" becomes "\" and the text is lower-cased with the
// locale-independent Unicode mapping, so slashes and letter case never keep two spellings apart.
std::string to_backslash_path(const std::filesystem::path &path);

// The path's text lower-cased with the locale-independent Unicode mapping (no Turkish dotless i).
std::string lower_path_text(const std::filesystem::path &path);

// Path order: the UTF-8 bytes of the paths' text, so the order never depends on a locale.
void sort_paths(std::vector<std::filesystem::path> &paths);

// The bytes from the descriptor's position to its end, reading again when a signal interrupts; on a failed read,
// its errno.
[[nodiscard]] std::expected<std::string, int> read_to_end(int fd);

// The text for an errno value: Turkish for the common folder and disk errors, the system's own for the rest.
std::string system_error_text(int err);

// The error a write reports when the device accepts no more bytes.
const std::error_category &write_zero_category();

} // namespace varno::base
