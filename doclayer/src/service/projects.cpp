#include "doclayer/src/service/projects.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/service/project_record.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_name_scalars = 120;

constexpr std::array<std::string_view, 28> generic_folder_names = {
    "dava dosyaları", "dava dosyalari", "dosyalar", "dosyalari", "dosyaları", "belgeler",
    "evrak",          "evraklar",       "ekler",    "ek",        "tarama",    "taramalar",
    "taranan",        "taranmis",       "scan",     "scans",     "scanned",   "files",
    "documents",      "docs",           "input",    "girdi",     "in",        "yeni klasör",
    "yeni klasor",    "new folder",     "temp",     "tmp",
};

// The last name of a path, trailing separators ignored; nothing for a root or an empty path.
std::optional<std::string> last_component(const fs::path &path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') {
    text.remove_suffix(1);
  }
  const auto name = fs::path(text).filename();
  if (name.empty() || name == "/" || name == "." || name == "..") {
    return std::nullopt;
  }
  return base::to_valid_utf8(name.native());
}

fs::path parent_of(const fs::path &path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') {
    text.remove_suffix(1);
  }
  return fs::path(text).parent_path();
}

bool is_generic_name(std::string_view name) {
  const auto key = base::lower_unicode(base::trim_unicode_space(name));
  return std::find(generic_folder_names.begin(), generic_folder_names.end(), key) != generic_folder_names.end();
}

// Seconds since 1970 of the last modification (following links), when it can be read and is not earlier.
std::optional<std::uint64_t> modified_seconds(const fs::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

bool has_markdown_output(const fs::path &folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with("Varno_") && name.ends_with(".md")) {
      return true;
    }
  }
  return false;
}

nlohmann::json member_or_null(const nlohmann::json &record, const char *key) {
  const auto it = record.find(key);
  return it == record.end() ? nlohmann::json(nullptr) : *it;
}

} // namespace

void project_info(std::vector<nlohmann::json> &list, const fs::path &folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return;
  }
  const fs::path record_file = folder / "varno_proje.json";
  const fs::path pages = folder / ".varno_pages";
  const fs::path session = pages / "_session.json";
  const bool has_manifest = fs::is_regular_file(record_file, ec);
  const bool has_pages = fs::is_directory(pages, ec);
  const bool can_reopen = fs::exists(session, ec);
  if (!has_manifest && !has_pages && !has_markdown_output(folder)) {
    return;
  }
  nlohmann::json record = read_project_record(folder).value_or(nlohmann::json::object());
  if (!record.is_object()) {
    record = nlohmann::json::object();
  }
  std::string name;
  if (const auto it = record.find("name"); it != record.end() && it->is_string()) {
    name = it->get<std::string>();
  } else {
    name = last_component(folder).value_or("");
  }
  auto mtime = modified_seconds(record_file);
  if (!mtime) {
    mtime = modified_seconds(session);
  }
  if (!mtime) {
    mtime = modified_seconds(folder);
  }
  list.push_back({
      {"can_reopen", can_reopen},
      {"counts", member_or_null(record, "counts")},
      {"dir", base::path_text(folder)},
      {"has_manifest", has_manifest},
      {"has_pages", has_pages},
      {"input", member_or_null(record, "input")},
      {"mode", member_or_null(record, "mode")},
      {"mtime", mtime.value_or(0)},
      {"name", std::move(name)},
      {"stats", member_or_null(record, "stats")},
      {"updated", member_or_null(record, "updated")},
  });
}

std::vector<nlohmann::json> list_projects(const fs::path &root) {
  std::vector<nlohmann::json> list;
  project_info(list, root);
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->path().filename().native().starts_with('.') || !fs::is_directory(it->path(), entry_ec)) {
      continue;
    }
    project_info(list, it->path());
  }
  const auto age = [](const nlohmann::json &entry) {
    const auto &mtime = entry["mtime"];
    return mtime.is_number_unsigned() ? mtime.get<std::uint64_t>() : 0;
  };
  std::stable_sort(list.begin(), list.end(), [&](const auto &a, const auto &b) { return age(a) > age(b); });
  return list;
}

std::string clean_project_name(std::string_view text) {
  std::string replaced;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t length = base::decode_utf8_at(text, i, cp);
    if (length == 0) {
      replaced += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const bool reserved = cp < 0x20 || std::u32string_view(U"<>:\"/\\|?*").find(cp) != std::u32string_view::npos;
    if (reserved) {
      replaced += '_';
    } else {
      replaced.append(text.substr(i, length));
    }
    i += length;
  }
  std::string name = base::trim_unicode_space(replaced);
  const auto first = name.find_first_not_of('.');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') - first + 1);
  name = base::trim_unicode_space(name);
  if (name.empty()) {
    return "Proje";
  }
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < name.size();) {
    if (scalars == max_name_scalars) {
      name.resize(i);
      break;
    }
    char32_t cp = 0;
    const std::size_t length = base::decode_utf8_at(name, i, cp);
    i += length == 0 ? 1 : length;
    ++scalars;
  }
  return name;
}

std::string suggest_project_name(const std::string &input) {
  fs::path p(input);
  std::error_code ec;
  if (!input.empty() && fs::is_regular_file(p, ec)) {
    return clean_project_name(base::to_valid_utf8(p.stem().native()));
  }
  for (int look = 0; look < 2; ++look) {
    const auto name = last_component(p);
    if (!name) {
      break;
    }
    if (!is_generic_name(*name)) {
      return clean_project_name(*name);
    }
    const fs::path parent = parent_of(p);
    if (parent.empty() || !last_component(parent)) {
      break;
    }
    p = parent;
  }
  return clean_project_name(last_component(p).value_or(""));
}

fs::path project_folder_for_name(const fs::path &root, std::string_view name) {
  if (base::trim_unicode_space(name).empty()) {
    return root;
  }
  return root / clean_project_name(name);
}

} // namespace varno::doclayer
