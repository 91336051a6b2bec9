#include "doclayer/src/inputs/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/fd.hpp"
#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/codepage.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/zipreader.hpp"

namespace varno::doclayer {

using base::lower_path_text;
using base::system_error_text;
using base::UniqueFd;
namespace {

// The member's path split into its names, with "\" read as "/" and empty or "."
// names dropped.
std::vector<std::string> member_components(std::string_view name) {
  std::vector<std::string> parts;
  std::string current;
  const auto flush = [&] {
    if (!current.empty() && current != ".")
      parts.push_back(current);
    current.clear();
  };
  for (const char c : name) {
    if (c == '/' || c == '\\')
      flush();
    else
      current.push_back(c);
  }
  flush();
  return parts;
}

// The member's own stem and extension ("rapor", ".PDF"); a name that is only an
// extension has no extension.
std::pair<std::string, std::string> stem_and_extension(const std::string &file_name) {
  const std::filesystem::path p(file_name);
  return {p.stem().string(), p.extension().string()};
}

// Opens (making it when missing) every folder of `names` below `parent`, never
// following a link.
std::expected<UniqueFd, std::string> open_folders_below(int parent, const std::vector<std::string> &names) {
  UniqueFd current(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
  if (!current)
    return std::unexpected(system_error_text(errno));
  for (const auto &name : names) {
    if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(system_error_text(errno));
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      return std::unexpected(system_error_text(errno == ELOOP ? ENOTDIR : errno));
    current = std::move(next);
  }
  return current;
}

} // namespace

std::string last_component_text(const std::filesystem::path &path) {
  const auto name = path.filename();
  return name.empty() ? std::string() : base::path_text(name);
}

std::string megabytes_text(std::uint64_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>>
partition_archives(const std::vector<std::filesystem::path> &paths) {
  std::pair<std::vector<std::filesystem::path>, std::vector<std::filesystem::path>> out;
  for (const auto &path : paths) {
    const auto lowered = lower_path_text(path);
    if (lowered.ends_with(".zip"))
      out.first.push_back(path);
    else if (lowered.ends_with(".rar") || lowered.ends_with(".7z"))
      out.second.push_back(path);
  }
  return out;
}

bool archive_member_kind(std::string_view name, const FileTypes &file_types) {
  const auto lowered = lower_path_text(std::filesystem::path(std::string(name)));
  if (lowered.ends_with(".zip") || lowered.ends_with(".rar") || lowered.ends_with(".7z"))
    return false;
  const DocumentKind kind = document_kind_of_name(name);
  if (kind == DocumentKind::Other)
    return false;
  return !file_types || std::find(file_types->begin(), file_types->end(), to_string(kind)) != file_types->end();
}

bool normalize_archive_entry_path(std::string_view name) {
  const std::string path = base::replace_all(name, "\\", "/");
  if (path.empty() || path.front() == '/' || path.back() == '/')
    return false;
  if (path.find("../") != std::string::npos || path.find(':') != std::string::npos)
    return false;
  // A bare or trailing ".." names a folder outside; a NUL would cut the name
  // short and control bytes have no place in a file name.
  if (path == ".." || path.ends_with("/.."))
    return false;
  return std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string archive_member_name(std::string_view raw_name, std::string_view decoded_name) {
  if (raw_name.empty())
    return std::string(decoded_name);
  if (base::is_valid_utf8(raw_name))
    return std::string(raw_name);
  return cp857_text(raw_name);
}

std::string extraction_folder_suffix(const std::filesystem::path &path) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : lower_path_text(path)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{:08x}", static_cast<std::uint32_t>(hash & 0xFFFFFFFFu));
}

std::filesystem::path archive_extraction_folder(const std::filesystem::path &archive,
                                                const std::filesystem::path &destination_root) {
  std::string name = last_component_text(archive);
  if (name.empty())
    name = "arsiv";
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; }, '_');
  return destination_root / (name + "_" + extraction_folder_suffix(archive));
}

ArchiveListing list_archive(const std::filesystem::path &path, const FileTypes &file_types) {
  ArchiveListing listing;
  listing.path = path;
  auto archive = ZipArchive::open(path);
  if (!archive) {
    listing.error = archive.error().text;
    return listing;
  }
  const std::uint64_t count = std::min(archive->entry_count(), ArchiveLimits{}.entries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto entry = archive->entry(i, true);
    if (!entry)
      continue;
    const std::string name = archive_member_name(entry->raw_name, entry->decoded_name);
    if (name.ends_with('/'))
      continue;
    if (!archive_member_kind(name, file_types) || !normalize_archive_entry_path(name) || entry->is_symlink)
      ++listing.skipped;
    else
      ++listing.docs;
  }
  return listing;
}

nlohmann::json archive_listing_item(const ArchiveListing &listing) {
  nlohmann::json item = nlohmann::json::object();
  item["docs"] = listing.docs;
  item["error"] = listing.error ? nlohmann::json(*listing.error) : nlohmann::json(nullptr);
  item["name"] = last_component_text(listing.path);
  item["path"] = base::path_text(listing.path);
  item["skipped"] = listing.skipped;
  return item;
}

std::pair<std::string, nlohmann::json>
write_archive_scan_section(const std::vector<ArchiveListing> &listings,
                           const std::vector<std::filesystem::path> &unsupported) {
  std::uint64_t docs = 0;
  for (const auto &listing : listings)
    docs += listing.docs;
  std::string md;
  if (!listings.empty()) {
    md += fmt::format("\n## Arşivler ({} adet, içlerinde {} belge)\n\n", listings.size(), docs);
    for (const auto &listing : listings) {
      const std::string name = last_component_text(listing.path);
      if (listing.error) {
        md += fmt::format("- ⛔ **{}** — açılamadı: {}\n", name, *listing.error);
        continue;
      }
      md += fmt::format("- **{}** — {} işlenecek belge", name, listing.docs);
      if (listing.skipped != 0)
        md += fmt::format(", {} desteklenmeyen üye", listing.skipped);
      md += "\n";
    }
    md += "\n> Arşivler \"Devam et\" aşamasında açılır; içlerinden çıkan "
          "belgeler de mükerrer filtresinden geçer.\n";
  }
  if (!unsupported.empty()) {
    md += fmt::format("\n## ⛔ Açılamayan arşivler ({})\n\n", unsupported.size());
    for (const auto &path : unsupported)
      md += fmt::format("- **{}** — biçim desteklenmiyor (RAR/7z tescillidir); "
                        "içindekiler İŞLENMEYECEK. Lütfen "
                        "`.zip` olarak yeniden paketleyin.\n",
                        last_component_text(path));
  }
  nlohmann::json value = nlohmann::json::object();
  value["count"] = listings.size();
  value["docs"] = docs;
  value["items"] = nlohmann::json::array();
  for (const auto &listing : listings)
    value["items"].push_back(archive_listing_item(listing));
  value["unsupported"] = nlohmann::json::array();
  for (const auto &path : unsupported)
    value["unsupported"].push_back(last_component_text(path));
  return {md, value};
}

namespace {

// What an extraction skipped and wrote, for its closing log lines.
struct ExtractionTally {
  std::uint64_t unsafe = 0;     // unsafe names and links
  std::uint64_t unreadable = 0; // central-directory records that cannot be read
  std::uint64_t over_limit = 0; // past a size, total or ratio guard, or lying about their size
  std::uint64_t total = 0;      // bytes written
};

// Whether a member passes the size guards: its declared size, the running total with it, and its ratio to its
// compressed size (at least 1).
bool within_limits(const ZipEntry &entry, std::uint64_t total, const ArchiveLimits &limits) {
  const std::uint64_t compressed = std::max<std::uint64_t>(entry.compressed_size, 1);
  return entry.size <= limits.member_size && total + entry.size <= limits.total &&
         entry.size / compressed <= limits.ratio;
}

// The relative paths the extraction has handed out, compared by their lower-cased text below `folder`, so two
// members that differ only in letter case never overwrite each other.
class MemberTargets {
public:
  explicit MemberTargets(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The member's relative path, free among those claimed before: its own, or with " (n)" before the
  // extension for the smallest n from 2 not yet used; `parts.back()` is renamed to match. Numbering resumes
  // where the last member of the same name stopped, so thousands of equal names stay linear.
  std::filesystem::path claim(std::vector<std::string> &parts) {
    const auto [stem, extension] = stem_and_extension(parts.back());
    std::filesystem::path relative;
    for (const auto &part : parts)
      relative /= part;
    const std::string first_key = lower_path_text(folder_ / relative);
    int &next_number = next_collision_number_.try_emplace(first_key, 2).first->second;
    std::string key = first_key;
    if (used_.contains(key)) {
      for (int n = next_number;; ++n) {
        parts.back() = fmt::format("{} ({}){}", stem, n, extension);
        key = lower_path_text(folder_ / relative.parent_path() / parts.back());
        if (!used_.contains(key)) {
          next_number = n + 1;
          relative = relative.parent_path() / parts.back();
          break;
        }
      }
    }
    used_.insert(key);
    return relative;
  }

private:
  std::filesystem::path folder_;
  std::set<std::string> used_;
  std::map<std::string, int> next_collision_number_;
};

// The archive's own folder below `destination_root`, made when missing and opened without following a link.
std::expected<UniqueFd, std::string> open_extraction_folder(const std::filesystem::path &destination_root,
                                                            const std::filesystem::path &folder) {
  std::error_code ec;
  std::filesystem::create_directories(destination_root, ec);
  UniqueFd root(::open(destination_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root)
    return std::unexpected(system_error_text(errno));
  return open_folders_below(root.get(), {folder.filename().string()});
}

// Copies one member into `file_name` below `parent` (created only once the member opens, never through a
// link). Returns the bytes written; on failure logs why, except for a member that lied about its size, which
// is removed again and counted over the limit.
std::optional<std::uint64_t> copy_member(const ZipArchive &archive, const ZipEntry &entry, int parent,
                                         const std::string &file_name, const std::string &display,
                                         const std::string &name, const base::LogSink &log, ExtractionTally &tally) {
  UniqueFd out;
  std::optional<std::string> create_error;
  int write_errno = 0;
  const auto copied = archive.read(
      entry,
      [&](const char *data, std::size_t size) {
        if (base::write_all(out.get(), std::string_view(data, size)))
          return true;
        write_errno = errno;
        return false;
      },
      [&] {
        out.reset(::openat(parent, file_name.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out)
          create_error = system_error_text(errno);
        return static_cast<bool>(out);
      });
  if (copied)
    return *copied;
  const auto &error = copied.error();
  if (create_error) {
    log(fmt::format("[UYARI] Arşiv üyesi yazılamadı ({}): {}", name, *create_error));
  } else if (error.failure == ZipReadFailure::open) {
    log(fmt::format("[UYARI] Arşiv üyesi okunamadı ({} → {}): {}", display, name, error.text));
  } else if (error.failure == ZipReadFailure::oversize) {
    // A member that lied about its size leaves nothing behind.
    ::unlinkat(parent, file_name.c_str(), 0);
    ++tally.over_limit;
  } else {
    log(fmt::format("[UYARI] Arşiv üyesi çıkarılamadı ({}): {}", name,
                    error.failure == ZipReadFailure::sink ? system_error_text(write_errno) : error.text));
  }
  return std::nullopt;
}

// The closing lines: one per kind of skipped member, then the count and size written.
void log_extraction_summary(const std::string &display, const ExtractionTally &tally, std::size_t written,
                            const base::LogSink &log) {
  if (tally.unsafe != 0)
    log(fmt::format("[UYARI] {}: {} üye güvensiz adı (mutlak yol / '..' / "
                    "sürücü) yüzünden ATLANDI",
                    display, tally.unsafe));
  if (tally.unreadable != 0)
    log(fmt::format("[UYARI] {}: {} üyenin dizin kaydı okunamadı ve ATLANDI", display, tally.unreadable));
  if (tally.over_limit != 0)
    log(fmt::format("[UYARI] {}: {} üye güvenlik tavanını aştı ve ATLANDI (çok "
                    "büyük / aşırı sıkıştırılmış / arşiv "
                    "dışına yazmaya çalışan)",
                    display, tally.over_limit));
  if (written != 0)
    log(fmt::format("[ARŞİV] {}: {} belge çıkarıldı ({} MB)", display, written, megabytes_text(tally.total)));
}

} // namespace

std::vector<std::filesystem::path> extract_archive(const std::filesystem::path &archive_path,
                                                   const std::filesystem::path &destination_root,
                                                   const FileTypes &file_types, const base::LogSink &log,
                                                   const ArchiveLimits &limits) {
  std::vector<std::filesystem::path> written;
  std::string display = last_component_text(archive_path);
  if (display.empty())
    display = "arsiv";
  const std::filesystem::path folder = archive_extraction_folder(archive_path, destination_root);

  auto archive = ZipArchive::open(archive_path);
  if (!archive) {
    if (archive.error().opened)
      log(fmt::format("[HATA] Arşiv okunamadı (bozuk/şifreli olabilir): {} | {}", base::path_text(archive_path),
                      archive.error().text));
    else
      log(fmt::format("[HATA] Arşiv açılamadı: {} | {}", base::path_text(archive_path), archive.error().text));
    return written;
  }

  log(fmt::format("[ARŞİV] {} açılıyor…", display));
  const std::uint64_t entries = archive->entry_count();
  if (entries > limits.entries)
    log(fmt::format("[UYARI] {}: {} üye var, yalnız ilk {} işlenecek (güvenlik tavanı)", display, entries,
                    limits.entries));

  ExtractionTally tally;
  MemberTargets targets(folder);
  // The archive's own folder, opened once without following links; every member
  // is written below it.
  std::optional<UniqueFd> folder_fd;

  for (std::uint64_t i = 0; i < std::min(entries, limits.entries); ++i) {
    const auto entry = archive->entry(i, true);
    if (!entry) {
      ++tally.unreadable;
      continue;
    }
    const std::string name = archive_member_name(entry->raw_name, entry->decoded_name);
    if (name.ends_with('/') || !archive_member_kind(name, file_types))
      continue;
    // A link member would plant a pointer out of the folder; it is never made.
    if (!normalize_archive_entry_path(name) || entry->is_symlink) {
      ++tally.unsafe;
      continue;
    }
    if (!within_limits(*entry, tally.total, limits)) {
      ++tally.over_limit;
      continue;
    }

    std::vector<std::string> parts = member_components(name);
    if (parts.empty()) {
      ++tally.over_limit;
      continue;
    }
    const std::filesystem::path relative = targets.claim(parts);

    // The names were checked above; this keeps the promise even if that check
    // ever changes.
    if (std::any_of(parts.begin(), parts.end(), [](const std::string &p) { return p == ".."; })) {
      ++tally.over_limit;
      continue;
    }

    if (!folder_fd) {
      auto opened = open_extraction_folder(destination_root, folder);
      if (!opened) {
        log(fmt::format("[UYARI] Arşiv üyesi için klasör açılamadı ({} → {}): {}", display, name, opened.error()));
        continue;
      }
      folder_fd = std::move(*opened);
    }
    auto parent = open_folders_below(folder_fd->get(), std::vector<std::string>(parts.begin(), parts.end() - 1));
    if (!parent) {
      log(fmt::format("[UYARI] Arşiv üyesi için klasör açılamadı ({} → {}): {}", display, name, parent.error()));
      continue;
    }
    const auto copied = copy_member(*archive, *entry, parent->get(), parts.back(), display, name, log, tally);
    if (!copied)
      continue;
    written.push_back(folder / relative);
    tally.total += *copied;
  }

  log_extraction_summary(display, tally, written.size(), log);
  return written;
}

} // namespace varno::doclayer
