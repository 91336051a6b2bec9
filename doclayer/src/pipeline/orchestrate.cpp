#include "doclayer/src/pipeline/orchestrate.hpp"

#include <algorithm>
#include <string_view>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"

namespace varno::doclayer {

namespace {

// The names of a path, without the empty name a trailing separator leaves.
std::vector<std::string> path_names(const std::filesystem::path &path) {
  std::vector<std::string> names;
  for (const auto &part : path) {
    if (!part.empty()) {
      names.push_back(part.native());
    }
  }
  return names;
}

std::string joined_names(const std::vector<std::string> &names, std::size_t from) {
  std::vector<std::string> rest;
  for (std::size_t j = from; j < names.size(); ++j) {
    rest.push_back(base::path_text(names[j]));
  }
  return base::join(rest, "/");
}

// An extraction folder is the archive's or message's file name, "_" and eight hexadecimal digits of its path's
// hash; the lawyer knows the file by its name alone.
std::string without_folder_suffix(const std::string &name) {
  constexpr std::size_t digits = 8;
  if (name.size() <= digits + 1 || name[name.size() - digits - 1] != '_')
    return name;
  const auto hex = std::string_view(name).substr(name.size() - digits);
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return name;
  return name.substr(0, name.size() - digits - 1);
}

} // namespace

bool is_own_output_file(const std::filesystem::path &path) {
  auto name = path.filename();
  if (name.empty()) {
    return false;
  }
  auto lowered = base::lower_path_text(name);
  return (lowered.starts_with("varno_") && lowered.ends_with(".md")) || lowered == "_session.json" ||
         lowered == "varno_proje.json" || lowered == "varno_gui_result.json";
}

std::string display_path(const std::filesystem::path &path, const std::optional<std::filesystem::path> &root) {
  auto names = path_names(path);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == ".varno_arsiv" || names[i] == ".varno_ekler") {
      if (i + 1 < names.size()) {
        names[i + 1] = without_folder_suffix(names[i + 1]);
        return joined_names(names, i + 1);
      }
      break;
    }
  }
  if (root) {
    auto base = path_names(*root);
    if (names.size() > base.size() && std::equal(base.begin(), base.end(), names.begin())) {
      return joined_names(names, base.size());
    }
  }
  return base::path_text(path.filename());
}

} // namespace varno::doclayer
