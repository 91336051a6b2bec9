/*
 * Turns a list of documents into page records in document order. analyze_documents bundles its
 * arguments into a PageRun, and analyze_documents_with drops duplicates, sets an earlier session
 * aside and reads one document after another by its kind. UDF and office text is typeset as a PDF
 * and read back like any other PDF, with attachments and embedded images following as further
 * records. Finished records are stamped and go to the checkpoint with the ones before them, so a
 * stopped job keeps its work. Image documents further down the list are prepared ahead by a
 * PagePrefetch that shares the OCR engine with the main loop.
 */
#include "doclayer/src/analysis/review.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/page_log.hpp"
#include "doclayer/src/analysis/pool.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/engine/serial.hpp"
#include "doclayer/src/inputs/kinds.hpp"
#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/inputs/udf.hpp"
#include "doclayer/src/model/origin.hpp"
#include "doclayer/src/pdf/textpdf/textpdf.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/pipeline/previous_session.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/layout.hpp"
#include "doclayer/src/structure/mdgen.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Without a source the records keep the one their own reader gave them, as UDF attachments do;
// images inside office files are set to Office. Call it once per record, since a second call would
// put another prefix in front of the first.
void mark_attachment(std::vector<PageRecord> &records, const std::string &label, std::optional<PageSource> source) {
  for (auto &record : records) {
    record.att_label = label;
    record.md = attachment_md_prefix(label) + text_or_empty(record.md);
    if (source)
      record.source = *source;
  }
}

[[nodiscard]] std::expected<void, std::string> write_bytes(const std::filesystem::path &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected(base::system_error_text(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may reach the disk only on close, so the stream is tested again afterwards;
  // otherwise a full disk could pass for success. A failed write can leave part of the file
  // behind.
  out.close();
  if (!out)
    return std::unexpected(base::system_error_text(errno));
  return {};
}

// A folder of a document's page files. One that cannot be made shows in the page files that cannot be written
// there, each reported where it fails.
void make_document_folder(const std::filesystem::path &folder) { (void)make_work_folder(folder); }

// The document's own text comes first and its attachments follow in their stored order. A failure
// becomes a note record instead of an error, so the document or attachment still has a page in the
// result.
std::vector<PageRecord> analyze_udf(const PageRun &run, const std::filesystem::path &path,
                                    const std::filesystem::path &folder, const DocumentPlace &place) {
  auto udf = read_udf(path, run.log);
  if (!udf) {
    run.log(fmt::format("[HATA] UDF okunamadı: {} | {}", base::path_text(path), udf.error()));
    return unreadable_document_note("UDF okunamadı: " + udf.error());
  }
  std::vector<PageRecord> records;
  const std::string text = append_udf_unprocessed_note(*udf);
  if (!text.empty()) {
    // The text gets its own subfolder, apart from those of the attachments. If typesetting gives
    // nothing, the text becomes one plain record, so it is not lost.
    if (auto typeset = write_typeset_pdf(run, text, folder / "ana", place)) {
      records = std::move(*typeset);
      for (auto &record : records)
        record.source = PageSource::UdfMetin;
    } else {
      PageRecord record = text_page_record(text);
      record.source = PageSource::UdfMetin;
      records.push_back(std::move(record));
    }
  }
  for (std::size_t k = 0; k < udf->attachments.size(); ++k) {
    // run.wait() is the cancel check that analyze_documents passes in. On a cancel the loop ends
    // and the records made so far are still returned.
    if (run.wait())
      break;
    const UdfAttachment &attachment = udf->attachments[k];
    const std::filesystem::path attachment_folder = folder / numbered_folder("ek", k);
    make_document_folder(attachment_folder);
    // The name chosen here decides how the attachment is read: exactly "ek.pdf" goes to the PDF
    // reader and any other name to the image reader.
    const std::string file_name = attachment_file_name(attachment.name, DotlessAttachment::WholeNameAsExtension);
    const std::filesystem::path file = attachment_folder / file_name;
    std::vector<PageRecord> attachment_records;
    if (auto written = write_bytes(file, attachment.data); !written) {
      run.log(fmt::format("[UYARI] UDF eki yazılamadı ({}): {}", attachment.name, written.error()));
      attachment_records = unreadable_document_note("UDF eki diske yazılamadı: " + written.error());
    } else if (file_name == "ek.pdf") {
      // The empty callback means that an attachment's pages are not saved one by one; they reach
      // the checkpoint with the whole document.
      attachment_records = analyze_pdf_document(run, file, attachment_folder, place, [](const PageSlots &) {});
    } else {
      attachment_records = analyze_image_document(run, file, attachment_folder, place);
    }
    mark_attachment(attachment_records, attachment.name, std::nullopt);
    // Ties the pages to the UDF file and the attachment's position in it, counted from zero.
    name_page_container(attachment_records, {path, k, TakenFrom::CourtFileAttachment});
    for (auto &record : attachment_records)
      records.push_back(std::move(record));
  }
  return records;
}

// The document's text comes first, then its embedded images as pages of their own. Images that
// cannot be written, decoded or converted are skipped without a record.
std::vector<PageRecord> analyze_office(const PageRun &run, const OfficeReader &office,
                                       const std::filesystem::path &path, const std::filesystem::path &folder,
                                       const DocumentPlace &place) {
  std::string extension = path.extension().string();
  extension = extension.empty() ? std::string() : base::lower_path_text(extension);
  std::string text;
  std::vector<std::string> images;
  if (auto content = office(path, extension, run.log)) {
    text = std::move(content->markdown);
    images = std::move(content->images);
  } else {
    run.log(fmt::format("[HATA] Office okunamadı: {} | {}", base::path_text(path), content.error()));
    // The notice takes the place of the text and is typeset like it, so an unreadable file still
    // gets a page. The image list stays empty in that case.
    text = "> ⛔ **Bu belge okunamadı** — " + content.error() +
           "\n>\n> Dosya raporda yer alsın diye kaydedildi; içeriği çıkarılamadı. (Belgeyi PDF/DOCX olarak kaydedip "
           "yeniden deneyebilirsiniz.)";
  }
  run.progress(document_event(place, "typeset"));
  std::vector<PageRecord> records;
  if (auto typeset = write_typeset_pdf(run, text, folder, place)) {
    records = std::move(*typeset);
    // The pages came through the PDF reader, so their source is set back to the kind of the real
    // document.
    for (auto &record : records)
      record.source = PageSource::Office;
  } else {
    records.push_back(text_page_record(text));
  }
  for (std::size_t j = 0; j < images.size(); ++j) {
    if (run.wait())
      break;
    const std::filesystem::path image_folder = folder / numbered_folder("gorsel", j);
    make_document_folder(image_folder);
    // The decoder takes a path, so the raw bytes go through a temporary file, which is removed
    // whether or not decoding works.
    const std::filesystem::path encoded = image_folder / "gorsel.bin";
    if (!write_bytes(encoded, images[j]))
      continue;
    auto decoded = decode_page_image(encoded);
    std::error_code ec;
    std::filesystem::remove(encoded, ec);
    // An image is dropped if either side is under 64 pixels: 63 by 500 is skipped, 64 by 64 is
    // kept.
    if (!decoded || decoded->width < 64 || decoded->height < 64)
      continue;
    const std::filesystem::path png = image_folder / "gorsel.png";
    if (!write_png(png, *decoded))
      continue;
    std::vector<PageRecord> image_records = analyze_image_document(run, png, image_folder, place);
    // The number follows the image's place in the document, so skipped images leave gaps: if the
    // second of three is too small, the labels are 1 and 3.
    mark_attachment(image_records, fmt::format("belge içi görsel {}", j + 1), PageSource::Office);
    for (auto &record : image_records)
      records.push_back(std::move(record));
  }
  return records;
}

// Joins a word's pieces where the typesetter broke it across two lines of a cell: the read-back holds the pieces
// with a space between them. The piece after the break is followed by white space or ends the text.
bool join_word_pieces(std::string &text, const std::vector<WordBreak> &breaks) {
  bool changed = false;
  // A break joins at most one place per text. With the pieces "docu" and "ment", "docu ment is"
  // becomes "document is".
  for (const WordBreak &piece : breaks) {
    const std::string apart = piece.before + " " + piece.after;
    // A match that runs on into more letters, such as "docu mental", is passed over and the search
    // resumes one character later.
    for (std::size_t at = text.find(apart); at != std::string::npos; at = text.find(apart, at + 1)) {
      const std::size_t end = at + apart.size();
      if (end == text.size() || text[end] == ' ' || text[end] == '\n') {
        // Only the space between the pieces goes; the pieces themselves stay as they were read.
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
  // Pages without recorded blocks have no cells to mend and keep their text.
  if (breaks.empty() || !record.blocks)
    return;
  std::vector<BlockRecord> &blocks = *record.blocks;
  bool changed = false;
  for (BlockRecord &block : blocks) {
    if (block.type != "table")
      continue;
    bool block_changed = false;
    // The breaks are not tied to a cell, so the whole list is tried on each text. The flag gathers
    // changes from both cells and grid, which hold their texts separately and have to stay in
    // step.
    const auto join_in = [&](std::string &text) {
      if (join_word_pieces(text, breaks))
        block_changed = true;
    };
    if (block.cells)
      for (TableCell &cell : *block.cells)
        join_in(cell.text);
    if (block.grid) {
      std::vector<std::string> rows;
      for (std::vector<std::string> &row : *block.grid) {
        for (std::string &cell : row)
          join_in(cell);
        // Rows are collected even when unchanged, because the block's text is rebuilt from the
        // whole grid: cells are joined with " | " and rows with a newline.
        rows.push_back(base::join(row, " | "));
      }
      if (block_changed)
        block.text = base::join(rows, "\n");
    }
    changed = changed || block_changed;
  }
  if (!changed)
    return;
  // Markdown and text are derived from the blocks, so they are made again only after the last
  // block has been mended.
  record.md = render_page_markdown(blocks);
  record.text = base::join(collect_item_texts(blocks), "\n");
}

// Whole-number division cuts the tenths off without rounding: 61,990 ms gives "61.9".
std::string seconds_one_decimal(std::uint64_t ms) { return fmt::format("{}.{}", ms / 1000, (ms % 1000) / 100); }

} // namespace

// Fits the office extractor to the OfficeReader shape, keeping only the Markdown and the images.
// Callers of analyze_documents_with can pass another reader in its place.
OfficeReader default_office_reader() {
  return [](const std::filesystem::path &path, const std::string &extension,
            const base::LogSink &log) -> std::expected<OfficeText, std::string> {
    auto content = extract_office_document(path, extension, OfficeLimits{.log = log});
    if (!content)
      return std::unexpected(std::move(content.error()));
    return OfficeText{std::move(content->markdown), std::move(content->images)};
  };
}

// Typesets the text as a PDF in the folder and reads that PDF back as pages. An empty result means
// there is no page view, because the text is blank, typesetting failed or no page came back; the
// caller then has to keep the text in another way.
std::optional<std::vector<PageRecord>> write_typeset_pdf(const PageRun &run, const std::string &text,
                                                         const std::filesystem::path &folder,
                                                         const DocumentPlace &place) {
  if (base::trim_unicode_space(text).empty())
    return std::nullopt;
  const base::LogSink &log = run.log;
  make_document_folder(folder);
  const std::filesystem::path pdf = folder / "_dizgi.pdf";
  const auto start = PageClock::now();
  auto written = write_text_pdf(run.pdfium, run.settings, text, pdf, run.wait);
  if (!written) {
    log(fmt::format("[UYARI] {}: A4 dizgi yapılamadı ({}) → metin görünümüne düşülüyor", place.name, written.error()));
    return std::nullopt;
  }
  log(fmt::format("[DİZGİ] {}: metin {} A4 sayfaya dizildi ({} ms, {} karakter)", place.name, written->pages,
                  ms_since(start), base::scalar_count(text)));
  // The number only fills the messages; write_text_pdf decides whether the text is cut, so the
  // limit it uses and this one have to agree.
  constexpr std::size_t limit = 2000;
  if (written->cut)
    log(fmt::format("[UYARI] {}: sayfa görünümü {} sayfada KESİLDİ — tam metin ayrı bölüm olarak eklenecek", place.name,
                    limit));
  // The analysis gets the address of this object, so it has to live until that call returns. The
  // paragraph starts are moved out of written and must not be read from there again.
  const TypesetLayer typeset{std::move(written->paragraph_starts)};
  std::vector<PageRecord> records = analyze_pdf_document(
      run, pdf, folder, place, [](const PageSlots &) {}, &typeset);
  if (records.empty())
    return std::nullopt;
  // Record n belongs to the breaks of page n. The loop stops at the shorter list, since the two
  // may differ in length, for example when fewer pages were read than typeset.
  for (std::size_t page = 0; page < records.size() && page < written->word_breaks.size(); ++page)
    join_broken_cell_words(records[page], written->word_breaks[page]);
  // The whole text follows as one more record, so nothing after the cut is lost. It is added after
  // the word joining, which pairs records with typeset pages by position.
  if (written->cut)
    records.push_back(text_page_record(fmt::format("*(Bu belgenin sayfa görünümü {} sayfada kesildi. Aşağıda "
                                                   "belgenin TAM metni yer alır — ilk kısmı yukarıdaki sayfalarla "
                                                   "aynıdır.)*\n\n",
                                                   limit) +
                                       text));
  return records;
}

namespace {

// The records of one document, read by its kind (none for another kind). A PDF's finished pages go to the
// checkpoint, stamped, after the records of the documents before it.
std::vector<PageRecord> analyze_one_document(const PageRun &run, const OfficeReader &office,
                                             const std::filesystem::path &path, DocumentKind kind,
                                             const std::filesystem::path &folder, const DocumentPlace &place,
                                             const DocumentStamp &stamp, const std::vector<PageRecord> &results,
                                             const PagesCheckpoint &save_checkpoint) {
  if (kind == DocumentKind::Pdf) {
    // Saves the pages of a PDF while the rest are still being read. Its captures are references to
    // this call's arguments, so it must not be kept beyond the analysis.
    const auto checkpoint_pdf_pages = [&](const PageSlots &slots) {
      std::vector<PageRecord> finished;
      for (const auto &slot : slots) {
        // Stops at the first unfinished page, so the saved run has no gap: with pages 1, 2 and 4
        // done, only 1 and 2 are saved.
        if (!slot)
          break;
        finished.push_back(*slot);
      }
      if (finished.empty())
        return;
      // The stamp is copied because the page total here is only the number finished so far; the
      // caller sets the final total on its own stamp.
      DocumentStamp partial = stamp;
      partial.pages_total = finished.size();
      duplicates_record(finished, partial);
      std::vector<PageRecord> all = results;
      for (auto &record : finished)
        all.push_back(std::move(record));
      save_checkpoint(all);
    };
    return analyze_pdf_document(run, path, folder, place, checkpoint_pdf_pages);
  }
  if (kind == DocumentKind::Img)
    return analyze_image_document(run, path, folder, place);
  if (kind == DocumentKind::Udf)
    return analyze_udf(run, path, folder, place);
  if (kind == DocumentKind::Office)
    return analyze_office(run, office, path, folder, place);
  // Another kind gives no records, and the caller goes on to the next document.
  return {};
}

// The pages a document has: its records, or, for a PDF that a cancel cut short, its page count.
std::uint64_t document_pages_total(const PageRun &run, const std::filesystem::path &path, DocumentKind kind,
                                   const DocumentPlace &place, const std::vector<PageRecord> &records) {
  // Only a cancelled PDF is opened again for its page count: with 12 of 40 pages read, the total
  // is 40. If the count cannot be read, the number of records stands in.
  if (kind == DocumentKind::Pdf && run.wait()) {
    if (auto sizes = pdf_page_size(run.pdfium, path); sizes && sizes->size() > records.size()) {
      run.log(fmt::format("[UYARI] {}: iptal → {} sayfanın yalnız {}'i işlendi", place.name, sizes->size(),
                          records.size()));
      return sizes->size();
    }
  }
  return records.size();
}

} // namespace

// An error is returned only before the first document is read. From then on a document's failure
// stays with that document, and a cancel returns what has been gathered.
std::expected<std::vector<PageRecord>, std::string>
analyze_documents_with(const PageRun &run, std::span<const std::filesystem::path> documents,
                       const std::filesystem::path &output, const PagesCheckpoint &save_checkpoint,
                       const OfficeReader &office) {
  const JobOptions &options = run.options;
  const ProgressSink &progress = run.progress;
  const base::LogSink &log = run.log;
  // The count, the folders and the positions below all refer to the list left after this filter,
  // not to the documents passed in.
  const DuplicateFilter filter = filter_duplicate_files(documents, options, log);
  const std::size_t count = filter.keep.size();
  const std::filesystem::path pages_folder = pages_folder_of(output);
  // A session that cannot be moved aside is never written over.
  if (auto kept = keep_previous_session(output, log); !kept)
    return std::unexpected(kept.error());
  // Without the working folder no page file and no session could be written: the job fails before it starts.
  if (auto made = make_work_folder(pages_folder); !made)
    return std::unexpected(made.error());
  // Sent only after both checks above, so a job that fails there never reports a start.
  progress(run_start_event(count));
  if (auto notice = trt_cache_cold_notice(run.settings, log))
    log(*notice);

  const std::optional<std::filesystem::path> root =
      options.input ? std::optional<std::filesystem::path>(*options.input) : std::nullopt;
  // The image documents just ahead have their pages at the engine and the workers already while this thread
  // finishes the one before: enough of them for one orientation request of the engine, and one per worker. The
  // engine then takes the calls of both, one at a time.
  const std::size_t workers = analyze_worker_count(run.settings);
  // The prefetch and the main loop go through this one wrapper. It is declared before ahead, so it
  // is destroyed after it and stays valid for the prefetch.
  SerialOcrBackend engine(run.ocr, pages_at_the_engine);
  const PageRun document_run = run_with_engine(run, engine);
  std::optional<PagePrefetch> ahead;
  ahead.emplace(run.layout, engine, workers, run.settings, run.log);
  const std::size_t reach = workers + pages_at_the_engine;
  std::vector<PageRecord> results;
  for (std::size_t i = 0; i < count; ++i) {
    if (run.wait()) {
      log("[İPTAL] Analiz kullanıcı tarafından durduruldu.");
      break;
    }
    // The window starts at the current document, so an image can be offered and then taken in the
    // same round. With 4 workers and 8 pages at the engine, document 10 offers images up to
    // position 21. Later rounds offer the same positions again, so offer() has to cope with
    // repeats.
    for (std::size_t next = i; ahead && next < std::min(count, i + reach); ++next)
      if (document_kind(filter.keep[next]) == DocumentKind::Img)
        ahead->offer(next, filter.keep[next], document_folder(pages_folder, next));
    const std::filesystem::path &path = filter.keep[i];
    const DocumentPlace place{i, count, display_name(path)};
    const DocumentKind kind = document_kind(path);
    const std::filesystem::path folder = document_folder(pages_folder, i);
    make_document_folder(folder);
    progress(document_event(place, "analyze"));
    const auto start = PageClock::now();
    DocumentStamp stamp = document_stamp(path, place.name, kind, root, filter.copies_of(path));
    // Empty for a document that was not prepared ahead, which then takes the ordinary road by its
    // kind.
    std::optional<PrefetchedPage> prefetched = ahead ? ahead->take(i) : std::nullopt;
    std::vector<PageRecord> records;
    if (prefetched) {
      records = analyze_prefetched_image(document_run, std::move(*prefetched), folder, place);
      name_page_origins(records, path, std::nullopt);
    } else {
      records = analyze_one_document(document_run, office, path, kind, folder, place, stamp, results, save_checkpoint);
    }
    // The total has to be on the stamp before duplicates_record uses it for the records.
    stamp.pages_total = document_pages_total(run, path, kind, place, records);
    duplicates_record(records, stamp);
    for (auto &record : records)
      results.push_back(std::move(record));
    // Passes all results so far, not just the new ones, and replaces a PDF's partial pages with
    // the finished set.
    save_checkpoint(results);
    const std::uint64_t elapsed = ms_since(start);
    if (elapsed >= 60'000)
      log(fmt::format("[YAVAŞ] {} ({}) {} s sürdü — {} sayfa üretti", place.name, to_string(kind),
                      seconds_one_decimal(elapsed), stamp.pages_total));
    progress(document_event(place, "analyzed"));
  }
  // Sent after a cancel too, with the number of documents planned and not the number read.
  progress(run_finish_event(count));
  return results;
}

std::expected<std::vector<PageRecord>, std::string>
analyze_documents(const PdfiumLibrary &pdfium, LayoutModel &layout, OcrBackend &ocr,
                  std::span<const std::filesystem::path> documents, const std::filesystem::path &output,
                  const JobOptions &options, const ProgressSink &progress, const base::LogSink &log,
                  const std::function<bool()> &is_cancelled, const PagesCheckpoint &save_checkpoint,
                  const Settings &settings) {
  // The detector and the run that uses it live in this function until the analysis has returned.
  const LayoutDetector detector = model_layout_detector(layout, log);
  const PageRun run{.pdfium = pdfium,
                    .ocr = ocr,
                    .layout = detector,
                    .options = options,
                    .progress = progress,
                    .log = log,
                    .wait = is_cancelled,
                    .settings = settings};
  // No office reader is passed, so the declared default applies.
  return analyze_documents_with(run, documents, output, save_checkpoint);
}

// Wraps the model in a layout detector and hands over to the overload that takes one; the first
// argument's type picks between the two.
RunCounters recognize_pages(LayoutModel &layout, OcrBackend &ocr, std::vector<PageRecord> &pages,
                            std::string_view zone_mode, const ProgressSink &progress, const base::LogSink &log,
                            const std::function<bool()> &is_cancelled, const Settings &settings) {
  return recognize_pages(model_layout_detector(layout, log), ocr, pages, zone_mode, progress, log, is_cancelled,
                         settings);
}

void recognize_page(LayoutModel &layout, OcrBackend &ocr, PageRecord &page, std::string_view zone_mode,
                    std::optional<OcrPageResult> prefetched, const CodeFormatSet &code_formats,
                    const std::filesystem::path &temp_root, const base::LogSink &log) {
  // The prefetched result is moved on, so the page's recognition can take it over without a copy.
  recognize_page(model_layout_detector(layout, log), ocr, page, zone_mode, std::move(prefetched), code_formats,
                 temp_root, log);
}

// Takes no OCR engine, since only the layout model is needed to lay the page out again at the
// given angle.
std::expected<void, std::string> relayout_page(LayoutModel &layout, PageRecord &page, double angle, bool deskew,
                                               const Settings &settings, const base::LogSink &log) {
  return relayout_page(model_layout_detector(layout, log), page, angle, deskew, settings, log);
}

} // namespace varno::doclayer
