#include "doclayer/src/analysis/relayout.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/analysis/zones.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/model/origin.hpp"
#include "doclayer/src/pipeline/page_road.hpp"

namespace varno::doclayer {

using nlohmann::json;

namespace {

// Files written beside the page's own, renamed over them only when the working image and the preview both exist,
// so that a failure never leaves an image that no longer matches the record's zones.
struct Sibling {
  std::filesystem::path path;
  bool keep = false;
  explicit Sibling(const std::filesystem::path &target, std::string_view suffix) {
    path = target.parent_path() / (target.stem().string() + ".relayout" + std::string(suffix));
  }
  Sibling(const Sibling &) = delete;
  Sibling &operator=(const Sibling &) = delete;
  ~Sibling() {
    if (keep)
      return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

bool file_exists(const std::string &path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::pair<std::uint32_t, std::uint32_t> canvas_of(const AffineMatrix &m, std::uint32_t w, std::uint32_t h) {
  auto side = [](double v) -> std::uint32_t {
    if (!(v > 0.0))
      return 0;
    return v >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
  };
  const double a = std::fabs(m.m[0]);
  const double b = std::fabs(m.m[1]);
  return {side(a * w + b * h), side(b * w + a * h)};
}

} // namespace

std::expected<RgbImage, std::string> turned_page_image(RgbImage image, double turn) {
  double a = std::fmod(turn, 360.0);
  if (a < 0.0)
    a += 360.0;
  if (a < 0.01 || a > 359.99)
    return image;
  if (std::fabs(a - 90.0) < 0.01)
    return turn_clockwise(image, 90);
  if (std::fabs(a - 180.0) < 0.01)
    return turn_clockwise(image, 180);
  if (std::fabs(a - 270.0) < 0.01)
    return turn_clockwise(image, 270);
  AffineMatrix m = rotation_about_center(0.5 * image.width, 0.5 * image.height, -a, 1.0);
  const auto [cw, ch] = canvas_of(m, image.width, image.height);
  m.m[2] += (static_cast<double>(cw) - image.width) * 0.5;
  m.m[5] += (static_cast<double>(ch) - image.height) * 0.5;
  const std::uint8_t white[] = {255, 255, 255};
  auto warped = warp_affine(image.pixels, image.width, image.height, 3, cw, ch, m, false, white);
  const unsigned __int128 need = static_cast<unsigned __int128>(cw) * ch * 3;
  if (!warped || need > warped->size())
    return std::unexpected(std::string("döndürülmüş görüntü kurulamadı (boyut tutarsız)"));
  return RgbImage{cw, ch, std::move(*warped)};
}

std::expected<void, std::string> relayout_page(const LayoutDetector &layout, PageRecord &page, double angle,
                                               bool deskew, const Settings &settings, const base::LogSink &log) {
  if (page_source_of(page) == PageSource::Karma || has_page_member(page, page_key::digital_blocks))
    return std::unexpected(std::string("karma/dijital sayfada yön değiştirilemez (sayfa koordinatları PDF'ten gelir)"));
  const std::string work = text_or_empty(page.work_path);
  if (work.empty())
    return std::unexpected(std::string("sayfanın çalışma görüntüsü yok — yön değiştirilemez"));
  const double current = number_or_zero(page.orient);
  const std::string raw = text_or_empty(page.raw_path);
  std::string source;
  double turn = 0.0;
  if (file_exists(raw)) {
    source = raw;
    turn = angle;
  } else if (file_exists(work)) {
    source = work;
    turn = angle - current;
  } else {
    return std::unexpected(std::string("sayfa görüntüsü diskte bulunamadı (.varno_pages taşınmış/silinmiş olabilir)"));
  }
  auto decoded = decode_page_image(source);
  if (!decoded)
    return std::unexpected(fmt::format("döndürme için görüntü açılamadı ({}): {}", source, decoded.error()));

  auto turned = turned_page_image(std::move(*decoded), turn);
  if (!turned)
    return std::unexpected(turned.error());
  RgbImage image = std::move(*turned);
  Sibling work_next(work, ".png");
  if (auto written = write_png(work_next.path, image); !written)
    return std::unexpected(fmt::format("döndürülmüş görüntü yazılamadı ({}): {}", work, written.error()));

  // The turned pixels are straightened and laid out as they are held; the file just written is not read back.
  std::optional<RgbImage> page_image;
  double straightened_by = 0.0;
  if (deskew) {
    DeskewResult straightened = deskew_decoded_image(image, work_next.path, std::nullopt, min_skew_degrees);
    if (straightened.kind == DeskewResult::Kind::Rotated)
      page_image = std::move(straightened.image);
    else if (straightened.kind == DeskewResult::Kind::Unchanged)
      page_image = std::move(image);
    straightened_by = straightened.kind == DeskewResult::Kind::Rotated ? straightened.angle : 0.0;
  } else {
    page_image = std::move(image);
  }

  // A page of the quick road whose image document gave its working image shows that very file as its preview;
  // the turned preview then gets a file of its own, so that the working image stays whole.
  std::string prev = text_or_empty(page.prev_path);
  if (prev == work) {
    const std::filesystem::path path(work);
    prev = base::path_text(path.parent_path() / ("prev_" + path.stem().string() + ".jpg"));
  }
  const auto preview_failed = [&] { return std::unexpected(fmt::format("sayfa önizlemesi yazılamadı ({})", prev)); };
  if (prev.empty())
    return preview_failed();
  Sibling prev_next(prev, ".jpg");
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<ZoneRecord> zones;
  bool written = false;
  if (page_image) {
    width = page_image->width;
    height = page_image->height;
    written = write_preview_jpeg(*page_image, prev_next.path);
    zones = detect_page_zones(run_page_layout(layout, *page_image, log), static_cast<double>(width),
                              static_cast<double>(height), true, &*page_image, std::nullopt, settings);
  } else {
    if (const auto size = image_file_size(work_next.path)) {
      width = size->width;
      height = size->height;
    }
    written = preview_from_file(work_next.path, prev_next.path);
    std::optional<std::string> layout_failure;
    zones = zones_from_file(layout, work_next.path, true, settings, layout_failure);
    if (layout_failure)
      report_layout_failure(*layout_failure, log);
  }
  if (!written)
    return preview_failed();
  std::error_code ec;
  std::filesystem::rename(work_next.path, work, ec);
  if (ec)
    return std::unexpected(
        fmt::format("döndürülmüş görüntü yazılamadı ({}): {}", work, base::system_error_text(ec.value())));
  work_next.keep = true;
  std::filesystem::rename(prev_next.path, prev, ec);
  if (ec)
    return preview_failed();
  prev_next.keep = true;

  page.prev_path = prev;
  page.orient = std::round(angle * 100.0) / 100.0;
  page.ocr_w = width;
  page.ocr_h = height;
  page.zones = zones;
  page.auto_zones = zones;
  // Turned from its raw image, the page's working image is that image turned and straightened. Turned from its
  // working image by quarter turns, the earlier steps still hold and the two straightenings add up; by any other
  // angle the canvas grew around the earlier straightening, which no origin names, and the page is not made again.
  if (auto origin = page_origin_of(page)) {
    const double quarters = turn / 90.0;
    if (source == raw) {
      origin->fill = false;
      origin->turn = angle;
      origin->deskew = straightened_by;
      set_page_origin(page, *origin);
    } else if (std::fabs(quarters - std::round(quarters)) * 90.0 < 0.01) {
      origin->turn += std::round(quarters) * 90.0;
      origin->deskew += straightened_by;
      set_page_origin(page, *origin);
    } else {
      page.origin.reset();
    }
  }
  return {};
}

} // namespace varno::doclayer
