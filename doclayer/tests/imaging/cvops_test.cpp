/*
 * Holds the grey conversion, thresholding, resizing, warping, PNG and JPEG writing and
 * row-parallel helpers to exact results, so that a rounding change of one grey level shows up as a
 * failure. Seeded generators build the input in memory. Where OpenCV has the same operation, both
 * run on the same bytes and the outputs are compared byte for byte; elsewhere the expected values
 * are worked out by hand. Files go to a scratch folder made inside the test that needs it, and are
 * read back both raw, for header bytes, and through a decoder, for pixels. Broken preconditions
 * are checked as process deaths, while file system and worker failures must come back as error
 * values.
 */
#include "doclayer/src/imaging/cvops.hpp"

#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include "doclayer/src/imaging/images.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace fs = std::filesystem;
using namespace varno::doclayer;

namespace {

// The same seed gives the same bytes on every run, so a failure can be repeated from the seed
// alone.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  // The distribution draws int because the standard does not allow it for 8-bit types. Its mapping
  // from generator to values is left to the standard library, so expected values must be computed
  // from these bytes, not stored as constants.
  std::uniform_int_distribution<int> dist(0, 255);
  std::vector<std::uint8_t> v(n);
  for (auto &b : v)
    b = static_cast<std::uint8_t>(dist(rng));
  return v;
}

// A smooth image with some noise: random bytes alone make every interpolation look alike.
std::vector<std::uint8_t> textured_bytes(std::uint32_t w, std::uint32_t h, std::uint32_t cn, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-20, 20);
  // The cast comes before the multiplication so that the product is formed in size_t and cannot
  // wrap at 32 bits.
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * cn);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < cn; ++c) {
        // The wave stays within 27 to 227, and noise of at most 20 either way keeps samples within
        // 7 to 247, so the clamp does not flatten any peaks. Adding c shifts the wave by one
        // radian per channel, which makes the channels differ and exposes a mix-up between them.
        const int base = static_cast<int>(127 + 100 * std::sin(0.3 * x + 0.17 * y + c));
        // Samples are interleaved, row after row. With w = 97 and cn = 3, channel 1 of the pixel
        // at x = 2, y = 1 is at (97 + 2) * 3 + 1 = 298.
        v[(static_cast<std::size_t>(y) * w + x) * cn + c] =
            static_cast<std::uint8_t>(std::clamp(base + noise(rng), 0, 255));
      }
  return v;
}

using TempDir = varno::testing::ScratchDir;

// A file that cannot be opened gives an empty vector, not an error, so a caller must know the file
// was written or check the size before indexing.
std::vector<std::uint8_t> read_all(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each channel has its own slope, so swapped channels or swapped axes change the pixels. The
// narrowing casts wrap: red at x = 37 is 259 - 256 = 3. The 31x17 image for the JPEG cases stays
// below that (red at most 210), and so has no sharp edge that lossy coding would blur.
RgbImage gradient_image(std::uint32_t w, std::uint32_t h) {
  RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto *p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>((x + y) * 3);
    }
  return img;
}

} // namespace

// The weights 9798, 19235 and 3735 add up to 32768, so white stays 255 after the shift by 15.
// Adding 16384, half a unit, rounds to nearest: pure red gives (9798 * 255 + 16384) >> 15 = 76,
// and (10, 20, 30) gives 611114 >> 15 = 18.
TEST(RgbToGray, FixedPointWeights) {
  struct Case {
    std::uint8_t r, g, b, grey;
  } cases[] = {{0, 0, 0, 0},    {255, 255, 255, 255}, {255, 0, 0, 76},     {0, 255, 0, 150},
               {0, 0, 255, 29}, {10, 20, 30, 18},     {128, 128, 128, 128}};
  for (const auto &c : cases) {
    const std::uint8_t px[] = {c.r, c.g, c.b};
    const auto out = rgb_to_gray(px);
    ASSERT_EQ(out.size(), 1u);
    // The formula and the literal in the table are checked separately, so a mistake copied into
    // one of them is caught by the other.
    const unsigned expected = (9798u * c.r + 19235u * c.g + 3735u * c.b + 16384u) >> 15;
    EXPECT_EQ(out[0], expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(out[0], c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // A trailing partial pixel is ignored.
  const std::uint8_t two_and_a_bit[] = {255, 255, 255, 0, 0, 0, 99, 99};
  EXPECT_EQ(rgb_to_gray(two_and_a_bit), (std::vector<std::uint8_t>{255, 0}));
}

// With a single grey level there is no split to find and the threshold stays 0. Pixels at or below
// the threshold become 255, so an all-black image turns wholly to ink and every other uniform
// image has none.
TEST(OtsuThreshold, UniformImagesGiveThresholdZero) {
  for (int v : {0, 1, 128, 255}) {
    const std::vector<std::uint8_t> img(100, static_cast<std::uint8_t>(v));
    const auto [bin, thr] = otsu_threshold_inverted(img);
    EXPECT_EQ(thr, 0.0) << v;
    EXPECT_EQ(bin, std::vector<std::uint8_t>(100, v == 0 ? 255 : 0)) << v;
  }
}

TEST(OtsuThreshold, SplitsTwoLevelsAndKeepsLowerThresholdOnTies) {
  std::vector<std::uint8_t> img(50, 40);
  img.resize(100, 200);
  const auto [bin, thr] = otsu_threshold_inverted(img);
  // Every threshold from 40 to 199 separates the two levels equally well: the first one wins.
  EXPECT_EQ(thr, 40.0);
  // The threshold itself belongs to the dark side: 40 is not above 40 and becomes 255, while 200
  // becomes 0.
  for (std::size_t i = 0; i < img.size(); ++i)
    EXPECT_EQ(bin[i], img[i] == 40 ? 255 : 0);
}

TEST(OtsuThreshold, AgreesWithOpenCvOnRandomImages) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    // Odd seeds give plain noise with a flat histogram, where many thresholds score nearly alike;
    // even seeds give the wave, whose histogram has more shape.
    auto bytes = seed % 2 ? random_bytes(97 * 61, seed) : textured_bytes(97, 61, 1, seed);
    const auto [bin, thr] = otsu_threshold_inverted(bytes);
    cv::Mat src(61, 97, CV_8UC1, bytes.data()), dst;
    // With the Otsu flag OpenCV ignores the threshold passed in (0 here) and returns the one it
    // chose, so the two can be compared as exact numbers.
    const double cv_thr = cv::threshold(src, dst, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    EXPECT_EQ(thr, cv_thr) << seed;
    // A matrix that OpenCV has just allocated is continuous, so total() bytes from data cover the
    // whole image without row padding.
    EXPECT_EQ(bin, std::vector<std::uint8_t>(dst.data, dst.data + dst.total())) << seed;
  }
}

TEST(ResizeGray, SameSizeIsIdentityAndOneColumnRepeats) {
  const auto src = random_bytes(13 * 7, 3);
  EXPECT_EQ(resize_gray(src, 13, 7, 13, 7), src);

  // With one source column there is no right-hand neighbour, so both horizontal taps must use that
  // column. The height is kept, so each row must come out as its own value repeated nine times,
  // with no blending between rows.
  const std::vector<std::uint8_t> column{10, 200, 37, 0, 255};
  const auto wide = resize_gray(column, 1, 5, 9, 5);
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 9; ++x)
      EXPECT_EQ(wide[y * 9 + x], column[y]) << x << "," << y;
}

TEST(ResizeGray, MatchesOpenCvBilinearFixedPoint) {
  // The sizes cover shrinking by exactly four and by nearly four (877 to 219), growing one axis
  // while shrinking the other, losing a single pixel, targets and sources one pixel wide, and one
  // axis left alone.
  struct Case {
    std::uint32_t w, h, dw, dh;
  } cases[] = {{100, 80, 25, 20}, {620, 877, 155, 219}, {37, 41, 90, 13}, {5, 5, 17, 23},  {64, 48, 63, 47},
               {3, 200, 1, 50},   {200, 3, 50, 1},      {1, 1, 4, 4},     {99, 77, 33, 77}};
  unsigned seed = 7;
  for (const auto &c : cases) {
    auto src = textured_bytes(c.w, c.h, 1, seed++);
    const auto ours = resize_gray(src, c.w, c.h, c.dw, c.dh);
    cv::Mat m(static_cast<int>(c.h), static_cast<int>(c.w), CV_8UC1, src.data()), d;
    cv::resize(m, d, cv::Size(static_cast<int>(c.dw), static_cast<int>(c.dh)), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(ours.size(), d.total());
    EXPECT_EQ(ours, std::vector<std::uint8_t>(d.data, d.data + d.total()))
        << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh;
  }
}

// The threshold, ink and shrunk bilevel image read off the grey image are those of the bilevel image itself, for
// textured, noisy, uniform and two-level images, shrunk by four as the skew search does, grown and kept.
TEST(OtsuInk, ReadsTheBilevelImageOffTheGreyOne) {
  // The step from 40 to 200 falls at pixel 700, halfway along row 17 of 40-pixel rows, so the
  // shrunk image meets both a vertical and a horizontal edge.
  std::vector<std::uint8_t> two_levels(40 * 30, 40);
  std::fill(two_levels.begin() + 700, two_levels.end(), 200);
  const struct {
    const char *name;
    std::vector<std::uint8_t> grey;
    std::uint32_t w, h, dw, dh;
  } cases[] = {{"textured", textured_bytes(97, 61, 1, 3), 97, 61, 24, 15},
               {"noise", random_bytes(123 * 45, 9), 123, 45, 30, 11},
               {"uniform white", std::vector<std::uint8_t>(33 * 17, 255), 33, 17, 8, 4},
               {"uniform black", std::vector<std::uint8_t>(33 * 17, 0), 33, 17, 8, 4},
               {"two levels", two_levels, 40, 30, 10, 7},
               {"grown", textured_bytes(21, 13, 1, 4), 21, 13, 50, 29},
               {"kept", textured_bytes(21, 13, 1, 5), 21, 13, 21, 13}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto [bilevel, threshold] = otsu_threshold_inverted(c.grey);
    const OtsuInk otsu = otsu_ink(c.grey);
    EXPECT_EQ(otsu.threshold, threshold);
    // Ink is the number of pixels at or below the threshold, which are the nonzero ones in the
    // inverted image.
    EXPECT_EQ(otsu.ink, count_nonzero(bilevel));
    // The lookup must be applied to the samples before they are blended. Halfway between 40 and
    // 200 with threshold 40, mapping first blends 255 and 0 to about 128, while blending first
    // gives 120, which would then map to 0.
    EXPECT_EQ(resize_gray_mapped(c.grey, c.w, c.h, c.dw, c.dh, inverted_threshold_lookup(otsu.threshold)),
              resize_gray(bilevel, c.w, c.h, c.dw, c.dh));
  }
}

// Each call breaks one condition, and the death message must name it. The 12 bytes fit the 4x3
// source, so the second call can fail only on the target width; the third claims 4x4 = 16 bytes.
// The parentheses are escaped because the expected text is a regular expression.
TEST(ResizeGrayDeathTest, BrokenPreconditionsNameTheCondition) {
  const std::vector<std::uint8_t> src(12, 0);
  EXPECT_DEATH(resize_gray(src, 0, 12, 4, 4), "w >= 1");
  EXPECT_DEATH(resize_gray(src, 4, 3, 0, 4), "dw >= 1");
  EXPECT_DEATH(resize_gray(src, 4, 4, 2, 2), "src.size\\(\\) == ");
}

// Letter case does not matter, and just the last extension counts, so "f.jpg.png" is a PNG. A name
// with another extension or none also gets PNG.
TEST(SaveImage, ExtensionChoosesTheEncoder) {
  TempDir dir;
  const RgbImage img = gradient_image(31, 17);
  struct Case {
    const char *name;
    bool jpeg;
  } cases[] = {{"a.jpg", true},  {"b.JPG", true},  {"c.JpEg", true},    {"d.png", false},
               {"e.tif", false}, {"noext", false}, {"f.jpg.png", false}};
  for (const auto &c : cases) {
    const fs::path p = dir.path / c.name;
    ASSERT_TRUE(save_image(p, img).has_value()) << c.name;
    const auto bytes = read_all(p);
    // This stops the test before the signature bytes are indexed in a file that is too short.
    ASSERT_GE(bytes.size(), 8u) << c.name;
    if (c.jpeg) {
      // A JPEG stream starts with FF D8; a PNG has the letters "PNG" in bytes 1 to 3 of its
      // signature.
      EXPECT_EQ(bytes[0], 0xFF) << c.name;
      EXPECT_EQ(bytes[1], 0xD8) << c.name;
    } else {
      EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG") << c.name;
    }
    // OpenCV recognises the format from the content, not the name, and returns blue-green-red,
    // hence the channel swap before comparing.
    cv::Mat back = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_FALSE(back.empty()) << c.name;
    cv::cvtColor(back, back, cv::COLOR_BGR2RGB);
    int worst = 0;
    for (std::size_t i = 0; i < img.pixels.size(); ++i)
      worst = std::max(worst, std::abs(int(back.data[i]) - int(img.pixels[i])));
    // JPEG is lossy and may be off by up to 40 levels in a sample; PNG has to return the pixels
    // unchanged.
    EXPECT_LE(worst, c.jpeg ? 40 : 0) << c.name;
  }
}

TEST(WritePng, LosslessRgbWithoutMetadataChunks) {
  TempDir dir;
  const RgbImage img = gradient_image(40, 9);
  const fs::path p = dir.path / "x.png";
  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before write_png opens the same path.
  std::ofstream(p) << "an older, longer file that must be truncated away ......................................";
  ASSERT_TRUE(write_png(p, img).has_value());
  const auto bytes = read_all(p);
  // IHDR: 8 bits, colour type 2 (RGB).
  EXPECT_EQ(bytes[24], 8);
  // The offsets follow from the PNG layout: 8 signature bytes, 4 of chunk length, 4 of chunk type,
  // then 4 each for width and height put the bit depth at byte 24 and the colour type at byte 25.
  EXPECT_EQ(bytes[25], 2);
  const std::string text(bytes.begin(), bytes.end());
  for (const char *chunk : {"tEXt", "iCCP", "gAMA", "sRGB", "pHYs", "tIME", "zTXt"})
    EXPECT_EQ(text.find(chunk), std::string::npos) << chunk;
  cv::Mat back = cv::imread(p.string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_8UC3);
  cv::cvtColor(back, back, cv::COLOR_BGR2RGB);
  EXPECT_EQ(std::vector<std::uint8_t>(back.data, back.data + back.total() * 3), img.pixels);
}

// A scanner's grey page is written as a grey PNG, a page with one coloured pixel as red-green-blue; the engine
// (OpenCV, in colour) and the service's decoder read the very pixels back from either, fast or stored.
TEST(WritePng, GreyPagesAsGreyPngsThatReadBackAsTheSamePixels) {
  TempDir dir;
  RgbImage grey{97, 31, {}};
  for (const std::uint8_t v : textured_bytes(97, 31, 1, 5))
    grey.pixels.insert(grey.pixels.end(), {v, v, v});
  RgbImage tinted = grey;
  // Pixel 500 is column 15 of row 5, and one step in its blue sample is the smallest possible
  // departure from grey. Treating the page as grey from a sample of pixels or within a tolerance
  // would lose it.
  tinted.pixels[3 * 500 + 2] ^= 1;
  struct Case {
    const char *name;
    const RgbImage &image;
    PngCompression compression;
    int colour_type; // IHDR: 0 grey, 2 red-green-blue
  } cases[] = {{"grey", grey, PngCompression::Fast, 0},
               {"grey stored", grey, PngCompression::Stored, 0},
               {"one tinted pixel", tinted, PngCompression::Fast, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so each write must also replace the previous file completely.
    const fs::path p = dir.path / "page.png";
    ASSERT_TRUE(write_png(p, c.image, c.compression).has_value());
    EXPECT_EQ(read_all(p)[25], c.colour_type);
    // Reading in colour expands a grey PNG to three equal channels, so one comparison serves both
    // colour types.
    cv::Mat back = cv::imread(p.string(), cv::IMREAD_COLOR);
    ASSERT_EQ(back.type(), CV_8UC3);
    cv::cvtColor(back, back, cv::COLOR_BGR2RGB);
    EXPECT_TRUE(std::vector<std::uint8_t>(back.data, back.data + back.total() * 3) == c.image.pixels);
    const auto decoded = decode_image_by_extension(p);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->pixels == c.image.pixels);
  }
}

TEST(WritePng, FileSystemErrorsAreValues) {
  TempDir dir;
  const RgbImage img = gradient_image(4, 4);
  // The parent folder does not exist and must not be created on the way. One path goes to the PNG
  // encoder and the other to the JPEG encoder, and both must report the failure in the returned
  // error.
  for (const fs::path &p : {dir.path / "missing" / "x.png", dir.path / "missing" / "x.jpg"}) {
    auto r = save_image(p, img);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_NE(r.error().find("yazılamadı"), std::string::npos) << r.error();
  }
}

// Pixels handed to the engine go as a PNG with stored blocks: the engine (OpenCV, in colour) and the service's own
// decoder must read exactly the pixels of the working copy's PNG from it, and it must really be stored.
TEST(WritePng, StoredGivesThePixelsOfTheFastOneUncompressed) {
  TempDir dir;
  // The widest image has 2481 * 3 * 31 + 31 = 230764 raw bytes. A stored deflate block holds at
  // most 65535, so this size needs several blocks, while the others fit in one.
  const struct { std::uint32_t w, h; } sizes[] = {{1, 1}, {3, 5}, {97, 2}, {2481, 31}};
  for (const auto &[w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const RgbImage img{w, h, textured_bytes(w, h, 3, w * 31 + h)};
    const fs::path fast = dir.path / "fast.png";
    const fs::path stored = dir.path / "stored.png";
    ASSERT_TRUE(write_png(fast, img).has_value());
    ASSERT_TRUE(write_png(stored, img, PngCompression::Stored).has_value());
    const std::vector<std::uint8_t> fast_bytes = read_all(fast), stored_bytes = read_all(stored);
    const std::size_t raw = img.pixels.size() + h; // a filter byte per row
    EXPECT_GE(stored_bytes.size(), raw);
    // The allowance covers the headers, checksums and block framing. For the widest image it is
    // 901 + 4096 bytes; for 1x1, with 4 raw bytes, the fixed part is what leaves room for the
    // chunks.
    EXPECT_LE(stored_bytes.size(), raw + raw / 256 + 4096);

    const cv::Mat from_fast = cv::imdecode(fast_bytes, cv::IMREAD_COLOR);
    const cv::Mat from_stored = cv::imdecode(stored_bytes, cv::IMREAD_COLOR);
    ASSERT_EQ(from_stored.type(), CV_8UC3);
    ASSERT_EQ(from_stored.size(), from_fast.size());
    // The infinity norm is the largest difference of any sample, so zero means the two files
    // decode alike.
    EXPECT_EQ(cv::norm(from_fast, from_stored, cv::NORM_INF), 0.0);
    cv::Mat rgb;
    cv::cvtColor(from_stored, rgb, cv::COLOR_BGR2RGB);
    EXPECT_TRUE(std::vector<std::uint8_t>(rgb.data, rgb.data + rgb.total() * 3) == img.pixels);
  }
}

TEST(InterpolationTable, BlocksSumToOneAndBilinearCornersAreExact) {
  for (int taps : {2, 4}) {
    const InterpolationTable t = build_interpolation_table(taps);
    // There are 32 sub-pixel phases on each axis, giving 32 * 32 = 1024 blocks of taps * taps
    // weights.
    ASSERT_EQ(t.weights.size(), 1024u * taps * taps);
    for (unsigned ty = 0; ty < 32; ++ty)
      for (unsigned tx = 0; tx < 32; ++tx) {
        std::int64_t sum = 0;
        for (auto w : t.block(tx, ty))
          sum += w;
        // 32768 stands for 1.0. If a block summed to anything else, a flat area would change
        // brightness under that phase.
        EXPECT_EQ(sum, 32768) << taps << " " << tx << "," << ty;
      }
  }
  const auto &bl = bilinear_table();
  // 1.0 saturates to 32767; the sum correction gives the missing unit to the far tap.
  EXPECT_EQ(std::vector<std::int64_t>(bl.block(0, 0).begin(), bl.block(0, 0).end()),
            (std::vector<std::int64_t>{32767, 0, 0, 1}));
  // Half a pixel to the right and none down splits the weight evenly over the upper two taps. In
  // the next block, a quarter right and a half down give 0.75 * 0.5 * 32768 = 12288 and 0.25 * 0.5
  // * 32768 = 4096.
  EXPECT_EQ(std::vector<std::int64_t>(bl.block(16, 0).begin(), bl.block(16, 0).end()),
            (std::vector<std::int64_t>{16384, 16384, 0, 0}));
  EXPECT_EQ(std::vector<std::int64_t>(bl.block(8, 16).begin(), bl.block(8, 16).end()),
            (std::vector<std::int64_t>{12288, 4096, 12288, 4096}));
  // Phase 0 of the cubic kernel puts everything on the centre tap (saturated), the correction on tap (2, 2).
  const auto &bc = bicubic_table();
  EXPECT_EQ(bc.block(0, 0)[5], 32767);
  EXPECT_EQ(bc.block(0, 0)[10], 1);
}

TEST(WarpAffine, MatchesOpenCvForBothKindsAndBorders) {
  struct Case {
    std::uint32_t w, h, cn, dw, dh;
    double angle, scale;
    bool bicubic;
    std::uint8_t border;
  } cases[] = {
      {80, 60, 1, 80, 60, 2.0, 1.0, false, 0},    {80, 60, 1, 80, 60, -4.75, 1.0, false, 0},
      {80, 60, 3, 80, 60, 1.3, 1.0, true, 255},   {57, 91, 3, 70, 50, 33.0, 0.7, true, 10},
      {57, 91, 1, 40, 120, -170.0, 1.4, true, 0}, {64, 64, 3, 64, 64, 90.0, 1.0, false, 200},
      {31, 29, 1, 31, 29, 0.25, 1.0, true, 0},    {200, 150, 1, 200, 150, 45.5, 2.5, false, 77},
  };
  unsigned seed = 11;
  for (const auto &c : cases) {
    auto src = textured_bytes(c.w, c.h, c.cn, seed++);
    // Both sides get this same forward matrix, from source to target. OpenCV inverts it itself
    // because no inverse-map flag is passed.
    const AffineMatrix m = rotation_about_center(c.w * 0.5, c.h * 0.5, c.angle, c.scale);
    const std::vector<std::uint8_t> border(c.cn, c.border);
    auto ours = warp_affine(src, c.w, c.h, c.cn, c.dw, c.dh, m, c.bicubic, border);
    ASSERT_TRUE(ours.has_value());
    cv::Mat s(static_cast<int>(c.h), static_cast<int>(c.w), CV_8UC(static_cast<int>(c.cn)), src.data()), d;
    // The header wraps the six doubles in place, row by row. The const_cast is needed because the
    // constructor takes a mutable pointer; warpAffine just reads the matrix.
    cv::Mat mm(2, 3, CV_64F, const_cast<double *>(m.m.data()));
    cv::warpAffine(s, d, mm, cv::Size(static_cast<int>(c.dw), static_cast<int>(c.dh)),
                   c.bicubic ? cv::INTER_CUBIC : cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(c.border));
    ASSERT_EQ(ours->size(), d.total() * c.cn);
    EXPECT_EQ(*ours, std::vector<std::uint8_t>(d.data, d.data + d.total() * c.cn))
        << c.w << "x" << c.h << " angle " << c.angle << (c.bicubic ? " bicubic" : " bilinear");
  }
}

// A grey page (its three channels alike, a grey border) is warped on one channel and copied out; the bytes are still
// the library's. A grey page with a tinted border takes the colour path.
TEST(WarpAffine, GreyPageTakesOneChannelAndGivesTheLibrarysBytes) {
  const std::uint32_t w = 97, h = 73;
  const auto plane = textured_bytes(w, h, 1, 23);
  std::vector<std::uint8_t> src;
  for (const std::uint8_t v : plane)
    src.insert(src.end(), {v, v, v});
  const AffineMatrix m = rotation_about_center(w * 0.5, h * 0.5, -1.7, 1.0);
  for (bool bicubic : {false, true})
    for (const std::vector<std::uint8_t> &border :
         {std::vector<std::uint8_t>{255, 255, 255}, std::vector<std::uint8_t>{0, 0, 0},
          std::vector<std::uint8_t>{250, 240, 10}}) {
      // The target is four columns wider and three rows shorter than the source, so mixing up the
      // two sizes shows, and the added columns bring the border into the picture.
      auto ours = warp_affine(src, w, h, 3, w + 4, h - 3, m, bicubic, border);
      ASSERT_TRUE(ours.has_value());
      cv::Mat s(static_cast<int>(h), static_cast<int>(w), CV_8UC3, src.data()), d;
      cv::Mat mm(2, 3, CV_64F, const_cast<double *>(m.m.data()));
      cv::warpAffine(s, d, mm, cv::Size(static_cast<int>(w + 4), static_cast<int>(h - 3)),
                     bicubic ? cv::INTER_CUBIC : cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                     cv::Scalar(border[0], border[1], border[2]));
      EXPECT_EQ(*ours, std::vector<std::uint8_t>(d.data, d.data + d.total() * 3))
          << (bicubic ? "bicubic" : "bilinear") << " border " << int(border[2]);
    }
}

TEST(WarpAffine, IdentitySingularAndEmptyEdgeCases) {
  const auto src = textured_bytes(23, 19, 3, 5);
  const std::vector<std::uint8_t> border{1, 2, 3};
  for (bool bicubic : {false, true}) {
    // A default matrix is the identity. Even the bicubic kernel must then return the source
    // untouched, including at the edges where its taps reach into the border.
    auto same = warp_affine(src, 23, 19, 3, 23, 19, AffineMatrix{}, bicubic, border);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, src) << bicubic;

    // The linear part is zero, so the matrix has no inverse. The expected result is the first
    // source pixel everywhere, not the border colour and not an error.
    auto flat = warp_affine(src, 23, 19, 3, 11, 7, AffineMatrix{{0, 0, 5, 0, 0, 9}}, bicubic, border);
    ASSERT_TRUE(flat.has_value());
    ASSERT_EQ(flat->size(), 11u * 7 * 3);
    for (std::size_t i = 0; i < flat->size(); ++i)
      EXPECT_EQ((*flat)[i], src[i % 3]) << bicubic << " " << i;

    // A target without rows is a success with no bytes.
    auto empty = warp_affine(src, 23, 19, 3, 23, 0, AffineMatrix{}, bicubic, border);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
  }
}

TEST(WarpAffine, SmallRotationOfWhitePageWithWhiteAndBlackBorder) {
  const std::uint32_t w = 60, h = 40;
  const std::vector<std::uint8_t> white(static_cast<std::size_t>(w) * h, 255);
  const AffineMatrix m = rotation_about_center(w * 0.5, h * 0.5, 3.0, 1.0);
  for (bool bicubic : {false, true}) {
    const std::uint8_t white_border[] = {255}, black_border[] = {0};
    auto a = warp_affine(white, w, h, 1, w, h, m, bicubic, white_border);
    ASSERT_TRUE(a.has_value());
    // Blending white with white must stay at 255, so weights that do not sum to one would show as
    // grey specks along the edge.
    EXPECT_EQ(*a, white);
    auto b = warp_affine(white, w, h, 1, w, h, m, bicubic, black_border);
    ASSERT_TRUE(b.has_value());
    // The top left target pixel maps back to y = 20 - 30 * sin 3° - 20 * cos 3°, about -1.54,
    // which is more than a row above the page, so black dominates there.
    EXPECT_LT((*b)[0], 128);
    EXPECT_LT((*b)[w - 1], 255);
    EXPECT_LT((*b)[(h - 1) * w], 255);
    EXPECT_EQ((*b)[(h / 2) * w + w / 2], 255); // the centre stays on the page
  }
}

TEST(RotationAboutCenter, TableRowsAndLibraryFormula) {
  struct Case {
    double angle, cos, sin;
  } table_rows[] = {{-5.0, 0.9961946980917455, -0.08715574274765817},
                    {0.0, 1.0, 0.0},
                    {0.25, 0.9999904807207345, 0.004363309284746571},
                    {0.75, 0.999914327574007, 0.013089595571344441},
                    {5.0, 0.9961946980917455, 0.08715574274765817}};
  for (const auto &c : table_rows) {
    const auto [cs, sn] = rotation_cos_sin(c.angle);
    // These angles are compared bit for bit with literals, so their results must not vary with the
    // platform's cosine and sine.
    EXPECT_EQ(cs, c.cos) << c.angle;
    EXPECT_EQ(sn, c.sin) << c.angle;
  }
  for (double a : {0.8, 5.25, -5.25, 90.0, -0.3, 1e300}) {
    const auto [cs, sn] = rotation_cos_sin(a);
    // The order of operations matters for exact equality: multiplying by pi / 180 instead could
    // round differently in the last bit.
    const double r = a * std::numbers::pi / 180.0;
    EXPECT_EQ(cs, std::cos(r)) << a;
    EXPECT_EQ(sn, std::sin(r)) << a;
  }
  const auto [nc, ns] = rotation_cos_sin(std::nan(""));
  EXPECT_TRUE(std::isnan(nc) && std::isnan(ns));

  // Centre coordinates go through 32-bit floats; the matrix follows the usual rotation about a point.
  const double cx = 1000.1, cy = 20.3;
  const AffineMatrix m = rotation_about_center(cx, cy, 0.75, 2.0);
  // 1000.1 becomes about 1000.09998 as a float. Using the double directly would change the
  // translation terms and fail the exact comparison below.
  const double fx = static_cast<float>(cx), fy = static_cast<float>(cy);
  const double al = 2.0 * 0.999914327574007, be = 2.0 * 0.013089595571344441;
  EXPECT_EQ(m.m, (std::array<double, 6>{al, be, (1 - al) * fx - be * fy, -be, al, (1 - al) * fy + be * fx}));
  // Positive angles turn counter-clockwise as displayed: a point right of the centre moves up.
  const AffineMatrix q = rotation_about_center(50, 50, 90, 1);
  // The point (60, 50) must land on (50, 40), and y grows downwards, so that is up. A tolerance is
  // needed because the cosine of 90 degrees is not exactly zero in floating point.
  EXPECT_NEAR(q.m[0] * 60 + q.m[1] * 50 + q.m[2], 50, 1e-9);
  EXPECT_NEAR(q.m[3] * 60 + q.m[4] * 50 + q.m[5], 40, 1e-9);
}

TEST(ParallelRows, ChunksCoverTheBufferInOrder) {
  // Ten rows in chunks of three need four calls, the last with a single row of 4 bytes. The other
  // cases are one chunk that fits exactly, one row per chunk, and a chunk size larger than the
  // buffer.
  struct Case {
    std::size_t rows, rows_per_chunk, row_length;
  } cases[] = {{10, 3, 4}, {8, 8, 1}, {7, 1, 5}, {1, 5, 3}};
  for (const auto &c : cases) {
    std::vector<std::uint8_t> buf(c.rows * c.row_length, 0);
    std::atomic<int> calls{0};
    auto r = parallel_rows(buf, c.rows_per_chunk, c.row_length, [&](std::span<std::uint8_t> chunk, std::size_t i) {
      ++calls;
      // The callback gets the chunk's index, not its first row. In chunk 3 of the first case the
      // value is 3 * 3 + k / 4 = 9, so each byte ends up holding its own row number, and a chunk
      // given the wrong index or slice shows.
      for (std::size_t k = 0; k < chunk.size(); ++k)
        chunk[k] = static_cast<std::uint8_t>(i * c.rows_per_chunk + k / c.row_length);
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(calls, static_cast<int>((c.rows + c.rows_per_chunk - 1) / c.rows_per_chunk));
    for (std::size_t k = 0; k < buf.size(); ++k)
      EXPECT_EQ(buf[k], k / c.row_length) << k;
  }
  std::vector<std::uint8_t> none;
  // A plain int is enough here because an empty buffer must not call the function at all.
  int calls = 0;
  EXPECT_TRUE(parallel_rows(none, 2, 2, [&](std::span<std::uint8_t>, std::size_t) { ++calls; }).has_value());
  EXPECT_EQ(calls, 0);
}

TEST(ParallelRows, AFailedWorkerFailsTheCallAfterAllWorkersEnd) {
  std::vector<std::uint8_t> buf(40, 0);
  std::atomic<int> finished{0};
  // The 40 bytes make ten chunks of one row. Chunk 3 throws and the other nine must still finish,
  // so the count of 9 shows that a failure does not cancel the rest and that the call waits for
  // them. The exception's text has to survive in the returned error.
  auto r = parallel_rows(buf, 1, 4, [&](std::span<std::uint8_t> chunk, std::size_t i) {
    if (i == 3)
      throw std::runtime_error("bozuk satır");
    chunk[0] = 1;
    ++finished;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("bozuk satır"), std::string::npos);
  EXPECT_EQ(finished, 9);
}

TEST(ParallelRowsDeathTest, ZeroChunkLength) {
  std::vector<std::uint8_t> buf(4);
  // A chunk length of zero could never cover the buffer, so it ends the process with the named
  // condition instead of returning an error value.
  EXPECT_DEATH((void)parallel_rows(buf, 0, 4, [](std::span<std::uint8_t>, std::size_t) {}), "chunk_length != 0");
}

TEST(WorkerThreadCount, CappedAtEight) {
  const unsigned n = worker_thread_count();
  // The standard library may report the number of hardware threads as 0 when it is unknown; the
  // count used for work must still be at least one.
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 8u);
}
