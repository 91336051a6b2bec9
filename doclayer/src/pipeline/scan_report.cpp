#include "doclayer/src/pipeline/scan_report.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/pipeline/dedup.hpp"

namespace varno::doclayer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view no_extension = "(uzantısız)";
constexpr std::size_t listed_skipped_files = 50;

struct Tally {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

std::uint64_t size_or_zero(const fs::path &path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string_view kind_label(std::string_view kind) {
  switch (parse_document_kind(kind).value_or(DocumentKind::Other)) {
  case DocumentKind::Udf:
    return "UDF (UYAP)";
  case DocumentKind::Office:
    return "Office";
  case DocumentKind::Img:
    return "Görsel";
  case DocumentKind::Pdf:
    return "PDF";
  case DocumentKind::Other:
    break;
  }
  return "Diğer";
}

// The text after the last dot of the file name, lower-cased; a name without a dot, or whose only dot leads
// it (".profile"), has none. "name." has the empty extension, which is a key of its own.
std::string extension_key(const fs::path &path) {
  const std::string name = display_name(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return std::string(no_extension);
  }
  return base::lower_path_text(fs::path(name.substr(dot + 1)));
}

// What the report counts before it writes anything: the found files by kind, the skipped ones by extension,
// and what the duplicate groups save.
struct ScanTallies {
  // std::map orders std::string keys by their bytes, which is the order the report shows.
  std::map<std::string, Tally> by_kind;
  std::map<std::string, Tally> by_ext;
  std::uint64_t total_bytes = 0;
  std::uint64_t eliminated = 0;
  std::uint64_t saved_bytes = 0;
};

ScanTallies tally_scan(std::span<const fs::path> files, const DedupResult &dedup, std::span<const fs::path> skipped) {
  ScanTallies tallies;
  for (const auto &file : files) {
    const auto size = size_or_zero(file);
    auto &tally = tallies.by_kind[std::string(to_string(document_kind(file)))];
    ++tally.count;
    tally.bytes += size;
    tallies.total_bytes += size;
  }
  for (const auto &file : skipped) {
    auto &tally = tallies.by_ext[extension_key(file)];
    ++tally.count;
    tally.bytes += size_or_zero(file);
  }
  for (const auto &group : dedup.groups) {
    tallies.eliminated += group.dropped.size();
    tallies.saved_bytes += group.size * group.dropped.size();
  }
  return tallies;
}

// The title, the found-file count and, when there are files, their table by kind.
void append_found_files(std::string &md, std::size_t file_count, const ScanTallies &tallies) {
  md += "# Dosya tarama raporu\n\n";
  md += fmt::format("**Bulunan dosya:** {} ({})\n\n", file_count, format_size(tallies.total_bytes));
  if (file_count != 0) {
    md += "| Tür | Dosya | Boyut |\n|---|---:|---:|\n";
    for (const auto &[kind, tally] : tallies.by_kind) {
      md += fmt::format("| {} | {} | {} |\n", kind_label(kind), tally.count, format_size(tally.bytes));
    }
    md += "\n";
  }
}

// Either every duplicate group with the file kept and the files dropped, or the line saying there is none.
void append_duplicates(std::string &md, const DedupResult &dedup, const ScanTallies &tallies) {
  if (tallies.eliminated == 0) {
    md += "**Mükerrer dosya yok** — bütün dosyalar birbirinden farklı, hepsi işlenecek.\n";
    return;
  }
  const std::string_view criterion =
      dedup.groups.front().byte_verified ? "**bayt-bayt doğrulama**" : "(bayt-bayt doğrulama KAPALI)";
  md += fmt::format("## Mükerrer dosyalar — {} dosya işleme alınmayacak\n\n{} özdeş grup bulundu; her gruptan "
                    "**yalnız bir dosya** işlenecek. Eleme ölçütü: aynı boyut → aynı SHA-256 → {}. Kazanılan iş: "
                    "{} (bir daha OCR/analiz edilmeyecek).\n\n",
                    tallies.eliminated, dedup.groups.size(), criterion, format_size(tallies.saved_bytes));
  std::size_t number = 0;
  for (const auto &group : dedup.groups) {
    md += fmt::format("**{}. grup** — {} · sha256 `{}…`\n", ++number, format_size(group.size),
                      group.sha256.substr(0, 16));
    md += fmt::format("- ✅ işlenecek: `{}`\n", display_name(group.keep));
    for (const auto &dropped : group.dropped) {
      md += fmt::format("- ⊘ elenecek (birebir aynı): `{}`\n", display_name(dropped));
    }
    md += "\n";
  }
}

// The files the duplicate check could not read and the hash collisions; each section only when it has entries.
void append_dedup_problems(std::string &md, const DedupResult &dedup) {
  if (!dedup.errors.empty()) {
    md += fmt::format(
        "## Okunamayan dosyalar ({})\n\n⚠️ Bu dosyalar mükerrer denetimine alınamadı ama **elenmediler, "
        "normal işlenecekler**.\n\n",
        dedup.errors.size());
    for (const auto &entry : dedup.errors) {
      md += fmt::format("- `{}` — {}\n", display_name(entry.file), entry.error);
    }
    md += "\n";
  }
  if (!dedup.collisions.empty()) {
    md += "## ⛔ Hash çakışması\n\nAynı SHA-256 fakat farklı baytlar: **ikisi de işlenecek**.\n\n";
    for (const auto &entry : dedup.collisions) {
      md += fmt::format("- `{}` ≠ `{}`\n", display_name(entry.a), display_name(entry.b));
    }
    md += "\n";
  }
}

// The unsupported files: a table by extension with the reason, then at most `listed_skipped_files` names.
// Writes nothing when no file was skipped.
void append_skipped(std::string &md, std::span<const fs::path> skipped, const ScanTallies &tallies) {
  if (skipped.empty()) {
    return;
  }
  md += fmt::format("## Desteklenmeyen tür ({}) — işlenmeyecek\n\nBu dosyalar klasörde bulundu ama Varno'nun "
                    "işlediği türlerden değil. Desteklenenler: PDF · UDF · görsel (png/jpg/tif/bmp/gif/webp…) · "
                    "\nOffice (doc/docx/docm/dot · xls/xlsx/xlsm/xlt · ppt/pptx/pptm/pps · odt/ods/odp) · "
                    "\nrtf/csv/tsv/html/xhtml/mht/txt · e-posta (eml/msg, ekleriyle) · arşiv (zip). \nÇıktıda YER "
                    "ALMAYACAKLAR.\n\n",
                    skipped.size());
  md += "| Uzantı | Dosya | Boyut | Neden |\n|---|---:|---:|---|\n";
  for (const auto &[ext, tally] : tallies.by_ext) {
    md += fmt::format("| `.{}` | {} | {} | {} |\n", ext, tally.count, format_size(tally.bytes), skip_reason(ext));
  }
  md += "\n";
  for (std::size_t i = 0; i < skipped.size() && i < listed_skipped_files; ++i) {
    md += fmt::format("- `{}`\n", display_name(skipped[i]));
  }
  if (skipped.size() > listed_skipped_files) {
    md += fmt::format("- … ve {} dosya daha\n", skipped.size() - listed_skipped_files);
  }
  md += "\n";
}

std::string scan_markdown(std::span<const fs::path> files, const DedupResult &dedup, std::span<const fs::path> skipped,
                          const ScanTallies &tallies) {
  std::string md;
  append_found_files(md, files.size(), tallies);
  append_duplicates(md, dedup, tallies);
  append_dedup_problems(md, dedup);
  append_skipped(md, skipped, tallies);
  md += fmt::format("---\n\n**İşlenecek dosya: {}**\n", dedup.keep.size());
  return md;
}

nlohmann::json duplicate_groups_json(const DedupResult &dedup) {
  nlohmann::json groups = nlohmann::json::array();
  for (const auto &group : dedup.groups) {
    nlohmann::json dropped = nlohmann::json::array();
    for (const auto &file : group.dropped) {
      dropped.push_back(display_name(file));
    }
    groups.push_back({{"byte_verified", group.byte_verified},
                      {"dropped", std::move(dropped)},
                      {"keep", display_name(group.keep)},
                      {"keep_path", base::path_text(group.keep)},
                      {"sha256", group.sha256},
                      {"size", group.size}});
  }
  return groups;
}

// The machine-readable summary: the same counts as the markdown, keys in byte order.
nlohmann::json scan_summary(std::size_t file_count, const DedupResult &dedup, std::span<const fs::path> skipped,
                            const ScanTallies &tallies) {
  nlohmann::json kinds = nlohmann::json::array();
  for (const auto &[kind, tally] : tallies.by_kind) {
    kinds.push_back({{"bytes", tally.bytes}, {"count", tally.count}, {"kind", kind}, {"label", kind_label(kind)}});
  }
  nlohmann::json collisions = nlohmann::json::array();
  for (const auto &entry : dedup.collisions) {
    collisions.push_back({{"a", display_name(entry.a)}, {"b", display_name(entry.b)}});
  }
  nlohmann::json errors = nlohmann::json::array();
  for (const auto &entry : dedup.errors) {
    errors.push_back({{"error", entry.error}, {"file", display_name(entry.file)}});
  }
  nlohmann::json skipped_names = nlohmann::json::array();
  for (const auto &file : skipped) {
    skipped_names.push_back(display_name(file));
  }
  nlohmann::json exts = nlohmann::json::array();
  for (const auto &[ext, tally] : tallies.by_ext) {
    exts.push_back({{"bytes", tally.bytes}, {"count", tally.count}, {"ext", ext}, {"reason", skip_reason(ext)}});
  }
  return {
      {"by_kind", std::move(kinds)},
      {"collisions", std::move(collisions)},
      {"dropped", tallies.eliminated},
      {"errors", std::move(errors)},
      {"groups", duplicate_groups_json(dedup)},
      {"saved_bytes", tallies.saved_bytes},
      {"skipped", std::move(skipped_names)},
      {"skipped_by_ext", std::move(exts)},
      {"to_process", dedup.keep.size()},
      {"total_bytes", tallies.total_bytes},
      {"total_files", file_count},
  };
}

} // namespace

ScanReport write_scan_report(std::span<const fs::path> files, const DedupResult &dedup,
                             std::span<const fs::path> skipped) {
  const ScanTallies tallies = tally_scan(files, dedup, skipped);
  std::string md = scan_markdown(files, dedup, skipped, tallies);
  return {scan_summary(files.size(), dedup, skipped, tallies), std::move(md)};
}

std::string format_size(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  // fmt rounds the exact binary value, so a tie that the double really holds goes to the even digit.
  if (bytes < 1024u) {
    return fmt::format("{} B", bytes);
  }
  if (bytes < (1u << 20)) {
    return fmt::format("{:.1f} KB", std::ldexp(n, -10));
  }
  if (bytes < (1u << 30)) {
    return fmt::format("{:.1f} MB", std::ldexp(n, -20));
  }
  return fmt::format("{:.2f} GB", std::ldexp(n, -30));
}

std::string_view skip_reason(std::string_view extension) {
  struct Reason {
    std::initializer_list<std::string_view> extensions;
    std::string_view text;
  };
  static const Reason reasons[] = {
      {{"exe", "dll", "sys", "msi", "bat", "ps1", "ini", "tmp", "bak", "db"}, "program/sistem dosyası — belge değil"},
      {{"mp4", "dav", "avi", "mov", "mkv", "wmv", "mpg", "m4v", "3gp", "mpeg", "webm"},
       "video — OCR kapsamı dışında (kareler ayrı ele alınmalı)"},
      {{"mp3", "wav", "m4a", "aac", "ogg", "wma", "amr"}, "ses kaydı — metin içermez"},
      {{"rar", "tar", "bz2", "iso", "7z", "gz"}, "sıkıştırma biçimi desteklenmiyor — `.zip` olarak yeniden paketleyin"},
      {{"lnk", "url", "gdoc", "gsheet", "gslides"}, "kısayol/bağlantı — belgenin kendisi değil, hedef dosyayı ekleyin"},
      {{"vsd", "pub", "one", "mdb", "accdb", "ppsx"}, "Office'in nadir biçimi — istenirse eklenebilir"},
  };
  for (const auto &reason : reasons) {
    for (auto known : reason.extensions) {
      if (known == extension) {
        return reason.text;
      }
    }
  }
  return "tanınmayan tür";
}

} // namespace varno::doclayer
