#include "doclayer/src/pipeline/inventory.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <sys/stat.h>
#include <utility>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/archive.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/mail/message.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"

namespace varno::doclayer {

using base::path_text;
namespace fs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// True when `inner` is `outer` or lies below it, compared on the absolute paths with links resolved.
bool lies_within(const fs::path &inner, const fs::path &outer) {
  std::error_code ec;
  auto a = fs::weakly_canonical(fs::absolute(inner, ec), ec);
  auto b = fs::weakly_canonical(fs::absolute(outer, ec), ec);
  auto relative = a.lexically_relative(b);
  return !relative.empty() && *relative.begin() != "..";
}

struct Walk {
  fs::path root;
  std::vector<fs::path> &out;
  std::vector<fs::path> *skipped_links;
  std::vector<FolderId> trail;
  const base::LogSink &log;
};

void walk(const fs::path &folder, Walk &state) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    state.log(fmt::format("[UYARI] klasör okunamadı, İÇERİĞİ ATLANDI: {} | {}", path_text(folder),
                          base::system_error_text(ec.value())));
    return;
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path &entry = it->path();
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is followed only to a place inside the input: a case folder must not pull in the rest of the
      // machine.
      if (!lies_within(entry, state.root)) {
        if (state.skipped_links != nullptr) {
          state.skipped_links->push_back(entry);
        }
        continue;
      }
    }
    if (::stat(entry.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (entry.filename().native().starts_with(".varno")) {
        continue;
      }
      FolderId id{st.st_dev, st.st_ino};
      if (std::find(state.trail.begin(), state.trail.end(), id) != state.trail.end()) {
        continue;
      }
      state.trail.push_back(id);
      walk(entry, state);
      state.trail.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      // Pipes, sockets and devices are never documents: reading one could block a job for ever.
      state.out.push_back(entry);
    }
  }
}

bool is_regular(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::expected<void, std::string> check_input(const fs::path &input) {
  if (input.empty()) {
    return std::unexpected("Girdi klasörü seçilmedi.");
  }
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      return std::unexpected(fmt::format("Girdi klasörü bulunamadı: {}", path_text(input)));
    }
    return std::unexpected(
        fmt::format("Girdi klasörü okunamıyor: {} ({})", path_text(input), base::system_error_text(err)));
  }
  if (S_ISREG(st.st_mode)) {
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("Girdi ne klasör ne dosya: {}", path_text(input)));
  }
  std::error_code ec;
  fs::directory_iterator probe(input, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Girdi klasörü okunamıyor: {} ({})", path_text(input), base::system_error_text(ec.value())));
  }
  return {};
}

void walk_folder(const fs::path &folder, std::vector<fs::path> &out, const base::LogSink &log,
                 std::vector<fs::path> *skipped_links) {
  Walk state{folder, out, skipped_links, {}, log};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    state.trail.emplace_back(st.st_dev, st.st_ino);
  }
  walk(folder, state);
}

bool kind_selected(DocumentKind kind, const FileTypes &file_types) {
  if (!file_types) {
    return kind != DocumentKind::Other;
  }
  return std::find(file_types->begin(), file_types->end(), to_string(kind)) != file_types->end();
}

std::vector<fs::path> list_input_files_all(const fs::path &input, const base::LogSink &log,
                                           std::vector<fs::path> *skipped_links) {
  if (is_regular(input)) {
    return {input};
  }
  std::vector<fs::path> files;
  walk_folder(input, files, log, skipped_links);
  base::sort_paths(files);
  if (skipped_links != nullptr) {
    base::sort_paths(*skipped_links);
  }
  return files;
}

std::vector<fs::path> list_input_files(const fs::path &input, const FileTypes &file_types, const base::LogSink &log,
                                       std::vector<fs::path> *skipped_links) {
  auto files = list_input_files_all(input, log, skipped_links);
  std::erase_if(files, [&](const fs::path &path) {
    if (is_own_output_file(path)) {
      return true;
    }
    auto kind = document_kind(path);
    return kind == DocumentKind::Other || !kind_selected(kind, file_types);
  });
  return files;
}

[[nodiscard]] std::expected<std::vector<fs::path>, std::string>
build_inventory(const fs::path &input, const FileTypes &file_types, const fs::path &output, bool use_archives,
                const std::set<std::string> &excluded, const base::LogSink &log) {
  // The working folder is cleared before the run; documents inside it would vanish under the job.
  if (!output.empty() && !input.empty() && lies_within(input, output / ".varno_pages")) {
    return std::unexpected(fmt::format("girdi klasörü çıktı klasörünün çalışma klasörü içinde: {}", path_text(input)));
  }
  std::vector<fs::path> skipped_links;
  auto documents = list_input_files(input, file_types, log, &skipped_links);
  for (const auto &link : skipped_links) {
    std::error_code ec;
    const auto target = fs::read_symlink(link, ec);
    log(fmt::format("[UYARI] bağlantı girdi klasörünün dışını gösteriyor, atlandı: {} → {}", display_path(link, input),
                    ec ? std::string("?") : path_text(target)));
  }
  if (!excluded.empty()) {
    auto before = documents.size();
    std::erase_if(documents, [&](const fs::path &path) { return excluded.contains(base::to_backslash_path(path)); });
    log(fmt::format("[KULLANICI] {} dosya kullanıcı tarafından hariç tutuldu (işlenmeyecek)",
                    before - documents.size()));
  }
  if (!use_archives) {
    return documents;
  }
  auto [archives, unsupported] = partition_archives(list_input_files_all(input, log));
  if (!excluded.empty()) {
    auto before = archives.size();
    std::erase_if(archives, [&](const fs::path &path) { return excluded.contains(base::to_backslash_path(path)); });
    if (before != archives.size()) {
      log(fmt::format("[KULLANICI] {} arşiv kullanıcı tarafından hariç tutuldu (açılmayacak)",
                      before - archives.size()));
    }
  }
  for (const auto &path : unsupported) {
    log(fmt::format("[UYARI] Arşiv AÇILAMADI (biçim desteklenmiyor, içindekiler işlenmeyecek): {}",
                    path_text(path.filename())));
  }
  if (!archives.empty()) {
    const auto destination = output / ".varno_arsiv";
    log(fmt::format("[ARŞİV] {} arşiv açılıyor → {}", archives.size(), path_text(destination)));
    for (const auto &archive : archives) {
      auto members = extract_archive(archive, destination, file_types, log);
      documents.insert(documents.end(), members.begin(), members.end());
    }
  }
  // Messages found inside archives count too; attachments that are messages themselves are not opened again.
  std::vector<fs::path> messages;
  std::copy_if(documents.begin(), documents.end(), std::back_inserter(messages),
               [](const fs::path &path) { return is_mail_file(path); });
  if (!messages.empty()) {
    const auto destination = output / ".varno_ekler";
    log(fmt::format("[EK] {} e-postanın ekleri çıkarılıyor → {}", messages.size(), path_text(destination)));
    for (const auto &message : messages) {
      auto attachments = extract_mail_attachments(message, destination, file_types, log);
      documents.insert(documents.end(), attachments.begin(), attachments.end());
    }
  }
  return documents;
}

} // namespace varno::doclayer
