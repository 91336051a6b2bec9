/*
 * Turns image files and PDFs into page records. Both kinds feed run_page_workers with a callback
 * that answers a page index with a job, and the slots that come back become records, with gaps
 * recorded as failed pages. For a PDF, the document-wide reads are gathered first in a context;
 * each page is then built from its text layer or rendered for recognition. A text-layer page with
 * embedded images takes the mixed road, one without them the digital road. The raw, work and
 * preview files of a page are named from one page key.
 */
#include "doclayer/src/analysis/pages.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/page_log.hpp"
#include "doclayer/src/analysis/stage_totals.hpp"
#include "doclayer/src/analysis/zones.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/model/origin.hpp"
#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/blocks.hpp"
#include "doclayer/src/structure/codes.hpp"
#include "doclayer/src/structure/mdgen.hpp"

namespace varno::doclayer {

using base::path_text;

using nlohmann::json;

namespace {

// Lets a list that is short, or empty because its read failed, be indexed by any page: index 3 of
// a list of 3 gives the shared empty value. The result is a reference, so the list must outlive
// its use; a temporary list would leave it dangling.
template <typename T> const T &entry_or_empty(const std::vector<T> &list, std::size_t index) {
  static const T empty{};
  return index < list.size() ? list[index] : empty;
}

// The per-page event of the analysis: a document event at stage "analyze" with the page.
json analysis_page_event(const DocumentPlace &place, std::size_t page_index, std::size_t page_count) {
  return page_event(place, "analyze", page_index, page_count, PageEventType::Document);
}

} // namespace

// ---- Image documents ----

std::vector<PageRecord> analyze_image_document(const PageRun &run, const std::filesystem::path &path,
                                               const std::filesystem::path &folder, const DocumentPlace &place) {
  const base::LogSink &log = run.log;
  const auto decode_start = PageClock::now();
  auto frames = load_image_frames(path, log);
  const std::uint64_t decode_ms = ms_since(decode_start);
  std::uint64_t write_ms = 0;
  if (!frames) {
    log(fmt::format("[HATA] Görsel açılamadı: {} | {}", place.name, frames.error()));
    return unreadable_document_note("görsel açılamadı: " + frames.error());
  }
  const std::size_t count = frames->size();
  // Each frame carries its own error, so a bad frame costs one page and not the document. Frames
  // are counted from 1 in the log.
  for (std::size_t k = 0; k < count; ++k)
    if (!(*frames)[k])
      log(fmt::format("[HATA] {}: kare {} okunamadı — {}", place.name, k + 1, (*frames)[k].error()));
  if (count > 1)
    log(fmt::format("[GÖRSEL] {}: {} kare → {} sayfa", place.name, count, count));

  // Called with a page index to make that page's job. It changes write_ms and the frames through
  // references without a lock, so two calls must not run at the same time.
  auto prepare_image_frame = [&](std::size_t index) -> PageJob {
    const std::string key = page_file_key(index);
    const std::filesystem::path raw_path = folder / page_file_name("raw", key, "png");
    auto &frame = (*frames)[index];
    if (!frame)
      return SkipPage{};
    const auto write_start = PageClock::now();
    // Only a file with a single frame passes its own path along; with several frames the file does
    // not stand for one page.
    const auto written = count == 1 ? write_decoded_page_png(raw_path, *frame, path) : write_png(raw_path, *frame);
    write_ms += ms_since(write_start);
    if (!written) {
      log(fmt::format("[HATA] Görsel yazılamadı: {} (kare {})", place.name, index + 1));
      // Emptying a vector can leave its memory reserved, so shrink_to_fit asks for it back before
      // later frames are handled. The frame still counts as decoded, which lets the record loop
      // below tell a failed write from a failed decode.
      frame->pixels = {};
      frame->pixels.shrink_to_fit();
      return SkipPage{};
    }
    // Sent only after the raw image is written, so a skipped frame reports no progress.
    run.progress(analysis_page_event(place, index, count));
    // The frame is on disk now; its pixels go with the page to its worker, which turns, straightens, previews and
    // lays them out without reading the file back, and let them go when the page is done.
    auto pixels = std::make_shared<const RgbImage>(std::move(*frame));
    frame->pixels = {};
    frame->pixels.shrink_to_fit();
    // The render time is 0 and the render error is unset, because these pixels came from decoding
    // a file.
    return ScanJob{raw_path, 0, key, std::nullopt, std::move(pixels), {}, true};
  };
  // The cancel check always answers false and the checkpoint does nothing, so this call neither
  // stops the feeding early nor saves partial results.
  PageSlots slots = run_page_workers(
      run.layout, run.ocr, count, folder, [] { return false; }, prepare_image_frame, [](const PageSlots &) {},
      analyze_worker_count(run.settings), run.settings, run.log);
  trace_line(
      fmt::format("[ANALİZ] {} görsel: çözme={}ms yazma={}ms ({} kare)", place.name, decode_ms, write_ms, count));

  std::vector<PageRecord> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A filled slot wins. For an empty one, a frame that did not decode gives its own error, and a
    // frame that did gives the general text.
    PageRecord record = slots[i]        ? std::move(*slots[i])
                        : !(*frames)[i] ? failed_page_record((*frames)[i].error())
                                        : failed_page_record("kare işlenemedi (çalışma kopyası yazılamadı)");
    // Slots count from 0 and pages from 1: slot 0 of 3 becomes page 1 of 3. Failed pages are
    // numbered too, so the numbering has no holes.
    record.page = static_cast<std::int64_t>(i + 1);
    record.pages_total = static_cast<std::int64_t>(count);
    records.push_back(std::move(record));
  }
  // Image files have no rendering resolution to name; the PDF road passes its dpi here.
  name_page_origins(records, path, std::nullopt);
  return records;
}

std::vector<PageRecord> analyze_prefetched_image(const PageRun &run, PrefetchedPage page,
                                                 const std::filesystem::path &folder, const DocumentPlace &place) {
  // Both times are read before the page is moved into finish_prefetched_page below.
  const std::uint64_t decode_ms = page.decode_ms;
  const std::uint64_t write_ms = page.write_ms;
  // Messages gathered while the page was prepared reach the run's log only now, ahead of its
  // progress event.
  for (const std::string &note : page.notes)
    run.log(note);
  run.progress(analysis_page_event(place, 0, 1));
  // One slot is enough for the single page; if it is still empty afterwards, a failed record takes
  // its place.
  PageSlots slots(1);
  finish_prefetched_page(folder, 0, std::move(page), slots, run.log);
  trace_line(fmt::format("[ANALİZ] {} görsel: çözme={}ms yazma={}ms (1 kare, önden)", place.name, decode_ms, write_ms));
  PageRecord record = slots[0] ? std::move(*slots[0]) : failed_page_record("kare işlenemedi");
  record.page = 1;
  record.pages_total = 1;
  return {std::move(record)};
}

// ---- PDF documents ----

namespace {

// The document-wide reads of a PDF before its pages: texts and sizes, and, when a page passes the digital
// pre-test, its characters, vector lines and embedded images; or the unreadable-document note.
std::expected<PdfPageContext, std::vector<PageRecord>>
read_pdf_document(const PageRun &run, const std::filesystem::path &path, const std::filesystem::path &folder,
                  const DocumentPlace &place, const TypesetLayer *typeset) {
  PdfPageContext context;
  context.typeset = typeset;
  // A failed text read does not end the document: the list stays empty and entry_or_empty later
  // gives each page an empty text.
  if (auto texts = extract_pdf_page_text(run.pdfium, path))
    context.texts = std::move(*texts);
  // The sizes also supply the page count, so without them there is nothing to go through and the
  // document ends here with a note.
  auto sizes = pdf_page_size(run.pdfium, path);
  if (!sizes) {
    run.log(fmt::format("[HATA] PDF açılamadı (şifreli/bozuk olabilir): {} | {}", place.name, sizes.error()));
    return std::unexpected(unreadable_document_note("PDF açılamadı (şifreli/bozuk olabilir): " + sizes.error()));
  }
  context.sizes = std::move(*sizes);
  context.page_count = context.sizes.size();
  if (context.page_count == 0) {
    run.log("[HATA] PDF sayfa içermiyor: " + place.name);
    return std::unexpected(unreadable_document_note("PDF sayfa içermiyor"));
  }
  // The pre-test stops at the first page with a usable text layer. A typeset PDF's text layer is the document's own
  // text, whatever the job's choice for the text layers of PDFs that came with the folder.
  bool pretest = typeset != nullptr;
  if (run.options.use_digital && !pretest) {
    for (std::size_t i = 0; i < context.page_count && !pretest; ++i)
      pretest = text_layer_usable(entry_or_empty(context.texts, i), GarbleCheck::OnTrimmed);
  }
  // All three reads are tried even after one has failed, so each failure gets its own log line. A
  // single failure leaves digital_ok false, and decide_pdf_page_kind then renders every page: the
  // characters and lines build the blocks, and the images settle both the full-page test and the
  // choice of the mixed road.
  if (pretest) {
    bool all_read = true;
    if (auto chars = extract_pdf_page_chars(run.pdfium, path, run.log)) {
      context.chars = std::move(*chars);
    } else {
      run.log(fmt::format("[HATA] {}: gömülü kelimeler okunamadı ({}) → sayfalar OCR'a alınıyor", place.name,
                          chars.error()));
      all_read = false;
    }
    if (auto lines = extract_pdf_vector_lines(run.pdfium, path)) {
      context.lines = std::move(*lines);
    } else {
      run.log(fmt::format("[HATA] {}: vektör çizimler okunamadı ({}) → sayfalar OCR'a alınıyor", place.name,
                          lines.error()));
      all_read = false;
    }
    if (auto images = extract_pdf_embedded_images(run.pdfium, path, false, image_debug_log(run.settings))) {
      context.images = std::move(*images);
    } else {
      run.log(fmt::format("[HATA] {}: gömülü görseller okunamadı ({}) → sayfalar OCR'a alınıyor", place.name,
                          images.error()));
      all_read = false;
    }
    context.digital_ok = all_read;
  }
  // Only the address is kept, as with typeset, so both objects must outlive the context.
  context.run = &run;
  context.place = place;
  context.path = path;
  context.folder = folder;
  return context;
}

} // namespace

std::vector<PageRecord> analyze_pdf_document(const PageRun &run, const std::filesystem::path &path,
                                             const std::filesystem::path &folder, const DocumentPlace &place,
                                             const SlotsCheckpoint &checkpoint, const TypesetLayer *typeset) {
  auto context = read_pdf_document(run, path, folder, place, typeset);
  if (!context)
    return std::move(context.error());
  bool cancelled = false;
  // Keeps the latest answer after the workers are done, because the trimming below needs to know
  // whether a cancel ended the feeding.
  const auto watch_cancel = [&] {
    cancelled = run.wait();
    return cancelled;
  };
  PageSlots slots = run_page_workers(
      run.layout, run.ocr, context->page_count, folder, watch_cancel,
      [&](std::size_t index) { return decide_pdf_page_kind(*context, index); }, checkpoint,
      analyze_worker_count(run.settings), run.settings, run.log);
  // Pages after the last analysed one are left out only when a cancel stopped the feeding; any other gap is a
  // page that failed and is recorded as such.
  std::size_t count = slots.size();
  // With a cancel and slots filled, empty, filled, empty, empty, count falls from 5 to 3. The gap
  // at index 1 lies before the last filled slot, so it stays and is recorded as failed.
  if (cancelled)
    while (count > 0 && !slots[count - 1])
      --count;
  std::vector<PageRecord> records = mark_page_failed(std::move(slots), count);
  name_page_origins(records, path, run.options.dpi);
  return records;
}

// Answers with a finished record for a digital or mixed page, and with a scan job for a page to be
// recognized. The tests for a digital page run left to right, so full_page_image is asked only
// about pages that passed the others. It applies to a typeset page as well: only the text test is
// waived there.
PageJob decide_pdf_page_kind(const PdfPageContext &context, std::size_t index) {
  const PageRun &run = *context.run;
  run.progress(analysis_page_event(context.place, index, context.page_count));
  const std::string key = page_file_key(index);
  const auto [pw, ph] = context.sizes[index];
  // A typeset page is never judged by its text: a short last page or English notes are still the document's text.
  const bool digital =
      context.digital_ok &&
      (context.typeset || text_layer_usable(entry_or_empty(context.texts, index), GarbleCheck::OnUntrimmed)) &&
      !full_page_image(entry_or_empty(context.images, index), pw, ph, context.place.name, index, run.log);
  if (digital)
    return analyze_digital_page(context, index);

  const std::filesystem::path raw_path = context.folder / page_file_name("raw", key, "png");
  const auto start = PageClock::now();
  // Only the rendering needs the PDF binding; the page worker writes the image, beside the next pages' rendering.
  auto image = render_recognition_image(run.pdfium, context.path, index, run.options.dpi);
  const auto rendered = PageClock::now();
  // Relaxed order is enough for a running sum, since no other data is published through it.
  page_stage_totals().pdf.held_ns.fetch_add(ns_between(start, rendered), std::memory_order_relaxed);
  const std::uint64_t render_ms = ms_since(start);
  // Everything is captured by copy, because the job carries this callback away and may call it
  // after this function has returned.
  const auto report = [log = run.log, name = context.place.name, index](const std::string &error) {
    log(fmt::format("[HATA] {} s.{}: {}", name, index + 1, error));
  };
  if (!image) {
    const std::string render_error = "sayfa render edilemedi: " + image.error();
    report(render_error);
    // A failed rendering still gives a job, with the error in place of pixels. It was logged just
    // above, so the job gets no report callback.
    return ScanJob{raw_path, render_ms, key, render_error, nullptr, {}};
  }
  return ScanJob{raw_path, render_ms, key, std::nullopt, std::make_shared<const RgbImage>(std::move(*image)), report};
}

// ---- Digital and mixed pages ----

namespace {

// The block of one code zone found on a digital page, in points with their fractions.
BlockRecord code_block(const CodeResult &code) {
  // The trimmed payload goes into both text and code_text, so the two agree: a payload of "  A1 "
  // is stored as "A1" in each. Box and polygon keep separate coordinate forms, the box's set here
  // and the polygon's taken from the result.
  BlockRecord block;
  block.type = block.label = code.type;
  block.box = code.box;
  block.box_form = CoordinateForm::Floating;
  block.fs = 12;
  block.text = base::trim_unicode_space(code.text);
  block.code_text = block.text;
  block.score = 1.0;
  block.poly = code.poly;
  block.poly_form = code.form;
  return block;
}

// An empty jpeg means the encoding failed or threw. A failed code scan is not represented here, as
// its exception goes on to the caller.
struct DigitalPreview {
  std::vector<CodeResult> codes;
  std::uint64_t code_ms = 0;
  std::optional<std::vector<std::uint8_t>> jpeg;
  std::uint64_t preview_ms = 0;
};

// The JPEG is encoded on a second thread while this one scans the codes.
DigitalPreview digital_preview_and_codes(const RgbImage &image, double sx, double sy, const CodeFormatSet &code_formats,
                                         const base::LogSink &log) {
  // The encoder thread writes only jpeg, preview_ms and crashed, and this thread only codes and
  // code_ms. No lock is needed as long as neither side touches the other's members before the
  // join; both only read the image.
  DigitalPreview result;
  bool crashed = false;
  std::thread encoder([&] {
    try {
      const auto start = PageClock::now();
      // The review window shows the page no larger than a preview; the full raster is for the codes alone.
      auto bytes = encode_preview_jpeg(image);
      result.preview_ms = ms_since(start);
      if (bytes)
        result.jpeg = std::move(*bytes);
    } catch (...) {
      // An exception leaving a thread's function would end the whole process, so it is turned into
      // a flag.
      crashed = true;
    }
  });
  try {
    const auto start = PageClock::now();
    result.codes = code_results_to_zones(image, sx, sy, code_formats);
    result.code_ms = ms_since(start);
  } catch (...) {
    // Destroying a thread that was not joined ends the process, and the encoder still refers to
    // result and crashed on this stack. The join therefore has to come before the exception
    // leaves.
    encoder.join();
    throw;
  }
  encoder.join();
  // Read after the join, which makes the encoder's plain writes visible here. A crash costs the
  // preview alone; the codes are kept.
  if (crashed) {
    log("[HATA] dijital önizleme JPEG iş parçacığı çöktü");
    result.jpeg.reset();
    result.preview_ms = 0;
  }
  return result;
}

// A page read from its text layer, on its way to the digital or the mixed road.
struct TextLayerPage {
  std::size_t index = 0;
  std::string key;
  double width = 0.0; // points
  double height = 0.0;
  std::vector<BlockRecord> blocks; // in reading order
  json layout_warn;
  // Taken before the blocks are built, so the total in the timing line includes blocks_ms.
  PageClock::time_point start;
  std::uint64_t blocks_ms = 0;
};

// The text comes from the text layer, so the raster serves only the preview and the code scan.
// When rendering fails the page keeps its text and carries render_error, which says that codes
// were not looked for.
PageRecord digital_road(const PdfPageContext &context, TextLayerPage page) {
  const std::size_t n = page.index + 1;
  const double pw = page.width;
  const double ph = page.height;
  const PixelSize size = preview_raster_size(pw, ph);
  const std::filesystem::path prev_path = context.folder / page_file_name("prev", page.key, "jpg");
  auto render_start = PageClock::now();
  auto image = render_page_raster(context.run->pdfium, context.path, page.index, size);
  const std::uint64_t render_ms = ms_since(render_start);
  std::uint64_t code_ms = 0;
  std::uint64_t preview_ms = 0;
  std::optional<std::string> render_error;
  std::vector<BlockRecord> &blocks = page.blocks;
  if (image) {
    // The two ratios are points per pixel. A page 612 points wide on a raster 1224 pixels wide
    // gives 0.5, so an edge at pixel 300 lands at 150 points, the unit of the text blocks.
    DigitalPreview side = digital_preview_and_codes(*image, pw / size.width, ph / size.height,
                                                    read_code_formats(context.run->settings), context.run->log);
    code_ms = side.code_ms;
    preview_ms = side.preview_ms;
    for (const auto &code : side.codes)
      blocks.push_back(code_block(code));
    // The codes were appended after the text blocks, so the list is put in order again before the
    // record is closed.
    sort_blocks_by_position(blocks);
    if (!side.jpeg) {
      context.run->log(fmt::format("[UYARI] dijital sayfa {} önizleme JPEG'i üretilemedi → GUI'de görüntüsüz", n));
    } else {
      const std::span<const char> bytes(reinterpret_cast<const char *>(side.jpeg->data()), side.jpeg->size());
      // A preview that cannot be written is only a warning; the record is completed all the same.
      if (auto written = base::write_atomic(prev_path, bytes); !written)
        context.run->log(fmt::format("[UYARI] dijital sayfa {} önizlemesi yazılamadı ({}) → GUI'de görüntüsüz", n,
                                     base::system_error_text(written.error().value())));
    }
  } else {
    context.run->log(
        fmt::format("[HATA] dijital sayfa {} render edilemedi: {} → önizleme yok, QR/barkod taraması YAPILAMADI", n,
                    image.error()));
    render_error = fmt::format("render başarısız: {} (kod taraması yapılamadı)", image.error());
  }
  trace_line(fmt::format("[ANALİZ] {} (dijital): bloklar={}ms render={}ms kod={}ms önizleme={}ms toplam={}ms", page.key,
                         page.blocks_ms, render_ms, code_ms, preview_ms, ms_since(page.start)));
  PageRecord record;
  record.source = PageSource::Dijital;
  record.needs_review = false;
  record.img = "";
  record.ocr_w = pw;
  record.ocr_h = ph;
  record.orient = 0;
  // Stored whether or not a preview was written, so the path alone does not prove that the file
  // exists.
  record.prev_path = path_text(prev_path);
  // Makes the list present but empty, which is different from leaving it unset.
  record.zones.emplace();
  // blocks refers to page.blocks, so the page's own list must not be used after this move. The
  // layout warning is a separate member and can still be moved out below.
  close_page_record(
      record, std::move(blocks),
      PageClosing{.lines = BlockTextLines::BlocksWithText, .without_lines = TextWithoutLines::Empty, .score = 1.0});
  record.layout_warn = std::move(page.layout_warn);
  if (render_error)
    record.render_error = *render_error;
  return record;
}

// Prepares a page that has both a text layer and embedded images: its files, its zones and its
// text blocks go into a record marked for review, with no recognized text yet. Failures of the
// files are logged, and the record is returned in any case.
PageRecord mixed_road(const PdfPageContext &context, TextLayerPage page, const std::vector<EmbeddedImage> &images) {
  const std::size_t n = page.index + 1;
  const double pw = page.width;
  const double ph = page.height;
  const std::vector<BlockRecord> &blocks = page.blocks;
  const std::filesystem::path raw_path = context.folder / page_file_name("raw", page.key, "png");
  // Stays empty when rendering fails; the steps below check it to choose between the pixels in
  // memory and the files.
  std::optional<RgbImage> image;
  if (auto rendered = render_recognition_image(context.run->pdfium, context.path, page.index, context.run->options.dpi))
    image = std::move(*rendered);
  if (!image) {
    context.run->log(
        fmt::format("[HATA] sayfa {} render edilemedi → karma alanlar OCR'lanamaz (sayfa metinsiz kalabilir)", n));
  } else if (auto written = write_png(raw_path, *image); !written) {
    context.run->log(
        fmt::format("[HATA] sayfa {} çalışma görüntüsü yazılamadı ({}): {}", n, path_text(raw_path), written.error()));
  }
  const std::filesystem::path work_path = context.folder / page_file_name("work", page.key, "png");
  // Needs the raw file from the step before. If that was not written, the copy can fail too and
  // adds its own line to the log.
  if (auto copied = copy_page_file(raw_path, work_path); !copied)
    context.run->log(fmt::format("[HATA] sayfa {} çalışma kopyası oluşturulamadı ({}): {} → bu sayfa OCR'lanamayabilir",
                                 n, path_text(work_path), copied.error()));
  const std::filesystem::path prev_path = context.folder / page_file_name("prev", page.key, "jpg");
  // Uses the pixels in memory when there are any, which saves decoding the work file; otherwise
  // that file is the only source left to try.
  const bool preview = image ? write_preview_jpeg(*image, prev_path) : preview_from_file(work_path, prev_path);
  if (!preview)
    context.run->log(
        fmt::format("[UYARI] karma sayfa önizlemesi diske yazılamadı ({}) → GUI'de görüntüsüz", path_text(prev_path)));
  const std::vector<ZoneRecord> zones = mixed_page_zones(blocks, images, pw, ph, image ? &*image : nullptr, work_path,
                                                         context.run->settings, context.run->log);
  PageRecord record;
  record.source = PageSource::Karma;
  record.needs_review = true;
  record.img = "";
  record.ocr_w = pw;
  record.ocr_h = ph;
  record.orient = 0;
  record.raw_path = path_text(raw_path);
  record.work_path = path_text(work_path);
  record.prev_path = path_text(prev_path);
  record.zones = zones;
  // Both lists start out as copies of the same zones.
  record.auto_zones = zones;
  // The text blocks are stored here, while the record's own blocks become a present, empty list.
  // Empty text and a score of 0 go with that.
  record.digital_blocks = blocks;
  record.blocks.emplace();
  record.layout_warn = std::move(page.layout_warn);
  record.md = "";
  record.text = "";
  record.score = 0.0;
  return record;
}

} // namespace

// Builds the blocks and the layout warning that both roads share, then picks the road. The page's
// size, characters, lines and images all come from the context, so no PDF read happens before a
// road renders.
PageRecord analyze_digital_page(const PdfPageContext &context, std::size_t index) {
  const auto [width, height] = context.sizes[index];
  const std::vector<PdfTextRun> &chars = entry_or_empty(context.chars, index);
  TextLayerPage page;
  page.index = index;
  page.key = page_file_key(index);
  page.width = width;
  page.height = height;
  page.start = PageClock::now();
  // Already in reading order.
  static const std::vector<std::vector<BoxF>> no_starts;
  // Paragraph starts exist only for a typeset PDF. Otherwise the static empty list stands in, and
  // being static it can be referred to without a copy on each call.
  page.blocks =
      build_text_layer_blocks(chars, entry_or_empty(context.lines, index), width, height,
                              entry_or_empty(context.typeset ? context.typeset->paragraph_starts : no_starts, index));
  // Computed while the blocks still hold text-layer content alone, before digital_road adds code
  // blocks, and before the page is moved away.
  page.layout_warn = compute_layout_warn(page.blocks, chars);
  page.blocks_ms = ms_since(page.start);
  const std::vector<EmbeddedImage> &images = entry_or_empty(context.images, index);
  // A single embedded image is enough for the mixed road, since what it shows is not part of the
  // text layer.
  if (images.empty())
    return digital_road(context, std::move(page));
  return mixed_road(context, std::move(page), images);
}

} // namespace varno::doclayer
