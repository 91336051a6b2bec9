#include "doclayer/src/analysis/recognition.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "base/src/json_members.hpp"
#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/page_log.hpp"
#include "doclayer/src/analysis/zone_lines.hpp"
#include "doclayer/src/engine/backend.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/kinds.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/pipeline/page_record.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"

namespace varno::doclayer {

using base::json_number;
using base::json_string;
using base::trunc_i64;

using nlohmann::json;

namespace {

// The zones of a list member; nothing when it is missing.
std::vector<ZoneRecord> zones_of(const std::optional<std::vector<ZoneRecord>> &member) {
  return member ? *member : std::vector<ZoneRecord>{};
}

// A folder of its own for one recognition, inside the process's private temporary folder, removed when the road
// ends; crops of two recognitions never meet.
class RecognitionFolder {
public:
  RecognitionFolder(std::string_view stem, const std::filesystem::path &temp_root) {
    auto base = hold_private_temp_folder(temp_root);
    if (!base)
      return;
    std::string pattern = (base->path() / fmt::format("{}_{}_XXXXXX", stem, ::getpid())).string();
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    base_.emplace(std::move(*base));
  }
  RecognitionFolder(const RecognitionFolder &) = delete;
  RecognitionFolder &operator=(const RecognitionFolder &) = delete;
  ~RecognitionFolder() {
    if (path_.empty())
      return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // An empty path when the folder could not be made: the crop writes then fail and say so.
  const std::filesystem::path &path() const { return path_; }

private:
  std::optional<TempFolderHold> base_; // destroyed after the folder inside it is removed
  std::filesystem::path path_;
};

// A line moved into the page's coordinates: box, text and score (0 for a line without one), no polygon.
OcrRegion copy_line_moved(const OcrRegion &line, double x, double y, double w, double h) {
  return OcrRegion{.text = line.text,
                   .score = line.score.value_or(0.0),
                   .box = Box{x, y, w, h},
                   .poly = std::nullopt,
                   .given = nlohmann::json::object()};
}

void finish_with_notes(PageRecord &page, std::vector<BlockRecord> blocks, const std::vector<std::string> &notes,
                       std::optional<RecognitionSize> size) {
  if (!notes.empty()) {
    std::vector<std::string> collapsed;
    for (const auto &note : notes)
      if (collapsed.empty() || collapsed.back() != note)
        collapsed.push_back(note);
    page.render_error = base::join(collapsed, "; ");
  }
  finish_page_record(page, std::move(blocks), size);
}

// The blocks of a page recognised whole (the pre-fetched result, or one asked now) and the size it was recognised
// at: its lines placed in the page's zones, or in the layout's boxes when it has no zones, or one block per line
// when even the layout fails.
std::vector<BlockRecord> whole_page_blocks(const LayoutDetector &layout, OcrBackend &ocr, const std::string &work,
                                           const RgbImage &image, const std::vector<ZoneRecord> &zones,
                                           std::optional<OcrPageRecord> prefetched, std::vector<std::string> &notes,
                                           std::optional<RecognitionSize> &size, const CodeFormatSet &code_formats,
                                           const base::LogSink &log) {
  OcrPageRecord result;
  if (prefetched) {
    result = std::move(*prefetched);
  } else {
    std::vector<OcrPageRecord> results = ocr.ocr_page_images({work});
    if (results.empty()) {
      result.w = RecordNumber(image.width);
      result.h = RecordNumber(image.height);
    } else {
      result = std::move(results.front());
    }
  }
  if (result.ocr_error)
    notes.push_back(*result.ocr_error);
  const std::vector<OcrRegion> &lines = result.regions;
  const double rw = ocr_result_width(result);
  const double rh = ocr_result_height(result);
  const double ocr_w = rw > 0.0 ? rw : static_cast<double>(image.width);
  const double ocr_h = rh > 0.0 ? rh : static_cast<double>(image.height);
  size = RecognitionSize{ocr_w, ocr_h};
  // The lines' pixels are the image's only where the engine read it at its own size.
  const RgbImage *read_at =
      ocr_w == static_cast<double>(image.width) && ocr_h == static_cast<double>(image.height) ? &image : nullptr;
  if (!zones.empty()) {
    std::vector<ZoneRecord> decoded_zones;
    for (const auto &zone : zones)
      decoded_zones.push_back(zone_code_text(image, zone, 1.0, 1.0, code_formats));
    return zone_blocks_from_lines(lines, decoded_zones, read_at);
  }
  // The layout reads the pixels the page was decoded to for its zones' codes; its file is not read again.
  const std::expected<std::vector<LayoutBox>, std::string> boxes = layout(image);
  if (boxes)
    return lines_in_layout(lines, *boxes, ocr_w, ocr_h, read_at);
  log(fmt::format("[HATA][LAYOUT] {}: yerleşim çıkarılamadı ({}) → satırlar düz metin bloğu", work, boxes.error()));
  return page_ocr_line_blocks(lines, LineFields::Read);
}

// How far a zone's crop reaches past its box. The layout model's boxes end at the ink, and often short of it: a
// key/value line's box may stop a few words before the line does, and a box's top may pass under the dot of an İ or
// the marks of Ü and Ş. A line's letters cut at the crop's edge are read as other letters or not at all. The crop
// follows the ink of the zone's rows past its sides as long as no gap wider than about one letter opens, takes one
// letter more, and never reaches into a zone beside it on the same rows, whose text would otherwise join this
// zone's lines. Up and down it takes half a letter more; a neighbour's line seen there is dropped with the
// lines whose middle lies outside the zone.
struct CropReach {
  double left;
  double right;
  double up;
  double down;
};

bool dark_pixel(const RgbImage &image, std::int64_t x, std::int64_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
  return static_cast<int>(image.pixels[at]) + image.pixels[at + 1] + image.pixels[at + 2] < 3 * 128;
}

// How many columns past the edge `from` (stepping by `step`) the ink of rows [top, bottom) runs on, gaps of at most
// `gap` columns bridged, stopping at `limit`.
double ink_run(const RgbImage &image, std::int64_t from, int step, std::int64_t limit, std::int64_t top,
               std::int64_t bottom, std::int64_t gap) {
  top = std::max<std::int64_t>(top, 0);
  bottom = std::min<std::int64_t>(bottom, image.height);
  std::int64_t last = from;
  for (std::int64_t x = from; x != limit && x >= 0 && x < static_cast<std::int64_t>(image.width); x += step) {
    if ((x - last) * step > gap)
      break;
    for (std::int64_t y = top; y < bottom; ++y)
      if (dark_pixel(image, x, y)) {
        last = x;
        break;
      }
  }
  return static_cast<double>((last - from) * step);
}

CropReach crop_reach(const RgbImage &image, const std::vector<ZoneRecord> &zones, std::size_t index) {
  const Box &box = zones[index].box;
  const double reach = std::max(12.0, 0.012 * static_cast<double>(image.width));
  double left_limit = 0.0, right_limit = static_cast<double>(image.width);
  for (std::size_t other = 0; other < zones.size(); ++other) {
    const Box &o = zones[other].box;
    if (other == index || zones[other].type == "qr" || zones[other].type == "barcode")
      continue;
    if (!(o.y < box.bottom() && box.y < o.bottom()))
      continue;
    if (o.x >= box.right())
      right_limit = std::min(right_limit, std::max(o.x - 1.0, box.right() + 2.0));
    else if (o.right() <= box.x)
      left_limit = std::max(left_limit, std::min(o.right() + 1.0, box.x - 2.0));
  }
  const std::int64_t top = trunc_i64(box.y), bottom = trunc_i64(box.bottom());
  const std::int64_t gap = trunc_i64(reach);
  const double right_ink = ink_run(image, trunc_i64(box.right()), 1, trunc_i64(right_limit), top, bottom, gap) + reach;
  const double left_ink = ink_run(image, trunc_i64(box.x), -1, trunc_i64(left_limit), top, bottom, gap) + reach;
  return CropReach{std::min(left_ink, std::max(box.x - left_limit, 2.0)),
                   std::min(right_ink, std::max(right_limit - box.right(), 2.0)), reach / 2.0, reach / 2.0};
}

// The blocks of a page whose zones are each recognised from their own crop (codes decoded instead); a line two
// zones both read stays with the first that keeps it, titles first. A wider crop reads the edges of the text
// around the zone as well: only the lines whose middle lies in the zone (as the old, tight crop saw it) are its own.
std::vector<BlockRecord> zone_crop_blocks(OcrBackend &ocr, const RgbImage &image, const std::vector<ZoneRecord> &zones,
                                          const std::filesystem::path &folder, std::vector<std::string> &notes,
                                          const CodeFormatSet &code_formats, const base::LogSink &log) {
  struct Entry {
    ZoneRecord zone;
    std::optional<std::vector<OcrRegion>> lines;
  };
  std::vector<Entry> entries;
  for (std::size_t index = 0; index < zones.size(); ++index) {
    const ZoneRecord &zone = zones[index];
    const std::string &type = zone.type;
    if (type == "qr" || type == "barcode") {
      entries.push_back(Entry{zone_code_text(image, zone, 1.0, 1.0, code_formats), std::nullopt});
      continue;
    }
    const std::int64_t x = trunc_i64(zone.box.x);
    const std::int64_t y = trunc_i64(zone.box.y);
    const std::int64_t w = trunc_i64(zone.box.w);
    const std::int64_t h = trunc_i64(zone.box.h);
    const CropReach reach = crop_reach(image, zones, index);
    const std::int64_t left = x - trunc_i64(reach.left);
    const std::int64_t right = x + w + trunc_i64(reach.right);
    const std::int64_t top = y - trunc_i64(reach.up);
    const std::int64_t bottom = y + h + trunc_i64(reach.down);
    const std::vector<OcrRegion> crop_lines =
        ocr_zone_crops(ocr, image, left, top, right, bottom, folder, 80, notes, log);
    const double dx = static_cast<double>(std::max<std::int64_t>(left, 0));
    const double dy = static_cast<double>(std::max<std::int64_t>(top, 0));
    const Box seen{static_cast<double>(x - 2), static_cast<double>(y - 2), static_cast<double>(w + 4),
                   static_cast<double>(h + 4)};
    std::vector<OcrRegion> lines;
    for (const auto &line : crop_lines) {
      const double lx = dx + line.box.x;
      const double ly = dy + line.box.y;
      const double lw = line.box.w;
      const double lh = line.box.h;
      const double cx = lx + lw * 0.5;
      const double cy = ly + lh * 0.5;
      if (!(seen.x <= cx && cx <= seen.right() && seen.y <= cy && cy <= seen.bottom()))
        continue;
      lines.push_back(copy_line_moved(line, lx, ly, lw, lh));
    }
    ZoneRecord copy = zone;
    if (type == "seal" || type == "figure") {
      std::vector<OcrRegion> kept;
      for (const OcrRegion *line : filter_seal_figure_lines(refs_of(lines)))
        kept.push_back(*line);
      lines = std::move(kept);
      retype_text_heavy_zone(copy, refs_of(lines));
    }
    entries.push_back(Entry{std::move(copy), std::move(lines)});
  }
  // Titles first: a line that a title and the text zone around it both read stays with the title.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].zone.type == "title" && entries[b].zone.type != "title";
  });
  std::vector<AcceptedLine> accepted;
  for (const std::size_t i : order) {
    if (!entries[i].lines)
      continue;
    std::vector<OcrRegion> kept;
    for (auto &line : *entries[i].lines)
      if (keep_unseen_line(accepted, line))
        kept.push_back(std::move(line));
    entries[i].lines = std::move(kept);
  }
  std::vector<BlockRecord> blocks;
  for (const auto &entry : entries)
    blocks.push_back(build_page_blocks(entry.zone, entry.lines ? refs_of(*entry.lines) : LineRefs{}, &image));
  return blocks;
}

void scanned_road(const LayoutDetector &layout, OcrBackend &ocr, PageRecord &page, std::string_view zone_mode,
                  std::optional<OcrPageRecord> prefetched, const CodeFormatSet &code_formats,
                  const std::filesystem::path &temp_root, const base::LogSink &log) {
  const std::string work = text_or_empty(page.work_path);
  auto decoded = decode_page_image(work);
  if (!decoded) {
    log(fmt::format("[HATA] sayfa görüntüsü açılamadı ({}): {}", work, decoded.error()));
    page.render_error = "sayfa görüntüsü açılamadı: " + decoded.error();
    page.source = PageSource::Hata;
    finish_page_record(page, {}, std::nullopt);
    return;
  }
  const std::vector<ZoneRecord> zones = zones_of(page.zones);
  std::vector<std::string> notes;
  std::vector<BlockRecord> blocks;
  std::optional<RecognitionSize> size;
  {
    RecognitionFolder folder("varno_rec", temp_root);
    if (zone_mode != "strict")
      blocks =
          whole_page_blocks(layout, ocr, work, *decoded, zones, std::move(prefetched), notes, size, code_formats, log);
    else
      blocks = zone_crop_blocks(ocr, *decoded, zones, folder.path(), notes, code_formats, log);
  }
  finish_with_notes(page, std::move(blocks), notes, size);
}

// The page's stored text-layer blocks are finished as they were stored (a block that lacks a member every record
// writes stays without it), and each zone's block joins them, since a zone's lines are checked against the text of
// every block before them.
void mixed_road(OcrBackend &ocr, PageRecord &page, const CodeFormatSet &code_formats,
                const std::filesystem::path &temp_root, const base::LogSink &log) {
  std::vector<BlockRecord> blocks = page.digital_blocks.value_or(std::vector<BlockRecord>{});
  const std::vector<ZoneRecord> zones = zones_of(page.zones);
  const std::string work = text_or_empty(page.work_path);
  const double ocr_w = number_or_zero(page.ocr_w);
  const double ocr_h = number_or_zero(page.ocr_h);
  std::error_code ec;
  const bool usable = !work.empty() && std::filesystem::exists(work, ec) && ocr_w > 0.0 && ocr_h > 0.0;
  const bool needs_image = std::any_of(zones.begin(), zones.end(), [](const ZoneRecord &zone) {
    return zone.type != "qr" && zone.type != to_string(PageSource::Dijital) && zone.type != "barcode";
  });
  std::optional<RgbImage> image;
  if (needs_image && !usable) {
    page.render_error = "sayfanın görüntü bölgeleri OCR'lanamadı (sayfa görüntüsü oluşturulamamış)";
  } else if (usable) {
    if (auto decoded = decode_page_image(work)) {
      image = std::move(*decoded);
    } else {
      log(fmt::format("[HATA] karma sayfa görüntüsü açılamadı ({}): {}", work, decoded.error()));
      page.render_error = "karma sayfa görüntüsü açılamadı: " + decoded.error();
    }
  }
  std::vector<std::string> notes;
  if (!zones.empty()) {
    RecognitionFolder folder("varno_karma", temp_root);
    const double sx = usable && image ? image->width / ocr_w : 1.0;
    const double sy = usable && image ? image->height / ocr_h : 1.0;
    for (const auto &zone : zones) {
      const std::string &type = zone.type;
      if (type == to_string(PageSource::Dijital))
        continue;
      if (type == "qr" || type == "barcode") {
        const ZoneRecord decoded = image ? zone_code_text(*image, zone, sx, sy, code_formats) : zone;
        blocks.push_back(build_page_blocks(decoded, {}));
        continue;
      }
      if (!image) {
        blocks.push_back(build_page_blocks(zone, {}));
        continue;
      }
      const double x = zone.box.x;
      const double y = zone.box.y;
      const double w = zone.box.w;
      const double h = zone.box.h;
      const std::int64_t left = std::max<std::int64_t>(trunc_i64(x * sx) - 2, 0);
      const std::int64_t top = std::max<std::int64_t>(trunc_i64(y * sy) - 2, 0);
      const std::int64_t right = trunc_i64((x + w) * sx) + 2;
      const std::int64_t bottom = trunc_i64((y + h) * sy) + 2;
      std::vector<OcrRegion> lines;
      for (const auto &line : ocr_zone_crops(ocr, *image, left, top, right, bottom, folder.path(), 0, notes, log))
        lines.push_back(copy_line_moved(line, (static_cast<double>(left) + line.box.x) / sx,
                                        (static_cast<double>(top) + line.box.y) / sy, line.box.w / sx,
                                        line.box.h / sy));
      LineRefs refs = refs_of(lines);
      if (type == "seal" || type == "figure")
        refs = filter_seal_figure_lines(refs);
      LineRefs fresh;
      for (const OcrRegion *line : refs)
        if (!line_repeats_block_text(blocks, *line))
          fresh.push_back(line);
      ZoneRecord copy = zone;
      retype_text_heavy_zone(copy, fresh);
      blocks.push_back(build_page_blocks(copy, fresh));
    }
  }
  finish_with_notes(page, std::move(blocks), notes, std::nullopt);
}

// The recognition event of a page: its document's event at stage "ocr" with the page's own numbers.
json doc_event(const PageRecord &page, std::size_t doc_number, std::size_t ndocs) {
  json event = document_event(DocumentPlace{doc_number - 1, ndocs, text_or_empty(page.doc)}, "ocr");
  event["page"] = page_member(page, page_key::page).value_or(json(1));
  event["npages"] = page_member(page, page_key::pages_total).value_or(json(1));
  return event;
}

// A page placed ahead of its turn: the engine's reading it is placed from, then its finished record or what went
// wrong, given when its turn comes.
struct PlacedPage {
  std::size_t position = 0;
  PageRecord page;
  OcrPageRecord read;
  std::uint64_t ms = 0;
  std::exception_ptr failure;
};

// Places pages the engine has read on the pool's threads while the job thread goes on asking the engine for the
// next ones (the engine is not asked again for these), each into a copy of its record that the job thread takes in
// page order once every page is placed, so that a cancel or a fault leaves the pages after it as they were.
class ReadPagePlacer {
public:
  ReadPagePlacer(const LayoutDetector &layout, OcrBackend &ocr, std::string_view zone_mode,
                 const CodeFormatSet &code_formats, const std::filesystem::path &temp_root, const base::LogSink &log)
      : layout_(layout), ocr_(ocr), zone_mode_(zone_mode), code_formats_(code_formats), temp_root_(temp_root),
        log_(log) {}
  ReadPagePlacer(const ReadPagePlacer &) = delete;
  ReadPagePlacer &operator=(const ReadPagePlacer &) = delete;
  // The tasks refer to this object's pages: they end before it does, whatever ended the job thread's work.
  ~ReadPagePlacer() {
    try {
      placing_.wait();
    } catch (...) {
    }
  }

  void place(const std::vector<PageRecord> &pages, std::vector<std::pair<std::size_t, OcrPageRecord>> read) {
    // The tasks hold their pages by address: the deque's own index may move while the next strip is added.
    std::vector<PlacedPage *> strip;
    for (auto &[p, result] : read)
      strip.push_back(&placed_.emplace_back(PlacedPage{p, pages[p], std::move(result), 0, nullptr}));
    placing_.run([this, strip = std::move(strip)] {
      tbb::parallel_for(std::size_t{0}, strip.size(), [&](std::size_t i) {
        PlacedPage &slot = *strip[i];
        const auto start = PageClock::now();
        try {
          recognize_page(layout_, ocr_, slot.page, zone_mode_, std::move(slot.read), code_formats_, temp_root_, log_);
        } catch (...) {
          slot.failure = std::current_exception();
        }
        slot.ms = ms_since(start);
      });
    });
  }

  // Every page placed so far, by its position in the job's list.
  std::map<std::size_t, PlacedPage *> finish() {
    placing_.wait();
    std::map<std::size_t, PlacedPage *> by_position;
    for (auto &slot : placed_)
      by_position.emplace(slot.position, &slot);
    return by_position;
  }

private:
  const LayoutDetector &layout_;
  OcrBackend &ocr_;
  std::string_view zone_mode_;
  const CodeFormatSet &code_formats_;
  const std::filesystem::path &temp_root_;
  const base::LogSink &log_;
  std::deque<PlacedPage> placed_; // grows at the back only, so a running task's page stays where it is
  tbb::task_group placing_;
};

} // namespace

void recognize_page(const LayoutDetector &layout, OcrBackend &ocr, PageRecord &page, std::string_view zone_mode,
                    std::optional<OcrPageRecord> prefetched, const CodeFormatSet &code_formats,
                    const std::filesystem::path &temp_root, const base::LogSink &log) {
  const std::optional<PageSource> source = page_source_of(page);
  if (source == PageSource::Karma) {
    mixed_road(ocr, page, code_formats, temp_root, log);
    return;
  }
  if (source == PageSource::Hata && page_member(page, page_key::render_error)) {
    finish_page_record(page, {}, std::nullopt);
    return;
  }
  scanned_road(layout, ocr, page, zone_mode, std::move(prefetched), code_formats, temp_root, log);
}

RunCounters recognize_pages(const LayoutDetector &layout, OcrBackend &ocr, std::vector<PageRecord> &pages,
                            std::string_view zone_mode, const ProgressSink &progress, const base::LogSink &log,
                            const std::function<bool()> &is_cancelled, const Settings &settings) {
  std::vector<std::string> documents;
  std::vector<std::size_t> doc_numbers;
  for (const auto &page : pages) {
    const std::string name = text_or_empty(page.doc);
    auto it = std::find(documents.begin(), documents.end(), name);
    if (it == documents.end()) {
      documents.push_back(name);
      it = documents.end() - 1;
    }
    doc_numbers.push_back(static_cast<std::size_t>(it - documents.begin()) + 1);
  }
  const std::size_t ndocs = documents.size();
  progress(run_start_event(ndocs));
  if (auto notice = trt_cache_cold_notice(settings, log))
    log(*notice);
  const CodeFormatSet code_formats = read_code_formats(settings);
  const std::filesystem::path temp_folder_root = temp_root(settings);
  RunCounters stats;

  // Pages read and not placed: left to read themselves, or read before a cancel.
  std::map<std::size_t, OcrPageRecord> prefetched;
  ReadPagePlacer placer(layout, ocr, zone_mode, code_formats, temp_folder_root, log);
  const std::size_t batch = ocr.ocr_batch_size();
  if (batch >= 2 && zone_mode != "strict") {
    std::vector<std::size_t> candidates;
    for (std::size_t p = 0; p < pages.size(); ++p)
      if (pages[p].needs_review.value_or(false) && page_source_of(pages[p]) != PageSource::Karma &&
          page_source_of(pages[p]) != PageSource::Hata && !text_or_empty(pages[p].work_path).empty())
        candidates.push_back(p);
    // Pages are read a batch at a time; every strip of read pages is then read again in strips where it needs them
    // and placed while the engine reads the pages after it.
    const std::size_t strip = 4 * batch <= 8 ? 8 : 4 * batch;
    std::vector<std::pair<std::size_t, OcrPageRecord>> pairs;
    bool cancelled = false;
    const auto finish_strip = [&](std::size_t count) {
      std::vector<std::pair<std::size_t, OcrPageRecord>> done(std::make_move_iterator(pairs.begin()),
                                                              std::make_move_iterator(pairs.begin() + count));
      pairs.erase(pairs.begin(), pairs.begin() + count);
      if (cancelled || is_cancelled()) {
        cancelled = true;
        for (auto &[position, result] : done)
          prefetched[position] = std::move(result);
        return;
      }
      std::vector<std::string> paths;
      std::vector<OcrPageRecord> base;
      for (auto &[position, result] : done) {
        paths.push_back(text_or_empty(pages[position].work_path));
        base.push_back(std::move(result));
      }
      const auto tiling_start = PageClock::now();
      std::vector<OcrPageRecord> tiled = ocr.ocr_tiled(paths, std::move(base));
      trace_line(fmt::format("[ANALİZ] tanıma şeritleri: {} sayfa motor={}ms", paths.size(), ms_since(tiling_start)));
      // A page the tiling gave no answer for is placed from its first reading.
      for (std::size_t k = 0; k < std::min(tiled.size(), done.size()); ++k)
        done[k].second = std::move(tiled[k]);
      placer.place(pages, std::move(done));
    };
    for (std::size_t start = 0; start < candidates.size(); start += batch) {
      if (is_cancelled()) {
        cancelled = true;
        break;
      }
      const std::size_t end = std::min(start + batch, candidates.size());
      progress(doc_event(pages[candidates[start]], doc_numbers[candidates[start]], ndocs));
      std::vector<std::string> paths;
      for (std::size_t k = start; k < end; ++k)
        paths.push_back(text_or_empty(pages[candidates[k]].work_path));
      const auto engine_start = PageClock::now();
      std::vector<OcrPageRecord> results = ocr.ocr_chunk_base_pass(paths);
      trace_line(fmt::format("[ANALİZ] tanıma öbeği: {} sayfa motor={}ms", paths.size(), ms_since(engine_start)));
      for (std::size_t k = 0; k < std::min(paths.size(), results.size()); ++k)
        pairs.emplace_back(candidates[start + k], std::move(results[k]));
      while (pairs.size() >= strip)
        finish_strip(strip);
    }
    if (!pairs.empty())
      finish_strip(pairs.size());
  }

  std::map<std::size_t, PlacedPage *> placed = placer.finish();
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (is_cancelled())
      break;
    PageRecord &page = pages[p];
    progress(doc_event(page, doc_numbers[p], ndocs));
    if (page.needs_review.value_or(false)) {
      std::uint64_t page_ms = 0;
      const bool read_before = placed.contains(p);
      if (read_before) {
        PlacedPage &done = *placed.at(p);
        if (done.failure)
          std::rethrow_exception(done.failure);
        page = std::move(done.page);
        page_ms = done.ms;
      } else {
        std::optional<OcrPageRecord> result;
        if (auto it = prefetched.find(p); it != prefetched.end())
          result = std::move(it->second);
        const auto page_start = PageClock::now();
        recognize_page(layout, ocr, page, zone_mode, std::move(result), code_formats, temp_folder_root, log);
        page_ms = ms_since(page_start);
      }
      // With the reading fetched before, the page's time is its decoding, zones and record; without, the engine's
      // reading is in it too.
      trace_line(fmt::format("[ANALİZ] {} s.{} tanıma: {}={}ms", text_or_empty(page.doc),
                             page_member(page, page_key::page).value_or(json(1)).dump(),
                             read_before ? "yerleştirme" : "motor+yerleştirme", page_ms));
      ++stats[RunCounter::OcrPages];
    } else {
      std::vector<BlockRecord> blocks = page.blocks.value_or(std::vector<BlockRecord>{});
      if (!blocks.empty() || page.blocks_edited.value_or(false))
        finish_page_record(page, std::move(blocks), std::nullopt);
      ++stats[RunCounter::DigitalPages];
    }
  }
  progress(run_finish_event(ndocs, &stats));
  return stats;
}

} // namespace varno::doclayer
