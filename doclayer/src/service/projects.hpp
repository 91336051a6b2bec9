#pragma once

// The projects the desktop application offers: output folders found under a projects root, newest first, and
// the name proposed for a new project from its input folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varno::doclayer {

// Appends the folder's entry when it is a project: it holds a project record, a `.varno_pages` folder or a
// job's "Varno_….md" output.
void project_info(std::vector<nlohmann::json> &list, const std::filesystem::path &folder);

// The root itself and its direct subfolders (not those whose name starts with "."), newest first; entries
// of equal age keep the order they were found in.
std::vector<nlohmann::json> list_projects(const std::filesystem::path &root);

// A text usable as one folder name: reserved and control characters become "_", white space and dots at the
// ends go, at most 120 characters; "Proje" when nothing is left.
std::string clean_project_name(std::string_view text);

// A file's name without its extension; otherwise the input folder's name, skipping at most two generic folder
// names ("Belgeler", "Tarama", "Yeni klasör", …) on the way up.
std::string suggest_project_name(const std::string &input);

// The root joined with the cleaned name; the root itself for a name that is all white space.
std::filesystem::path project_folder_for_name(const std::filesystem::path &root, std::string_view name);

} // namespace varno::doclayer
