#include "doclayer/src/pipeline/outputs.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct KindFile {
  DocumentKind kind;
  const char *file;
  const char *label;
};

constexpr std::array<KindFile, 4> kind_files = {{
    {DocumentKind::Udf, "Varno_UDF.md", "UDF"},
    {DocumentKind::Pdf, "Varno_PDF.md", "PDF"},
    {DocumentKind::Img, "Varno_Gorsel.md", "Görsel"},
    {DocumentKind::Office, "Varno_Office.md", "Office"},
}};

// The record's kind; a record without one counts as a PDF page, one of a kind no table knows as `Other`.
DocumentKind record_kind(const PageRecord &record) {
  return record.kind ? record.kind->known().value_or(DocumentKind::Other) : DocumentKind::Pdf;
}

std::string record_document(const PageRecord &record) {
  for (const auto *text : {&record.key, &record.doc_rel}) {
    if (*text && !(*text)->empty()) {
      return **text;
    }
  }
  return text_or_empty(record.doc);
}

std::string duplicates_note(const PageRecord &record) {
  const auto &duplicates = record.duplicates;
  if (!duplicates || !duplicates->is_array() || duplicates->empty()) {
    return {};
  }
  std::vector<std::string> items;
  for (const auto &item : *duplicates) {
    if (item.is_string()) {
      items.push_back("`" + one_line_text(item.get<std::string>()) + "`");
    }
  }
  return fmt::format(
      "\n> ℹ️ **Mükerrer:** Bu belgenin bit düzeyinde birebir aynı {} kopyası daha dosyada mevcuttu "
      "({}); içerik yalnız bir kez yazılmıştır.\n",
      items.size(), base::join(items, ", "));
}

bool is_file(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string one_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = base::decode_utf8_at(text, i, c);
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::expected<void, std::string> check_output_writable(const fs::path &output) {
  if (output.empty()) {
    return std::unexpected("Çıktı klasörü seçilmedi.");
  }
  const auto refused = [&](int err) {
    return std::unexpected(
        fmt::format("Çıktı klasörüne yazılamıyor: {} ({})", base::path_text(output), base::system_error_text(err)));
  };
  fs::path folder = output;
  struct stat st {};
  while (::stat(folder.c_str(), &st) != 0) {
    // A missing folder, or a file where a folder should be: the nearest existing ancestor decides.
    if ((errno != ENOENT && errno != ENOTDIR) || !folder.has_relative_path() || folder.parent_path() == folder) {
      return refused(errno);
    }
    folder = folder.parent_path();
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("Çıktı yolu bir klasör değil: {}", base::path_text(folder)));
  }
  const fs::path probe = folder / fmt::format(".varno-yazma-denemesi-{}", ::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return refused(errno);
  }
  // Creating a name can succeed on a full disk; a byte of data cannot.
  const char byte = 0;
  const bool wrote = ::write(fd, &byte, 1) == 1;
  const int write_err = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!wrote) {
    return refused(write_err);
  }
  return {};
}

std::vector<json> strip_internal_page_keys(const std::vector<PageRecord> &records) {
  std::vector<json> copies;
  copies.reserve(records.size());
  for (const auto &record : records) {
    json copy = page_record_json(record);
    if (copy.is_object()) {
      for (auto key : working_page_keys) {
        copy.erase(std::string(key));
      }
    }
    copies.push_back(std::move(copy));
  }
  return copies;
}

std::string kind_markdown(const std::string &label, const std::vector<PageRecord> &records) {
  // Documents in the order of their first record; a document's records stay together in list order.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const PageRecord *>> groups;
  for (const auto &record : records) {
    auto document = record_document(record);
    auto [it, fresh] = groups.try_emplace(document);
    if (fresh) {
      order.push_back(document);
    }
    it->second.push_back(&record);
  }
  std::vector<std::string> pieces;
  pieces.push_back(fmt::format("# Varno — {} Analizi  ({} belge)\n", label, order.size()));
  for (const auto &document : order) {
    const auto &pages = groups[document];
    // A file name may hold a line break; shown as it is, it would end the heading and start a paragraph.
    pieces.push_back(fmt::format("\n\n# DOSYA: {}\n", one_line_text(document)));
    auto note = duplicates_note(*pages.front());
    if (!note.empty()) {
      pieces.push_back(std::move(note));
    }
    for (const PageRecord *record : pages) {
      if (pages.size() > 1) {
        pieces.push_back(fmt::format("\n## Sayfa {}\n", record->page.value_or(0)));
      }
      pieces.push_back(text_or_empty(record->md));
    }
    pieces.push_back("\n\n---\n");
  }
  return base::join(pieces, "\n");
}

namespace {

[[nodiscard]] std::expected<void, std::error_code>
write_output_files(const std::vector<PageRecord> &records, const fs::path &output, const fs::path &result_path) {
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) {
    return std::unexpected(ec);
  }
  json array = json::array();
  for (auto &copy : strip_internal_page_keys(records)) {
    array.push_back(std::move(copy));
  }
  auto text = array.dump(-1, ' ', false, json::error_handler_t::replace);
  if (auto written = base::write_atomic(result_path, std::string_view(text)); !written) {
    return std::unexpected(written.error());
  }
  std::array<bool, kind_files.size()> written_kinds{};
  for (std::size_t k = 0; k < kind_files.size(); ++k) {
    std::vector<PageRecord> of_kind;
    for (const auto &record : records) {
      if (record_kind(record) == kind_files[k].kind) {
        of_kind.push_back(record);
      }
    }
    if (of_kind.empty()) {
      continue;
    }
    auto markdown = kind_markdown(kind_files[k].label, of_kind);
    if (auto written = base::write_atomic(output / kind_files[k].file, std::string_view(markdown)); !written) {
      return std::unexpected(written.error());
    }
    written_kinds[k] = true;
  }
  for (std::size_t k = 0; k < kind_files.size(); ++k) {
    if (written_kinds[k]) {
      continue;
    }
    auto current = output / kind_files[k].file;
    if (is_file(current)) {
      auto earlier = current;
      earlier.replace_extension("onceki.md");
      std::error_code ignored;
      fs::rename(current, earlier, ignored);
    }
  }
  return {};
}

} // namespace

[[nodiscard]] std::expected<void, std::error_code> write_outputs(const std::vector<PageRecord> &records,
                                                                 const fs::path &output, const fs::path &result_path) {
  const auto start = std::chrono::steady_clock::now();
  auto written = write_output_files(records, output, result_path);
  // The closing stage of both roads, timed beside the page stages' lines.
  std::fputs(
      fmt::format(
          "[ANALİZ] çıktılar: yazma={}ms ({} sayfa)\n",
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
          records.size())
          .c_str(),
      stderr);
  return written;
}

} // namespace varno::doclayer
