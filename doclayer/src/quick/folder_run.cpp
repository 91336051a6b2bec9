#include "doclayer/src/quick/folder_run.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/pipeline/previous_session.hpp"
#include "doclayer/src/pipeline/records.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string extension_text(const fs::path &path) {
  auto extension = path.extension();
  if (extension.empty() || extension == ".") {
    return {};
  }
  return base::lower_path_text(extension);
}

std::vector<PageRecord> office_records(const PageRun &context, const fs::path &path, const std::string &name,
                                       const fs::path &folder, std::size_t position, std::size_t count) {
  context.count(RunCounter::Office);
  context.progress(document_event(DocumentPlace{position, count, name}, "read"));
  auto content = extract_office_document(path, extension_text(path));
  if (!content) {
    context.log(fmt::format("[HATA] Office okunamadı: {} | {}", name, content.error()));
    context.count(RunCounter::Hata);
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
    const auto not_written = [&](const std::string &error) {
      context.log(fmt::format("[HATA] {}: belge içi görsel {} geçici dosyası yazılamadı: {} → görsel OCR atlandı", name,
                              k + 1, error));
      context.count(RunCounter::Hata);
    };
    if (auto written = write_work_file(temp, bytes); !written) {
      not_written(written.error());
      continue;
    }
    if (auto frames = decode_by_content(temp); frames && !frames->empty() && frames->front()) {
      if (auto written = write_png(temp, *frames->front()); !written) {
        not_written(written.error());
        continue;
      }
    }
    auto text = context.ocr.ocr_embedded_images(temp.string());
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!base::trim_unicode_space(text).empty()) {
      markdown += fmt::format("\n\n*(Belge içi görsel {} — OCR)*\n\n{}\n", k + 1, text);
    }
  }
  return {process_page_record(name, markdown, PageSource::Office)};
}

std::vector<PageRecord> court_file_records(const PageRun &context, const fs::path &path, const std::string &name,
                                           const fs::path &folder, std::size_t position, std::size_t count) {
  context.count(RunCounter::Udf);
  context.progress(document_event(DocumentPlace{position, count, name}, "read"));
  auto court_file = read_udf(path);
  if (!court_file) {
    context.log(fmt::format("[HATA] UDF okunamadı: {} | {}", name, court_file.error()));
    context.count(RunCounter::Hata);
    return unreadable_document_note(fmt::format("UDF okunamadı: {}", court_file.error()));
  }
  std::vector<PageRecord> records;
  if (auto text = append_udf_unprocessed_note(*court_file); !text.empty()) {
    records.push_back(process_page_record(name, text, PageSource::UdfMetin));
  }
  for (std::size_t j = 0; j < court_file->attachments.size(); ++j) {
    const auto &attachment = court_file->attachments[j];
    auto attachment_folder = folder / numbered_folder("ek", j);
    // A folder that cannot be made shows in the failed write of the attachment.
    (void)make_work_folder(attachment_folder);
    const std::string file_name = attachment_file_name(attachment.name, DotlessAttachment::AsPng);
    const bool is_pdf = file_name == "ek.pdf";
    auto target = attachment_folder / file_name;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(attachment.data.data()),
                                              attachment.data.size());
    if (auto written = write_work_file(target, bytes); !written) {
      context.log(fmt::format("[HATA] UDF eki diske yazılamadı ({}): {} → EK RAPORA GİRMEDİ", attachment.name,
                              written.error()));
      context.count(RunCounter::Hata);
      continue;
    }
    std::vector<PageRecord> taken;
    if (is_pdf) {
      auto pages = process_pages(context, target, name, attachment_folder, position, count);
      if (!pages) {
        context.log(fmt::format("[UYARI] UDF eki açılamadı ({}): {}", attachment.name, pages.error()));
        continue;
      }
      taken = std::move(*pages);
    } else {
      taken = process_document(context, target, name, attachment_folder, position, count);
    }
    for (auto &record : taken) {
      record.md = fmt::format("\n*(EK: {})*\n\n{}", attachment.name, text_or_empty(record.md));
      records.push_back(std::move(record));
    }
  }
  return records;
}

} // namespace

[[nodiscard]] std::expected<FolderRunResult, std::string>
run_folder(const PageRun &run, const std::vector<fs::path> &documents, const fs::path &output) {
  FolderRunResult result;
  PageRun context = run;
  context.stats = &result.stats;
  const JobOptions &options = run.options;
  const DuplicateFilter filter = filter_duplicate_files(documents, options, context.log);
  const auto pages_folder = pages_folder_of(output);
  if (auto kept = keep_previous_session(output, context.log); !kept) {
    return std::unexpected(kept.error());
  } else {
    result.kept_session = std::move(*kept);
  }
  if (auto made = make_work_folder(pages_folder); !made) {
    return std::unexpected(made.error());
  }
  const std::size_t count = filter.keep.size();
  context.progress(run_start_event(count));
  const std::optional<fs::path> root =
      options.input ? std::optional<fs::path>(fs::path(*options.input)) : std::optional<fs::path>();

  for (std::size_t i = 0; i < count; ++i) {
    if (context.wait()) {
      context.log("[İPTAL] işlem kullanıcı tarafından durduruldu");
      break;
    }
    const auto &path = filter.keep[i];
    const auto name = base::path_text(path.filename());
    const auto kind = document_kind(path);
    const auto folder = document_folder(pages_folder, i);
    if (auto made = make_work_folder(folder); !made) {
      return std::unexpected(made.error());
    }
    std::vector<PageRecord> records;
    if (kind == DocumentKind::Office) {
      records = office_records(context, path, name, folder, i, count);
    } else if (kind == DocumentKind::Udf) {
      records = court_file_records(context, path, name, folder, i, count);
    } else if (kind == DocumentKind::Pdf) {
      context.count(RunCounter::Pdf);
      auto pages = process_pages(context, path, name, folder, i, count);
      if (pages) {
        records = std::move(*pages);
      } else {
        context.log(fmt::format("[HATA] {} işlenemedi: {}", name, pages.error()));
        context.count(RunCounter::Hata);
        records = unreadable_document_note(fmt::format("PDF açılamadı (bozuk/şifreli olabilir): {}", pages.error()));
      }
    } else {
      context.count(RunCounter::Img);
      records = process_document(context, path, name, folder, i, count);
    }
    DocumentStamp stamp = document_stamp(path, name, kind, root, filter.copies_of(path));
    stamp.pages_total = records.size();
    duplicates_record(records, stamp);
    for (auto &record : records) {
      result.records.push_back(std::move(record));
    }
    // A document the cancel cut short is not done: the report counts it among those left undone.
    if (context.wait()) {
      context.log("[İPTAL] işlem kullanıcı tarafından durduruldu");
      break;
    }
    context.progress(document_event(DocumentPlace{i, count, name}, "done"));
  }
  context.progress(run_finish_event(count, &result.stats));
  return result;
}

} // namespace varno::doclayer
