/*
 * Finds QR codes and barcodes on a page image and puts them among the zones already known. The
 * image is turned to grey, scaled down if large, and read by the library reader and two further
 * decoders; the hits are deduplicated, mapped back to full size and given a box measured from the
 * ink. They are then scaled to zone units, filtered, sorted and rid of overlaps, in that order,
 * before they replace the zones they cover. Seal and figure zones that remain get a second try on
 * a padded cut at several scales. Calls share nothing but constant tables.
 */
#include "doclayer/src/structure/codes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

// The reader hands out UTF-8 text only with this switch.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "base/src/numeric.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/imaging/resample.hpp"
#include "doclayer/src/settings/settings.hpp"
#include "doclayer/src/structure/code_rules.hpp"
#include "doclayer/src/structure/rmqr.hpp"
#include "doclayer/src/structure/telepen.hpp"

namespace varno::doclayer {

using base::trunc_i64;

namespace {

// A row ties a format to its setting name, to whether a setting may ask for it, to whether it is
// on by default, and to the reader's own constant.
struct FormatInfo {
  CodeFormat format;
  std::string_view name;
  bool selectable;
  bool by_default;
  ZXing::BarcodeFormat reader; // None: the reader cannot find this format
};

// The last four rows can be neither selected nor on by default, yet from_reader needs them to name
// such a hit when an empty set lifts the limit on formats. The first row is also what info_of
// falls back to.
constexpr FormatInfo kFormats[] = {
    {CodeFormat::QrCode, "QR_CODE", true, true, ZXing::BarcodeFormat::QRCode},
    {CodeFormat::MicroQrCode, "MICRO_QR_CODE", true, true, ZXing::BarcodeFormat::MicroQRCode},
    {CodeFormat::RectangularMicroQrCode, "RECTANGULAR_MICRO_QR_CODE", true, true, ZXing::BarcodeFormat::None},
    {CodeFormat::Ean13, "EAN_13", true, true, ZXing::BarcodeFormat::EAN13},
    {CodeFormat::UpcA, "UPC_A", true, true, ZXing::BarcodeFormat::UPCA},
    {CodeFormat::Code128, "CODE_128", true, true, ZXing::BarcodeFormat::Code128},
    {CodeFormat::Code39, "CODE_39", true, true, ZXing::BarcodeFormat::Code39},
    {CodeFormat::Code93, "CODE_93", true, true, ZXing::BarcodeFormat::Code93},
    {CodeFormat::Itf, "ITF", true, false, ZXing::BarcodeFormat::ITF},
    {CodeFormat::Ean8, "EAN_8", true, false, ZXing::BarcodeFormat::EAN8},
    {CodeFormat::UpcE, "UPC_E", true, false, ZXing::BarcodeFormat::UPCE},
    {CodeFormat::Rss14, "RSS_14", true, false, ZXing::BarcodeFormat::DataBar},
    {CodeFormat::RssExpanded, "RSS_EXPANDED", true, false, ZXing::BarcodeFormat::DataBarExpanded},
    {CodeFormat::Codabar, "CODABAR", true, false, ZXing::BarcodeFormat::Codabar},
    {CodeFormat::Telepen, "TELEPEN", true, false, ZXing::BarcodeFormat::None},
    {CodeFormat::Aztec, "AZTEC", false, false, ZXing::BarcodeFormat::Aztec},
    {CodeFormat::DataMatrix, "DATA_MATRIX", false, false, ZXing::BarcodeFormat::DataMatrix},
    {CodeFormat::Pdf417, "PDF_417", false, false, ZXing::BarcodeFormat::PDF417},
    {CodeFormat::MaxiCode, "MAXICODE", false, false, ZXing::BarcodeFormat::MaxiCode},
};

const FormatInfo &info_of(CodeFormat format) {
  for (const auto &info : kFormats)
    if (info.format == format)
      return info;
  return kFormats[0];
}

// Two rows carry None, so without the check against it a hit of no format would come back as
// RectangularMicroQrCode, the first of them.
std::optional<CodeFormat> from_reader(ZXing::BarcodeFormat format) {
  for (const auto &info : kFormats)
    if (info.reader == format && format != ZXing::BarcodeFormat::None)
      return info.format;
  return std::nullopt;
}

CodeFormatSet default_formats() {
  CodeFormatSet set;
  for (const auto &info : kFormats)
    if (info.by_default)
      set.insert(info.format);
  return set;
}

// The number of points tells the kinds apart: a linear code carries the two ends of its scan line,
// a 2D code its four corners.
bool is_2d(const ReaderResult &r) { return r.points.size() >= 4; }

float cross(PointF a, PointF b, PointF p) {
  const float ex = b.x - a.x, ey = b.y - a.y;
  const float dx = p.x - a.x, dy = p.y - a.y;
  return ex * dy - ey * dx;
}

// A point is inside when it lies on the same side of all four edges, whichever way the corners
// run. For (0,0), (10,0), (10,10), (0,10) the point (5,5) gives 50 at each edge, so all are
// positive. A point exactly on an edge gives 0, which fits only the non-positive case.
bool inside_quad(const std::vector<PointF> &q, PointF p) {
  bool all_pos = true, all_nonpos = true;
  for (int k = 0; k < 4; ++k) {
    const float c = cross(q[k], q[(k + 1) % 4], p);
    all_pos = all_pos && c > 0.0f;
    all_nonpos = all_nonpos && c <= 0.0f;
  }
  return all_pos || all_nonpos;
}

// Two 2D codes match when their extents touch or overlap, taking corner 0 as left and top, corner
// 1 as right and corner 3 as bottom. A linear code matches a 2D one when an end of its line lies
// inside it. Two linear codes match on text and format alone, wherever they stand.
bool duplicates(const ReaderResult &i, const ReaderResult &j) {
  const bool i2 = is_2d(i), j2 = is_2d(j);
  if (i2 && j2)
    return i.points[0].x <= j.points[1].x && j.points[0].x <= i.points[1].x && i.points[0].y <= j.points[3].y &&
           j.points[0].y <= i.points[3].y;
  if (i2 && !j2)
    return std::any_of(j.points.begin(), j.points.end(), [&](PointF p) { return inside_quad(i.points, p); });
  if (!i2 && j2)
    return std::any_of(i.points.begin(), i.points.end(), [&](PointF p) { return inside_quad(j.points, p); });
  return i.text == j.text && i.format == j.format;
}

// Dark pixels (below 110) along a row segment [c0, c1) or a column segment [r0, r1).
std::int64_t dark_in_row(const GrayImage &g, std::int64_t row, std::int64_t c0, std::int64_t c1) {
  const std::uint8_t *p = g.pixels.data() + static_cast<std::size_t>(row) * g.width;
  std::int64_t n = 0;
  for (std::int64_t c = c0; c < c1; ++c)
    n += p[c] < 110;
  return n;
}

// Neither counter checks its limits, so callers must keep the row, the column and the segment
// inside the image.
std::int64_t dark_in_col(const GrayImage &g, std::int64_t col, std::int64_t r0, std::int64_t r1) {
  std::int64_t n = 0;
  for (std::int64_t r = r0; r < r1; ++r)
    n += g.pixels[static_cast<std::size_t>(r) * g.width + static_cast<std::size_t>(col)] < 110;
  return n;
}

double row_fraction(const GrayImage &g, std::int64_t row, std::int64_t c0, std::int64_t c1) {
  // An empty segment counts as having no ink, which also avoids a division by zero.
  if (c1 <= c0)
    return 0.0;
  return static_cast<double>(dark_in_row(g, row, c0, c1)) / static_cast<double>(c1 - c0);
}

double col_fraction(const GrayImage &g, std::int64_t col, std::int64_t r0, std::int64_t r1) {
  if (r1 <= r0)
    return 0.0;
  return static_cast<double>(dark_in_col(g, col, r0, r1)) / static_cast<double>(r1 - r0);
}

// Only the box is cut to whole numbers; the outline is passed on as it is, so the two need not
// agree exactly on a scaled page.
ZoneRecord code_zone(const CodeResult &code) {
  ZoneRecord zone;
  zone.type = code.type;
  zone.label = code.type;
  zone.box = Box{static_cast<double>(trunc_i64(code.box.x)), static_cast<double>(trunc_i64(code.box.y)),
                 static_cast<double>(trunc_i64(code.box.w)), static_cast<double>(trunc_i64(code.box.h))};
  zone.score = code.score;
  zone.code_text = code.text;
  zone.poly = code.poly;
  zone.poly_form = code.form;
  // A code zone always names its outline, null when the reader gave none.
  if (!code.poly)
    zone.extra["poly"] = nullptr;
  return zone;
}

// The second look at seal and figure zones searches for these formats alone.
const CodeFormatSet kQrFamily{CodeFormat::QrCode, CodeFormat::MicroQrCode, CodeFormat::RectangularMicroQrCode};

} // namespace

// The result becomes the zone type, and the filter and sort rules test it for "qr". 2D codes
// outside the QR family, such as Aztec, count as barcodes.
std::string code_kind(CodeFormat format) {
  return format == CodeFormat::QrCode || format == CodeFormat::MicroQrCode ||
                 format == CodeFormat::RectangularMicroQrCode
             ? "qr"
             : "barcode";
}

namespace {

// The formats a `VARNO_CODE_FORMATS` value asks for (the selectable names, any case, comma-separated); the
// default set when unset, empty or naming none.
CodeFormatSet code_formats_from(const std::optional<std::string> &raw) {
  // A value that is not valid UTF-8 is ignored as a whole, not read up to the bad byte.
  if (!raw || !base::is_valid_utf8(*raw))
    return default_formats();
  const std::string value = base::trim_unicode_space(*raw);
  if (value.empty())
    return default_formats();
  CodeFormatSet set;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos)
      comma = value.size();
    // Pieces are trimmed and upper-cased before the lookup, and a name that may not be selected is
    // passed over: "qr_code, aztec" yields QrCode alone.
    std::string piece = base::trim_unicode_space(std::string_view(value).substr(start, comma - start));
    for (char &ch : piece)
      if (ch >= 'a' && ch <= 'z')
        ch = static_cast<char>(ch - 'a' + 'A');
    if (!piece.empty())
      for (const auto &info : kFormats)
        if (info.selectable && info.name == piece)
          set.insert(info.format);
    start = comma + 1;
  }
  return set;
}

} // namespace

CodeFormatSet read_code_formats(const Settings &settings) { return code_formats_from(settings.code_formats); }

// Joins the hits of all decoders on one grey raster, one byte per pixel. An empty set of formats
// means no limit. Points are in pixels of this raster, so a caller that scaled the image has to
// map them back.
std::vector<ReaderResult> decode_codes_multi_try(const std::vector<std::uint8_t> &pixels, std::uint32_t width,
                                                 std::uint32_t height, CodeFormatSet formats) {
  if (width == 0 || height == 0)
    return {};
  // A buffer shorter than the stated size would be read past its end, and the reader takes width
  // and height as int.
  if (pixels.size() < static_cast<std::size_t>(width) * height ||
      width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
    return {};
  ZXing::DecodeHints hints;
  hints.setTryHarder(true);
  hints.setBinarizer(ZXing::Binarizer::LocalAverage);
  hints.setIsPure(false);
  // Scaling is done before the reader sees the page (longest side 2000), so its own downscaled retries only add
  // time; rotation stays on so barcodes printed sideways are still found.
  hints.setTryDownscale(false);
  bool run_reader = true;
  if (!formats.empty()) {
    ZXing::BarcodeFormats wanted;
    for (CodeFormat f : formats)
      if (info_of(f).reader != ZXing::BarcodeFormat::None)
        wanted |= info_of(f).reader;
    // A set naming only formats this reader lacks must not let it find everything.
    run_reader = !wanted.empty();
    hints.setFormats(wanted);
  }
  std::vector<ReaderResult> all;
  if (run_reader) {
    try {
      // The view refers to the pixels without copying them, so the buffer must stay alive and
      // unchanged during the read.
      const ZXing::ImageView view(pixels.data(), static_cast<int>(width), static_cast<int>(height),
                                  ZXing::ImageFormat::Lum);
      for (const auto &r : ZXing::ReadBarcodes(view, hints)) {
        const auto format = from_reader(r.format());
        if (!r.isValid() || !format)
          continue;
        ReaderResult out;
        out.text = r.text();
        out.format = *format;
        const auto &pos = r.position();
        // The choice made here fixes the number of points and so how later steps treat the hit.
        // Corners (10,20), (110,20), (110,60), (10,60) of a linear code become the line from
        // (10,40) to (110,40).
        if ((ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes)).testFlag(r.format())) {
          // The reader frames a linear code as a quadrilateral; its scan line runs through the middle.
          out.points.push_back({(pos[0].x + pos[3].x) / 2.0f, (pos[0].y + pos[3].y) / 2.0f});
          out.points.push_back({(pos[1].x + pos[2].x) / 2.0f, (pos[1].y + pos[2].y) / 2.0f});
        } else {
          for (int k = 0; k < 4; ++k)
            out.points.push_back({static_cast<float>(pos[k].x), static_cast<float>(pos[k].y)});
        }
        all.push_back(std::move(out));
      }
    } catch (...) {
      all.clear(); // a failing reader found nothing
    }
  }
  // Telepen and rectangular Micro QR are read by our own decoders on the same raster; their symbols join the
  // reader's list, an rMQR symbol with its four corners as the reader gives them for a QR code.
  if (formats.empty() || formats.contains(CodeFormat::RectangularMicroQrCode))
    for (auto &hit : read_rmqr(pixels, width, height))
      all.push_back(
          {std::move(hit.text), {hit.corners.begin(), hit.corners.end()}, CodeFormat::RectangularMicroQrCode});
  if (formats.empty() || formats.contains(CodeFormat::Telepen))
    for (auto &hit : read_telepen(pixels, width, height))
      all.push_back({std::move(hit.text), {hit.first, hit.last}, CodeFormat::Telepen});
  // When two hits match, the earlier one is dropped. The other decoders add theirs after the
  // reader's, so theirs win over a matching reader hit.
  std::vector<ReaderResult> kept;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (dedupe_code_results(all, i))
      kept.push_back(all[i]);
  return kept;
}

// True means that result i is to be kept, because no later one matches it. Looking only forward is
// what leaves one of two equal hits; a search in both directions would drop both.
bool dedupe_code_results(const std::vector<ReaderResult> &results, std::size_t i) {
  for (std::size_t j = i + 1; j < results.size(); ++j)
    if (duplicates(results[i], results[j]))
      return false;
  return true;
}

GrayImage code_gray(const RgbImage &image) {
  if (all_grey(image))
    return grey_channel(image);
  GrayImage g;
  g.width = image.width;
  g.height = image.height;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  g.pixels.resize(n);
  // If the pixel buffer is too short, the remaining grey pixels stay 0 instead of being read past
  // its end.
  for (std::size_t i = 0; i < n && i * 3 + 2 < image.pixels.size(); ++i) {
    const std::uint32_t r = image.pixels[i * 3], gr = image.pixels[i * 3 + 1], b = image.pixels[i * 3 + 2];
    // The weights add up to 5000, so white stays 255, and the largest sum, 1275000, fits 32 bits.
    // Pure green gives 3576 * 255 / 5000 = 182.
    g.pixels[i] = static_cast<std::uint8_t>((1063 * r + 3576 * gr + 361 * b) / 5000);
  }
  return g;
}

// Cuts out the area with a margin and decodes it at its own size, then shrunk, then enlarged,
// returning the trimmed text of the first hit. That hit ends the search even if its text trims to
// nothing, so a returned string can be empty. The area is in image pixels.
std::optional<std::string> make_code_image_variants(const RgbImage &image, std::int64_t x, std::int64_t y,
                                                    std::int64_t w, std::int64_t h, CodeFormatSet formats) {
  using I = __int128;
  // The margin is a fifth of the height but at least 10 pixels: a height of 100 gives 20, one of
  // 30 gives 10. The 128-bit type keeps sums such as x + w + pad from overflowing on extreme
  // values.
  const I pad = std::max<I>(10, static_cast<I>(trunc_i64(0.2 * static_cast<double>(h))));
  const I x1 = std::max<I>(0, I(x) - pad);
  const I x2 = std::min<I>(image.width, I(x) + w + pad);
  const I y1 = std::max<I>(0, I(y) - pad);
  const I y2 = std::min<I>(image.height, I(y) + h + pad);
  if (x2 <= x1 || y2 <= y1 || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3)
    return std::nullopt;
  RgbImage cut;
  cut.width = static_cast<std::uint32_t>(x2 - x1);
  cut.height = static_cast<std::uint32_t>(y2 - y1);
  cut.pixels.reserve(static_cast<std::size_t>(cut.width) * cut.height * 3);
  for (I r = y1; r < y2; ++r) {
    const auto *row =
        image.pixels.data() + (static_cast<std::size_t>(r) * image.width + static_cast<std::size_t>(x1)) * 3;
    cut.pixels.insert(cut.pixels.end(), row, row + static_cast<std::size_t>(cut.width) * 3);
  }
  const GrayImage grey = code_gray(cut);
  for (double v : {1.0, 0.9, 0.8, 0.75, 0.7, 0.6, 1.25, 1.5, 2.0}) {
    GrayImage tried;
    if (std::fabs(v - 1.0) < 1e-9) {
      tried = grey;
    } else {
      // Sides are rounded and held at 1 or more, so a very thin cut does not vanish: 30 pixels at
      // 0.75 become 23.
      const auto tw = static_cast<std::uint32_t>(std::max(1.0, std::round(grey.width * v)));
      const auto th = static_cast<std::uint32_t>(std::max(1.0, std::round(grey.height * v)));
      tried = resample_gray(grey, tw, th, v < 1.0 ? ResampleFilter::Lanczos3 : ResampleFilter::CatmullRom);
    }
    const auto found = decode_codes_multi_try(tried.pixels, tried.width, tried.height, formats);
    if (!found.empty())
      return base::trim_unicode_space(found.front().text);
  }
  return std::nullopt;
}

// Makes the first box of a code, in pixels of the given image. Four or more points are simply
// bounded. A scan line tells only how far the bars run sideways, so their height is read from the
// picture: from a dark row near the line, rows are added up and down while at least 15% of each is
// dark.
CodeBox estimate_code_box(const GrayImage &gray, const std::vector<Point> &points) {
  if (points.empty())
    return {};
  const auto W = static_cast<std::int64_t>(gray.width);
  const auto H = static_cast<std::int64_t>(gray.height);
  if (points.size() >= 4) {
    double minx = points[0].x, maxx = points[0].x, miny = points[0].y, maxy = points[0].y;
    for (const auto &p : points) {
      minx = std::min(minx, p.x);
      maxx = std::max(maxx, p.x);
      miny = std::min(miny, p.y);
      maxy = std::max(maxy, p.y);
    }
    return {trunc_i64(minx), trunc_i64(miny), trunc_i64(maxx - minx), trunc_i64(maxy - miny)};
  }
  double ysum = 0.0;
  for (const auto &p : points)
    ysum += p.y;
  const double ym = ysum / static_cast<double>(points.size());
  const double xa = points.front().x, xb = points.back().x;
  const std::int64_t x1 = std::max<std::int64_t>(0, trunc_i64(std::floor(std::min(xa, xb))));
  const std::int64_t x2 = std::min<std::int64_t>(W, trunc_i64(std::ceil(std::max(xa, xb))));
  const std::int64_t d = x2 - x1;
  // A line without length inside the image gives a box one pixel high. Leaving here for H == 0
  // also keeps the clamp below from getting an upper limit of -1.
  if (H == 0 || d <= 0)
    return {x1, trunc_i64(ym), std::max<std::int64_t>(1, d), 1};

  const std::int64_t y0 = std::clamp<std::int64_t>(trunc_i64(std::round(ym)), 0, H - 1);
  double u = row_fraction(gray, y0, x1, x2);
  std::int64_t k = y0;
  // The line may fall on a light row, so rows at growing distance on both sides are tried, 25 each
  // way for H = 1000. The darkest row so far is kept, and the search stops at the first distance
  // where it reaches 15%.
  if (u < 0.15) {
    const std::int64_t radius = std::max<std::int64_t>(4, H / 40);
    for (std::int64_t e = 1; e <= radius; ++e) {
      for (std::int64_t row : {y0 - e, y0 + e}) {
        if (row < 0 || row >= H)
          continue;
        const double f = row_fraction(gray, row, x1, x2);
        if (f > u) {
          u = f;
          k = row;
        }
      }
      if (u >= 0.15)
        break;
    }
  }
  // No row nearby is dark enough, so a fixed band around the line stands in: for H = 1000 and y0 =
  // 500 it starts at 480 and is 40 high.
  if (u < 0.15) {
    const std::int64_t band = std::max<std::int64_t>(8, H / 25);
    const std::int64_t y = std::max<std::int64_t>(0, y0 - band / 2);
    return {x1, y, d, std::min(H - y, band)};
  }
  std::int64_t top = k, bottom = k;
  while (top >= 1 && row_fraction(gray, top - 1, x1, x2) >= 0.15)
    --top;
  while (bottom + 1 < H && row_fraction(gray, bottom + 1, x1, x2) >= 0.15)
    ++bottom;
  const std::int64_t hb = std::max<std::int64_t>(1, bottom - top + 1);
  // The box is stretched by 10% of the bar height above and 55% below. Bars from row 100 to 139
  // are 40 high, so the box runs from 96 to 161 and is 66 high.
  const std::int64_t new_top = std::max<std::int64_t>(0, top - 10 * hb / 100);
  const std::int64_t new_bottom = std::min<std::int64_t>(H - 1, bottom + 55 * hb / 100);
  return {x1, new_top, d, std::max<std::int64_t>(1, new_bottom - new_top + 1)};
}

// Fits a box to the ink: it is clamped to the image, shrunk past nearly empty edges, then grown
// over ink next to it. A column or row counts as ink from 6% dark pixels. Shrinking has to come
// first, since growth starts at the trimmed edges and measures across the trimmed span.
CodeBox refine_code_box(const GrayImage &gray, CodeBox box) {
  const auto W = static_cast<std::int64_t>(gray.width);
  const auto H = static_cast<std::int64_t>(gray.height);
  if (W < 1 || H < 1)
    return {0, 0, 1, 1};
  using I = __int128;
  std::int64_t x1 = std::clamp<std::int64_t>(box.x, 0, W - 1);
  std::int64_t y1 = std::clamp<std::int64_t>(box.y, 0, H - 1);
  // The far edges are taken from the unclamped corner: a box at x = -5 with width 20 ends at 15,
  // not at 20. At least one pixel is left each way.
  const I xe = I(box.x) + box.w, ye = I(box.y) + box.h;
  std::int64_t x2 = xe > x1 ? static_cast<std::int64_t>(std::min<I>(xe, W)) : x1 + 1;
  std::int64_t y2 = ye > y1 ? static_cast<std::int64_t>(std::min<I>(ye, H)) : y1 + 1;

  constexpr double ink = 0.06;
  if (x2 - x1 > 2) {
    // Trimming stops at two pixels, so a box over blank paper shrinks but does not disappear.
    while (x2 - x1 > 2 && col_fraction(gray, x1, y1, y2) < ink)
      ++x1;
    while (x2 - x1 > 2 && col_fraction(gray, x2 - 1, y1, y2) < ink)
      --x2;
  }
  if (y2 - y1 > 2) {
    while (y2 - y1 > 2 && row_fraction(gray, y1, x1, x2) < ink)
      ++y1;
    while (y2 - y1 > 2 && row_fraction(gray, y2 - 1, x1, x2) < ink)
      --y2;
  }
  // Each side may grow by at most the trimmed size, or by 16 pixels when the box is smaller than
  // that.
  const std::int64_t kx = std::max<std::int64_t>(16, x2 - x1);
  const std::int64_t ky = std::max<std::int64_t>(16, y2 - y1);

  std::int64_t left = x1;
  // Up to two light columns in a row are bridged and the third ends the growth. With ink 1 and 4
  // columns out and none between, the edge moves out by 4. It moves only onto ink, so a gap with
  // nothing behind it is not taken in.
  for (std::int64_t k = 1, gap = 0; k <= kx; ++k) {
    const std::int64_t col = x1 - k;
    if (col < 0)
      break;
    if (col < W && col_fraction(gray, col, y1, y2) >= ink) {
      left = col;
      gap = 0;
    } else if (++gap > 2) {
      break;
    }
  }
  std::int64_t right = x2 - 1;
  for (std::int64_t k = 0, gap = 0; k < kx; ++k) {
    const std::int64_t col = x2 + k;
    // Columns beyond the image count as light, so the gap rule ends the loop there without reading
    // outside the row.
    if (col < W && col_fraction(gray, col, y1, y2) >= ink) {
      right = col;
      gap = 0;
    } else if (++gap > 2) {
      break;
    }
  }
  // Rows are measured across the widened columns, so the height is judged over the full width just
  // found.
  const std::int64_t c0 = std::max<std::int64_t>(left, 0), c1 = std::min<std::int64_t>(right + 1, W);
  std::int64_t top = y1;
  for (std::int64_t k = 1, gap = 0; k <= ky; ++k) {
    const std::int64_t row = y1 - k;
    if (row < 0)
      break;
    if (row < H && row_fraction(gray, row, c0, c1) >= ink) {
      top = row;
      gap = 0;
    } else if (++gap > 2) {
      break;
    }
  }
  std::int64_t bottom = y2 - 1;
  for (std::int64_t k = 0, gap = 0; k < ky; ++k) {
    const std::int64_t row = y2 + k;
    if (row < H && row_fraction(gray, row, c0, c1) >= ink) {
      bottom = row;
      gap = 0;
    } else if (++gap > 2) {
      break;
    }
  }
  return {std::max<std::int64_t>(0, left), std::max<std::int64_t>(0, top), std::max<std::int64_t>(1, right - left + 1),
          std::max<std::int64_t>(1, bottom - top + 1)};
}

// Decoding may run on a smaller copy, but boxes are measured on the full-size grey image, and the
// results are in its pixels.
std::vector<CodeResult> find_codes_in_image(const RgbImage &image, const CodeFormatSet &formats) {
  const GrayImage grey = code_gray(image);
  if (grey.width == 0 || grey.height == 0)
    return {};
  const std::uint32_t m = std::max(grey.width, grey.height);
  double p = 1.0;
  // The reader reads a page of up to 2000 pixels a side as it is, a larger one scaled down to that.
  GrayImage scaled;
  // For 4000 x 3000 pixels p is 0.5 and the reader sees 2000 x 1500; a point at x = 100 there is
  // mapped back to 200 below.
  if (m >= 2001) {
    p = 2000.0 / static_cast<double>(m);
    const auto dw = static_cast<std::uint32_t>(std::max<std::int64_t>(1, trunc_i64(grey.width * p)));
    const auto dh = static_cast<std::uint32_t>(std::max<std::int64_t>(1, trunc_i64(grey.height * p)));
    scaled = resample_gray(grey, dw, dh, ResampleFilter::Triangle);
  }
  const GrayImage &decode = m >= 2001 ? scaled : grey;
  const auto results = decode_codes_multi_try(decode.pixels, decode.width, decode.height, formats);
  std::vector<CodeResult> out;
  for (const auto &r : results) {
    const std::string kind = code_kind(r.format);
    if (r.points.empty())
      continue;
    std::vector<Point> points;
    for (const auto &pt : r.points)
      points.push_back({pt.x * (1.0 / p), pt.y * (1.0 / p)});
    const std::string text = base::trim_unicode_space(r.text);
    const CodeBox box = refine_code_box(grey, estimate_code_box(grey, points));
    // A box this small is dropped even though its text was decoded.
    if (box.w < 12 || box.h < 8)
      continue;
    CodeResult code;
    code.type = kind;
    code.text = text;
    code.box = Box{static_cast<double>(box.x), static_cast<double>(box.y), static_cast<double>(box.w),
                   static_cast<double>(box.h)};
    // The outline comes from the refined box, not from the corners the decoder reported.
    code.poly = box_corners(code.box);
    out.push_back(std::move(code));
  }
  return out;
}

bool compare_code_results(const CodeResult &a, const CodeResult &b) { return code_result_precedes(a, b); }

// The factors turn image pixels into zone units. The codes returned have passed the text filter
// and no longer overlap much; they are ordered with the QR family first and larger codes before
// smaller ones.
std::vector<CodeResult> code_results_to_zones(const RgbImage &image, double sx, double sy,
                                              const CodeFormatSet &formats) {
  std::vector<CodeResult> codes = find_codes_in_image(image, formats);
  if (codes.empty())
    return codes;
  if (sx != 1.0 || sy != 1.0) {
    for (auto &c : codes) {
      c.box = Box{c.box.x * sx, c.box.y * sy, c.box.w * sx, c.box.h * sy};
      c.form = CoordinateForm::Floating;
      if (c.poly) {
        auto poly = scale_code_polygon(*c.poly, sx, sy);
        // Factors that are no finite numbers place no code anywhere a zone could be matched against.
        if (!poly)
          return {};
        c.poly = std::move(*poly);
      }
    }
  }
  // The filter has to run before overlaps are settled, or a barcode without text could push out a
  // readable one.
  keep_codes_with_text(codes);
  std::stable_sort(codes.begin(), codes.end(), compare_code_results);
  std::vector<CodeResult> accepted;
  for (auto &c : codes) {
    bool dropped = false;
    // Earlier codes win, which is why the list is sorted first. A code goes when it shares more
    // than 40% of the smaller area with an accepted one: for areas of 1000 and 400 the limit is
    // 160.
    for (const auto &a : accepted) {
      const double smaller = std::min(c.box.area(), a.box.area());
      if (box_overlap_area(c, a) > 0.4 * std::max(1.0, smaller)) {
        dropped = true;
        break;
      }
    }
    if (!dropped)
      accepted.push_back(std::move(c));
  }
  return accepted;
}

// Works on zones in zone units and returns the list with code zones added. Covered zones are
// removed before the second look, so no time is spent decoding a seal or figure that a found code
// has already replaced.
std::vector<ZoneRecord> code_results_to_json(std::vector<ZoneRecord> zones, std::vector<CodeResult> codes,
                                             const RgbImage &image, double sx, double sy) {
  for (const auto &code : codes) {
    // The code's own zone is added only after this call; otherwise it would cover itself and be
    // removed at once.
    drop_zones_under_code(zones, code, std::max(1.0, code.box.area()));
    zones.push_back(code_zone(code));
  }
  // Dividing by the factors leads from zone units back to image pixels; the floor prevents a
  // division by zero.
  const double fx = std::max(sx, 1e-9), fy = std::max(sy, 1e-9);
  const double image_area = std::max(1.0, static_cast<double>(image.width) * static_cast<double>(image.height));
  for (auto &zone : zones) {
    if (zone.type != "seal" && zone.type != "figure")
      continue;
    const double wp = zone.box.w / fx, hp = zone.box.h / fy;
    const double ratio = wp / std::max(hp, 1e-9);
    // Only roughly square zones of moderate size are tried. At factors of 0.5 a 200 x 150 zone is
    // 400 x 300 pixels with ratio 1.33, 2% of a 2000 x 3000 image, and passes. The negated form
    // also skips sizes that are not numbers.
    if (!(wp >= 24 && hp >= 24 && ratio >= 0.6 && ratio <= 1.6 && wp * hp / image_area < 0.4))
      continue;
    const auto text = make_code_image_variants(image, trunc_i64(zone.box.x / fx), trunc_i64(zone.box.y / fy),
                                               trunc_i64(wp), trunc_i64(hp), kQrFamily);
    // Only type, label and text change; the zone keeps its box and score.
    if (text && !text->empty()) {
      zone.type = "qr";
      zone.label = "qr";
      zone.code_text = *text;
    }
  }
  return zones;
}

// The same factors serve both steps: found codes are multiplied by them, while zones are divided
// by them to reach the pixels.
std::vector<ZoneRecord> scan_page_codes(std::vector<ZoneRecord> zones, const RgbImage &image, double sx, double sy,
                                        const CodeFormatSet &formats) {
  auto codes = code_results_to_zones(image, sx, sy, formats);
  return code_results_to_json(std::move(zones), std::move(codes), image, sx, sy);
}

std::vector<ZoneRecord> scan_image_codes(std::vector<ZoneRecord> zones, const std::string &path, double sx, double sy,
                                         const CodeFormatSet &formats, const base::LogSink &log) {
  // The shared decoders keep every image within the decoding budget; the first readable frame is the page.
  auto frames = load_image_frames(path, log);
  // An image that cannot be loaded leaves the zones as they were.
  if (!frames)
    return zones;
  for (auto &frame : *frames)
    if (frame && frame->width > 0 && frame->height > 0)
      return scan_page_codes(std::move(zones), *frame, sx, sy, formats);
  return zones;
}

// Here the factors work the other way round from scan_page_codes: they multiply the zone's box to
// give image pixels. An empty string means no text, whether the area was empty or nothing was
// decoded.
std::string scan_zone_codes(const RgbImage &image, const ZoneRecord &zone, double sx, double sy,
                            const CodeFormatSet &formats) {
  const auto [x, y, w, h] = zone.box;
  const std::int64_t x1 = std::max<std::int64_t>(0, trunc_i64(x * sx));
  const std::int64_t y1 = std::max<std::int64_t>(0, trunc_i64(y * sy));
  // The far edge is computed from the unclamped corner, so x = -5 and w = 20 at factor 1 give the
  // span 0 to 15.
  const std::int64_t x2 = trunc_i64((x + w) * sx);
  const std::int64_t y2 = trunc_i64((y + h) * sy);
  if (!(x1 < x2 && y1 < y2))
    return {};
  return make_code_image_variants(image, x1, y1, x2 - x1, y2 - y1, formats).value_or(std::string());
}

} // namespace varno::doclayer
