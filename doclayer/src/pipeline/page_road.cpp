/*
 * Holds the page steps that turn a document into page records. A PDF page is first judged by its
 * text layer and its largest embedded image, then rendered at capped sizes. Turning and deskewing
 * both work on one `PageImage`, replacing its pixels and changing its preview along with them, so
 * whatever runs next sees the current state there. The closing step then derives Markdown, text
 * and score from the finished blocks. Around these steps stand the progress events, the duplicate
 * filter and the file names. The lock inside the layout detector is the one piece of state shared
 * between threads.
 */
#include "doclayer/src/pipeline/page_road.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/pipeline/dedup.hpp"
#include "doclayer/src/pipeline/orchestrate.hpp"
#include "doclayer/src/pipeline/records.hpp"
#include "doclayer/src/structure/layout.hpp"
#include "doclayer/src/structure/mdgen.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"

namespace varno::doclayer {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- The run of a job's pages ----

LayoutDetector model_layout_detector(LayoutModel &model, base::LogSink log) {
  // Pages of a run are laid out from several threads at once, their runs side by side on the one session; only
  // replacing a failed graphics session by its processor one needs the model alone.
  auto session = std::make_shared<std::shared_mutex>();
  // The lock sits behind a shared pointer because a `std::function` needs a copyable callable and
  // every copy of the detector must lock the same mutex. The model is held by reference, so it has
  // to outlive all copies.
  return [&model, session,
          log = std::move(log)](const RgbImage &image) -> std::expected<std::vector<LayoutBox>, std::string> {
    std::shared_lock shared(*session);
    auto boxes = run_layout_inference(model, image);
    // Without a graphics session there is nothing to fall back from, so the error goes to the
    // caller as it is.
    if (boxes || !model.on_gpu)
      return boxes;
    // The shared lock must go before the exclusive one is asked for: a thread still holding its
    // share would wait for itself forever.
    shared.unlock();
    std::unique_lock alone(*session);
    // Another page may have fallen back meanwhile.
    if (model.on_gpu)
      if (auto fallen = fall_back_to_cpu(model, boxes.error(), log); !fallen)
        return std::unexpected(fallen.error());
    // The one retry runs with the exclusive lock still held, and its outcome, error included, is
    // final. A page that finds the fallback already made by another thread comes straight here.
    return run_layout_inference(model, image);
  };
}

// ---- Documents and progress events ----

base::LogSink image_debug_log(const Settings &settings) {
  return settings.image_debug ? base::LogSink(base::log_to_stderr) : base::LogSink();
}

json run_start_event(std::size_t documents) {
  return json{{"type", "start"}, {"ndocs", static_cast<std::uint64_t>(documents)}};
}

// A null `stats` leaves the key out altogether, so a reader can tell a job that counts nothing
// from one whose counters are zero.
json run_finish_event(std::size_t documents, const RunCounters *stats) {
  json event{{"type", "finish"}, {"ndocs", static_cast<std::uint64_t>(documents)}};
  if (stats != nullptr) {
    event["stats"] = run_counters_json(*stats);
  }
  return event;
}

json document_event(const DocumentPlace &place, std::string_view stage) {
  return json{{"type", "doc"},
              {"i", static_cast<std::uint64_t>(place.index + 1)},
              {"n", static_cast<std::uint64_t>(place.count)},
              {"name", place.name},
              {"stage", stage}};
}

json document_event(const DocumentPlace &place, std::string_view stage, std::size_t page_count) {
  json event = document_event(place, stage);
  event["npages"] = static_cast<std::uint64_t>(page_count);
  return event;
}

json page_event(const DocumentPlace &place, std::string_view stage, std::size_t page_index, std::size_t page_count,
                PageEventType type) {
  // The event starts as a "doc" event with its page count, so only the quick job's type has to be
  // overwritten. Page index 0 of 12 gives "page" 1 and "npages" 12.
  json event = document_event(place, stage, page_count);
  event["page"] = static_cast<std::uint64_t>(page_index + 1);
  if (type == PageEventType::Page) {
    event["type"] = "page";
  }
  return event;
}

const std::vector<fs::path> &DuplicateFilter::copies_of(const fs::path &document) const {
  // The result is a reference, so the empty answer needs an object that outlives the call. A found
  // list belongs to the filter and is valid only as long as its entry.
  static const std::vector<fs::path> none;
  const auto found = duplicates.find(document);
  return found != duplicates.end() ? found->second : none;
}

DuplicateFilter filter_duplicate_files(std::span<const fs::path> documents, const JobOptions &options,
                                       const base::LogSink &log) {
  DuplicateFilter filter;
  // With the filter off `duplicates` stays empty, and `copies_of` then answers with the empty list
  // for each document.
  if (!options.use_dedup) {
    filter.keep.assign(documents.begin(), documents.end());
    return filter;
  }
  // The last argument takes the search's progress, which is not passed on here.
  auto found = find_duplicate_files(documents, options.dedup_byte_verify, log,
                                    [](std::string_view, std::uint64_t, std::uint64_t) {});
  filter.keep = std::move(found.keep);
  for (auto &group : found.groups) {
    auto &copies = filter.duplicates[group.keep];
    copies.insert(copies.end(), group.dropped.begin(), group.dropped.end());
  }
  return filter;
}

// ---- Folders and names ----

fs::path pages_folder_of(const fs::path &output) { return output / ".varno_pages"; }

fs::path document_folder(const fs::path &pages_folder, std::size_t index) {
  return pages_folder / numbered_folder("doc", index);
}

// Success is judged by `ec`, not by the return value: `create_directories` returns false for a
// folder that already exists, which is no error.
std::expected<void, std::string> make_work_folder(const fs::path &path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("klasör oluşturulamadı ({}): {}", base::path_text(path), base::system_error_text(ec.value())));
  }
  return {};
}

std::string page_file_name(std::string_view stem, std::string_view key, std::string_view extension) {
  return fmt::format("{}_{}.{}", stem, key, extension);
}

// "Scan.JPEG" gives "ek.jpeg", "a.tar.gz" gives "ek.gz", and "notes." has an empty extension and
// gives "ek.png". A dotless "readme" becomes "ek.png" or "ek.readme", depending on `dotless`.
std::string attachment_file_name(std::string_view attachment_name, DotlessAttachment dotless) {
  const std::string lower = base::lower_path_text(fs::path(std::string(attachment_name)));
  if (lower.ends_with(".pdf")) {
    return "ek.pdf";
  }
  const auto dot = lower.rfind('.');
  if (dot == std::string::npos && dotless == DotlessAttachment::AsPng) {
    return "ek.png";
  }
  const std::string extension = dot == std::string::npos ? lower : lower.substr(dot + 1);
  // Only a-z and 0-9 pass, so a separator or a further dot in the attachment's name cannot end up
  // in the file name.
  const bool plain = !extension.empty() && extension.size() <= 10 &&
                     std::all_of(extension.begin(), extension.end(),
                                 [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  return plain ? "ek." + extension : std::string("ek.png");
}

DocumentStamp document_stamp(const fs::path &path, std::string name, DocumentKind kind,
                             const std::optional<fs::path> &root, const std::vector<fs::path> &duplicates) {
  DocumentStamp stamp;
  stamp.name = std::move(name);
  stamp.kind = kind;
  stamp.doc_rel = display_path(path, root);
  for (const auto &copy : duplicates) {
    stamp.duplicates.push_back(display_path(copy, root));
  }
  return stamp;
}

// ---- Page kind of a PDF page ----

bool text_layer_usable(const std::string &text, GarbleCheck check) {
  // The length is measured on the trimmed text for either check, in characters rather than bytes,
  // so that letters of several UTF-8 bytes do not count more than once. The garble check runs only
  // on text that is long enough.
  const std::string trimmed = base::trim_unicode_space(text);
  return base::scalar_count(trimmed) >= min_digital_chars &&
         !text_layer_is_garbled(check == GarbleCheck::OnTrimmed ? trimmed : text);
}

double largest_image_share(const std::vector<EmbeddedImage> &images, double page_width, double page_height) {
  // The floor of 1.0 keeps a page of zero size from dividing by zero.
  const double area = std::max(page_width * page_height, 1.0);
  double largest = 0.0;
  for (const auto &image : images) {
    // Each box is clipped to the page before its area is taken. On a 600 × 800 page a box at x =
    // -50, y = 0 of 500 × 800 keeps 450 × 800, a share of 0.75.
    const double right = std::min(static_cast<double>(image.box.x) + image.box.w, page_width);
    const double bottom = std::min(static_cast<double>(image.box.y) + image.box.h, page_height);
    const double left = std::max(static_cast<double>(image.box.x), 0.0);
    const double top = std::max(static_cast<double>(image.box.y), 0.0);
    // Both differences are clamped separately: a box beyond a page corner has two negative ones,
    // whose product would otherwise count as a positive area.
    const double share = std::max(right - left, 0.0) * std::max(bottom - top, 0.0) / area;
    // A comparison with NaN is false, which is how such a share gets passed over.
    if (share > largest) {
      largest = share;
    }
  }
  return largest;
}

bool full_page_image(const std::vector<EmbeddedImage> &images, double page_width, double page_height,
                     const std::string &name, std::size_t page_index, const base::LogSink &log) {
  if (images.empty()) {
    return false;
  }
  const double share = largest_image_share(images, page_width, page_height);
  // A share of exactly 0.85 already counts as a full page; the 0.75 of a partly clipped scan does
  // not.
  if (share < full_page_image_share) {
    return false;
  }
  log(fmt::format("[KARAR] {} s{}: tam-sayfa görüntü (%{}) + metin katmanı → TARANMIŞ sayfa olarak OCR (katman yok "
                  "sayıldı)",
                  name, page_index + 1, std::llround(share * 100.0)));
  return true;
}

// ---- Layout and recognition ----

std::vector<BlockRecord> lines_in_layout(const std::vector<OcrRegion> &lines, const std::vector<LayoutBox> &boxes,
                                         double width, double height, const RgbImage *page) {
  return assign_ocr_to_zones(lines, boxes, width, height, page);
}

// ---- Page rasters of a PDF page ----

std::uint16_t pdf_page_index(std::size_t index) {
  // An index above 65535 is held at 65535; a bare cast would wrap 65536 to 0 and name the first
  // page instead.
  return static_cast<std::uint16_t>(std::min<std::size_t>(index, UINT16_MAX));
}

PixelSize preview_raster_size(double width, double height) {
  constexpr double preview_dpi = 150.0;
  // PDF points are 1/72 inch, so a page of 595 × 842 points gives 1239.6 × 1754.2, rounded up to
  // 1240 × 1755.
  double w = std::max(1.0, std::ceil(preview_dpi * width / 72.0));
  double h = std::max(1.0, std::ceil(preview_dpi * height / 72.0));
  // This catches an infinite side. A NaN one has already become 1 above, since `std::max` keeps
  // its first argument when the comparison is false.
  if (!std::isfinite(w) || !std::isfinite(h)) {
    return PixelSize{1, 1};
  }
  const double longer = std::max(w, h);
  if (longer > max_page_image_side) {
    // 2880 × 1440 points make 6000 × 3000 pixels, scaled by 2/3 to 4000 × 2000. The floor of 1
    // matters for very thin pages: 15000 × 1 would otherwise round to a height of 0.
    const double scale = max_page_image_side / longer;
    w = std::max(1.0, std::round(w * scale));
    h = std::max(1.0, std::round(h * scale));
  }
  return PixelSize{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

std::expected<RgbImage, std::string> render_recognition_image(const PdfiumLibrary &pdf, const fs::path &path,
                                                              std::size_t index, float dpi) {
  return render_pdf_page(pdf, path, pdf_page_index(index), dpi, max_page_image_side);
}

// No cap is applied here, so `size` should already be limited, as `preview_raster_size` does.
std::expected<RgbImage, std::string> render_page_raster(const PdfiumLibrary &pdf, const fs::path &path,
                                                        std::size_t index, PixelSize size) {
  return render_pdf_page_to_size(pdf, path, pdf_page_index(index), size.width, size.height);
}

void close_page_record(PageRecord &record, std::vector<BlockRecord> blocks, const PageClosing &closing) {
  // Markdown and lines are both read from the blocks, so they must be made before the blocks are
  // moved into the record.
  std::string md = render_page_markdown(blocks);
  std::vector<std::string> lines;
  if (closing.lines == BlockTextLines::EveryBlock) {
    lines.reserve(blocks.size());
    // Each block gives one entry, even an empty one: texts "A", "" and "B" join to "A\n\nB". In
    // this mode `lines` is therefore empty only when there are no blocks.
    for (const BlockRecord &block : blocks)
      lines.push_back(written_block_fields(block).text);
  } else {
    lines = collect_item_texts(blocks);
  }
  // `md` may be copied into the text here, which is why it is moved into the record only
  // afterwards.
  record.text = lines.empty() && closing.without_lines == TextWithoutLines::Markdown ? md : base::join(lines, "\n");
  record.md = std::move(md);
  record.blocks = std::move(blocks);
  record.score = closing.score;
}

// ---- Straightening a page image ----

std::int64_t turn_page_image(PageImage &image, std::int64_t angle, const Straightening &how, const base::LogSink &log) {
  if (angle == 0)
    return 0;
  // The remainder keeps the sign of `angle` in C++, hence the added 360: -90 becomes 270, 450
  // becomes 90 and 360 becomes 0.
  const std::int64_t clockwise = ((angle % 360) + 360) % 360;
  // Starts out as success, so a turn made only in memory counts as done.
  std::expected<void, std::string> turned;
  if (image.pixels) {
    // The held pixels are const and may be shared, so the turn makes a new image and other holders
    // keep theirs unchanged.
    auto upright = std::make_shared<const RgbImage>(turn_clockwise(*image.pixels, clockwise));
    if (how.changed == ChangedPixels::WrittenToFile)
      turned = save_image(image.path, *upright);
    image.pixels = turned ? std::move(upright) : nullptr;
  } else {
    turned = rotate_quarter_turns(image.path, angle);
  }
  if (!turned && how.lines.turn_failed)
    log(how.lines.turn_failed(turned.error()));
  // A failure on the preview is only logged; it does not change the turn that is returned.
  if (image.preview) {
    if (auto preview = rotate_quarter_turns(*image.preview, angle); !preview && how.lines.preview_turn_failed)
      log(how.lines.preview_turn_failed(preview.error()));
  }
  if (image.preview_pixels && clockwise != 0)
    *image.preview_pixels = turn_clockwise(*image.preview_pixels, clockwise);
  // The angle comes back as it was given, not normalised: a successful turn by -90 returns -90,
  // not 270.
  return turned || how.failed_turn == FailedTurn::CountsAsTurned ? angle : 0;
}

DeskewResult deskew_page_image(PageImage &image, const Straightening &how, const base::LogSink &log) {
  DeskewResult result;
  // The source decides the route: the file when no pixels are held, else the pixels, with or
  // without their file being written. `std::nullopt` leaves the angle to be found on the image
  // itself.
  if (!image.pixels)
    result = deskew_image(image.path, std::nullopt, min_skew_degrees);
  else if (how.changed == ChangedPixels::WrittenToFile)
    result = deskew_decoded_image(*image.pixels, image.path, std::nullopt, min_skew_degrees);
  else
    result = straighten_pixels(*image.pixels, std::nullopt, min_skew_degrees);
  const bool rotated = result.kind == DeskewResult::Kind::Rotated;
  // Unchanged pixels that were already held stay in place; only those just decoded from the file
  // are taken over. This has to happen before the result's image is cleared below.
  if (rotated || (result.kind == DeskewResult::Kind::Unchanged && !image.pixels))
    image.pixels = std::make_shared<const RgbImage>(std::move(result.image));
  result.image = {};
  if (result.kind == DeskewResult::Kind::Failed) {
    if (how.lines.deskew_failed)
      log(how.lines.deskew_failed(result.message));
  } else if (rotated && result.angle != 0.0) {
    // The preview is given the angle found on the page instead of being measured itself, so the
    // two cannot end up straightened differently.
    if (image.preview) {
      auto preview = deskew_image(*image.preview, result.angle, min_skew_degrees);
      if (preview.kind == DeskewResult::Kind::Failed && how.lines.preview_deskew_failed)
        log(how.lines.preview_deskew_failed(preview.message));
    }
    if (image.preview_pixels) {
      auto preview = straighten_pixels(*image.preview_pixels, result.angle, min_skew_degrees);
      // Any other outcome leaves the preview's pixels as they were, and a failure here does not
      // alter the page's own result.
      if (preview.kind == DeskewResult::Kind::Rotated)
        *image.preview_pixels = std::move(preview.image);
      else if (preview.kind == DeskewResult::Kind::Failed && how.lines.preview_deskew_failed)
        log(how.lines.preview_deskew_failed(preview.message));
    }
  }
  return result;
}

} // namespace varno::doclayer
