#pragma once

// Folder pipeline services shared across the service: the atomic file write and the path key by which user
// exclusions are matched.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varno::doclayer {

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

// The document kind a name alone tells: "udf", "pdf", "office", "img", or "other" when no suffix rule knows it.
// Archive members and mail attachments, which are not files on disk, are judged by this alone.
std::string document_kind_of_name(std::string_view name);

// The kind of a document: the kind its name tells, or, for a name no rule knows, "udf" when the file is a
// court-file ZIP and "other" otherwise. Only that last probe touches the file.
std::string document_kind(const std::filesystem::path &path);

// The service's own outputs (per-kind Markdown and their earlier copies, the job report, the session, project and
// result files), which are never taken as input.
bool is_own_output_file(const std::filesystem::path &path);

// The text a document is shown and stored under: inside the archive and attachment work folders its place there,
// below the root its relative path, otherwise its file name; always with "\\" between names.
std::string display_path(const std::filesystem::path &path, const std::optional<std::filesystem::path> &root);

// Path order: the UTF-8 bytes of the paths' text, so the order never depends on a locale.
bool path_order_less(const std::filesystem::path &a, const std::filesystem::path &b);
void sort_paths(std::vector<std::filesystem::path> &paths);

// The error a write reports when the device accepts no more bytes.
const std::error_category &write_zero_category();

} // namespace varno::doclayer
