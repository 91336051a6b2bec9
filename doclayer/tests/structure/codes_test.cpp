/*
 * Checks the path from page pixels to zone records: grey conversion, decoding, removal of
 * duplicates, framing of each code, scaling and sorting, and the merge of codes into the page's
 * zones. The pages are white RGB buffers into which the helpers draw rectangles or symbols made by
 * the ZXing writer, so the expected boxes are known to the pixel. Tests that take their formats
 * from the settings put a guard on the code_formats setting first and then read it, and that order
 * matters. Others pass a format set directly, where an empty set still lets the decoder find
 * codes.
 */
#include "doclayer/src/structure/codes.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

// Has to stand before the ZXing headers, since a macro that they test has no effect once they are
// included.
#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include "doclayer/src/structure/code_rules.hpp"
#include "doclayer/tests/support/settings_guard.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::doclayer {
namespace {

using nlohmann::json;
using varno::testing::SettingGuard;

// Code results as the page records carry them.
std::vector<json> as_json(const std::vector<CodeResult> &codes) {
  std::vector<json> out;
  for (const CodeResult &code : codes)
    out.push_back(code_result_json(code));
  return out;
}

RgbImage white_page(std::uint32_t w, std::uint32_t h) {
  RgbImage img;
  img.width = w;
  img.height = h;
  // Three bytes per pixel, row after row without padding. The cast comes first so that the product
  // is not formed in 32 bits; a side of 0 gives an empty buffer.
  img.pixels.assign(static_cast<std::size_t>(w) * h * 3, 255);
  return img;
}

void fill_rect(RgbImage &img, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t v = 0) {
  // A rectangle that leaves the page records a failure and returns from this helper before a byte
  // is written. The caller goes on, so the failure shows up beside whatever it expects later. The
  // 64-bit coordinates keep x + w from wrapping.
  ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= img.width && y + h <= img.height) << "fixture outside the page";
  for (std::int64_t r = y; r < y + h; ++r)
    for (std::int64_t c = x; c < x + w; ++c)
      for (int k = 0; k < 3; ++k)
        img.pixels[(static_cast<std::size_t>(r) * img.width + c) * 3 + k] = v;
}

// Draws a QR code written by the reader library itself; returns its side in pixels.
int draw_qr(RgbImage &img, const std::string &text, int ox, int oy, int module) {
  // Margin 0 puts the symbol's corner exactly at (ox, oy), and the size 0 x 0 asks for the
  // smallest matrix, one cell per module. The light border that a reader needs must therefore come
  // from the white page around it.
  const auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, 0, 0);
  for (int y = 0; y < matrix.height(); ++y)
    for (int x = 0; x < matrix.width(); ++x)
      if (matrix.get(x, y))
        fill_rect(img, ox + x * module, oy + y * module, module, module);
  return matrix.width() * module;
}

// Draws a linear barcode with bars `height` pixels tall; returns its width in pixels.
int draw_linear(RgbImage &img, ZXing::BarcodeFormat format, const std::string &text, int ox, int oy, int module,
                int height) {
  // One row is enough, because each dark cell is drawn below as a bar of the full height.
  const auto matrix = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, 1);
  int first = -1, last = -1;
  for (int x = 0; x < matrix.width(); ++x)
    if (matrix.get(x, 0)) {
      fill_rect(img, ox + x * module, oy, module, height);
      if (first < 0)
        first = x;
      last = x;
    }
  // Callers expect the box to start at ox, which holds only if the first cell is dark. The width
  // ends with the last dark cell, so white cells behind it would not count.
  EXPECT_EQ(first, 0);
  return (last + 1) * module;
}

TEST(ReadCodeFormats, ParsesTheVariable) {
  // Null, empty, blank and invalid UTF-8 values fall back to this set. A value that names nothing
  // known, such as "QR-CODE,QRCODE", gives an empty set instead of the defaults. Names match
  // whole, whatever their case, with spaces around them, empty items and repeats ignored.
  const CodeFormatSet defaults{CodeFormat::QrCode, CodeFormat::MicroQrCode, CodeFormat::RectangularMicroQrCode,
                               CodeFormat::Ean13,  CodeFormat::UpcA,        CodeFormat::Code128,
                               CodeFormat::Code39, CodeFormat::Code93};
  const std::pair<const char *, CodeFormatSet> cases[] = {
      {nullptr, defaults},
      {"", defaults},
      {" \t ", defaults},
      {"\xff", defaults},
      {" qr_code , Ean_13,,QR_CODE ", {CodeFormat::QrCode, CodeFormat::Ean13}},
      {"AZTEC,PDF_417", {}},
      {"QR-CODE,QRCODE,EAN13,code_128x", {}},
      {"telepen,itf,rss_expanded", {CodeFormat::Telepen, CodeFormat::Itf, CodeFormat::RssExpanded}},
  };
  for (const auto &[value, want] : cases) {
    // Made anew for each case and before the settings are read; a null value stands for the
    // variable being unset.
    SettingGuard env(&Settings::code_formats, value);
    EXPECT_EQ(read_code_formats(current_settings()), want) << (value ? value : "(unset)");
  }
}

// The kind depends on the QR family and not on the number of dimensions: Data Matrix is
// two-dimensional and still a "barcode".
TEST(CodeKind, QrFamilyOnly) {
  EXPECT_EQ(code_kind(CodeFormat::QrCode), "qr");
  EXPECT_EQ(code_kind(CodeFormat::RectangularMicroQrCode), "qr");
  EXPECT_EQ(code_kind(CodeFormat::DataMatrix), "barcode");
  EXPECT_EQ(code_kind(CodeFormat::Ean13), "barcode");
}

// Corners run clockwise from the top left. Four points make a two-dimensional result, while the
// two points of scan_line make a linear one.
ReaderResult square(float x, float y, float s, const char *text = "q") {
  return {text, {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}}, CodeFormat::QrCode};
}

ReaderResult scan_line(float x0, float x1, float y, const char *text, CodeFormat f = CodeFormat::Code128) {
  return {text, {{x0, y}, {x1, y}}, f};
}

TEST(DedupeCodeResults, EarlierDuplicateGoes) {
  struct Case {
    const char *name;
    std::vector<ReaderResult> results;
    std::vector<bool> kept;
  } cases[] = {
      {"same_1d", {scan_line(0, 100, 50, "A"), scan_line(0, 100, 60, "A")}, {false, true}},
      {"different_text", {scan_line(0, 100, 50, "A"), scan_line(0, 100, 50, "B")}, {true, true}},
      {"different_format", {scan_line(0, 100, 50, "A"), scan_line(0, 100, 50, "A", CodeFormat::Code39)}, {true, true}},
      {"1d_inside_later_qr", {scan_line(10, 20, 15, "A"), square(0, 0, 50)}, {false, true}},
      {"qr_then_1d_inside", {square(0, 0, 50), scan_line(10, 200, 15, "A")}, {false, true}},
      {"1d_outside_qr", {scan_line(60, 90, 15, "A"), square(0, 0, 50)}, {true, true}},
      {"overlapping_qrs_touching", {square(0, 0, 50), square(50, 50, 50)}, {false, true}},
      {"separate_qrs", {square(0, 0, 50), square(51, 0, 50)}, {true, true}},
  };
  // The function answers for one index at a time whether that result stays. Linear results with
  // the same text and format count as one even 10 rows apart. A linear one and a QR code clash by
  // place alone, whatever their texts: in "qr_then_1d_inside" the line merely starts inside the
  // square and runs on to 200, yet the earlier square goes. Squares that share just the corner
  // (50, 50) overlap; a gap of 1 separates them.
  for (const auto &c : cases)
    for (std::size_t i = 0; i < c.results.size(); ++i)
      EXPECT_EQ(dedupe_code_results(c.results, i), c.kept[i]) << c.name << " " << i;
}

TEST(DecodeCodes, EmptyImageAndUnsupportedFormatsFindNothing) {
  // A width or height of 0 ends the work early, even where the other side or the buffer is not
  // empty.
  EXPECT_TRUE(decode_codes_multi_try({}, 0, 10, {}).empty());
  EXPECT_TRUE(decode_codes_multi_try(std::vector<std::uint8_t>(10), 10, 0, {}).empty());
  RgbImage page = white_page(200, 200);
  draw_qr(page, "VARNO-TEST", 40, 40, 4);
  const GrayImage g = code_gray(page);
  // A set without the page's format finds nothing, but the empty set further down finds the QR
  // code: empty means no restriction here, not no formats.
  EXPECT_TRUE(decode_codes_multi_try(g.pixels, g.width, g.height, {CodeFormat::Telepen}).empty());
  EXPECT_TRUE(decode_codes_multi_try(g.pixels, g.width, g.height, {CodeFormat::RectangularMicroQrCode}).empty());
  const auto found = decode_codes_multi_try(g.pixels, g.width, g.height, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "VARNO-TEST");
  EXPECT_EQ(found[0].format, CodeFormat::QrCode);
  EXPECT_EQ(found[0].points.size(), 4u);
}

TEST(CodeGray, UsesIntegerLumaWeights) {
  RgbImage img = white_page(3, 1);
  img.pixels = {255, 0, 0, 0, 255, 0, 10, 20, 30};
  const GrayImage g = code_gray(img);
  // The weights are 1063, 3576 and 361 over 5000, and the division truncates: 1063 * 255 / 5000 =
  // 54.2 gives 54, and (10630 + 71520 + 10830) / 5000 = 18.6 gives 18.
  EXPECT_EQ(g.pixels, (std::vector<std::uint8_t>{54, 182, 18}));
}

// A grey page takes its one channel as it is; every page must read as the weighted sum would read it, a page with a
// single colour pixel or with fewer bytes than its size (the missing pixels black) included.
TEST(CodeGray, GreyPagesReadAsTheWeightedSum) {
  // Each pixel has three equal channels holding its column number. The weights add up to 5000, so
  // the weighted sum of a grey pixel is exactly its own value, which is what lets one channel
  // stand for all three.
  RgbImage ramp = white_page(256, 3);
  for (std::size_t i = 0; i < ramp.pixels.size(); ++i)
    ramp.pixels[i] = static_cast<std::uint8_t>((i / 3) % 256);
  RgbImage tinted = ramp;
  // Pixel 300 is column 44 of the second row. With red at 255 its sum is (271065 + 3937 * 44) /
  // 5000 = 88, so copying a channel, 255 or 44, would be wrong.
  tinted.pixels[3 * 300] = 255;
  RgbImage short_buffer = ramp;
  // Seven bytes fewer take away the last two pixels and the third byte of the one before. All
  // three must read as 0, since a pixel with part of its bytes counts as absent.
  short_buffer.pixels.resize(short_buffer.pixels.size() - 7);
  const struct {
    const char *name;
    const RgbImage &image;
  } cases[] = {{"grey ramp", ramp}, {"one tinted pixel", tinted}, {"short buffer", short_buffer}};
  for (const auto &c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.image.width) * c.image.height;
    std::vector<std::uint8_t> weighted(n, 0);
    // Stops at the last pixel whose three bytes are all there; the rest keep the 0 they were
    // filled with.
    for (std::size_t i = 0; i < n && i * 3 + 2 < c.image.pixels.size(); ++i) {
      const std::uint32_t r = c.image.pixels[i * 3], g = c.image.pixels[i * 3 + 1], b = c.image.pixels[i * 3 + 2];
      weighted[i] = static_cast<std::uint8_t>((1063 * r + 3576 * g + 361 * b) / 5000);
    }
    const GrayImage g = code_gray(c.image);
    EXPECT_EQ(g.width, c.image.width) << c.name;
    EXPECT_EQ(g.height, c.image.height) << c.name;
    EXPECT_EQ(g.pixels, weighted) << c.name;
  }
}

GrayImage grey_of(const RgbImage &img) { return code_gray(img); }

std::string fmt_poly(int x, int y, int w, int h) {
  return json::array(
             {json::array({x, y}), json::array({x + w, y}), json::array({x + w, y + h}), json::array({x, y + h})})
      .dump();
}

// The bars cover rows 100 to 199, and the box adds a tenth of their height above and 55 hundredths
// below: 10 + 100 + 55 = 165 rows from row 90. With four points the width is truncated after
// subtracting, so 50.2 - 10.9 = 39.3 gives 39, where truncating the corners first would give 40.
TEST(EstimateCodeBox, BarcodeBarsAndBands) {
  RgbImage page = white_page(400, 400);
  fill_rect(page, 50, 100, 200, 100); // solid "bars" 100 rows tall
  const GrayImage g = grey_of(page);
  // Scan line inside the bars.
  EXPECT_EQ(estimate_code_box(g, {{50.2, 150}, {249.6, 150}}), (CodeBox{50, 90, 200, 165}));
  // Points at 10.4 and 200.6 give columns 10 to 200.
  EXPECT_EQ(estimate_code_box(g, {{10.4, 5}, {200.6, 5}}).w, 191);
  // Scan line a few rows below the bars finds them within the radius (max(4, 400/40) = 10).
  EXPECT_EQ(estimate_code_box(g, {{50, 207}, {250, 207}}), (CodeBox{50, 90, 200, 165}));
  // Over white paper: a band of max(8, 400/25) = 16 rows centred on the line.
  EXPECT_EQ(estimate_code_box(g, {{50, 300}, {250, 300}}), (CodeBox{50, 292, 200, 16}));
  // Centred on row 2 the band would start at -6; it moves down to row 0 and keeps its 16 rows
  // instead of being cut.
  EXPECT_EQ(estimate_code_box(g, {{50, 2}, {250, 2}}), (CodeBox{50, 0, 200, 16}));
  // Wholly right of the page.
  EXPECT_EQ(estimate_code_box(g, {{500, 20.7}, {600, 20.7}}), (CodeBox{500, 20, 1, 1}));
  // Two-dimensional: bounding box of the points, truncated.
  EXPECT_EQ(estimate_code_box(g, {{10.9, 20.5}, {50.2, 21}, {49.9, 60.7}, {11, 60}}), (CodeBox{10, 20, 39, 40}));
}

TEST(EstimateCodeBox, UpperRowWinsAtEqualDistance) {
  // A white scan line between two blocks of bars: the row above is tried first and a row below of equal
  // darkness does not replace it, so only the upper block (rows 100..149, 50 tall) is framed.
  RgbImage page = white_page(400, 400);
  fill_rect(page, 50, 100, 200, 50);
  fill_rect(page, 50, 151, 200, 100);
  const GrayImage g = grey_of(page);
  // Rows 149 and 151 are both one row away. The 50 rows of the upper block get 5 above and 27
  // below (27.5 truncated), so the box runs from 95 to 177, which is 82 rows.
  EXPECT_EQ(estimate_code_box(g, {{50, 150}, {250, 150}}), (CodeBox{50, 95, 200, 82}));
}

TEST(EstimateCodeBox, BarsCutAtPageEdges) {
  RgbImage page = white_page(100, 120);
  fill_rect(page, 10, 5, 60, 100);
  const GrayImage g = grey_of(page);
  // The 100 bar rows from 5 to 104 would give a box from -5 to 160. Both ends are cut to the page,
  // 0 and 120, and the height is taken after the cut.
  EXPECT_EQ(estimate_code_box(g, {{10, 50}, {70, 50}}), (CodeBox{10, 0, 60, 120}));
}

// Shrinking comes first and works from the left and the top: in the box without ink, 300 to 350,
// the left edge moves to 348, where two columns remain. Growth then moves each side outward on its
// own.
TEST(RefineCodeBox, TightensAndGrows) {
  RgbImage page = white_page(400, 300);
  fill_rect(page, 100, 100, 50, 40);
  const GrayImage g = grey_of(page);
  // Loose box shrinks onto the ink.
  EXPECT_EQ(refine_code_box(g, {80, 90, 100, 70}), (CodeBox{100, 100, 50, 40}));
  // A small box inside grows out to the ink's edges, at most 16 lines per side.
  EXPECT_EQ(refine_code_box(g, {110, 110, 10, 10}), (CodeBox{100, 100, 36, 36}));
  // The left side stops at the limit, 120 - 16 = 104, and the right at 130 + 16 = 146, giving 42
  // columns. The top reaches the ink's edge at 100 before its limit, and the bottom stops at 120 +
  // 16 = 136.
  EXPECT_EQ(refine_code_box(g, {120, 110, 10, 10}), (CodeBox{104, 100, 42, 36}));
  // No ink at all: width and height shrink to 2 and nothing grows.
  EXPECT_EQ(refine_code_box(g, {300, 200, 50, 50}), (CodeBox{348, 248, 2, 2}));
  // Partly outside the page: the result lies inside it.
  const CodeBox out = refine_code_box(g, {-50, -50, 1000, 1000});
  // The box is cut to the page before it shrinks, so negative or oversized input ends at the same
  // ink as a close one.
  EXPECT_EQ(out, (CodeBox{100, 100, 50, 40}));
}

TEST(RefineCodeBox, GrowthBridgesTwoEmptyColumnsNotThree) {
  RgbImage page = white_page(200, 100);
  fill_rect(page, 50, 20, 10, 20);
  fill_rect(page, 62, 20, 5, 20); // gap of two white columns (60, 61)
  fill_rect(page, 70, 20, 5, 20); // gap of three (67, 68, 69)
  const GrayImage g = grey_of(page);
  // From the right edge at 60 growth crosses columns 60 and 61, takes in the second block up to 67
  // and stops at the wider gap: 67 - 50 = 17. The white columns tried after the last ink do not
  // count.
  EXPECT_EQ(refine_code_box(g, {50, 20, 10, 20}), (CodeBox{50, 20, 17, 20}));
}

TEST(RefineCodeBox, GrowthLimitedPerSide) {
  RgbImage page = white_page(300, 60);
  // The ink spans the whole page width, so nothing but the limit can stop the growth: 100 - 16 =
  // 84 and 104 + 16 = 120, 36 columns in all.
  fill_rect(page, 0, 10, 300, 20);
  const GrayImage g = grey_of(page);
  // A 4-wide box grows by at most 16 columns each way.
  EXPECT_EQ(refine_code_box(g, {100, 10, 4, 20}), (CodeBox{84, 10, 36, 20}));
}

TEST(FindCodes, QrAndBarcodeWithExactBoxes) {
  SettingGuard env(&Settings::code_formats, nullptr);
  RgbImage page = white_page(800, 600);
  const int side = draw_qr(page, "VARNO-TEST", 100, 80, 5);
  const int bw = draw_linear(page, ZXing::BarcodeFormat::Code128, "ABC-12345", 400, 300, 3, 100);
  const auto codes = as_json(find_codes_in_image(page, read_code_formats(current_settings())));
  ASSERT_EQ(codes.size(), 2u);
  // The scan's order is not part of what is tested here, so the two results are told apart by
  // type.
  const json *qr = codes[0]["type"] == "qr" ? &codes[0] : &codes[1];
  const json *bar = codes[0]["type"] == "qr" ? &codes[1] : &codes[0];
  EXPECT_EQ((*qr)["text"], "VARNO-TEST");
  EXPECT_EQ((*qr)["x"], 100);
  EXPECT_EQ((*qr)["y"], 80);
  EXPECT_EQ((*qr)["w"], side);
  EXPECT_EQ((*qr)["h"], side);
  EXPECT_EQ((*qr)["label"], "qr");
  EXPECT_EQ((*qr)["score"], 1.0);
  EXPECT_EQ((*qr)["poly"], json::parse(fmt_poly(100, 80, side, side)));
  EXPECT_EQ((*bar)["type"], "barcode");
  EXPECT_EQ((*bar)["text"], "ABC-12345");
  EXPECT_EQ((*bar)["x"], 400);
  EXPECT_EQ((*bar)["y"], 300);
  EXPECT_EQ((*bar)["w"], bw);
  // The height is that of the bars alone. The estimate for 100 rows of bars is 165 rows high, so
  // the box must also have been tightened onto the ink before it is reported.
  EXPECT_EQ((*bar)["h"], 100);
}

TEST(FindCodes, LargePageDecodedSmallReportedFull) {
  SettingGuard env(&Settings::code_formats, nullptr);
  RgbImage page = white_page(4000, 3000);
  const int side = draw_qr(page, "BUYUK SAYFA", 1000, 2000, 12);
  const auto codes = as_json(find_codes_in_image(page, read_code_formats(current_settings())));
  ASSERT_EQ(codes.size(), 1u);
  // Whatever size the page is decoded at, the box must come back in pixels of the full page,
  // without a rounding error of even one pixel.
  EXPECT_EQ(codes[0]["x"], 1000);
  EXPECT_EQ(codes[0]["y"], 2000);
  EXPECT_EQ(codes[0]["w"], side);
}

TEST(FindCodes, FormatVariableRestrictsTheScan) {
  RgbImage page = white_page(300, 300);
  draw_qr(page, "VARNO-TEST", 50, 50, 4);
  // The guard must be in place before the formats are read below. With EAN-13 alone the QR code on
  // the page goes unreported.
  SettingGuard env(&Settings::code_formats, "ean_13");
  EXPECT_TRUE(find_codes_in_image(page, read_code_formats(current_settings())).empty());
  EXPECT_TRUE(find_codes_in_image(white_page(0, 0), read_code_formats(current_settings())).empty());
}

TEST(CodeResultsToZones, ScalesSortsAndDropsOverlaps) {
  SettingGuard env(&Settings::code_formats, nullptr);
  RgbImage page = white_page(1000, 400);
  const int side = draw_qr(page, "Q", 101, 60, 4);
  draw_linear(page, ZXing::BarcodeFormat::Code128, "SMALL", 500, 100, 2, 60);
  // A barcode from column 100 and under 850 wide leaves more than 50 white columns at the right
  // edge of the page, room for the light border the reader needs.
  ASSERT_LT(draw_linear(page, ZXing::BarcodeFormat::Code128, "LARGER-ONE", 100, 250, 3, 80), 850);
  const auto typed = code_results_to_zones(page, 0.5, 0.25, read_code_formats(current_settings()));
  const auto codes = as_json(typed);
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0]["type"], "qr");
  EXPECT_EQ(codes[1]["text"], "LARGER-ONE");
  EXPECT_EQ(codes[2]["text"], "SMALL");
  EXPECT_TRUE(codes[0]["x"].is_number_float());
  // The first factor scales x and w, the second y and h: 101 * 0.5 = 50.5 and 60 * 0.25 = 15.
  EXPECT_DOUBLE_EQ(codes[0]["x"].get<double>(), 50.5);
  EXPECT_DOUBLE_EQ(codes[0]["y"].get<double>(), 15.0);
  EXPECT_TRUE(codes[0]["y"].is_number_float()) << "a scaled whole value stays a floating number";
  EXPECT_DOUBLE_EQ(codes[0]["w"].get<double>(), side * 0.5);
  EXPECT_DOUBLE_EQ(codes[0]["poly"][2][1].get<double>(), (60 + side) * 0.25);
  // The codes passed in are scaled already. The zone's box is truncated to whole numbers, 50.5 to
  // 50, while its outline keeps the fractions, so the two can differ by less than one unit.
  const auto zones = zone_records_json(code_results_to_json({}, typed, page, 0.5, 0.25));
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0]["x"], 50);
  EXPECT_TRUE(zones[0]["x"].is_number_integer());
  EXPECT_EQ(zones[0]["code_text"], "Q");
  // The outline is copied as the code has it, scaled and floating.
  EXPECT_EQ(zones[0]["poly"].dump(), codes[0]["poly"].dump());
  EXPECT_TRUE(zones[0]["poly"][0][1].is_number_float());

  const auto unscaled = as_json(code_results_to_zones(page, 1, 1, read_code_formats(current_settings())));
  ASSERT_EQ(unscaled.size(), 3u);
  // With both factors 1 the coordinates stay whole numbers, unlike the 15.0 above, which is whole
  // but written as floating.
  EXPECT_TRUE(unscaled[0]["x"].is_number_integer());
}

TEST(CodeResultsToZones, FactorsThatAreNoFiniteNumbersGiveNoCodes) {
  SettingGuard env(&Settings::code_formats, nullptr);
  RgbImage page = white_page(300, 300);
  draw_qr(page, "VARNO-TEST", 50, 50, 4);
  // Shows first that the code is found with finite factors, so the empty results below are due to
  // the factors alone.
  ASSERT_EQ(code_results_to_zones(page, 2, 2, read_code_formats(current_settings())).size(), 1u);
  EXPECT_TRUE(
      code_results_to_zones(page, std::numeric_limits<double>::infinity(), 1, read_code_formats(current_settings()))
          .empty());
  EXPECT_TRUE(
      code_results_to_zones(page, 1, std::numeric_limits<double>::quiet_NaN(), read_code_formats(current_settings()))
          .empty());
}

json zone_of(const char *type, double x, double y, double w, double h) {
  return {{"type", type}, {"label", type}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"score", 0.9}};
}

TEST(CodeResultsToJson, RemovesCoveredZonesAndAppendsCodeZones) {
  const json code = {
      {"type", "barcode"}, {"label", "barcode"},   {"text", "123"}, {"score", 1.0}, {"x", 100}, {"y", 100}, {"w", 50},
      {"h", 50},           {"poly", json::array()}};
  struct Case {
    json zone;
    bool kept;
  } cases[] = {
      {zone_of("text", 90, 90, 60, 60), false},   // covered by more than half
      {zone_of("text", 75, 75, 100, 100), true},  // four times the code's size, holding it
      {zone_of("figure", 0, 0, 500, 500), false}, // figure holding a code goes whatever its size
      {zone_of("seal", 0, 0, 500, 500), false},   {zone_of("table", 0, 0, 500, 500), true},
      {zone_of("text", 300, 300, 10, 10), true},
  };
  for (const auto &c : cases) {
    // The first zone has 50 * 50 = 2500 of its 3600 covered, 69 percent, and goes; the second has
    // 2500 of 10000, 25 percent, and stays. A table of 500 x 500 stays where a figure or seal of
    // that size goes.
    const auto zones = zone_records_json(
        code_results_to_json({parse_zone_record(c.zone)}, {parse_code_result(code)}, white_page(10, 10), 1, 1));
    ASSERT_EQ(zones.size(), c.kept ? 2u : 1u) << c.zone.dump();
    // The code's zone comes last, after the zones that stayed. Comparing the dumped text also
    // tells 1.0 from 1, which comparing JSON values would not.
    EXPECT_EQ(
        zones.back().dump(),
        R"({"code_text":"123","h":50,"label":"barcode","poly":[],"score":1.0,"type":"barcode","w":50,"x":100,"y":100})");
  }
  // A code without label, poly or score still makes a full zone.
  const auto zones = zone_records_json(code_results_to_json(
      {}, {parse_code_result(json{{"x", 1.9}, {"y", 2}, {"w", 3}, {"h", 4}})}, white_page(1, 1), 1, 1));
  // Defaults fill the gaps: the score is 1.0, label and type are empty strings, and an absent
  // outline is null, not the empty list of the code above. The x of 1.9 is truncated to 1.
  EXPECT_EQ(zones[0].dump(),
            R"({"code_text":"","h":4,"label":"","poly":null,"score":1.0,"type":"","w":3,"x":1,"y":2})");
}

TEST(CodeResultsToJson, QrHiddenInSquareSealIsRescued) {
  RgbImage page = white_page(600, 600);
  const int side = draw_qr(page, "MUHUR-QR", 200, 200, 4);
  // A larger symbol would not fit the zones of 100 x 100 below, and the rescue would fail for the
  // wrong reason.
  ASSERT_LE(side, 100);
  SettingGuard env(&Settings::code_formats, "EAN_13"); // the page scan misses it; the rescue looks for QR codes anyway
  struct Case {
    json zone;
    bool rescued;
  } cases[] = {
      {zone_of("seal", 195, 195, 100, 100), true},
      {zone_of("figure", 97.5, 97.5, 50, 50), false}, // in image pixels only 50 x 50 at factor 1
      {zone_of("seal", 195, 225, 100, 40), false},    // ratio 2.5
      {zone_of("seal", 200, 200, 20, 20), false},     // too small
      {zone_of("seal", 0, 0, 600, 300), false},       // half of the page
      {zone_of("seal", 100, 100, 400, 400), false},   // square, but 0.44 of the page
      {zone_of("seal", 110, 110, 379, 379), true},    // square, 0.399 of the page
      {zone_of("text", 195, 195, 100, 100), false},
  };
  // Only figure and seal zones that are roughly square, not too small and not too large a part of
  // the page are searched. The two large squares bracket the size limit: 379 * 379 is 0.399 of the
  // page's 360000 pixels and passes, 400 * 400 is 0.444 and does not.
  for (const auto &c : cases) {
    const auto zones = zone_records_json(
        scan_page_codes({parse_zone_record(c.zone)}, page, 1, 1, read_code_formats(current_settings())));
    // A rescue turns the zone itself into a code zone and adds none, so the count stays 1 and the
    // zone keeps its own x instead of taking the code's.
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0]["type"] == "qr", c.rescued) << c.zone.dump();
    if (c.rescued) {
      EXPECT_EQ(zones[0]["code_text"], "MUHUR-QR");
      EXPECT_EQ(zones[0]["label"], "qr");
      EXPECT_EQ(zones[0]["x"], c.zone["x"]);
    }
  }
  // With factors from image pixels to zone units of 0.5, a 50 x 50 zone covers 100 x 100 image pixels.
  const auto zones = scan_page_codes({parse_zone_record(zone_of("figure", 97.5, 97.5, 50, 50))}, page, 0.5, 0.5,
                                     read_code_formats(current_settings()));
  // The zone is divided by the factors: 97.5 / 0.5 = 195 and 50 / 0.5 = 100, the same pixels as
  // the first case above.
  EXPECT_EQ(zones[0].type, "qr");
}

TEST(MakeCodeImageVariants, MarginsClippingAndEmptyRectangles) {
  RgbImage page = white_page(300, 300);
  // The code starts at (20, 20), and the rectangle starts 10 pixels further in and ends 10 rows
  // short of its bottom, just what the smallest margin makes up for. The spaces around the text
  // are trimmed from the result.
  const int side = draw_qr(page, " padded ", 20, 20, 4);
  // The rectangle stops short of the code; the margin of max(10, 0.2 h) reaches the rest.
  EXPECT_EQ(make_code_image_variants(page, 30, 30, side - 10, side - 20, {}), "padded");
  // A rectangle of the whole page has its margins cut at the page edges. A rectangle off the page
  // and one over white paper both give no value, so a caller cannot tell them apart.
  EXPECT_EQ(make_code_image_variants(page, 0, 0, 300, 300, {CodeFormat::QrCode}), "padded");
  EXPECT_EQ(make_code_image_variants(page, 400, 400, 50, 50, {}), std::nullopt);
  EXPECT_EQ(make_code_image_variants(page, 200, 200, 50, 50, {}), std::nullopt);
  // Adding the width to this x would overflow a signed 64-bit number, so the position has to be
  // checked before any sum is formed.
  EXPECT_EQ(make_code_image_variants(page, std::numeric_limits<std::int64_t>::max(), 0, 5, 5, {}), std::nullopt);
  EXPECT_EQ(make_code_image_variants(white_page(0, 0), 0, 0, 5, 5, {}), std::nullopt);
}

TEST(ScanZoneCodes, ReadsOneZone) {
  SettingGuard env(&Settings::code_formats, nullptr);
  RgbImage page = white_page(400, 400);
  const int side = draw_qr(page, "ZONE", 100, 100, 4);
  // Here the factors lead from zone units to image pixels, 50 * 2 = 100, the reverse of
  // scan_page_codes, which divides by them. Swapping the two conventions would search the wrong
  // part of the page.
  EXPECT_EQ(scan_zone_codes(page, parse_zone_record(zone_of("qr", 50, 50, side / 2.0, side / 2.0)), 2, 2,
                            read_code_formats(current_settings())),
            "ZONE");
  // A zone without width is not searched, although it touches the code. This and a search that
  // finds nothing both give an empty string.
  EXPECT_EQ(scan_zone_codes(page, parse_zone_record(zone_of("qr", 100, 100, 0, side)), 1, 1,
                            read_code_formats(current_settings())),
            "");
  EXPECT_EQ(scan_zone_codes(page, parse_zone_record(zone_of("qr", 300, 300, 50, 50)), 1, 1,
                            read_code_formats(current_settings())),
            "");
}

TEST(ScanImageCodes, ReadsFilesAndLeavesZonesOnFailure) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("varno_codes_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<json> zones{zone_of("text", 0, 0, 10, 10)};
  // The formats are read at each call and not when the lambda is made, so the guard set further
  // down still applies to the last call.
  const auto scanned = [&](const char *name) {
    return zone_records_json(scan_image_codes(parse_zone_records(zones), (dir / name).string(), 1, 1,
                                              read_code_formats(current_settings()), base::log_to_stderr));
  };
  // A file that is absent or cannot be decoded is no error for the caller: the zones come back as
  // they went in.
  EXPECT_EQ(scanned("missing.png"), zones);
  { std::ofstream((dir / "bad.png").string()) << "not an image"; }
  EXPECT_EQ(scanned("bad.png"), zones);

  RgbImage page = white_page(300, 200);
  draw_qr(page, "DOSYA", 150, 50, 4);
  // The matrix borrows the page's pixels without copying them, so its 200 rows and 300 columns
  // must match the page, which has to outlive it. OpenCV takes the channels as BGR, which makes no
  // difference in black and white.
  cv::Mat bgr(200, 300, CV_8UC3, page.pixels.data());
  ASSERT_TRUE(cv::imwrite((dir / "page.png").string(), bgr));
  SettingGuard env(&Settings::code_formats, nullptr);
  const auto out = scanned("page.png");
  // The text zone lies away from the code and stays first; the code's zone is appended behind it.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]["code_text"], "DOSYA");
  std::filesystem::remove_all(dir);
}

TEST(CodeResultsToZones, BlankTextsAndSmallBoxes) {
  SettingGuard env(&Settings::code_formats, nullptr);
  RgbImage page = white_page(700, 300);
  draw_qr(page, "   ", 20, 20, 4);                                          // blank QR: kept, empty text
  draw_linear(page, ZXing::BarcodeFormat::Code128, "   ", 200, 20, 2, 60);  // blank barcode: dropped
  draw_linear(page, ZXing::BarcodeFormat::Code128, "KISA", 200, 150, 2, 7); // bars 7 rows high: dropped
  const GrayImage g = code_gray(page);
  const auto raw = decode_codes_multi_try(g.pixels, g.width, g.height, {});
  // Proves that the reader itself decodes the low barcode, so its absence below comes from the
  // limit on height, 8 rows, and not from a failed read.
  ASSERT_TRUE(std::any_of(raw.begin(), raw.end(), [](const ReaderResult &r) { return r.text == "KISA"; }))
      << "the reader should see the short barcode";
  const auto found = find_codes_in_image(page, read_code_formats(current_settings()));
  for (const auto &c : found)
    EXPECT_NE(c.text, "KISA");
  const auto codes = code_results_to_zones(page, 1, 1, read_code_formats(current_settings()));
  // One code is left of three: the low barcode is already gone from the scan's own results, and
  // the blank one must be gone at this stage at the latest.
  ASSERT_EQ(codes.size(), 1u) << json(as_json(found)).dump();
  EXPECT_EQ(codes[0].type, "qr");
  EXPECT_EQ(codes[0].text, "");
  for (const auto &c : found)
    EXPECT_GE(c.box.h, 8);
}

TEST(CompareCodeResults, QrFirstThenLargerArea) {
  const CodeResult qr_small = parse_code_result({{"type", "qr"}, {"w", 10}, {"h", 10}});
  const CodeResult bar_big = parse_code_result({{"type", "barcode"}, {"w", 100}, {"h", 100}});
  const CodeResult bar_mid = parse_code_result({{"type", "barcode"}, {"w", 50}, {"h", 50}});
  EXPECT_TRUE(compare_code_results(qr_small, bar_big));
  EXPECT_FALSE(compare_code_results(bar_big, qr_small));
  EXPECT_TRUE(compare_code_results(bar_big, bar_mid));
  // A result must not precede itself, or sorting with this function would be undefined.
  EXPECT_FALSE(compare_code_results(bar_mid, bar_mid));
  // The code has no x or y, so it starts at 0 and ends at 100. The overlap is (100 - 90) * (100 -
  // 95) = 50.
  EXPECT_DOUBLE_EQ(box_overlap_area(bar_big, parse_zone_record({{"x", 90}, {"y", 95}, {"w", 20}, {"h", 20}})), 50.0);
  // The boxes are 100 columns apart, and the negative width must count as 0 instead of giving a
  // negative area.
  EXPECT_DOUBLE_EQ(box_overlap_area(bar_big, parse_zone_record({{"x", 200}, {"y", 0}, {"w", 20}, {"h", 20}})), 0.0);
}

} // namespace
} // namespace varno::doclayer
