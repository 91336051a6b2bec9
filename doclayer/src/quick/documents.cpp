#include "doclayer/src/quick/documents.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <iterator>
#include <memory>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/json_members.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/imaging/resample.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/blocks.hpp"
#include "doclayer/src/structure/mdgen.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using TraceClock = std::chrono::steady_clock;

std::uint64_t ms_from(TraceClock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TraceClock::now() - start).count());
}

void write_quick_trace(const std::string &name, const QuickTrace &t) {
  std::fputs(fmt::format("[ANALİZ] {} hızlı: çözme={}ms yazma={}ms yön={}ms deskew={}ms motor={}ms layout={}ms "
                         "({} sayfa)\n",
                         name, t.decode_ms, t.write_ms, t.orient_ms, t.deskew_ms, t.engine_ms, t.layout_ms, t.pages)
                 .c_str(),
             stderr);
}

// A failed recognition must never read as an empty page: the reason stays on the record and in its Markdown.
void mark_ocr_failure(PageRecord &record, const OcrPageRecord &result) {
  if (!result.ocr_error) {
    return;
  }
  record.ocr_error = *result.ocr_error;
  auto note = "> ⛔ **Bu sayfa işlenemedi** — " + *result.ocr_error;
  const std::string md = text_or_empty(record.md);
  record.md = md.empty() ? note : md + "\n\n" + note;
}

} // namespace

LayoutReading read_layout(const PageRun &context, const fs::path &image, const RgbImage *decoded) {
  LayoutReading found;
  if (!context.layout && !context.zones_of_layout) {
    return found;
  }
  std::optional<RgbImage> own;
  if (decoded == nullptr) {
    auto read = decode_image_by_extension(image);
    if (!read) {
      if (context.layout) {
        found.boxes = std::unexpected(read.error());
      }
      return found;
    }
    own = std::move(*read);
    decoded = &*own;
  }
  found.width = decoded->width;
  found.height = decoded->height;
  if (context.layout) {
    found.boxes = context.layout(*decoded);
  }
  return found;
}

namespace {

// The recognition part of a page record: blocks from the result's lines (in the layout when there is one), their
// text and Markdown, the recognition size and score; a failed recognition is marked. With `zones_of_layout` the
// record also keeps its zones and its recognition image as its working image.
void fill_recognised_page(const PageRun &context, PageRecord &record, const OcrPageRecord &result,
                          const fs::path &image, const LayoutReading &layout, const std::string &name,
                          std::size_t page) {
  const double w = ocr_result_width(result);
  const double h = ocr_result_height(result);
  if (!layout.boxes) {
    context.log(fmt::format("[UYARI] Layout atlandı ({} s{}): {}", name, page, layout.boxes.error()));
  }
  const std::vector<OcrRegion> &lines = result.regions;
  // A table's columns set too close for the engine to part are parted on the page's pixels: read again for a page
  // that holds a table, kept only where the engine read the image at its own size.
  std::optional<RgbImage> pixels;
  if (layout.boxes && std::any_of(layout.boxes->begin(), layout.boxes->end(),
                                  [](const LayoutBox &box) { return normalize_zone_label(box.label) == "table"; }))
    if (auto read = decode_image_by_extension(image);
        read && static_cast<double>(read->width) == w && static_cast<double>(read->height) == h)
      pixels = std::move(*read);
  std::vector<BlockRecord> blocks = layout.boxes
                                        ? lines_in_layout(lines, *layout.boxes, w, h, pixels ? &*pixels : nullptr)
                                        : page_ocr_line_blocks(lines);
  // The page keeps what a later correction needs: the image it was read from and the zones its layout made, in
  // the image's pixels (a recognition that failed reports no size of its own).
  if (context.zones_of_layout && layout.width > 0.0 && layout.height > 0.0) {
    const std::vector<ZoneRecord> zones =
        context.zones_of_layout(layout.boxes ? *layout.boxes : std::vector<LayoutBox>{}, layout.width, layout.height);
    record.zones = zones;
    record.auto_zones = zones;
    record.work_path = base::path_text(image);
  }
  close_page_record(record, std::move(blocks),
                    PageClosing{.lines = BlockTextLines::EveryBlock,
                                .without_lines = TextWithoutLines::Empty,
                                .score = round_score3(result.score.value_or(0.0))});
  // The size goes into the record as the reading gave it.
  set_page_member(record, page_key::ocr_w, ocr_result_given_width(result));
  set_page_member(record, page_key::ocr_h, ocr_result_given_height(result));
  if (record.work_path && (w <= 0.0 || h <= 0.0)) {
    record.ocr_w = layout.width;
    record.ocr_h = layout.height;
  }
  record.source = PageSource::Ocr;
  mark_ocr_failure(record, result);
  context.count(RunCounter::OcrPages);
}

// The engine's readings of the pages in their order. A first page that the orientation pass read as it still is
// keeps that reading, finished as ocr_page_images finishes its own; `before_asking` is called just before the engine
// is asked for the others, and only when there are others.
std::vector<OcrPageRecord> recognise_page_files(const PageRun &context, const std::vector<std::string> &paths,
                                                std::optional<OcrPageRecord> first_read,
                                                const std::function<void()> &before_asking) {
  std::vector<OcrPageRecord> results;
  if (paths.empty())
    return results;
  if (!first_read) {
    before_asking();
    return context.ocr.ocr_page_images(paths);
  }
  results = context.ocr.ocr_tiled({paths.front()}, {std::move(*first_read)});
  mark_pages_without_ocr(results);
  if (paths.size() > 1) {
    before_asking();
    auto others = context.ocr.ocr_page_images(std::vector<std::string>(paths.begin() + 1, paths.end()));
    results.insert(results.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  }
  return results;
}

// A working copy of every decoded frame, "img_NNNN.png" numbered over the decoded frames only; the frames that
// failed are logged, counted and listed (frame number from 1, error). The pixels go through memory, to the engine
// and to the straightening, and the PNG is written once they are final; its file is made here, so that a folder
// that takes no copy still ends the document with its note before anything is read. Pixels that cannot go through
// memory go as the PNG, written here. A copy that cannot be written ends the document with its note.
std::expected<std::vector<fs::path>, std::vector<PageRecord>>
write_frame_copies(const PageRun &context, std::vector<FrameResult> &frames, const fs::path &work_dir,
                   const std::string &name, std::vector<std::pair<std::size_t, std::string>> &failed,
                   std::vector<std::size_t> &frame_of_copy, std::vector<std::optional<EnginePageFile>> &handed) {
  std::vector<fs::path> copies;
  const auto not_written = [&](const std::string &error) {
    context.log(fmt::format("[HATA] Çalışma kopyası yazılamadı: {} | {}", name, error));
    context.count(RunCounter::Hata);
    return std::unexpected(unreadable_document_note(fmt::format("çalışma kopyası yazılamadı: {}", error)));
  };
  for (std::size_t f = 0; f < frames.size(); ++f) {
    auto &frame = frames[f];
    if (!frame) {
      context.log(fmt::format("[HATA] {}: kare {} okunamadı — {}", name, f + 1, frame.error()));
      context.count(RunCounter::Hata);
      failed.emplace_back(f + 1, frame.error());
      continue;
    }
    auto copy = work_dir / page_file_name("img", page_file_key(copies.size()), "png");
    auto pixels = EnginePageFile::write(*frame, copy, temp_root(context.settings));
    if (pixels) {
      if (auto made = write_work_file(copy, {}); !made)
        return not_written(fmt::format("PNG yazılamadı ({}): {}", copy.string(), made.error()));
      handed.emplace_back(std::move(*pixels));
    } else if (auto written = write_png(copy, *frame); !written) {
      return not_written(written.error());
    } else {
      handed.emplace_back(std::nullopt);
    }
    // Each frame's pixels go as soon as they are held elsewhere.
    frame->pixels = {};
    copies.push_back(copy);
    frame_of_copy.push_back(f);
  }
  frames.clear();
  return copies;
}

// The PNG of a copy written beside the road; it holds its pixels until written. A copy that holds the one frame of
// `source` as it was decoded may take the source's own bytes.
std::future<std::expected<void, std::string>> write_png_aside(fs::path path, std::shared_ptr<const RgbImage> image,
                                                              std::optional<fs::path> source = std::nullopt) {
  return std::async(std::launch::async, [path = std::move(path), image = std::move(image), source = std::move(source)] {
    return source ? write_decoded_page_png(path, *image, *source) : write_png(path, *image);
  });
}

// The document's file, when copy k holds its one frame as it was decoded (neither turned nor straightened).
std::optional<fs::path> unchanged_source(const ImageDocumentReading &reading, std::size_t k, bool changed) {
  if (changed || reading.frame_count != 1 || k >= reading.origins.size())
    return std::nullopt;
  return reading.origins[k].file;
}

// Waits for the PNG write of copy k, if one runs; the first failure is kept.
void settle_png_write(ImageDocumentReading &reading, std::size_t k) {
  if (k >= reading.png_writes.size() || !reading.png_writes[k].valid())
    return;
  auto written = reading.png_writes[k].get();
  if (!written && !reading.png_failure)
    reading.png_failure = written.error();
}

void settle_png_writes(ImageDocumentReading &reading) {
  for (std::size_t k = 0; k < reading.png_writes.size(); ++k)
    settle_png_write(reading, k);
}

struct StraightenedCopy {
  DeskewResult result;
  std::shared_ptr<const RgbImage> pixels; // what the copy now holds; none when its pixels could not be read back
};

// How the quick road straightens the copies of an image document: a copy that cannot be turned counts as upright.
Straightening image_copy_straightening(const std::string &name, std::int64_t angle, ChangedPixels changed) {
  return Straightening{
      .failed_turn = FailedTurn::CountsAsUpright,
      .changed = changed,
      .lines = {
          .turn_failed =
              [name, angle](const std::string &error) {
                return fmt::format("[UYARI] {}: {}° döndürme başarısız ({}) → yön 0 kabul edildi", name, angle, error);
              },
          .preview_turn_failed = {},
          .deskew_failed =
              [name](const std::string &error) {
                return fmt::format("[UYARI] {}: eğim düzeltme başarısız ({}) → ham görüntü kullanılıyor", name, error);
              },
          .preview_deskew_failed = {}}};
}

// A copy whose pixels went through memory, turned and straightened there: handed to the engine again when they
// changed, and written as the copy's PNG beside the road once the document's write before it has ended, so that one
// copy's pixels at a time wait for their PNG. Pixels that cannot be read back end the document with the failed
// write, which is logged once, there.
StraightenedCopy straighten_handed_copy(const PageRun &context, ImageDocumentReading &reading, std::size_t k,
                                        std::int64_t angle) {
  auto pixels = reading.handed[k]->read();
  if (!pixels) {
    if (!reading.png_failure)
      reading.png_failure = pixels.error();
    return {DeskewResult{DeskewResult::Kind::Failed, {}, 0, pixels.error()}, nullptr};
  }
  const Straightening how = image_copy_straightening(reading.place.name, angle, ChangedPixels::KeptInMemory);
  PageImage copy{.path = reading.copies[k],
                 .pixels = std::make_shared<const RgbImage>(std::move(*pixels)),
                 .preview = std::nullopt};
  reading.origins[k].turn = static_cast<double>(turn_page_image(copy, angle, how, context.log));
  const auto deskew_start = TraceClock::now();
  DeskewResult result = deskew_page_image(copy, how, context.log);
  reading.trace.deskew_ms += ms_from(deskew_start);
  const bool rotated = result.kind == DeskewResult::Kind::Rotated;
  std::shared_ptr<const RgbImage> final_pixels = std::move(copy.pixels);
  const auto write_start = TraceClock::now();
  if (angle != 0 || rotated) {
    if (auto again = EnginePageFile::write(*final_pixels, reading.copies[k], temp_root(context.settings))) {
      reading.handed[k] = std::move(*again);
    } else {
      // The engine reads the PNG instead, so it is written before the engine is asked.
      reading.handed[k].reset();
      if (auto written = write_png(reading.copies[k], *final_pixels); !written && !reading.png_failure)
        reading.png_failure = written.error();
    }
  }
  if (reading.handed[k]) {
    if (k > 0)
      settle_png_write(reading, k - 1);
    reading.png_writes[k] =
        write_png_aside(reading.copies[k], final_pixels, unchanged_source(reading, k, angle != 0 || rotated));
  }
  reading.trace.write_ms += ms_from(write_start);
  return {std::move(result), std::move(final_pixels)};
}

// Straightens the first copy, whose pixels went through memory, before the engine is asked for its orientation:
// a page found upright then keeps the orientation pass's reading, which is the reading of its final pixels. The
// copy as it came is kept until the orientation is known. A copy on file only, or whose pixels cannot be read back,
// is left to the straightening after the orientation.
void straighten_first_copy_ahead(const PageRun &context, ImageDocumentReading &reading) {
  if (reading.copies.empty() || reading.handed.empty() || !reading.handed[0])
    return;
  auto pixels = reading.handed[0]->read();
  if (!pixels)
    return;
  const Straightening how = image_copy_straightening(reading.place.name, 0, ChangedPixels::KeptInMemory);
  PageImage copy{.path = reading.copies[0],
                 .pixels = std::make_shared<const RgbImage>(std::move(*pixels)),
                 .preview = std::nullopt};
  const auto deskew_start = TraceClock::now();
  DeskewResult result = deskew_page_image(copy, how, context.log);
  reading.trace.deskew_ms += ms_from(deskew_start);
  ImageDocumentReading::StraightenedAhead ahead{std::move(result), std::move(copy.pixels), std::nullopt};
  if (ahead.result.kind == DeskewResult::Kind::Rotated) {
    const auto write_start = TraceClock::now();
    auto straightened = EnginePageFile::write(*ahead.pixels, reading.copies[0], temp_root(context.settings));
    reading.trace.write_ms += ms_from(write_start);
    if (!straightened)
      return;
    ahead.as_it_came = std::move(reading.handed[0]);
    reading.handed[0] = std::move(*straightened);
  }
  reading.ahead = std::move(ahead);
}

// One orientation for the whole document, found on its first copy, turns every copy; then each copy is
// straightened and laid out from the pixels it was straightened from. Each copy's origin gets the turn and the
// straightening it was given. The orientation pass's reading of the first copy, when that copy stayed as it was read.
std::optional<OcrPageRecord> straighten_frame_copies(const PageRun &context, ImageDocumentReading &reading,
                                                     PageOrientation orientation) {
  const std::vector<fs::path> &copies = reading.copies;
  std::vector<PageOrigin> &origins = reading.origins;
  const std::string &name = reading.place.name;
  QuickTrace &trace = reading.trace;
  reading.png_writes.resize(copies.size());
  const auto orient_start = TraceClock::now();
  const std::int64_t angle = orientation.angle;
  const Straightening on_file = image_copy_straightening(name, angle, ChangedPixels::WrittenToFile);
  if (angle != 0) {
    for (std::size_t k = 0; k < copies.size(); ++k) {
      if (reading.handed[k])
        continue; // turned in memory, with its straightening
      PageImage copy{.path = copies[k], .pixels = nullptr, .preview = std::nullopt};
      if (const std::int64_t turned = turn_page_image(copy, angle, on_file, context.log); turned != 0)
        origins[k].turn = static_cast<double>(turned);
    }
  }
  trace.orient_ms += ms_from(orient_start);
  std::optional<OcrPageRecord> first_read = std::move(orientation.upright);
  // The first copy was straightened before the orientation read it: what was read is what it holds.
  const bool read_as_final = reading.ahead.has_value();
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const fs::path &copy = copies[k];
    StraightenedCopy straightened;
    if (k == 0 && reading.ahead) {
      straightened = {std::move(reading.ahead->result), std::move(reading.ahead->pixels)};
      reading.ahead.reset();
      const auto write_start = TraceClock::now();
      reading.png_writes[0] = write_png_aside(
          copy, straightened.pixels,
          unchanged_source(reading, 0, angle != 0 || straightened.result.kind != DeskewResult::Kind::Unchanged));
      trace.write_ms += ms_from(write_start);
    } else if (reading.handed[k]) {
      straightened = straighten_handed_copy(context, reading, k, angle);
    } else {
      const auto deskew_start = TraceClock::now();
      PageImage image{.path = copy, .pixels = nullptr, .preview = std::nullopt};
      straightened.result = deskew_page_image(image, on_file, context.log);
      straightened.pixels = std::move(image.pixels);
      trace.deskew_ms += ms_from(deskew_start);
    }
    const DeskewResult &result = straightened.result;
    if (result.kind == DeskewResult::Kind::Rotated)
      origins[k].deskew = result.angle;
    if (k == 0 && result.kind != DeskewResult::Kind::Unchanged && !read_as_final)
      first_read.reset();
    const auto layout_start = TraceClock::now();
    reading.layouts.push_back(read_layout(context, copy, straightened.pixels.get()));
    trace.layout_ms += ms_from(layout_start);
  }
  return first_read;
}

} // namespace

ImageDocumentReading begin_image_document(const PageRun &context, const fs::path &path, const std::string &name,
                                          const fs::path &work_dir, const DocumentPlace &place) {
  ImageDocumentReading reading;
  reading.place = place;
  QuickTrace &trace = reading.trace;
  context.progress(document_event(place, "render"));
  auto stage_start = TraceClock::now();
  auto frames = load_image_frames(path, context.log);
  trace.decode_ms = ms_from(stage_start);
  if (!frames) {
    context.log(fmt::format("[HATA] Görsel açılamadı: {} | {}", name, frames.error()));
    context.count(RunCounter::Hata);
    reading.ended =
        unreadable_document_note(fmt::format("görsel açılamadı (bozuk/desteklenmeyen): {}", frames.error()));
    return reading;
  }
  reading.frame_count = frames->size();
  stage_start = TraceClock::now();
  std::vector<std::size_t> frame_of_copy;
  auto written = write_frame_copies(context, *frames, work_dir, name, reading.failed, frame_of_copy, reading.handed);
  trace.write_ms = ms_from(stage_start);
  if (!written) {
    reading.ended = std::move(written.error());
    return reading;
  }
  reading.copies = std::move(*written);
  for (const std::size_t frame : frame_of_copy)
    reading.origins.push_back(PageOrigin{.file = path,
                                         .index = frame,
                                         .dpi = std::nullopt,
                                         .fill = false,
                                         .turn = 0.0,
                                         .deskew = 0.0,
                                         .from = std::nullopt});
  const std::size_t p = reading.copies.size();
  if (p >= 2) {
    context.log(fmt::format("[GÖRSEL] {}: {} kare → {} sayfa", name, p, p));
  }
  if (p > 0) {
    straighten_first_copy_ahead(context, reading);
    context.progress(document_event(place, "orientation", p));
  }
  return reading;
}

void straighten_image_document(const PageRun &context, ImageDocumentReading &reading, PageOrientation orientation) {
  if (reading.ended) {
    return;
  }
  if (reading.ahead && orientation.angle != 0) {
    // Turned first and straightened after, as every other copy: the straightening found ahead is dropped.
    if (reading.ahead->as_it_came)
      reading.handed[0] = std::move(reading.ahead->as_it_came);
    reading.ahead.reset();
  }
  if (!reading.copies.empty()) {
    reading.first_read = straighten_frame_copies(context, reading, std::move(orientation));
  }
  context.progress(document_event(reading.place, "ocr", reading.copies.size()));
}

std::vector<std::string> image_pages_to_read(const ImageDocumentReading &reading) {
  std::vector<std::string> paths;
  if (reading.ended) {
    return paths;
  }
  for (std::size_t k = reading.first_read ? 1 : 0; k < reading.copies.size(); ++k) {
    paths.push_back(engine_page_path(reading, k));
  }
  return paths;
}

std::string engine_page_path(const ImageDocumentReading &reading, std::size_t k) {
  if (k < reading.handed.size() && reading.handed[k])
    return reading.handed[k]->path().string();
  return reading.copies[k].string();
}

void end_image_document(const PageRun &context, ImageDocumentReading &reading, std::vector<OcrPageRecord> read) {
  if (reading.ended) {
    return;
  }
  const auto write_start = TraceClock::now();
  settle_png_writes(reading);
  reading.trace.write_ms += ms_from(write_start);
  if (reading.png_failure) {
    reading.handed.clear();
    context.log(fmt::format("[HATA] Çalışma kopyası yazılamadı: {} | {}", reading.place.name, *reading.png_failure));
    context.count(RunCounter::Hata);
    reading.ended = unreadable_document_note(fmt::format("çalışma kopyası yazılamadı: {}", *reading.png_failure));
    return;
  }
  if (reading.first_read) {
    reading.results = context.ocr.ocr_tiled({engine_page_path(reading, 0)}, {std::move(*reading.first_read)});
    mark_pages_without_ocr(reading.results);
    reading.first_read.reset();
  }
  // The engine has read every page: their pixels go.
  reading.handed.clear();
  reading.results.insert(reading.results.end(), std::make_move_iterator(read.begin()),
                         std::make_move_iterator(read.end()));
  context.progress(document_event(reading.place, "layout", reading.copies.size()));
}

ImageDocumentReading read_image_document(const PageRun &context, const fs::path &path, const std::string &name,
                                         const fs::path &work_dir, const DocumentPlace &place,
                                         const std::function<void()> &before_recognition) {
  ImageDocumentReading reading = begin_image_document(context, path, name, work_dir, place);
  if (reading.ended) {
    return reading;
  }
  PageOrientation orientation;
  if (!reading.copies.empty()) {
    const auto orient_start = TraceClock::now();
    orientation = context.ocr.orient_page(engine_page_path(reading, 0));
    reading.trace.orient_ms = ms_from(orient_start);
  }
  straighten_image_document(context, reading, std::move(orientation));
  const std::vector<std::string> paths = image_pages_to_read(reading);
  std::vector<OcrPageRecord> read;
  const auto engine_start = TraceClock::now();
  if (!paths.empty()) {
    before_recognition();
    read = context.ocr.ocr_page_images(paths);
  }
  end_image_document(context, reading, std::move(read));
  reading.trace.engine_ms = ms_from(engine_start);
  return reading;
}

std::vector<PageRecord> finish_image_document(const PageRun &context, ImageDocumentReading reading,
                                              const std::string &name) {
  if (reading.ended) {
    return std::move(*reading.ended);
  }
  const std::vector<fs::path> &copies = reading.copies;
  const std::size_t p = copies.size();
  QuickTrace &trace = reading.trace;
  const auto stage_start = TraceClock::now();
  std::vector<PageRecord> records;
  for (std::size_t k = 1; k <= p; ++k) {
    if (context.wait()) {
      break;
    }
    context.progress(page_event(reading.place, "layout", k - 1, p, PageEventType::Page));
    const OcrPageRecord result = k <= reading.results.size() ? reading.results[k - 1] : empty_ocr_result();
    PageRecord record;
    record.doc = name;
    record.img = "";
    record.page = static_cast<std::int64_t>(k);
    record.pages_total = static_cast<std::int64_t>(reading.frame_count);
    record.prev_path = base::path_text(copies[k - 1]);
    const LayoutReading layout =
        k <= reading.layouts.size() ? std::move(reading.layouts[k - 1]) : read_layout(context, copies[k - 1], nullptr);
    fill_recognised_page(context, record, result, copies[k - 1], layout, name, k);
    if (record.work_path && k <= reading.origins.size())
      set_page_origin(record, reading.origins[k - 1]);
    records.push_back(std::move(record));
  }
  trace.layout_ms += ms_from(stage_start);
  trace.pages = p;
  write_quick_trace(name, trace);
  if (!reading.failed.empty()) {
    for (const auto &[f, error] : reading.failed) {
      auto note = unreadable_document_note(fmt::format("kare {} okunamadı: {}", f, error)).front();
      note.doc = name;
      auto at = std::min(f - 1, records.size());
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), std::move(note));
    }
    const auto total = static_cast<std::int64_t>(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].page = static_cast<std::int64_t>(i + 1);
      records[i].pages_total = total;
    }
  }
  return records;
}

std::vector<PageRecord> process_document(const PageRun &context, const fs::path &path, const std::string &name,
                                         const fs::path &work_dir, std::size_t position, std::size_t count) {
  return finish_image_document(
      context, read_image_document(context, path, name, work_dir, DocumentPlace{position, count, name}, [] {}), name);
}

[[nodiscard]] std::expected<void, std::string> write_work_file(const fs::path &path,
                                                               std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(base::system_error_text(errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      auto error = n < 0 ? base::system_error_text(errno) : std::string("failed to write whole buffer");
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    return std::unexpected(base::system_error_text(errno));
  }
  return {};
}

namespace {

// A PDF as the quick job reads it before its pages: sizes, the label of every page (text layer or recognition),
// the embedded images of pages taken from their text layer, and later their text-layer items and vector lines.
struct QuickPdf {
  std::vector<std::pair<float, float>> sizes;
  std::vector<bool> digital;
  std::vector<std::vector<EmbeddedImage>> embedded;
  std::vector<std::vector<PdfTextRun>> items;
  std::vector<std::vector<VectorPath>> shapes;

  bool any_digital() const { return std::find(digital.begin(), digital.end(), true) != digital.end(); }
};

// The page images of a PDF: the preview of each page that has one, the recognition image of each page to recognise.
struct QuickPageImages {
  std::vector<std::optional<fs::path>> previews;
  std::map<std::size_t, fs::path> ocr_images;
  // The turn of every recognition image and the straightening of each, by page index.
  std::int64_t turn = 0;
  std::map<std::size_t, double> deskew;
};

// Reads the page texts and sizes and labels every page; a page with a usable text layer becomes one to recognise
// when an embedded image covers nearly all of it.
[[nodiscard]] std::expected<QuickPdf, std::string> label_pdf_pages(const PageRun &context, const fs::path &pdf_path,
                                                                   const std::string &name) {
  const PdfiumLibrary &pdf = context.pdfium;
  auto texts = extract_pdf_page_text(pdf, pdf_path);
  if (!texts) {
    return std::unexpected(texts.error());
  }
  auto sizes = pdf_page_size(pdf, pdf_path);
  if (!sizes) {
    return std::unexpected(sizes.error());
  }
  QuickPdf read;
  read.sizes = std::move(*sizes);
  const std::size_t n = read.sizes.size();
  read.digital.assign(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    read.digital[p] = context.options.use_digital &&
                      text_layer_usable(p < texts->size() ? (*texts)[p] : std::string(), GarbleCheck::OnUntrimmed);
  }
  read.embedded.resize(n);
  if (read.any_digital()) {
    // Without its images a page is still read from its text layer.
    if (auto images = extract_pdf_embedded_images(pdf, pdf_path, true, image_debug_log(context.settings))) {
      for (std::size_t p = 0; p < n && p < images->size(); ++p) {
        read.embedded[p] = std::move((*images)[p]);
      }
    }
  }
  for (std::size_t p = 0; p < n; ++p) {
    if (read.digital[p] &&
        full_page_image(read.embedded[p], read.sizes[p].first, read.sizes[p].second, name, p, context.log)) {
      read.digital[p] = false;
    }
  }
  return read;
}

// The size the preview of a page of `size` points is shown at: its 150-dpi raster fitted to the preview's side.
ImageSize quick_preview_size(const std::pair<float, float> &size) {
  const PixelSize raster = preview_raster_size(size.first, size.second);
  return preview_size(static_cast<std::uint32_t>(raster.width), static_cast<std::uint32_t>(raster.height));
}

// The preview of page p rendered at the size the review window shows it: the 150-dpi raster, its longer side fitted
// to the preview's; nothing (and the log line) when it could not be rendered.
std::optional<RgbImage> render_quick_preview(const PageRun &context, const fs::path &pdf_path, std::size_t p,
                                             const std::pair<float, float> &size, QuickTrace &trace) {
  const ImageSize shown = quick_preview_size(size);
  const auto start = TraceClock::now();
  auto preview =
      render_page_raster(context.pdfium, pdf_path, p,
                         PixelSize{static_cast<std::int32_t>(shown.width), static_cast<std::int32_t>(shown.height)});
  trace.decode_ms += ms_from(start);
  if (!preview) {
    context.log(fmt::format("[UYARI] sayfa {} önizleme render'ı başarısız: {}", p + 1, preview.error()));
    return std::nullopt;
  }
  return std::move(*preview);
}

// The preview of page p written as "prev_NNNN.jpg"; nothing when it could not be encoded or written.
std::optional<fs::path> save_quick_preview(const PageRun &context, const RgbImage &preview, std::size_t p,
                                           const fs::path &work_dir, QuickTrace &trace) {
  auto target = work_dir / page_file_name("prev", page_file_key(p), "jpg");
  const auto start = TraceClock::now();
  const auto saved = save_image(target, preview);
  trace.write_ms += ms_from(start);
  if (!saved) {
    context.log(fmt::format("[UYARI] sayfa {} önizlemesi üretilemedi (encode/yazma) → QC'de görüntüsüz kalacak: {}",
                            p + 1, saved.error()));
    return std::nullopt;
  }
  return target;
}

// The preview of page p rendered and written as it is.
std::optional<fs::path> write_quick_preview(const PageRun &context, const fs::path &pdf_path, std::size_t p,
                                            const std::pair<float, float> &size, const fs::path &work_dir,
                                            QuickTrace &trace) {
  auto preview = render_quick_preview(context, pdf_path, p, size, trace);
  return preview ? save_quick_preview(context, *preview, p, work_dir, trace) : std::nullopt;
}

// Pages to recognise that the engine is handed at a time: their pixels are held from their rendering until the
// engine has read them, so that a long document holds no more than these at once.
constexpr std::size_t quick_chunk_pages = 4;

// A recognition image on its way to the engine: its working PNG, its pixels as they are turned and straightened,
// the stored file the engine reads them from (none while it reads the working PNG) and the write of the working PNG
// beside the road.
struct PendingPage {
  std::size_t p = 0;
  fs::path copy;
  std::shared_ptr<const RgbImage> pixels;
  std::optional<EnginePageFile> handed;
  std::future<std::expected<void, std::string>> png;
  bool given = false; // the engine has its pixels, as they are now
  // The first page straightened before its orientation was asked: the angle it was straightened by (0 when it was
  // level), and its pixels as rendered while the orientation may still turn it.
  std::optional<double> straightened_ahead;
  std::shared_ptr<const RgbImage> as_rendered;
  // The size of the page's preview as rendered, before the page is turned; the preview is made from the page's
  // final pixels.
  ImageSize preview_size;

  std::string engine_path() const { return handed ? handed->path().string() : copy.string(); }
};

void log_unwritten_recognition_image(const PageRun &context, std::size_t p, const std::string &error) {
  context.log(fmt::format("[HATA] sayfa {} çalışma PNG'si yazılamadı: {} → sayfa BOŞ kalacak", p + 1, error));
  context.count(RunCounter::Hata);
}

// The page's preview made from its pixels as they now are (as rendered when the page is not recognised after all)
// and written; turned by a quarter, the preview's sides are swapped.
void save_page_preview(const PageRun &context, QuickPageImages &images, const PendingPage &page, bool quarter_turned,
                       const fs::path &work_dir, QuickTrace &trace) {
  if (!page.pixels)
    return;
  const std::uint32_t width = quarter_turned ? page.preview_size.height : page.preview_size.width;
  const std::uint32_t height = quarter_turned ? page.preview_size.width : page.preview_size.height;
  const auto start = TraceClock::now();
  const RgbImage preview = resample_rgb_for_display(*page.pixels, width, height);
  trace.write_ms += ms_from(start);
  images.previews[page.p] = save_quick_preview(context, preview, page.p, work_dir, trace);
}

// The recognition image of page p rendered, its working PNG "ocr_NNNN.png" made (still empty, so that a folder
// that takes no file leaves the page out before the engine is asked); nothing, and a failure counted, otherwise (the
// preview then written as the page was rendered, or rendered alone when the page could not be).
std::optional<PendingPage> render_recognition_page(const PageRun &context, const QuickPdf &read,
                                                   const fs::path &pdf_path, std::size_t p, const fs::path &work_dir,
                                                   QuickPageImages &images, QuickTrace &trace) {
  auto start = TraceClock::now();
  auto image = render_recognition_image(context.pdfium, pdf_path, p, context.options.dpi);
  trace.decode_ms += ms_from(start);
  if (!image) {
    context.log(fmt::format("[HATA] sayfa {} render edilemedi: {} → sayfa BOŞ kalacak", p + 1, image.error()));
    context.count(RunCounter::Hata);
    images.previews[p] = write_quick_preview(context, pdf_path, p, read.sizes[p], work_dir, trace);
    return std::nullopt;
  }
  PendingPage page;
  page.p = p;
  page.copy = work_dir / page_file_name("ocr", page_file_key(p), "png");
  page.pixels = std::make_shared<const RgbImage>(std::move(*image));
  page.preview_size = quick_preview_size(read.sizes[p]);
  if (auto made = write_work_file(page.copy, {}); !made) {
    log_unwritten_recognition_image(context, p,
                                    fmt::format("PNG yazılamadı ({}): {}", page.copy.string(), made.error()));
    save_page_preview(context, images, page, false, work_dir, trace);
    return std::nullopt;
  }
  return page;
}

// Hands the page's pixels to the engine as a stored file; pixels that cannot go so go as the working PNG, written
// now.
[[nodiscard]] std::expected<void, std::string> hand_page(const PageRun &context, PendingPage &page, QuickTrace &trace) {
  const auto start = TraceClock::now();
  page.handed.reset();
  std::expected<void, std::string> written;
  if (auto file = EnginePageFile::write(*page.pixels, page.copy, temp_root(context.settings)))
    page.handed = std::move(*file);
  else
    written = write_png(page.copy, *page.pixels);
  trace.write_ms += ms_from(start);
  page.given = written.has_value();
  return written;
}

// The document's orientation, found on its first recognition image, and what the straightening of each image
// changes about the record made from it.
struct QuickStraightening {
  std::int64_t angle = 0;
  std::optional<OcrPageRecord> first_read; // the orientation pass's reading of the first image, while it stays so
  std::optional<std::size_t> first_page;
};

// How the quick road straightens its PDF pages to recognise: in memory (the preview is made afterwards from the
// straightened page). A page's turn cannot fail there, and counts as the document's turn, which its preview and its
// origin name.
Straightening recognition_page_straightening(std::size_t p) {
  return Straightening{.failed_turn = FailedTurn::CountsAsTurned,
                       .changed = ChangedPixels::KeptInMemory,
                       .lines = {.turn_failed = {},
                                 .preview_turn_failed = {},
                                 .deskew_failed =
                                     [p](const std::string &error) {
                                       return fmt::format(
                                           "[HATA] sayfa {} eğimi düzeltilemedi: {} → düzeltilmeden OCR'lanacak", p + 1,
                                           error);
                                     },
                                 .preview_deskew_failed = {}}};
}

// Turns the page by the document's orientation and straightens it, in memory, and writes its preview made from the
// straightened pixels; then hands the final pixels to the engine and writes its working PNG beside the road. False
// when the page could not be handed (the failure logged and counted).
bool straighten_recognition_page(const PageRun &context, PendingPage &page, QuickPageImages &images,
                                 QuickStraightening &straightening, const fs::path &work_dir, QuickTrace &trace) {
  const std::size_t p = page.p;
  const Straightening how = recognition_page_straightening(p);
  PageImage image{
      .path = page.copy, .pixels = std::move(page.pixels), .preview = std::nullopt, .preview_pixels = std::nullopt};
  const auto orient_start = TraceClock::now();
  // A turn by whole circles leaves the pixels as the engine has them.
  const bool turned = turn_page_image(image, straightening.angle, how, context.log) % 360 != 0;
  trace.orient_ms += ms_from(orient_start);
  bool rotated = false;
  if (page.straightened_ahead) {
    // Straightened before its orientation was asked, and handed to the engine so.
    if (*page.straightened_ahead != 0.0)
      images.deskew[p] = *page.straightened_ahead;
  } else {
    const auto deskew_start = TraceClock::now();
    const DeskewResult straightened = deskew_page_image(image, how, context.log);
    trace.deskew_ms += ms_from(deskew_start);
    rotated = straightened.kind == DeskewResult::Kind::Rotated;
    if (rotated)
      images.deskew[p] = straightened.angle;
    if (straightening.first_page == p && straightened.kind != DeskewResult::Kind::Unchanged)
      straightening.first_read.reset();
  }
  page.pixels = std::move(image.pixels);
  save_page_preview(context, images, page, ((straightening.angle % 180) + 180) % 180 == 90, work_dir, trace);
  if (turned || rotated || !page.given) {
    if (auto handed = hand_page(context, page, trace); !handed) {
      log_unwritten_recognition_image(context, p, handed.error());
      return false;
    }
  }
  if (page.handed)
    page.png = write_png_aside(page.copy, page.pixels);
  return true;
}

// Straightens the document's first page to recognise before the engine is asked for its orientation, as an image
// document's first copy is: a page found upright then keeps the orientation pass's reading, which is the reading of
// its final pixels. Its pixels as rendered are kept until the orientation is known. A page whose straightening
// fails is left to the straightening in its turn, which says so.
void straighten_first_page_ahead(const PageRun &context, PendingPage &page, QuickTrace &trace) {
  Straightening how = recognition_page_straightening(page.p);
  how.lines.deskew_failed = {};
  PageImage image{.path = page.copy, .pixels = page.pixels, .preview = std::nullopt, .preview_pixels = std::nullopt};
  const auto start = TraceClock::now();
  const DeskewResult result = deskew_page_image(image, how, context.log);
  trace.deskew_ms += ms_from(start);
  if (result.kind == DeskewResult::Kind::Rotated) {
    page.as_rendered = std::exchange(page.pixels, std::move(image.pixels));
    page.straightened_ahead = result.angle;
  } else if (result.kind == DeskewResult::Kind::Unchanged) {
    page.straightened_ahead = 0.0;
  }
}

// The first page once its orientation is known: upright, it stays as straightened; turned, it gets its pixels as
// rendered back, to be turned and then straightened as every page is.
void settle_first_page(PendingPage &page, bool upright) {
  if (!upright) {
    if (page.as_rendered)
      page.pixels = std::move(page.as_rendered);
    page.straightened_ahead.reset();
  }
  page.as_rendered.reset();
}

// What the engine made of the pages to recognise and their layouts, by page index.
struct QuickReadings {
  std::map<std::size_t, OcrPageRecord> results;
  std::map<std::size_t, LayoutReading> layouts;
};

// The engine reads one chunk of straightened pages while they are laid out from their pixels; a page whose working
// PNG could not be written is left out, as a page without a recognition image.
void read_quick_chunk(const PageRun &context, std::vector<PendingPage> &chunk, QuickPageImages &images,
                      QuickStraightening &straightening, QuickReadings &readings, QuickTrace &trace) {
  std::vector<std::string> paths;
  for (const auto &page : chunk)
    paths.push_back(page.engine_path());
  std::uint64_t layout_ms = 0;
  auto laid_out = std::async(std::launch::async, [&] {
    const auto layout_start = TraceClock::now();
    std::vector<LayoutReading> found;
    for (const auto &page : chunk)
      found.push_back(read_layout(context, page.copy, page.pixels.get()));
    layout_ms = ms_from(layout_start);
    return found;
  });
  std::optional<OcrPageRecord> first_read;
  if (!chunk.empty() && straightening.first_page == chunk.front().p)
    first_read = std::move(straightening.first_read);
  straightening.first_read.reset();
  const auto engine_start = TraceClock::now();
  auto recognised = recognise_page_files(context, paths, std::move(first_read), [] {});
  trace.engine_ms += ms_from(engine_start);
  auto layouts = laid_out.get();
  trace.layout_ms += layout_ms;
  const auto write_start = TraceClock::now();
  for (std::size_t k = 0; k < chunk.size(); ++k) {
    PendingPage &page = chunk[k];
    if (page.png.valid()) {
      if (auto written = page.png.get(); !written) {
        log_unwritten_recognition_image(context, page.p, written.error());
        continue;
      }
    }
    readings.results.emplace(page.p, k < recognised.size() ? recognised[k] : empty_ocr_result());
    readings.layouts.emplace(page.p, std::move(layouts[k]));
    images.ocr_images.emplace(page.p, page.copy);
  }
  trace.write_ms += ms_from(write_start);
  // The engine has read the chunk: its pixels go.
  chunk.clear();
}

// One page of a chunk made ready for the engine on a worker of its own: rendered unless it already was, turned,
// straightened and handed. What its making said is kept, with its counts, its timings and what it wrote for the
// page's images, and given again in page order when the chunk's turn comes, as if this thread had made it then.
struct PreparedPage {
  std::optional<PendingPage> page;
  std::vector<std::string> said;
  RunCounters counts;
  QuickTrace trace;
  QuickPageImages images;
  bool first_read_stands = false; // the page is the first one and the orientation pass's reading of it still holds
};

// Makes the pages ready side by side (the renderings take the PDF library one at a time; the straightening, the
// handing and the writing overlap): each page index is rendered first, each page already rendered only straightened.
std::vector<PreparedPage> prepare_quick_chunk(const PageRun &context, const QuickPdf &read, const fs::path &pdf_path,
                                              std::vector<std::variant<std::size_t, PendingPage>> pages,
                                              const QuickStraightening &straightening, const fs::path &work_dir) {
  std::vector<PreparedPage> prepared(pages.size());
  const std::function<bool()> never = [] { return false; };
  std::vector<base::LogSink> keep_lines;
  for (auto &made : prepared) {
    made.images.previews.resize(read.sizes.size());
    keep_lines.emplace_back([&made](const std::string &line) { made.said.push_back(line); });
  }
  const auto prepare = [&](std::size_t k) {
    PreparedPage &made = prepared[k];
    const PageRun run{.pdfium = context.pdfium,
                      .ocr = context.ocr,
                      .layout = context.layout,
                      .options = context.options,
                      .progress = context.progress,
                      .log = keep_lines[k],
                      .wait = never,
                      .stats = &made.counts,
                      .zones_of_layout = context.zones_of_layout,
                      .zones_of_mixed_page = context.zones_of_mixed_page,
                      .settings = context.settings};
    std::optional<PendingPage> page;
    if (auto *rendered = std::get_if<PendingPage>(&pages[k]))
      page = std::move(*rendered);
    else
      page = render_recognition_page(run, read, pdf_path, std::get<std::size_t>(pages[k]), work_dir, made.images,
                                     made.trace);
    if (!page)
      return;
    // The orientation pass read the document's first recognition image; an empty reading stands in for it here,
    // dropped as that one is when the straightening changes the page.
    QuickStraightening own{.angle = straightening.angle, .first_read = std::nullopt, .first_page = page->p};
    if (straightening.first_page == page->p)
      own.first_read.emplace();
    if (straighten_recognition_page(run, *page, made.images, own, work_dir, made.trace))
      made.page = std::move(page);
    made.first_read_stands = own.first_read.has_value();
  };
  // Two at a time: the pages' pixels in flight stay few beside the chunk the engine reads.
  auto second = std::async(std::launch::async, [&] {
    for (std::size_t k = 1; k < prepared.size(); k += 2)
      prepare(k);
  });
  for (std::size_t k = 0; k < prepared.size(); k += 2)
    prepare(k);
  second.get();
  return prepared;
}

// Gives again, in page order, what the chunk's making said and made; the pages made ready, in the same order. The
// orientation pass's reading of the first page stays only while that page was read as it was then.
std::vector<PendingPage> take_quick_chunk(const PageRun &context, std::vector<PreparedPage> prepared,
                                          QuickPageImages &images, QuickStraightening &straightening,
                                          QuickTrace &trace) {
  std::vector<PendingPage> ready;
  for (auto &made : prepared) {
    for (const auto &line : made.said)
      context.log(line);
    if (context.stats != nullptr)
      *context.stats += made.counts;
    trace.decode_ms += made.trace.decode_ms;
    trace.write_ms += made.trace.write_ms;
    trace.orient_ms += made.trace.orient_ms;
    trace.deskew_ms += made.trace.deskew_ms;
    for (std::size_t p = 0; p < made.images.previews.size(); ++p)
      if (made.images.previews[p])
        images.previews[p] = std::move(made.images.previews[p]);
    for (const auto &[p, angle] : made.images.deskew)
      images.deskew[p] = angle;
    if (made.page) {
      if (straightening.first_page == made.page->p && !made.first_read_stands)
        straightening.first_read.reset();
      ready.push_back(std::move(*made.page));
    }
  }
  if (straightening.first_page && std::none_of(ready.begin(), ready.end(), [&](const PendingPage &page) {
        return page.p == *straightening.first_page;
      }))
    straightening.first_read.reset();
  return ready;
}

// The pixels of a chunk are freed on the threads that made them, whose heaps keep the pages until given back: a long
// document would otherwise hold a chunk's worth in each of them.
void give_back_freed_pages() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The pages to recognise, a few at a time: each rendered, turned by the one orientation found on the document's
// first recognition image and straightened in memory, laid out from its pixels and read by the engine from them,
// its working PNG written once beside the road; nothing once the job is cancelled. The next few pages are made
// ready while the engine reads these.
std::optional<QuickReadings> recognise_quick_pages(const PageRun &context, const QuickPdf &read,
                                                   const fs::path &pdf_path, const fs::path &work_dir,
                                                   QuickPageImages &images, const DocumentPlace &place,
                                                   QuickTrace &trace) {
  QuickReadings readings;
  std::vector<std::size_t> pages;
  for (std::size_t p = 0; p < read.digital.size(); ++p)
    if (!read.digital[p])
      pages.push_back(p);
  std::size_t next = 0;
  std::optional<PendingPage> first;
  while (!first && next < pages.size()) {
    if (context.wait())
      return std::nullopt;
    auto page = render_recognition_page(context, read, pdf_path, pages[next++], work_dir, images, trace);
    if (!page)
      continue;
    straighten_first_page_ahead(context, *page, trace);
    if (auto handed = hand_page(context, *page, trace); !handed) {
      log_unwritten_recognition_image(context, page->p, handed.error());
      settle_first_page(*page, false);
      save_page_preview(context, images, *page, false, work_dir, trace);
      continue;
    }
    first = std::move(page);
  }
  if (!first)
    return readings;
  const std::size_t planned = 1 + pages.size() - next;
  context.progress(document_event(place, "orientation", planned));
  const auto orient_start = TraceClock::now();
  PageOrientation orientation = context.ocr.orient_page(first->engine_path());
  trace.orient_ms += ms_from(orient_start);
  QuickStraightening straightening{
      .angle = orientation.angle, .first_read = std::move(orientation.upright), .first_page = first->p};
  settle_first_page(*first, straightening.angle == 0);
  if (straightening.angle != 0) {
    context.log(fmt::format("[ORIENT] {}: {}° döndürülüyor (OCR sayfaları)", place.name, straightening.angle));
    images.turn = straightening.angle;
  }
  context.progress(document_event(place, "ocr", planned));
  // The next chunk's pages: the page indices still to render, after the page already rendered when there is one.
  const auto chunk_after = [&](std::optional<PendingPage> rendered) {
    std::vector<std::variant<std::size_t, PendingPage>> chunk;
    if (rendered)
      chunk.emplace_back(std::move(*rendered));
    while (chunk.size() < quick_chunk_pages && next < pages.size())
      chunk.emplace_back(pages[next++]);
    return chunk;
  };
  if (context.wait())
    return std::nullopt;
  std::vector<PendingPage> ready = take_quick_chunk(
      context, prepare_quick_chunk(context, read, pdf_path, chunk_after(std::move(first)), straightening, work_dir),
      images, straightening, trace);
  for (;;) {
    std::future<std::vector<PreparedPage>> ahead;
    if (next < pages.size()) {
      if (context.wait())
        return std::nullopt;
      ahead = std::async(std::launch::async, prepare_quick_chunk, std::cref(context), std::cref(read),
                         std::cref(pdf_path), chunk_after(std::nullopt), std::cref(straightening), std::cref(work_dir));
    }
    read_quick_chunk(context, ready, images, straightening, readings, trace);
    give_back_freed_pages();
    if (!ahead.valid())
      break;
    ready = take_quick_chunk(context, ahead.get(), images, straightening, trace);
  }
  return readings;
}

// Previews of the pages taken from their text layer; those of the pages to recognise are made with their recognition
// images, a few at a time. Nothing once the job is cancelled.
std::optional<QuickPageImages> write_quick_previews(const PageRun &context, const QuickPdf &read,
                                                    const fs::path &pdf_path, const fs::path &work_dir,
                                                    QuickTrace &trace) {
  const std::size_t n = read.sizes.size();
  QuickPageImages images;
  images.previews.resize(n);
  for (std::size_t p = 0; p < n; ++p) {
    if (context.wait()) {
      return std::nullopt;
    }
    if (read.digital[p])
      images.previews[p] = write_quick_preview(context, pdf_path, p, read.sizes[p], work_dir, trace);
  }
  return images;
}

// The text-layer items and vector lines, read only when a page is taken from its text layer.
[[nodiscard]] std::expected<void, std::string> read_text_layer(const PageRun &context, QuickPdf &read,
                                                               const fs::path &pdf_path) {
  if (!read.any_digital()) {
    return {};
  }
  auto chars = extract_pdf_page_chars(context.pdfium, pdf_path, context.log);
  if (!chars) {
    return std::unexpected(chars.error());
  }
  auto lines = extract_pdf_vector_lines(context.pdfium, pdf_path);
  if (!lines) {
    return std::unexpected(lines.error());
  }
  read.items = std::move(*chars);
  read.shapes = std::move(*lines);
  return {};
}

// A mixed page keeps what a later correction needs, as the analysis gives it: the page rendered for recognition as
// its working image, the zones of its text regions and pictures, and its text-layer blocks. Without a page image it
// stays as it was read.
void keep_mixed_page(const PageRun &context, PageRecord &record, const fs::path &pdf_path, std::size_t p,
                     const std::vector<BlockRecord> &text_blocks, const std::vector<EmbeddedImage> &images,
                     const std::pair<float, float> &size, const fs::path &work_dir) {
  auto image = render_recognition_image(context.pdfium, pdf_path, p, context.options.dpi);
  if (!image) {
    context.log(
        fmt::format("[UYARI] sayfa {} render edilemedi: {} → karma sayfa sonradan düzeltilemez", p + 1, image.error()));
    return;
  }
  const fs::path work = work_dir / page_file_name("ocr", page_file_key(p), "png");
  if (auto written = write_png(work, *image); !written) {
    context.log(fmt::format("[UYARI] sayfa {} çalışma PNG'si yazılamadı: {} → karma sayfa sonradan düzeltilemez", p + 1,
                            written.error()));
    return;
  }
  const std::vector<ZoneRecord> zones =
      context.zones_of_mixed_page(text_blocks, images, size.first, size.second, *image, work);
  record.zones = zones;
  record.auto_zones = zones;
  record.digital_blocks = text_blocks;
  record.work_path = base::path_text(work);
  set_page_origin(record, PageOrigin{.file = pdf_path,
                                     .index = p,
                                     .dpi = context.options.dpi,
                                     .fill = false,
                                     .turn = 0.0,
                                     .deskew = 0.0,
                                     .from = std::nullopt});
}

// A digital page: blocks from the text layer, plus a figure block for the text recognised in each embedded image
// (the page then reads "karma").
void fill_digital_page(const PageRun &context, PageRecord &record, const QuickPdf &read, std::size_t p,
                       const fs::path &pdf_path, const fs::path &work_dir) {
  auto [width, height] = read.sizes[p];
  static const std::vector<PdfTextRun> no_items;
  static const std::vector<VectorPath> no_shapes;
  const auto &page_items = p < read.items.size() ? read.items[p] : no_items;
  const auto &page_shapes = p < read.shapes.size() ? read.shapes[p] : no_shapes;
  std::vector<BlockRecord> blocks = build_text_layer_blocks(page_items, page_shapes, width, height);
  const std::vector<BlockRecord> text_blocks = blocks;
  PageSource source = PageSource::Dijital;
  for (const auto &image : read.embedded[p]) {
    auto temp = work_dir / fmt::format("emb_{}_{}_{}.png", p, image.box.x, image.box.y);
    if (auto written = write_work_file(temp, image.png); !written) {
      context.log(fmt::format("[HATA] sayfa {} gömülü görsel geçici PNG yazılamadı: {} → görsel OCR atlandı", p + 1,
                              written.error()));
      context.count(RunCounter::Hata);
      continue;
    }
    auto text = base::trim_unicode_space(context.ocr.ocr_embedded_images(temp.string()));
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!text.empty()) {
      BlockRecord figure;
      figure.type = figure.label = "figure";
      figure.box = to_box(image.box);
      figure.fs = std::max<std::int32_t>(11, static_cast<std::int32_t>(0.04 * image.box.h));
      figure.text = std::move(text);
      figure.score = 0.9;
      blocks.push_back(std::move(figure));
      source = PageSource::Karma;
    }
  }
  sort_blocks_by_position(blocks);
  record.layout_warn = compute_layout_warn(blocks, page_items);
  close_page_record(
      record, std::move(blocks),
      PageClosing{.lines = BlockTextLines::BlocksWithText, .without_lines = TextWithoutLines::Markdown, .score = 1.0});
  record.ocr_w = static_cast<double>(width);
  record.ocr_h = static_cast<double>(height);
  record.source = source;
  if (source == PageSource::Karma && context.zones_of_mixed_page) {
    keep_mixed_page(context, record, pdf_path, p, text_blocks, read.embedded[p], read.sizes[p], work_dir);
  }
  context.count(RunCounter::DigitalPages);
}

// A page to recognise: its lines in the layout, or a page without text when it has no recognition image.
void fill_quick_scanned_page(const PageRun &context, PageRecord &record, const QuickPageImages &images,
                             const std::map<std::size_t, OcrPageRecord> &results,
                             std::map<std::size_t, LayoutReading> &layouts, std::size_t p, const std::string &name) {
  auto image = images.ocr_images.find(p);
  if (image == images.ocr_images.end()) {
    context.log(fmt::format("[HATA] {} s{}: OCR görüntüsü yok → sayfa metinsiz kaydedildi", name, p + 1));
    context.count(RunCounter::Hata);
    record.blocks.emplace();
    record.text = "";
    record.md = "";
    record.ocr_w = 0;
    record.ocr_h = 0;
    record.score = 0.0;
    record.source = PageSource::Ocr;
    return;
  }
  auto found = results.find(p);
  const OcrPageRecord result = found != results.end() ? found->second : empty_ocr_result();
  record.layout_warn = json(nullptr);
  auto laid_out = layouts.find(p);
  const LayoutReading layout =
      laid_out != layouts.end() ? std::move(laid_out->second) : read_layout(context, image->second, nullptr);
  fill_recognised_page(context, record, result, image->second, layout, name, p + 1);
}

} // namespace

[[nodiscard]] std::expected<std::vector<PageRecord>, std::string>
process_pages(const PageRun &context, const fs::path &pdf_path, const std::string &name, const fs::path &work_dir,
              std::size_t position, std::size_t count) {
  const DocumentPlace place{position, count, name};
  auto read = label_pdf_pages(context, pdf_path, name);
  if (!read) {
    return std::unexpected(read.error());
  }
  const std::size_t n = read->sizes.size();
  context.progress(document_event(place, "render", n));
  QuickTrace trace;
  auto images = write_quick_previews(context, *read, pdf_path, work_dir, trace);
  if (!images) {
    return std::vector<PageRecord>{};
  }
  auto readings = recognise_quick_pages(context, *read, pdf_path, work_dir, *images, place, trace);
  if (!readings) {
    return std::vector<PageRecord>{};
  }
  const auto &results = readings->results;
  auto &layouts = readings->layouts;
  const auto layout_start = TraceClock::now();
  if (auto layer = read_text_layer(context, *read, pdf_path); !layer) {
    return std::unexpected(layer.error());
  }
  context.progress(document_event(place, "layout", n));

  std::vector<PageRecord> records;
  for (std::size_t p = 0; p < n; ++p) {
    if (context.wait()) {
      break;
    }
    context.progress(page_event(place, "layout", p, n, PageEventType::Page));
    const std::string preview = images->previews[p] ? base::path_text(*images->previews[p]) : std::string();
    PageRecord record;
    record.doc = name;
    record.page = static_cast<std::int64_t>(p + 1);
    record.pages_total = static_cast<std::int64_t>(n);
    record.img = "";
    record.prev_path = preview;
    if (read->digital[p]) {
      fill_digital_page(context, record, *read, p, pdf_path, work_dir);
    } else {
      fill_quick_scanned_page(context, record, *images, results, layouts, p, name);
      if (record.work_path) {
        const auto straightened = images->deskew.find(p);
        set_page_origin(record, PageOrigin{.file = pdf_path,
                                           .index = p,
                                           .dpi = context.options.dpi,
                                           .fill = false,
                                           .turn = static_cast<double>(images->turn),
                                           .deskew = straightened != images->deskew.end() ? straightened->second : 0.0,
                                           .from = std::nullopt});
      }
    }
    records.push_back(std::move(record));
  }
  trace.layout_ms += ms_from(layout_start);
  trace.pages = n;
  write_quick_trace(name, trace);
  return records;
}

} // namespace varno::doclayer
