#pragma once

// The folder pipeline's rules about its own files: which files are its outputs, and the text a document is shown
// under.

#include <filesystem>
#include <optional>
#include <string>

namespace varno::doclayer {

// The service's own outputs (per-kind Markdown and their earlier copies, the job report, the session, project and
// result files), which are never taken as input.
bool is_own_output_file(const std::filesystem::path &path);

// The text a document is shown and stored under: inside the archive and attachment work folders its place there,
// the work folder shown by the archive's or message's own name (without the suffix that keeps two folders apart),
// below the root its relative path, otherwise its file name; always with "/" between names.
std::string display_path(const std::filesystem::path &path, const std::optional<std::filesystem::path> &root);

} // namespace varno::doclayer
