#pragma once

// QR codes and barcodes on page images: which formats are looked for, one reader call on a grey raster, decoding
// of one rectangle at several scales, the page and zone scans, and the boxes drawn around found codes.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/zones.hpp"

namespace varno::doclayer {

struct Settings;

enum class CodeFormat {
  QrCode,
  MicroQrCode,
  RectangularMicroQrCode,
  Ean13,
  UpcA,
  Code128,
  Code39,
  Code93,
  Itf,
  Ean8,
  UpcE,
  Rss14,
  RssExpanded,
  Codabar,
  Telepen,
  Aztec,
  DataMatrix,
  Pdf417,
  MaxiCode,
};

// An empty set means no restriction: every format the reader knows.
using CodeFormatSet = std::set<CodeFormat>;

// One code as the reader reports it. Two-dimensional codes carry their four corners; one-dimensional barcodes the
// two ends of the scan line that crossed them.
struct ReaderResult {
  std::string text;
  std::vector<PointF> points;
  CodeFormat format = CodeFormat::QrCode;
};

// "qr" for the QR family, "barcode" for everything else.
std::string code_kind(CodeFormat format);

// The formats `VARNO_CODE_FORMATS` of the settings asks for (`code_formats_from`).
CodeFormatSet read_code_formats(const Settings &settings);
std::vector<ReaderResult> decode_codes_multi_try(const std::vector<std::uint8_t> &pixels, std::uint32_t width,
                                                 std::uint32_t height, CodeFormatSet formats);
bool dedupe_code_results(const std::vector<ReaderResult> &results, std::size_t i);
std::optional<std::string> make_code_image_variants(const RgbImage &image, std::int64_t x, std::int64_t y,
                                                    std::int64_t w, std::int64_t h, CodeFormatSet formats);

// Rec. 709 luma with integer weights. The weights sum to the divisor, so a grey page's luma is its one channel.
GrayImage code_gray(const RgbImage &image);

// A code's box in whole pixels of the page image, wide enough for any coordinate arithmetic on it.
using CodeBox = BasicBox<std::int64_t>;

CodeBox estimate_code_box(const GrayImage &gray, const std::vector<Point> &points);
CodeBox refine_code_box(const GrayImage &gray, CodeBox box);

// All codes of a page image, in the image's pixels and in the reader's order.
std::vector<CodeResult> find_codes_in_image(const RgbImage &image, const CodeFormatSet &formats);
// The codes of a page image scaled by sx, sy into the coordinates of the page's zones, without barcodes that carry
// no text, QR codes first and larger codes first, each spot kept once.
std::vector<CodeResult> code_results_to_zones(const RgbImage &image, double sx, double sy,
                                              const CodeFormatSet &formats);
// The page's zones with the codes merged in: zones a code covers give way to the code's own zone, and square seal
// and figure zones hiding a QR code become QR zones. sx, sy take image pixels to zone coordinates.
std::vector<ZoneRecord> code_results_to_json(std::vector<ZoneRecord> zones, std::vector<CodeResult> codes,
                                             const RgbImage &image, double sx, double sy);
std::vector<ZoneRecord> scan_page_codes(std::vector<ZoneRecord> zones, const RgbImage &image, double sx, double sy,
                                        const CodeFormatSet &formats);
// The zones unchanged when the image file cannot be read; what its reader warns of goes to `log`.
std::vector<ZoneRecord> scan_image_codes(std::vector<ZoneRecord> zones, const std::string &path, double sx, double sy,
                                         const CodeFormatSet &formats, const base::LogSink &log);
// The decoded text of one zone, or the empty text; sx, sy take zone coordinates to image pixels.
std::string scan_zone_codes(const RgbImage &image, const ZoneRecord &zone, double sx, double sy,
                            const CodeFormatSet &formats);

bool compare_code_results(const CodeResult &a, const CodeResult &b);

} // namespace varno::doclayer
