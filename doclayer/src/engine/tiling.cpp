/*
 * Reads large pages a second time in horizontal strips and replaces the single-pass record where
 * that reading is complete. ocr_page_strips drives it: pick pages by size, check free video
 * memory, cut each page at rows the first pass found free of text, write the strips as JPEG files,
 * run the engine once over all of them, and merge the regions back into page coordinates. Strips
 * overlap, so lines read twice are removed by comparing boxes. A failure in the preparation or the
 * engine run keeps the whole single pass, while an unread strip affects its own page only.
 */
#include "doclayer/src/engine/tiling.hpp"

#include "base/src/json_members.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/engine/gpu.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/model/json_fields.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <compare>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

namespace varno::doclayer {

using base::path_text;

namespace fs = std::filesystem;

using nlohmann::json;

namespace {

// A box member of a line as a whole number, as it was given: a fraction, a whole value given with a fraction, a
// value of another type and a missing one read as 0.
std::int64_t whole_member(const OcrRegion &region, const char *key, double typed) {
  if (const auto given = region.given.find(key); given != region.given.end())
    return base::json_int64(*given).value_or(0);
  // Without a given form the line held what the typed member writes: an integer when the value is whole and exact.
  if (std::isfinite(typed) && typed == std::trunc(typed) && std::fabs(typed) <= 9007199254740992.0)
    return static_cast<std::int64_t>(typed);
  return 0;
}

// A polygon's coordinate as a whole number; a fraction reads as 0.
std::int64_t whole_or_zero(double value) {
  // The finite check and the bound of 2^53, up to which a double holds each whole number exactly,
  // come before the cast because casting an out-of-range double is undefined.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0)
    return static_cast<std::int64_t>(value);
  return 0;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // Overflow needs two operands of the same sign, so the sign of `b` alone picks the limit: the
  // maximum plus 1 stays the maximum instead of wrapping.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// The typed member decides when it is set; `extra` is asked only without one. There 1200 counts,
// while 0, 1200.0 and "1200" do not.
bool is_nonzero_integer(const std::optional<RecordNumber> &typed, const json &extra, const char *key) {
  if (typed)
    return typed->is_integer() && typed->value() != 0;
  auto it = extra.is_object() ? extra.find(key) : extra.end();
  if (!extra.is_object() || it == extra.end() || !it->is_number_integer())
    return false;
  return it->is_number_unsigned() ? it->get<std::uint64_t>() != 0 : it->get<std::int64_t>() != 0;
}

[[nodiscard]] std::expected<void, std::string> write_new_file(const fs::path &path,
                                                              const std::vector<std::uint8_t> &bytes) {
  // O_EXCL makes an existing file, or a link of that name, an error instead of something to
  // overwrite, and mode 0600 gives access to the owner alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(fmt::format("{}: {}", path_text(path), std::system_category().message(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so `done` moves on and the rest is tried again. A
    // return of 0 sets no errno and is reported as EIO, which also keeps the loop from spinning.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", path_text(path), std::system_category().message(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the file counts as written only
  // after this succeeds.
  if (::close(fd) != 0)
    return std::unexpected(fmt::format("{}: {}", path_text(path), std::system_category().message(errno)));
  return {};
}

// One strip file: `page` is the index in the list of pages, `top` the page row where the strip
// begins, needed to move its regions back down.
struct Strip {
  std::size_t page;
  std::int64_t top;
  std::string path;
};

// Orders by top edge, then left edge. std::strong_order gives NaN and signed zeros a place in a
// total order, which the sort needs; a plain < would leave NaN unordered.
bool reading_order_less(const OcrRegion &a, const OcrRegion &b) {
  const auto cy = std::strong_order(a.box.y, b.box.y);
  if (cy != 0)
    return cy < 0;
  return std::strong_order(a.box.x, b.box.x) < 0;
}

} // namespace

std::vector<ImageSize> read_image_sizes(const std::vector<std::string> &pages) {
  std::vector<ImageSize> sizes;
  sizes.reserve(pages.size());
  // An image whose size cannot be read still gets an entry, a default size, so that indexes in
  // `sizes` match those in `pages`.
  for (const auto &p : pages)
    sizes.push_back(image_file_size(p).value_or(ImageSize{}));
  return sizes;
}

std::vector<std::size_t> select_pages_to_tile(const std::vector<ImageSize> &sizes) {
  std::vector<std::size_t> out;
  // Both tests must pass. Strips shorten a page but do not narrow it, so a page over the width
  // limit keeps its single pass.
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i].width <= kTilingWidthLimit && std::max(sizes[i].width, sizes[i].height) > kTilingSizeThreshold)
      out.push_back(i);
  return out;
}

// Sorts the covered ranges by start and sweeps down, giving out the gap before each; ends are
// exclusive. For 100 rows and boxes covering 10 to 30, 25 to 35 and 60 to 70 the result is 0 to
// 10, 35 to 60 and 70 to 100.
std::vector<RowRange> find_text_free_rows(const std::vector<RegionBox> &boxes, std::int64_t rows) {
  std::vector<RowRange> out;
  if (rows <= 0)
    return out;
  // Works on the covered ranges, not on a mark per row: the height comes from the file's header and may be
  // anything a damaged or hostile file claims.
  std::vector<RowRange> covered;
  covered.reserve(boxes.size());
  for (const auto &b : boxes) {
    const std::int64_t from = std::max<std::int64_t>(b.y, 0);
    // The sum saturates because a box may claim any height. Boxes of no height or wholly off the
    // page end up with from >= to and are left out.
    const std::int64_t to = std::min<std::int64_t>(rows, saturating_add(b.y, b.h));
    if (from < to)
      covered.push_back({from, to});
  }
  std::sort(covered.begin(), covered.end(), [](const RowRange &a, const RowRange &b) { return a.start < b.start; });
  std::int64_t free_from = 0;
  for (const auto &c : covered) {
    if (c.start > free_from)
      out.push_back({free_from, c.start});
    // Uses max since a range inside an earlier, longer one ends before it and must not move the
    // sweep back up.
    free_from = std::max(free_from, c.end);
  }
  if (free_from < rows)
    out.push_back({free_from, rows});
  return out;
}

// Each strip but the last ends at the candidate nearest to kStripTargetHeight below its top, or
// exactly there when the window holds none. Were the target 1000 and the overlap 100, 2500 rows
// without candidates would give 0 to 1000, 900 to 1900 and 1800 to 2500.
std::vector<RowRange> cut_strips(std::int64_t rows, const std::vector<RowRange> &free) {
  std::vector<RowRange> strips;
  if (rows <= kStripTargetHeight) {
    strips.push_back({0, rows});
    return strips;
  }
  // Only gaps of more than 5 rows give a candidate, their middle row: 35 to 60 gives 47.
  std::vector<std::int64_t> candidates;
  for (const auto &f : free)
    if (f.end - f.start > 5)
      candidates.push_back((f.start + f.end) / 2);
  std::sort(candidates.begin(), candidates.end());

  std::int64_t top = 0;
  while (top < rows) {
    if (top + kStripTargetHeight >= rows) {
      strips.push_back({top, rows});
      break;
    }
    const std::int64_t target = top + kStripTargetHeight;
    const std::int64_t lo = top + kCutWindowStart;
    const std::int64_t hi = std::min(rows - 1, top + kCutWindowEnd);
    std::int64_t cut = target;
    std::int64_t best = -1;
    for (std::int64_t c : candidates) {
      if (c < lo || c > hi)
        continue;
      const std::int64_t d = c > target ? c - target : target - c;
      // Ascending order: on equal distance the earlier (smaller) candidate stays.
      if (best < 0 || d < best) {
        best = d;
        cut = c;
      }
    }
    strips.push_back({top, cut});
    // Starting above the cut lets a line split by a forced cut be read whole in the next strip.
    // Each cut has to lie more than kStripOverlap below `top`, or the loop would not advance; this
    // binds kCutWindowStart and kStripTargetHeight.
    top = cut - kStripOverlap;
  }
  return strips;
}

// Larger boxes go first, and a region is dropped when its box overlaps a kept one by more than the
// limit, measured as shared area over combined area. Boxes of 100×20 and 100×18 at the same corner
// share 1800 of 2000, or 0.9. The survivors are then put in reading order.
std::vector<OcrRegion> dedupe_strip_regions(const std::vector<OcrRegion> &regions, double overlap_limit) {
  struct Item {
    const OcrRegion *region;
    Box box;
  };
  std::vector<Item> items;
  items.reserve(regions.size());
  for (const auto &r : regions)
    items.push_back({&r, r.box});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item &a, const Item &b) { return a.box.area() > b.box.area(); });

  std::vector<const Item *> kept;
  for (const auto &it : items) {
    bool duplicate = false;
    for (const Item *k : kept) {
      const Box &a = it.box, &b = k->box;
      const double iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
      const double ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
      double overlap = 0.0;
      // Positive sides of the shared area mean that both boxes have area, so the divisor below is
      // not zero. A box of no area overlaps nothing and is kept.
      if (iw > 0 && ih > 0) {
        const double inter = iw * ih;
        overlap = inter / (b.w * b.h + a.w * a.h - inter);
      }
      if (overlap > overlap_limit) {
        duplicate = true;
        break;
      }
    }
    if (!duplicate)
      kept.push_back(&it);
  }
  std::vector<OcrRegion> out;
  out.reserve(kept.size());
  for (const Item *k : kept)
    out.push_back(*k->region);
  std::stable_sort(out.begin(), out.end(), reading_order_less);
  return out;
}

bool strip_cache_has_engine(const EnginePaths &paths) {
  std::error_code ec;
  // A missing or unreadable folder sets `ec` and ends the loop, which counts as no cached engine.
  for (fs::directory_iterator it(paths.data_dir / "trt_cache_strip", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (name.ends_with("_ctx.onnx") || name.ends_with(".engine"))
      return true;
  }
  return false;
}

namespace {

// Removed on every way out once created.
struct TileFolder {
  // Released after the strip files are gone, since the destructor's body runs before the members
  // are destroyed.
  std::optional<TempFolderHold> base;
  fs::path path;
  void remove() {
    if (!path.empty()) {
      std::error_code ec;
      fs::remove_all(path, ec);
      path.clear();
    }
  }
  ~TileFolder() { remove(); }
};

// Steps that can fail end the tiling as a whole; the caller keeps the single pass.
[[nodiscard]] std::expected<std::vector<Strip>, std::string>
write_strips(const std::vector<std::string> &pages, const std::vector<ImageSize> &sizes,
             const std::vector<std::size_t> &selected, const std::vector<OcrPageRecord> &single_pass,
             const fs::path &folder, std::vector<std::size_t> &strips_per_page) {
  std::vector<Strip> strips;
  for (std::size_t index : selected) {
    std::vector<RegionBox> boxes;
    for (const OcrRegion &r : single_pass[index].regions)
      boxes.push_back({whole_member(r, "x", r.box.x), whole_member(r, "y", r.box.y), whole_member(r, "w", r.box.w),
                       whole_member(r, "h", r.box.h)});
    const ImageSize size = sizes[index];
    // Checked before any cutting: the strip count grows with the height that the header claims.
    if (std::uint64_t(size.width) * size.height * 3 > kDecodeByteBudget)
      return std::unexpected(fmt::format("sayfa görüntüsü çok büyük ({}×{}): {}", size.width, size.height,
                                         base::to_valid_utf8(pages[index])));
    const auto cuts = cut_strips(size.height, find_text_free_rows(boxes, size.height));
    cv::Mat bgr;
    try {
      bgr = cv::imread(pages[index], cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    } catch (const cv::Exception &e) {
      return std::unexpected(
          fmt::format("sayfa görüntüsü çözülemedi: {}: {}", base::to_valid_utf8(pages[index]), e.what()));
    }
    if (bgr.empty())
      return std::unexpected(fmt::format("sayfa görüntüsü açılamadı: {}", base::to_valid_utf8(pages[index])));

    for (const auto &s : cuts) {
      // The cuts follow the header's height, but the crop must fit the decoded image. If that
      // image is shorter, a strip that begins past its end has no rows and fails the tiling.
      const std::int64_t y = std::min<std::int64_t>(s.start, bgr.rows);
      const std::int64_t w = std::min<std::int64_t>(bgr.cols, size.width);
      const std::int64_t h = std::min<std::int64_t>(bgr.rows - y, s.end - s.start);
      std::vector<std::uint8_t> jpeg;
      try {
        if (w <= 0 || h <= 0)
          return std::unexpected(
              fmt::format("şerit boş ({} satırında): {}", s.start, base::to_valid_utf8(pages[index])));
        cv::Mat crop = bgr(cv::Rect(0, int(y), int(w), int(h)));
        if (!cv::imencode(".jpg", crop, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}))
          return std::unexpected(std::string("şerit JPEG olarak kodlanamadı"));
      } catch (const cv::Exception &e) {
        return std::unexpected(fmt::format("şerit JPEG olarak kodlanamadı: {}", e.what()));
      }
      const fs::path file = folder / fmt::format("s{}_{}.jpg", index, s.start);
      if (auto w_ok = write_new_file(file, jpeg); !w_ok)
        return std::unexpected(w_ok.error());
      strips.push_back({index, s.start, file.string()});
    }
    // This many strips must come back read before ocr_page_strips may replace the page's record.
    strips_per_page[index] = cuts.size();
  }
  return strips;
}

// True when the free video memory is known and covers the strip engine (less when its cache is warm);
// otherwise logs why tiling is skipped.
bool vram_allows_tiling(const TilingContext &context) {
  // A cached engine lowers the need: 3000 MiB free is enough with a cache and too little without.
  // A negative reading means the memory could not be measured and also refuses.
  const bool warm_cache = strip_cache_has_engine(context.paths);
  const std::int64_t needed = warm_cache ? 2500 : 4500;
  const std::int64_t free_mib =
      context.free_vram_mib ? context.free_vram_mib() : nvml_free_vram_mib(GpuProbeSettings{.log = context.log});
  if (free_mib < 0 || free_mib < needed) {
    context.log(fmt::format("[TILING] VRAM preflight yetersiz ({}<{}{}) → tiling atlandı, güvenli tek-pas",
                            free_mib < 0 ? std::string("ölçülemedi") : fmt::format("{}MiB", free_mib), needed,
                            warm_cache ? "" : ", strip motoru soğuk"));
    return false;
  }
  return true;
}

// Creates an empty per-process folder for the strip files under the engine's temporary folder; on success
// `folder` owns it (and holds the temporary folder) until it is removed.
[[nodiscard]] std::expected<void, std::string> create_tile_folder(TileFolder &folder, const fs::path &temp_root) {
  auto base = engine_temp_dir(temp_root);
  if (!base)
    return std::unexpected(base.error());
  // The process id keeps the strip files of two processes running at once apart.
  const fs::path path = base->path() / fmt::format("varno_tile_{}", ::getpid());
  std::error_code ec;
  fs::remove_all(path, ec); // strip files are never reused
  fs::create_directories(path, ec);
  if (ec)
    return std::unexpected(fmt::format("{}: {}", path_text(path), ec.message()));
  // Set only after creation worked, as the destructor deletes whatever `path` names.
  folder.path = path;
  folder.base.emplace(std::move(*base));
  return {};
}

// The strips' regions gathered per page, moved down to page coordinates, and how many strips of each page the
// engine read.
struct MergedStrips {
  std::vector<std::size_t> returned;
  std::vector<std::vector<OcrRegion>> regions;
};

// Pairs each result with its strip by position; a result without a size counts as unread and is logged.
MergedStrips merge_strip_results(const TilingContext &context, const std::vector<OcrPageRecord> &results,
                                 const std::vector<Strip> &strips, std::size_t page_count) {
  MergedStrips merged{std::vector<std::size_t>(page_count, 0), std::vector<std::vector<OcrRegion>>(page_count)};
  // Results beyond the strips are ignored; strips beyond the results stay uncounted in `returned`,
  // so their page keeps its single pass.
  for (std::size_t k = 0; k < results.size() && k < strips.size(); ++k) {
    const OcrPageRecord &result = results[k];
    const Strip &strip = strips[k];
    if (!result.extra.is_object() ||
        !(is_nonzero_integer(result.w, result.extra, "w") || is_nonzero_integer(result.h, result.extra, "h"))) {
      context.log(fmt::format("[TILING][UYARI] sayfa {} şeridi {} motorda okunamadı (w=h=0)", strip.page + 1, k));
      continue;
    }
    ++merged.returned[strip.page];
    for (const OcrRegion &region : result.regions) {
      OcrRegion copy = region;
      // Only y moves, as strips start at column 0: y 40 in a strip with top 1900 becomes 1940.
      copy.box.y = static_cast<double>(saturating_add(strip.top, whole_member(region, "y", region.box.y)));
      // whole_member prefers the given form, so the strip's old y must not remain beside the new
      // one.
      copy.given.erase("y");
      if (copy.poly)
        for (Point &point : *copy.poly)
          point.y = static_cast<double>(saturating_add(strip.top, whole_or_zero(point.y)));
      merged.regions[strip.page].push_back(std::move(copy));
    }
  }
  return merged;
}

// One page's record from its merged strip regions: overlaps removed, the texts joined by newlines, the score
// the mean of the nonzero region scores rounded to three places (0 when none).
OcrPageRecord tiled_page_record(const ImageSize &size, const std::vector<OcrRegion> &merged) {
  auto regions = dedupe_strip_regions(merged, kStripOverlapLimit);
  std::string text;
  double sum = 0.0;
  std::size_t scored = 0;
  for (std::size_t k = 0; k < regions.size(); ++k) {
    if (k > 0)
      text.push_back('\n');
    text += regions[k].text;
    const double score = regions[k].score.value_or(0.0);
    // Zero and missing scores stay out of the mean: 0.9, 0 and 0.8 give 0.85, where
    // parse_engine_pages would divide by three.
    if (score != 0.0) {
      sum += score;
      ++scored;
    }
  }
  OcrPageRecord record;
  record.w = RecordNumber(size.width);
  record.h = RecordNumber(size.height);
  record.regions = std::move(regions);
  record.text = std::move(text);
  record.score = scored == 0 ? 0.0 : round_score3(sum / static_cast<double>(scored));
  return record;
}

} // namespace

std::vector<OcrPageRecord> ocr_page_strips(const TilingContext &context, const std::vector<std::string> &pages,
                                           std::vector<OcrPageRecord> single_pass) {
  const auto sizes = read_image_sizes(pages);
  std::vector<std::size_t> selected;
  // A page without a single-pass record has no boxes to find free rows from and no record to fall
  // back on.
  for (std::size_t index : select_pages_to_tile(sizes))
    if (index < single_pass.size())
      selected.push_back(index);
  if (selected.empty())
    return single_pass;
  if (!vram_allows_tiling(context))
    return single_pass;

  auto fail = [&](const std::string &error) {
    context.log(fmt::format("[TILING][HATA] şerit hazırlığı/motoru başarısız: {} → tek-pas sonuç KORUNDU", error));
  };

  TileFolder folder;
  if (auto created = create_tile_folder(folder, context.temp_root); !created) {
    fail(created.error());
    return single_pass;
  }

  std::vector<std::size_t> strips_per_page(pages.size(), 0);
  auto strips = write_strips(pages, sizes, selected, single_pass, folder.path, strips_per_page);
  if (!strips) {
    fail(strips.error());
    return single_pass;
  }
  context.log(fmt::format("[TILING] {} büyük sayfa → {} şerit (pure TRT FP32)", selected.size(), strips->size()));

  std::vector<std::string> strip_paths;
  for (const auto &s : *strips)
    strip_paths.push_back(s.path);
  // One engine run reads the strips of all chosen pages. Results are matched by position, so
  // `strip_paths` must keep the order of `strips`.
  auto results = context.ocr(strip_paths, strip_engine_args(context.paths));
  if (!results) {
    fail(results.error());
    return single_pass;
  }

  const MergedStrips merged = merge_strip_results(context, *results, *strips, pages.size());
  folder.remove();

  if (results->empty()) {
    context.log("[TILING] strip engine boş döndü → tek-pas sonuç kullanılıyor");
    return single_pass;
  }

  for (std::size_t index : selected) {
    const std::size_t expected = strips_per_page[index];
    // With 2 of 3 strips read, the text of the third would be missing from the merged page, so the
    // first reading stays.
    if (merged.returned[index] < expected) {
      context.log(
          fmt::format("[TILING][UYARI] sayfa {} şeritlerinin {}/{} tanesi döndü → tiling sonucu ATILDI, tek-pas "
                      "sonuç korundu (metin kaybı önlendi)",
                      index + 1, merged.returned[index], expected));
      continue;
    }
    // Strips that were read but gave no regions do not wipe out the single-pass text.
    if (merged.regions[index].empty())
      continue;
    single_pass[index] = tiled_page_record(sizes[index], merged.regions[index]);
  }
  return single_pass;
}

} // namespace varno::doclayer
