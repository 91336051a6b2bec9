#include "doclayer/src/pipeline/folder_run.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/pipeline/session.hpp"
#include "doclayer/src/util/files.hpp"
#include "doclayer/src/util/log.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

DuplicateFilter filter_duplicate_files(const std::vector<fs::path> &documents, bool byte_verify, const LogSink &log) {
  auto found = find_duplicate_files(documents, byte_verify, log, [](std::string_view, std::uint64_t, std::uint64_t) {});
  DuplicateFilter filter{std::move(found.keep), {}};
  for (auto &group : found.groups) {
    auto &copies = filter.duplicates[group.keep];
    copies.insert(copies.end(), group.dropped.begin(), group.dropped.end());
  }
  return filter;
}

std::string attachment_extension(const std::string &lowered_name) {
  auto dot = lowered_name.rfind('.');
  if (dot == std::string::npos) {
    return "png";
  }
  auto extension = lowered_name.substr(dot + 1);
  bool safe = !extension.empty() && extension.size() <= 10 &&
              std::all_of(extension.begin(), extension.end(),
                          [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  return safe ? extension : "png";
}

namespace {

const char *const counter_keys[] = {"pdf", "udf", "img", "office", "digital_pages", "ocr_pages", "hata"};

json doc_event(const char *stage, std::size_t position, std::size_t count, const std::string &name) {
  return json{{"type", "doc"}, {"stage", stage}, {"i", position + 1}, {"n", count}, {"name", name}};
}

[[nodiscard]] std::expected<void, std::string> make_folder(const fs::path &path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("klasör oluşturulamadı ({}): {}", path_text(path), system_error_text(ec.value())));
  }
  return {};
}

std::string extension_text(const fs::path &path) {
  auto extension = path.extension();
  if (extension.empty() || extension == ".") {
    return {};
  }
  return lower_path_text(extension);
}

std::vector<PageRecord> office_records(ProcessContext &context, const fs::path &path, const std::string &name,
                                       const fs::path &folder, std::size_t position, std::size_t count) {
  ++context.stats["office"];
  context.progress(doc_event("read", position, count, name));
  auto content = extract_office_document(path, extension_text(path));
  if (!content) {
    context.log(fmt::format("[HATA] Office okunamadı: {} | {}", name, content.error()));
    ++context.stats["hata"];
    return {unreadable_document_record(
        content.error(), fmt::format("> ⛔ **Bu belge okunamadı** — {}\n>\n> Dosya raporda yer alsın diye "
                                     "kaydedildi; içeriği çıkarılamadı. (Belgeyi PDF/DOCX olarak kaydedip yeniden "
                                     "deneyebilirsiniz.)",
                                     content.error()))};
  }
  auto markdown = content->markdown;
  for (std::size_t k = 0; k < content->images.size(); ++k) {
    const auto &picture = content->images[k];
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(picture.data()), picture.size());
    auto temp = folder / fmt::format("off_{}.png", k);
    // The bytes go to disk as they are; when they decode as an image, a clean PNG replaces them.
    if (!write_work_file(temp, bytes)) {
      continue;
    }
    if (auto frames = decode_by_content(temp); frames && !frames->empty() && frames->front()) {
      if (!write_png(temp, *frames->front())) {
        continue;
      }
    }
    auto text = context.backend->ocr_embedded_images(temp.string());
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!trim_unicode_space(text).empty()) {
      markdown += fmt::format("\n\n*(Belge içi görsel {} — OCR)*\n\n{}\n", k + 1, text);
    }
  }
  return {process_page_record(name, markdown, "office")};
}

std::vector<PageRecord> court_file_records(ProcessContext &context, const fs::path &path, const std::string &name,
                                           const fs::path &folder, const JobOptions &options, std::size_t position,
                                           std::size_t count) {
  ++context.stats["udf"];
  context.progress(doc_event("read", position, count, name));
  auto court_file = read_udf(path);
  if (!court_file) {
    context.log(fmt::format("[HATA] UDF okunamadı: {} | {}", name, court_file.error()));
    ++context.stats["hata"];
    return unreadable_document_note(fmt::format("UDF okunamadı: {}", court_file.error()));
  }
  std::vector<PageRecord> records;
  if (auto text = append_udf_unprocessed_note(*court_file); !text.empty()) {
    records.push_back(process_page_record(name, text, "udf-metin"));
  }
  for (std::size_t j = 0; j < court_file->attachments.size(); ++j) {
    const auto &attachment = court_file->attachments[j];
    auto lowered = lower_path_text(fs::path(attachment.name));
    auto attachment_folder = folder / fmt::format("ek{:03}", j);
    std::error_code ignored;
    fs::create_directories(attachment_folder, ignored);
    const bool is_pdf = lowered.ends_with(".pdf");
    auto target = attachment_folder / (is_pdf ? std::string("ek.pdf") : "ek." + attachment_extension(lowered));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(attachment.data.data()),
                                              attachment.data.size());
    if (auto written = write_work_file(target, bytes); !written) {
      context.log(fmt::format("[HATA] UDF eki diske yazılamadı ({}): {} → EK RAPORA GİRMEDİ", attachment.name,
                              written.error()));
      ++context.stats["hata"];
      continue;
    }
    std::vector<PageRecord> taken;
    if (is_pdf) {
      auto pages = process_pages(context, target, name, attachment_folder, options, position, count);
      if (!pages) {
        context.log(fmt::format("[UYARI] UDF eki açılamadı ({}): {}", attachment.name, pages.error()));
        continue;
      }
      taken = std::move(*pages);
    } else {
      taken = process_document(context, target, name, attachment_folder, position, count);
    }
    for (auto &record : taken) {
      auto md = record.is_object() && record.contains("md") && record["md"].is_string()
                    ? record["md"].get<std::string>()
                    : std::string();
      record["md"] = fmt::format("\n*(EK: {})*\n\n{}", attachment.name, md);
      records.push_back(std::move(record));
    }
  }
  return records;
}

} // namespace

[[nodiscard]] std::expected<FolderRunResult, std::string> run_folder(ProcessContext &context,
                                                                     const std::vector<fs::path> &documents,
                                                                     const fs::path &output,
                                                                     const JobOptions &options) {
  for (const char *key : counter_keys) {
    context.stats.try_emplace(key, 0);
  }
  DuplicateFilter filter;
  if (options.use_dedup) {
    filter = filter_duplicate_files(documents, options.dedup_byte_verify, context.log);
  } else {
    filter.keep = documents;
  }
  const auto pages_folder = output / ".varno_pages";
  if (auto kept = keep_previous_session(output, context.log); !kept) {
    return std::unexpected(kept.error());
  }
  if (auto made = make_folder(pages_folder); !made) {
    return std::unexpected(made.error());
  }
  const std::size_t count = filter.keep.size();
  context.progress(json{{"type", "start"}, {"ndocs", count}});
  const std::optional<fs::path> root =
      options.input ? std::optional<fs::path>(fs::path(*options.input)) : std::optional<fs::path>();

  FolderRunResult result;
  for (std::size_t i = 0; i < count; ++i) {
    if (context.wait()) {
      context.log("[İPTAL] işlem kullanıcı tarafından durduruldu");
      break;
    }
    const auto &path = filter.keep[i];
    const auto name = path_text(path.filename());
    const auto kind = document_kind(path);
    const auto folder = pages_folder / fmt::format("doc{:03}", i);
    if (auto made = make_folder(folder); !made) {
      return std::unexpected(made.error());
    }
    std::vector<PageRecord> records;
    if (kind == "office") {
      records = office_records(context, path, name, folder, i, count);
    } else if (kind == "udf") {
      records = court_file_records(context, path, name, folder, options, i, count);
    } else if (kind == "pdf") {
      ++context.stats["pdf"];
      auto pages = process_pages(context, path, name, folder, options, i, count);
      if (pages) {
        records = std::move(*pages);
      } else {
        context.log(fmt::format("[HATA] {} işlenemedi: {}", name, pages.error()));
        ++context.stats["hata"];
        records = unreadable_document_note(fmt::format("PDF açılamadı (bozuk/şifreli olabilir): {}", pages.error()));
      }
    } else {
      ++context.stats["img"];
      records = process_document(context, path, name, folder, i, count);
    }
    records = page_entry_json(std::move(records), name);
    const auto shown = display_path(path, root);
    json duplicates;
    if (auto found = filter.duplicates.find(path); found != filter.duplicates.end() && !found->second.empty()) {
      duplicates = json::array();
      for (const auto &copy : found->second) {
        duplicates.push_back(display_path(copy, root));
      }
    }
    for (auto &record : records) {
      record["doc_rel"] = shown;
      record["kind"] = kind;
      record["file"] = name;
      if (!duplicates.is_null()) {
        record["duplicates"] = duplicates;
      }
      result.records.push_back(std::move(record));
    }
    context.progress(doc_event("done", i, count, name));
  }
  result.stats = context.stats;
  json stats = json::object();
  for (const auto &[key, value] : result.stats) {
    stats[key] = value;
  }
  context.progress(json{{"type", "finish"}, {"ndocs", count}, {"stats", stats}});
  return result;
}

} // namespace varno::doclayer
