#include "doclayer/src/analysis/review.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/page_log.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/src/pdf/textpdf/textpdf.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/pipeline/session.hpp"
#include "doclayer/src/structure/layout.hpp"
#include "doclayer/src/structure/mdgen.hpp"
#include "doclayer/src/util/files.hpp"
#include "doclayer/src/util/textutil.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

void make_folder(const std::filesystem::path &folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

json doc_event(const DocumentPlace &place, std::string_view stage) {
  return json{{"type", "doc"},
              {"i", static_cast<std::uint64_t>(place.index + 1)},
              {"n", static_cast<std::uint64_t>(place.count)},
              {"name", place.name},
              {"stage", stage}};
}

void mark_attachment(std::vector<PageRecord> &records, const std::string &label, const char *source) {
  for (auto &record : records) {
    record["att_label"] = label;
    record["md"] = attachment_md_prefix(label) + json_string(record, "md");
    if (source != nullptr)
      record["source"] = source;
  }
}

bool ascii_alnum(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

[[nodiscard]] std::expected<void, std::string> write_bytes(const std::filesystem::path &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected(system_error_text(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
    return std::unexpected(system_error_text(errno));
  return {};
}

// Everything one analysis call shares between its documents.
struct AnalysisRun {
  const PdfiumLibrary &pdfium;
  const LayoutDetector &layout;
  OcrBackend &ocr;
  const JobOptions &options;
  const ProgressSink &progress;
  const LogSink &log;
  const std::function<bool()> &is_cancelled;
  const OfficeReader &office;
};

std::vector<PageRecord> analyze_udf(const AnalysisRun &run, const std::filesystem::path &path,
                                    const std::filesystem::path &folder, const DocumentPlace &place) {
  auto udf = read_udf(path);
  if (!udf) {
    run.log(fmt::format("[HATA] UDF okunamadı: {} | {}", path_text(path), udf.error()));
    return unreadable_document_note("UDF okunamadı: " + udf.error());
  }
  std::vector<PageRecord> records;
  const std::string text = append_udf_unprocessed_note(*udf);
  if (!text.empty()) {
    if (auto typeset = write_typeset_pdf(run.pdfium, run.layout, run.ocr, text, folder / "ana", run.options, place,
                                         run.progress, run.log, run.is_cancelled)) {
      records = std::move(*typeset);
      for (auto &record : records)
        record["source"] = "udf-metin";
    } else {
      PageRecord record = text_page_record(text);
      record["source"] = "udf-metin";
      records.push_back(std::move(record));
    }
  }
  for (std::size_t k = 0; k < udf->attachments.size(); ++k) {
    if (run.is_cancelled())
      break;
    const UdfAttachment &attachment = udf->attachments[k];
    const std::filesystem::path attachment_folder = folder / numbered_folder("ek", k);
    make_folder(attachment_folder);
    const std::string file_name = udf_attachment_file_name(attachment.name);
    const std::filesystem::path file = attachment_folder / file_name;
    std::vector<PageRecord> attachment_records;
    if (auto written = write_bytes(file, attachment.data); !written) {
      run.log(fmt::format("[UYARI] UDF eki yazılamadı ({}): {}", attachment.name, written.error()));
      attachment_records = unreadable_document_note("UDF eki diske yazılamadı: " + written.error());
    } else if (file_name == "ek.pdf") {
      attachment_records =
          analyze_pdf_document(run.pdfium, run.layout, run.ocr, file, attachment_folder, run.options, place,
                               run.progress, run.log, run.is_cancelled, [](const PageSlots &) {});
    } else {
      attachment_records =
          analyze_image_document(run.layout, run.ocr, file, attachment_folder, place, run.progress, run.log);
    }
    mark_attachment(attachment_records, attachment.name, nullptr);
    for (auto &record : attachment_records)
      records.push_back(std::move(record));
  }
  return records;
}

std::vector<PageRecord> analyze_office(const AnalysisRun &run, const std::filesystem::path &path,
                                       const std::filesystem::path &folder, const DocumentPlace &place) {
  std::string extension = path.extension().string();
  extension = extension.empty() ? std::string() : lower_path_text(extension);
  std::string text;
  std::vector<std::string> images;
  if (auto content = run.office(path, extension)) {
    text = std::move(content->markdown);
    images = std::move(content->images);
  } else {
    run.log(fmt::format("[HATA] Office okunamadı: {} | {}", path_text(path), content.error()));
    text = "> ⛔ **Bu belge okunamadı** — " + content.error() +
           "\n>\n> Dosya raporda yer alsın diye kaydedildi; içeriği çıkarılamadı. (Belgeyi PDF/DOCX olarak kaydedip "
           "yeniden deneyebilirsiniz.)";
  }
  run.progress(doc_event(place, "typeset"));
  std::vector<PageRecord> records;
  if (auto typeset = write_typeset_pdf(run.pdfium, run.layout, run.ocr, text, folder, run.options, place, run.progress,
                                       run.log, run.is_cancelled)) {
    records = std::move(*typeset);
    for (auto &record : records)
      record["source"] = "office";
  } else {
    records.push_back(text_page_record(text));
  }
  for (std::size_t j = 0; j < images.size(); ++j) {
    if (run.is_cancelled())
      break;
    const std::filesystem::path image_folder = folder / numbered_folder("gorsel", j);
    make_folder(image_folder);
    const std::filesystem::path encoded = image_folder / "gorsel.bin";
    if (!write_bytes(encoded, images[j]))
      continue;
    auto decoded = decode_page_image(encoded);
    std::error_code ec;
    std::filesystem::remove(encoded, ec);
    if (!decoded || decoded->width < 64 || decoded->height < 64)
      continue;
    const std::filesystem::path png = image_folder / "gorsel.png";
    if (!write_png(png, *decoded))
      continue;
    std::vector<PageRecord> image_records =
        analyze_image_document(run.layout, run.ocr, png, image_folder, place, run.progress, run.log);
    mark_attachment(image_records, fmt::format("belge içi görsel {}", j + 1), "office");
    for (auto &record : image_records)
      records.push_back(std::move(record));
  }
  return records;
}

// Joins a word's pieces where the typesetter broke it across two lines of a cell: the read-back holds the pieces
// with a space between them. The piece after the break is followed by white space or ends the text.
bool join_word_pieces(std::string &text, const std::vector<WordBreak> &breaks) {
  bool changed = false;
  for (const WordBreak &piece : breaks) {
    const std::string apart = piece.before + " " + piece.after;
    for (std::size_t at = text.find(apart); at != std::string::npos; at = text.find(apart, at + 1)) {
      const std::size_t end = at + apart.size();
      if (end == text.size() || text[end] == ' ' || text[end] == '\n') {
        text.erase(at + piece.before.size(), 1);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

// The table cells of a typeset page's record with the words the typesetter broke joined again, so that they carry
// the cell texts of the document; the page's Markdown and text are made again from its blocks when a cell changed.
void join_broken_cell_words(PageRecord &record, const std::vector<WordBreak> &breaks) {
  if (breaks.empty() || !record.contains("blocks") || !record["blocks"].is_array())
    return;
  auto &blocks = record["blocks"].get_ref<json::array_t &>();
  bool changed = false;
  for (json &block : blocks) {
    if (!block.is_object() || block.value("type", std::string()) != "table")
      continue;
    bool block_changed = false;
    const auto join_in = [&](json &value) {
      if (!value.is_string())
        return;
      std::string text = value.get<std::string>();
      if (join_word_pieces(text, breaks)) {
        value = std::move(text);
        block_changed = true;
      }
    };
    if (block.contains("cells") && block["cells"].is_array())
      for (json &cell : block["cells"])
        if (cell.is_object() && cell.contains("text"))
          join_in(cell["text"]);
    if (block.contains("grid") && block["grid"].is_array()) {
      std::vector<std::string> rows;
      for (json &row : block["grid"]) {
        if (!row.is_array())
          continue;
        std::vector<std::string> texts;
        for (json &cell : row) {
          join_in(cell);
          texts.push_back(cell.is_string() ? cell.get<std::string>() : std::string());
        }
        rows.push_back(join(texts, " | "));
      }
      if (block_changed)
        block["text"] = join(rows, "\n");
    }
    changed = changed || block_changed;
  }
  if (!changed)
    return;
  record["md"] = render_page_markdown(blocks);
  record["text"] = join(collect_item_texts(blocks), "\n");
}

std::string seconds_one_decimal(std::uint64_t ms) { return fmt::format("{}.{}", ms / 1000, (ms % 1000) / 100); }

} // namespace

OfficeReader default_office_reader() {
  return [](const std::filesystem::path &path, const std::string &extension) -> std::expected<OfficeText, std::string> {
    auto content = extract_office_document(path, extension);
    if (!content)
      return std::unexpected(std::move(content.error()));
    return OfficeText{std::move(content->markdown), std::move(content->images)};
  };
}

std::string udf_attachment_file_name(std::string_view attachment_name) {
  const std::string lower = lower_path_text(std::filesystem::path(std::string(attachment_name)));
  if (lower.ends_with(".pdf"))
    return "ek.pdf";
  const auto dot = lower.rfind('.');
  const std::string extension = dot == std::string::npos ? lower : lower.substr(dot + 1);
  // An outside name never reaches a path: only a plain extension is kept.
  if (!extension.empty() && extension.size() <= 10 && ascii_alnum(extension))
    return "ek." + extension;
  return "ek.png";
}

std::optional<std::vector<PageRecord>>
write_typeset_pdf(const PdfiumLibrary &pdfium, const LayoutDetector &layout, OcrBackend &ocr, const std::string &text,
                  const std::filesystem::path &folder, const JobOptions &options, const DocumentPlace &place,
                  const ProgressSink &progress, const LogSink &log, const std::function<bool()> &is_cancelled) {
  if (trim_unicode_space(text).empty())
    return std::nullopt;
  make_folder(folder);
  const std::filesystem::path pdf = folder / "_dizgi.pdf";
  const auto start = PageClock::now();
  auto written = write_text_pdf(pdfium, text, pdf, is_cancelled);
  if (!written) {
    log(fmt::format("[UYARI] {}: A4 dizgi yapılamadı ({}) → metin görünümüne düşülüyor", place.name, written.error()));
    return std::nullopt;
  }
  log(fmt::format("[DİZGİ] {}: metin {} A4 sayfaya dizildi ({} ms, {} karakter)", place.name, written->pages,
                  ms_since(start), scalar_count(text)));
  constexpr std::size_t limit = 2000;
  if (written->cut)
    log(fmt::format("[UYARI] {}: sayfa görünümü {} sayfada KESİLDİ — tam metin ayrı bölüm olarak eklenecek", place.name,
                    limit));
  std::vector<PageRecord> records = analyze_pdf_document(pdfium, layout, ocr, pdf, folder, options, place, progress,
                                                         log, is_cancelled, [](const PageSlots &) {});
  if (records.empty())
    return std::nullopt;
  for (std::size_t page = 0; page < records.size() && page < written->word_breaks.size(); ++page)
    join_broken_cell_words(records[page], written->word_breaks[page]);
  if (written->cut)
    records.push_back(text_page_record(fmt::format("*(Bu belgenin sayfa görünümü {} sayfada kesildi. Aşağıda "
                                                   "belgenin TAM metni yer alır — ilk kısmı yukarıdaki sayfalarla "
                                                   "aynıdır.)*\n\n",
                                                   limit) +
                                       text));
  return records;
}

std::expected<std::vector<PageRecord>, std::string>
analyze_documents_with(const PdfiumLibrary &pdfium, const LayoutDetector &layout, OcrBackend &ocr,
                       std::span<const std::filesystem::path> documents, const std::filesystem::path &output,
                       const JobOptions &options, const ProgressSink &progress, const LogSink &log,
                       const std::function<bool()> &is_cancelled, const PagesCheckpoint &save_checkpoint,
                       const OfficeReader &office) {
  std::vector<std::filesystem::path> list;
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> duplicates_of;
  if (options.use_dedup) {
    DedupResult dedup = find_duplicate_files(documents, options.dedup_byte_verify, log,
                                             [](std::string_view, std::uint64_t, std::uint64_t) {});
    list = std::move(dedup.keep);
    for (auto &group : dedup.groups)
      duplicates_of[group.keep] = std::move(group.dropped);
  } else {
    list.assign(documents.begin(), documents.end());
  }
  const std::size_t count = list.size();
  const std::filesystem::path pages_folder = output / ".varno_pages";
  // A session that cannot be moved aside is never written over.
  if (auto kept = keep_previous_session(output, log); !kept)
    return std::unexpected(kept.error());
  make_folder(pages_folder);
  progress(json{{"type", "start"}, {"ndocs", static_cast<std::uint64_t>(count)}});
  if (auto notice = trt_cache_cold_notice())
    log(*notice);

  const AnalysisRun run{pdfium, layout, ocr, options, progress, log, is_cancelled, office};
  std::vector<PageRecord> results;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_cancelled()) {
      log("[İPTAL] Analiz kullanıcı tarafından durduruldu.");
      break;
    }
    const std::filesystem::path &path = list[i];
    const DocumentPlace place{i, count, display_name(path)};
    const std::string kind = document_kind(path);
    const std::filesystem::path folder = pages_folder / numbered_folder("doc", i);
    make_folder(folder);
    progress(doc_event(place, "analyze"));
    const auto start = PageClock::now();
    DocumentStamp stamp;
    stamp.name = place.name;
    stamp.kind = kind;
    stamp.doc_rel =
        display_path(path, options.input ? std::optional<std::filesystem::path>(*options.input) : std::nullopt);
    if (auto it = duplicates_of.find(path); it != duplicates_of.end())
      for (const auto &copy : it->second)
        stamp.duplicates.push_back(
            display_path(copy, options.input ? std::optional<std::filesystem::path>(*options.input) : std::nullopt));

    std::vector<PageRecord> records;
    if (kind == "pdf") {
      const auto checkpoint_pdf_pages = [&](const PageSlots &slots) {
        std::vector<PageRecord> finished;
        for (const auto &slot : slots) {
          if (!slot)
            break;
          finished.push_back(*slot);
        }
        if (finished.empty())
          return;
        DocumentStamp partial = stamp;
        partial.pages_total = finished.size();
        duplicates_record(finished, partial);
        std::vector<PageRecord> all = results;
        for (auto &record : finished)
          all.push_back(std::move(record));
        save_checkpoint(all);
      };
      records = analyze_pdf_document(pdfium, layout, ocr, path, folder, options, place, progress, log, is_cancelled,
                                     checkpoint_pdf_pages);
    } else if (kind == "img") {
      records = analyze_image_document(layout, ocr, path, folder, place, progress, log);
    } else if (kind == "udf") {
      records = analyze_udf(run, path, folder, place);
    } else if (kind == "office") {
      records = analyze_office(run, path, folder, place);
    }
    stamp.pages_total = records.size();
    if (kind == "pdf" && is_cancelled()) {
      if (auto sizes = pdf_page_size(pdfium, path); sizes && sizes->size() > records.size()) {
        log(fmt::format("[UYARI] {}: iptal → {} sayfanın yalnız {}'i işlendi", place.name, sizes->size(),
                        records.size()));
        stamp.pages_total = sizes->size();
      }
    }
    duplicates_record(records, stamp);
    for (auto &record : records)
      results.push_back(std::move(record));
    save_checkpoint(results);
    const std::uint64_t elapsed = ms_since(start);
    if (elapsed >= 60'000)
      log(fmt::format("[YAVAŞ] {} ({}) {} s sürdü — {} sayfa üretti", place.name, kind, seconds_one_decimal(elapsed),
                      stamp.pages_total));
    progress(doc_event(place, "analyzed"));
  }
  progress(json{{"type", "finish"}, {"ndocs", static_cast<std::uint64_t>(count)}});
  return results;
}

std::expected<std::vector<PageRecord>, std::string>
analyze_documents(const PdfiumLibrary &pdfium, LayoutModel &layout, OcrBackend &ocr,
                  std::span<const std::filesystem::path> documents, const std::filesystem::path &output,
                  const JobOptions &options, const ProgressSink &progress, const LogSink &log,
                  const std::function<bool()> &is_cancelled, const PagesCheckpoint &save_checkpoint) {
  return analyze_documents_with(pdfium, model_layout_detector(layout), ocr, documents, output, options, progress, log,
                                is_cancelled, save_checkpoint);
}

RecognitionStats recognize_pages(LayoutModel &layout, OcrBackend &ocr, std::vector<PageRecord> &pages,
                                 std::string_view zone_mode, const ProgressSink &progress, const LogSink &log,
                                 const std::function<bool()> &is_cancelled) {
  return recognize_pages(model_layout_detector(layout), ocr, pages, zone_mode, progress, log, is_cancelled);
}

void recognize_page(LayoutModel &layout, OcrBackend &ocr, PageRecord &page, std::string_view zone_mode,
                    std::optional<json> prefetched) {
  recognize_page(model_layout_detector(layout), ocr, page, zone_mode, std::move(prefetched));
}

std::expected<void, std::string> relayout_page(LayoutModel &layout, PageRecord &page, double angle, bool deskew) {
  return relayout_page(model_layout_detector(layout), page, angle, deskew);
}

} // namespace varno::doclayer
