/*
 * Takes a scanned page from its raw image to a review record. The working file is copied, filled
 * out when its shape is extreme, straightened and oriented; then the preview and the code search
 * run side by side, the layout proposes zones, and the results become a PageRecord in the page's
 * slot. Between the steps the page travels both as a file and, when possible, as shared pixels;
 * empty pixels tell the next step to read the file. The layout step uses up the pixels and codes
 * of a ScanOutcome, and the record step takes its zones, so each runs once per outcome, in that
 * order.
 */
#include "doclayer/src/analysis/scanned.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/page_log.hpp"
#include "doclayer/src/analysis/stage_totals.hpp"
#include "doclayer/src/engine/serial.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/structure/codes.hpp"
#include "doclayer/src/structure/layout.hpp"

namespace varno::doclayer {

using base::path_text;

using nlohmann::json;

namespace {

// The page filled out with white to `size`, to the right of a tall page or below a wide one.
RgbImage white_filled(const RgbImage &image, std::pair<std::uint32_t, std::uint32_t> size) {
  RgbImage canvas{size.first, size.second, {}};
  canvas.pixels.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 3, 255);
  // The two images differ in row length, so the copy goes row by row, and the smaller of both
  // sizes keeps it inside either buffer.
  const std::uint32_t rows = std::min(image.height, canvas.height);
  const std::uint32_t cols = std::min(image.width, canvas.width);
  for (std::uint32_t y = 0; y < rows; ++y)
    std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * image.width * 3),
                std::size_t{cols} * 3,
                canvas.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * canvas.width * 3));
  return canvas;
}

void report_white_fill(std::uint32_t width, std::uint32_t height, const RgbImage &canvas) {
  trace_line(fmt::format("[BİLGİ] aşırı oranlı sayfa ({}×{}) motor sınırı için beyazla dolduruldu → {}×{}", width,
                         height, canvas.width, canvas.height));
}

// Fills the working image file of an extreme page shape out with white.
void fill_extreme_shape(const std::filesystem::path &work_path) {
  const auto size = image_file_size(work_path);
  if (!size)
    return;
  // Decided from the file's size alone, so a page of ordinary shape is not decoded here.
  const auto canvas_size = white_fill_size(size->width, size->height);
  if (!canvas_size)
    return;
  auto image = decode_page_image(work_path);
  if (!image)
    return;
  const RgbImage canvas = white_filled(*image, *canvas_size);
  if (write_png(work_path, canvas))
    report_white_fill(size->width, size->height, canvas);
}

// The same for a page whose pixels are at hand: the filled canvas, or the page as it is when it keeps its shape;
// nothing when the filled page could not be written.
std::optional<std::shared_ptr<const RgbImage>> fill_extreme_shape(const std::filesystem::path &work_path,
                                                                  std::shared_ptr<const RgbImage> image) {
  const auto canvas_size = white_fill_size(image->width, image->height);
  if (!canvas_size)
    return image;
  RgbImage canvas = white_filled(*image, *canvas_size);
  // Pixels and file have to show the same page. When the canvas does not reach the file, the
  // pixels are given up too and the later stages go by the file.
  if (!write_png(work_path, canvas))
    return std::nullopt;
  report_white_fill(image->width, image->height, canvas);
  return std::make_shared<const RgbImage>(std::move(canvas));
}

// How the analysis straightens a page: the working image in memory is written over its file at once, a page that
// cannot be turned counts as upright, and a failed deskew leaves the page to its file without a line of its own.
Straightening analysis_straightening(const std::filesystem::path &work_path, std::int64_t angle) {
  // The error line is built after this function has returned, so the closure holds its own copies
  // of the path text and the angle.
  return Straightening{.failed_turn = FailedTurn::CountsAsUpright,
                       .changed = ChangedPixels::WrittenToFile,
                       .lines = {.turn_failed =
                                     [work = path_text(work_path), angle](const std::string &error) {
                                       return fmt::format(
                                           "[HATA] sayfa {}° döndürülemedi ({}): {} → yön 0 kabul edildi", angle, work,
                                           error);
                                     },
                                 .preview_turn_failed = {},
                                 .deskew_failed = {},
                                 .preview_deskew_failed = {}}};
}

} // namespace

// A page is filled out when its longer side exceeds 1280 and scaling that side down to 1280 would
// leave the shorter one under 64. A 400×10000 page scales to 51.2, so it gets a side of ceil(10000
// × 64 / 1280) + 2 = 502 and becomes 502×10000. A 500×10000 page scales to exactly 64 and keeps
// its shape.
std::optional<std::pair<std::uint32_t, std::uint32_t>> white_fill_size(std::uint32_t width, std::uint32_t height) {
  const double longer = std::max<double>(width, height);
  const double shorter = std::min<double>(width, height);
  if (!(longer > 1280.0 && shorter * 1280.0 / longer < 64.0))
    return std::nullopt;
  // Both clamps hold the value within 32 bits, since converting a larger double would be
  // undefined. The two extra pixels put the filled page above the limit (502 scales to about
  // 64.3), so it is not filled a second time.
  const double n = std::clamp(std::ceil(longer * 64.0 / 1280.0), 0.0, 4294967295.0);
  const auto side = static_cast<std::uint32_t>(std::min(n + 2.0, 4294967295.0));
  if (width < height)
    return std::pair{side, height};
  return std::pair{width, side};
}

std::optional<RgbImage> white_filled_page(const RgbImage &image) {
  const auto canvas_size = white_fill_size(image.width, image.height);
  if (!canvas_size)
    return std::nullopt;
  return white_filled(image, *canvas_size);
}

// Straightens on the guess that the page is upright, then has the orientation read from the file.
// If the guess holds, the straightened result is handed on; if not, the filled copy is restored,
// turned, and left for a later straightening. Failures are logged and the page goes on with
// whatever its file holds.
PreparedPage prepare_page_image(SerialOcrBackend &ocr, const std::filesystem::path &raw_path,
                                const std::filesystem::path &work_path, std::shared_ptr<const RgbImage> raw_image,
                                const base::LogSink &log, const InWorkerTurn &in_turn) {
  const auto copy_start = PageClock::now();
  std::shared_ptr<const RgbImage> image = std::move(raw_image);
  // Without a copy, the raw pixels would no longer stand for what is at the working path, so they
  // are dropped and the file-based branches take over.
  if (auto copied = copy_page_file(raw_path, work_path); !copied) {
    log(fmt::format("[HATA] çalışma görüntüsü kopyalanamadı ({}): {}", path_text(work_path), copied.error()));
    image.reset();
  }
  // Whatever could not be written leaves the later stages to read what the file holds.
  if (image)
    image = fill_extreme_shape(work_path, std::move(image)).value_or(nullptr);
  else
    fill_extreme_shape(work_path);
  const std::uint64_t copy_ms = ms_since(copy_start);
  // Straightened before the engine reads it, an upright page's orientation reading is the reading of its final
  // pixels. Without pixels at hand the page keeps the order of before: turned, then straightened in stage 2.
  PageImage ahead{.path = work_path, .pixels = image, .preview = std::nullopt};
  // Stays empty when there are no pixels, which also rules out the early return below.
  std::optional<DeskewResult> straightened;
  std::uint64_t straighten_ms = 0;
  if (image) {
    // The closure writes to locals by reference and its result is read right afterwards, so
    // `in_turn` has to run it before returning.
    in_turn([&] {
      const auto start = PageClock::now();
      // `ahead` has its own pointer to the pixels, so `image` still holds the filled page as it
      // was before straightening. The restore further down depends on that.
      straightened = deskew_page_image(ahead, analysis_straightening(work_path, 0), log);
      straighten_ms = ms_since(start);
    });
  }
  const auto start = PageClock::now();
  SerialOcrBackend::OrientationTimes times;
  // The engine reads the file, not the pixels, so the straightened page has to be on disk by now.
  std::int64_t angle = ocr.detect_orientation_timed(work_path.string(), &times);
  PageStageTotals &totals = page_stage_totals();
  totals.engine.waited_ns.fetch_add(times.waited_ns, std::memory_order_relaxed);
  totals.engine.held_ns.fetch_add(times.read_ns, std::memory_order_relaxed);
  // The file already holds the final pixels, so the deskew result goes along and
  // analyze_page_guarded does not straighten again.
  if (angle == 0 && straightened) {
    return PreparedPage{
        0, ms_since(start), copy_ms, times.waited_ns / 1'000'000, ahead.pixels, std::move(straightened), straighten_ms};
  }
  // Here the file holds pixels straightened for the wrong orientation. An unchanged page needs no
  // restoring, because its file still matches `image`.
  if (straightened && straightened->kind == DeskewResult::Kind::Rotated) {
    // Turned first and straightened after, from the copy as it was filled.
    if (auto written = write_png(work_path, *image); !written) {
      log(fmt::format("[HATA] çalışma görüntüsü geri yazılamadı ({}): {}", path_text(work_path), written.error()));
      image.reset();
    }
  }
  PageImage page{.path = work_path, .pixels = std::move(image), .preview = std::nullopt};
  // The angle is taken back from the turn because a failed one counts as 0, and the record must
  // name the orientation the image really has.
  angle = turn_page_image(page, angle, analysis_straightening(work_path, angle), log);
  // The empty deskew result makes analyze_page_guarded straighten the turned page. The orientation
  // time here also covers the restoring and the turn.
  return PreparedPage{angle,        ms_since(start), copy_ms, times.waited_ns / 1'000'000, std::move(page.pixels),
                      std::nullopt, straighten_ms};
}

// The preview is written on a second thread while this one searches for codes; both only read the
// image. A preview that throws costs the page its preview alone, whereas an exception from the
// code search reaches the caller.
PreviewAndCodes preview_and_codes(const RgbImage &image, const std::filesystem::path &prev_path,
                                  const CodeFormatSet &code_formats, const base::LogSink &log) {
  struct PreviewResult {
    bool written = false;
    std::uint64_t ms = 0;
    bool crashed = false;
  } preview;
  // The thread works on this function's locals by reference, so it must be joined on every way
  // out.
  std::thread writer([&] {
    try {
      const auto start = PageClock::now();
      preview.written = write_preview_jpeg(image, prev_path);
      preview.ms = ms_since(start);
    } catch (...) {
      // An exception leaving the thread function would end the process, so it is kept as a flag
      // and logged after the join.
      preview = PreviewResult{false, 0, true};
    }
  });
  PreviewAndCodes result;
  try {
    const auto start = PageClock::now();
    result.codes = code_results_to_zones(image, 1.0, 1.0, code_formats);
    result.code_ms = ms_since(start);
  } catch (...) {
    // Destroying a thread that is still joinable calls std::terminate, hence the join before the
    // exception travels on.
    writer.join();
    throw;
  }
  writer.join();
  if (preview.crashed)
    log("[HATA] önizleme iş parçacığı çöktü (sayfa görüntüsü boş kalacak)");
  result.preview_written = preview.written;
  result.preview_ms = preview.ms;
  return result;
}

// A `straightened` result must come with the pixels it describes: for an unchanged or rotated page
// the pixels are used below without a check.
ScanOutcome analyze_page_guarded(const std::filesystem::path &work_path, const std::filesystem::path &prev_path,
                                 const CodeFormatSet &code_formats, const base::LogSink &log,
                                 std::shared_ptr<const RgbImage> work_image,
                                 const std::optional<DeskewResult> &straightened) {
  ScanOutcome outcome;
  auto start = PageClock::now();
  PageImage work{.path = work_path, .pixels = std::move(work_image), .preview = std::nullopt};
  const DeskewResult deskewed =
      straightened ? *straightened : deskew_page_image(work, analysis_straightening(work_path, 0), log);
  // With a ready result this measures only its copying; the straightening itself was timed in
  // prepare_page_image.
  outcome.deskew_ms = ms_since(start);
  if (deskewed.kind == DeskewResult::Kind::Rotated)
    outcome.deskew_angle = deskewed.angle;
  // No usable pixels came out of the deskew, so the preview is made from the file. `page_image`
  // stays empty, which sends lay_out_scanned_page to the file as well.
  if (deskewed.kind != DeskewResult::Kind::Unchanged && deskewed.kind != DeskewResult::Kind::Rotated) {
    outcome.preview_written = preview_from_file(work_path, prev_path);
    return outcome;
  }
  std::shared_ptr<const RgbImage> page = std::move(work.pixels);
  start = PageClock::now();
  PreviewAndCodes side = preview_and_codes(*page, prev_path, code_formats, log);
  outcome.parallel_ms = ms_since(start);
  outcome.preview_ms = side.preview_ms;
  outcome.code_ms = side.code_ms;
  outcome.codes = std::move(side.codes);
  outcome.preview_written = side.preview_written;
  outcome.page_image = std::move(page);
  return outcome;
}

// The total counts the parallel step once by its wall time and leaves out rendering; preparation
// and inference are already inside the layout time. Orientation 30, deskew 20, parallel 40
// (preview 40, codes 25) and layout 110 give 200 ms.
std::string scan_timing_line(const std::string &key, const ScanTimings &t) {
  return fmt::format("[ANALİZ] {}: render={}ms yön={}ms deskew={}ms önizleme‖kod={}ms (önizleme={} kod={}) "
                     "layout={}ms (ön={} çık={}) toplam={}ms",
                     key, t.render_ms, t.orient_ms, t.deskew_ms, t.parallel_ms, t.preview_ms, t.code_ms, t.layout_ms,
                     t.prep_ms, t.infer_ms, t.orient_ms + t.deskew_ms + t.parallel_ms + t.layout_ms);
}

std::string scan_trace_line(const std::string &key, const ScanTrace &t) {
  return fmt::format("[ANALİZ] {} {} bekleme: yazma={}ms kopya={}ms işçi-bekleme={}ms motor-bekleme={}ms "
                     "yön-okuma={}ms bitiş-bekleme={}ms",
                     t.where, key, t.write_ms, t.copy_ms, t.queue_ms, t.engine_wait_ms, t.orient_read_ms,
                     t.finish_wait_ms);
}

void lay_out_scanned_page(const LayoutDetector &layout, const std::filesystem::path &work_path, ScanOutcome &outcome,
                          const Settings &settings) {
  const auto start = PageClock::now();
  PageTimings &layout_clock = page_timings();
  // Cleared before and after, so that the times read below belong to this page and do not leak
  // into the next one.
  layout_clock = PageTimings{};
  if (outcome.page_image) {
    const RgbImage &image = *outcome.page_image;
    outcome.width = image.width;
    outcome.height = image.height;
    std::vector<ZoneCandidate> candidates;
    // A failed layout leaves the candidates empty but does not stop the page: zones are still
    // built, with the codes already found, and the failure waits in the outcome until
    // analyze_scanned_page reports it.
    if (auto found = page_layout_candidates(layout, image))
      candidates = std::move(*found);
    else
      outcome.layout_failure = std::move(found.error());
    outcome.zones =
        detect_page_zones(std::move(candidates), static_cast<double>(outcome.width),
                          static_cast<double>(outcome.height), true, &image, std::move(outcome.codes), settings);
  } else {
    if (const auto size = image_file_size(work_path)) {
      outcome.width = size->width;
      outcome.height = size->height;
    }
    outcome.zones = zones_from_file(layout, work_path, true, settings, outcome.layout_failure);
  }
  outcome.layout_ms = ms_since(start);
  page_stage_totals().layout.held_ns.fetch_add(ns_between(start, PageClock::now()), std::memory_order_relaxed);
  outcome.layout_prep_ms = layout_clock.layout_prep_ms;
  outcome.layout_infer_ms = layout_clock.layout_infer_ms;
  layout_clock = PageTimings{};
  // Lets go of the pixels as soon as the zones exist, so that an outcome waiting for its record
  // does not keep a whole page in memory.
  outcome.page_image.reset();
}

void analyze_scanned_page(const WaitingPage &page, ScanOutcome outcome, PageSlots &slots, const base::LogSink &log) {
  const auto start = PageClock::now();
  ScanTrace trace;
  trace.where = path_text(page.work_path.parent_path().filename());
  trace.write_ms = outcome.write_ms;
  trace.copy_ms = outcome.prepared.copy_ms;
  trace.queue_ms = outcome.queue_ms;
  trace.engine_wait_ms = outcome.prepared.engine_wait_ms;
  // The engine wait is part of the orientation time and is taken out here: 120 ms with 90 ms of
  // waiting leaves 30. The minimum stops the difference at 0 when the wait is the larger number.
  trace.orient_read_ms = outcome.prepared.orient_ms - std::min(outcome.prepared.orient_ms, trace.engine_wait_ms);
  // A default time point means that no end was noted; the wait is then not computed.
  if (outcome.ended != PageClock::time_point{} && outcome.ended < start)
    trace.finish_wait_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(start - outcome.ended).count());
  if (outcome.layout_failure)
    report_layout_failure(*outcome.layout_failure, log);
  ScanTimings timings;
  timings.layout_ms = outcome.layout_ms;
  timings.prep_ms = outcome.layout_prep_ms;
  timings.infer_ms = outcome.layout_infer_ms;
  timings.render_ms = page.render_ms;
  timings.orient_ms = page.orient_ms;
  timings.deskew_ms = outcome.deskew_ms;
  timings.parallel_ms = outcome.parallel_ms;
  timings.preview_ms = outcome.preview_ms;
  timings.code_ms = outcome.code_ms;
  trace_line(scan_timing_line(page.key, timings));
  trace_line(scan_trace_line(page.key, trace));
  if (!outcome.preview_written)
    log(fmt::format("[UYARI] sayfa önizlemesi diske yazılamadı ({}) → GUI'de görüntüsüz", path_text(page.prev_path)));

  PageRecord record;
  record.source = PageSource::Ocr;
  record.needs_review = true;
  record.img = "";
  record.ocr_w = outcome.width;
  record.ocr_h = outcome.height;
  record.orient = page.orient;
  record.raw_path = path_text(page.raw_path);
  record.work_path = path_text(page.work_path);
  record.prev_path = path_text(page.prev_path);
  // Both lists start out equal. The copy has to come before the move on the next line, which
  // empties the outcome's zones.
  record.zones = outcome.zones;
  record.auto_zones = std::move(outcome.zones);
  // The steps that made the working image; the document names its file and page (`name_page_origins`).
  record.origin = json{{"fill", true}, {"turn", page.orient}, {"deskew", outcome.deskew_angle}};
  // The block list is present but empty, since nothing has been recognised yet.
  record.blocks.emplace();
  record.md = "";
  record.text = "";
  record.score = 0.0;
  // A render error overrides the source set above, but the record keeps its zones and paths and
  // still waits for review.
  if (page.render_error) {
    record.render_error = *page.render_error;
    record.source = PageSource::Hata;
  }
  // The slot is chosen by the page's index, so records keep page order whatever order the pages
  // finish in.
  slots[page.index] = std::move(record);
}

} // namespace varno::doclayer
