#include "doclayer/src/pipeline/inventory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <utility>

#include <fmt/format.h>

#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

void walk(const fs::path &folder, std::vector<fs::path> &out, std::vector<FolderId> &trail) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    std::fputs(
        fmt::format("[UYARI] klasör okunamadı, İÇERİĞİ ATLANDI: {} | {}\n", path_text(folder), ec.message()).c_str(),
        stderr);
    return;
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path &entry = it->path();
    struct stat st {};
    // Links are followed: a link to a folder is walked, a link to a file listed.
    if (::stat(entry.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (entry.filename().native().starts_with(".varno")) {
        continue;
      }
      FolderId id{st.st_dev, st.st_ino};
      if (std::find(trail.begin(), trail.end(), id) != trail.end()) {
        continue;
      }
      trail.push_back(id);
      walk(entry, out, trail);
      trail.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      // Pipes, sockets and devices are never documents: reading one could block a job for ever.
      out.push_back(entry);
    }
  }
}

bool is_regular(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower_name_text(const fs::path &path) { return lower_path_text(path); }

std::string name_list(const std::vector<fs::path> &paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto &path : paths) {
    names.push_back(path_text(path.filename()));
  }
  return join(names, ", ");
}

// True when `inner` is `outer` or lies below it, compared on the absolute paths with links resolved.
bool lies_within(const fs::path &inner, const fs::path &outer) {
  std::error_code ec;
  auto a = fs::weakly_canonical(fs::absolute(inner, ec), ec);
  auto b = fs::weakly_canonical(fs::absolute(outer, ec), ec);
  auto relative = a.lexically_relative(b);
  return !relative.empty() && *relative.begin() != "..";
}

} // namespace

void walk_folder(const fs::path &folder, std::vector<fs::path> &out) {
  std::vector<FolderId> trail;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    trail.emplace_back(st.st_dev, st.st_ino);
  }
  walk(folder, out, trail);
}

bool kind_selected(const std::string &kind, const FileTypes &file_types) {
  if (!file_types) {
    return kind != "other";
  }
  return std::find(file_types->begin(), file_types->end(), kind) != file_types->end();
}

std::vector<fs::path> list_input_files_all(const fs::path &input) {
  if (is_regular(input)) {
    return {input};
  }
  std::vector<fs::path> files;
  walk_folder(input, files);
  sort_paths(files);
  return files;
}

std::vector<fs::path> list_input_files(const fs::path &input, const FileTypes &file_types) {
  auto files = list_input_files_all(input);
  std::erase_if(files, [&](const fs::path &path) {
    if (is_own_output_file(path)) {
      return true;
    }
    auto kind = document_kind(path);
    return kind == "other" || !kind_selected(kind, file_types);
  });
  return files;
}

[[nodiscard]] std::expected<std::vector<fs::path>, std::string>
build_inventory(const fs::path &input, const FileTypes &file_types, const fs::path &output, bool use_archives,
                const std::set<std::string> &excluded, const LineLogger &log) {
  // The working folder is cleared before the run; documents inside it would vanish under the job.
  if (!output.empty() && !input.empty() && lies_within(input, output / ".varno_pages")) {
    return std::unexpected(fmt::format("girdi klasörü çıktı klasörünün çalışma klasörü içinde: {}", path_text(input)));
  }
  auto documents = list_input_files(input, file_types);
  if (!excluded.empty()) {
    auto before = documents.size();
    std::erase_if(documents, [&](const fs::path &path) { return excluded.contains(to_backslash_path(path)); });
    log(fmt::format("[KULLANICI] {} dosya kullanıcı tarafından hariç tutuldu (işlenmeyecek)",
                    before - documents.size()));
  }
  if (!use_archives) {
    return documents;
  }
  std::vector<fs::path> archives;
  std::vector<fs::path> unsupported;
  for (const auto &path : list_input_files_all(input)) {
    auto lowered = lower_name_text(path);
    if (lowered.ends_with(".zip")) {
      archives.push_back(path);
    } else if (lowered.ends_with(".rar") || lowered.ends_with(".7z")) {
      unsupported.push_back(path);
    }
  }
  if (!excluded.empty()) {
    auto before = archives.size();
    std::erase_if(archives, [&](const fs::path &path) { return excluded.contains(to_backslash_path(path)); });
    if (before != archives.size()) {
      log(fmt::format("[KULLANICI] {} arşiv kullanıcı tarafından hariç tutuldu (açılmayacak)",
                      before - archives.size()));
    }
  }
  for (const auto &path : unsupported) {
    log(fmt::format("[UYARI] Arşiv AÇILAMADI (biçim desteklenmiyor, içindekiler işlenmeyecek): {}",
                    path_text(path.filename())));
  }
  // Stop-gap until the archive reader lands: the archives are named, none is opened.
  if (!archives.empty()) {
    log(fmt::format("[UYARI] Arşiv okuyucusu bu sürümde yok: {} arşiv açılamadı, içindekiler işlenmedi: {}",
                    archives.size(), name_list(archives)));
  }
  // Stop-gap until the mail reader lands: the messages themselves are documents, their attachments are named.
  std::vector<fs::path> messages;
  for (const auto &path : documents) {
    auto lowered = lower_name_text(path);
    if (lowered.ends_with(".msg") || lowered.ends_with(".eml")) {
      messages.push_back(path);
    }
  }
  if (!messages.empty()) {
    log(fmt::format("[UYARI] E-posta eki okuyucusu bu sürümde yok: {} e-postanın ekleri çıkarılamadı: {}",
                    messages.size(), name_list(messages)));
  }
  return documents;
}

} // namespace varno::doclayer
