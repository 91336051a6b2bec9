/*
 * Turns page rasters into other rasters and into image files: grey conversion, Otsu binarisation,
 * bilinear resizing, rotation matrices, affine warps, and PNG or JPEG output. Pixels are blended
 * in integer fixed point, while floating point is used to derive positions, weights and
 * thresholds. Grey conversion, counting and thresholding split their pixels through
 * for_each_pixel_band, and the warp splits its rows through parallel_rows, with workers writing to
 * separate ranges or slots. To rotate, rotation_about_center supplies the forward matrix, and
 * warp_affine inverts it and reads its weights from tables built once. Broken size contracts in
 * resizing and warping abort, whereas encoding and file errors come back as std::expected texts.
 */
#include "doclayer/src/imaging/cvops.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/parallel.hpp"
#include "base/src/text.hpp"

// Checked in every build type: a broken size contract would otherwise read or write out of bounds.
#define VARNO_REQUIRE(cond)                                                                                            \
  do {                                                                                                                 \
    if (!(cond)) {                                                                                                     \
      std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                               \
      std::abort();                                                                                                    \
    }                                                                                                                  \
  } while (0)

namespace varno::doclayer {

using base::system_error_text;

namespace {

std::int64_t round_even_saturated(double v) {
  if (std::isnan(v))
    return 0;
  const double r = std::nearbyint(v);
  // The literal is not representable as a double and becomes 2^63, the first value that no longer
  // fits, so the test has to be >= and not >.
  if (r >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Saturates to the 16-bit range although the result is an int. A weight of exactly 1.0 scaled by
// 32768 therefore comes out as 32767, and build_interpolation_table has to make up the missing
// unit. NaN has no branch here, so callers must pass real numbers.
int round_even_float_to_short(float v) {
  const float r = std::nearbyint(v);
  if (r >= 32767.0f)
    return 32767;
  if (r <= -32768.0f)
    return -32768;
  return static_cast<int>(r);
}

} // namespace

// --- Pixel operations ---------------------------------------------------------------------------------

namespace {

// Pixels per piece of a whole-image pass: a page is cut into a few dozen pieces for the worker threads, while a
// small image stays on the calling thread.
constexpr std::size_t kPixelBand = std::size_t{1} << 18;

// Rounds up, so 600000 pixels make 3 bands, the last one covering 524288 to 600000. Zero pixels
// give zero bands, although for_each_pixel_band still calls band 0 once with an empty range;
// callers that keep one slot per band therefore allocate at least one.
std::size_t pixel_band_count(std::size_t pixels) { return (pixels + kPixelBand - 1) / kPixelBand; }

// band(b, begin, end) for every band b of [0, pixels), spread over the worker threads. The bands must not fail.
template <typename Band> void for_each_pixel_band(std::size_t pixels, const Band &band) {
  const std::size_t bands = pixel_band_count(pixels);
  if (bands <= 1) {
    band(0, 0, pixels);
    return;
  }
  const auto failure = base::run_in_parallel(bands, [&](std::size_t b) -> std::expected<void, std::string> {
    band(b, b * kPixelBand, std::min(pixels, (b + 1) * kPixelBand));
    return {};
  });
  // The callback above returns success whatever the band does, so a failure can only come from
  // run_in_parallel itself. Part of the output may then be unwritten, and since the callers have
  // no error path the process aborts.
  VARNO_REQUIRE(!failure);
}

} // namespace

std::vector<std::uint8_t> rgb_to_gray(std::span<const std::uint8_t> rgb) {
  const std::size_t n = rgb.size() / 3;
  std::vector<std::uint8_t> out(n);
  for_each_pixel_band(n, [&](std::size_t, std::size_t begin, std::size_t end) {
    const std::uint8_t *in = rgb.data();
    std::uint8_t *gray = out.data();
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t r = in[i * 3], g = in[i * 3 + 1], b = in[i * 3 + 2];
      // The weights add up to 32768, so a pixel with r = g = b keeps its value and white stays 255
      // with no clamp. Adding 16384, half a unit, before the shift rounds to nearest.
      gray[i] = static_cast<std::uint8_t>((9798 * r + 19235 * g + 3735 * b + 16384) >> 15);
    }
  });
  return out;
}

std::size_t count_nonzero(std::span<const std::uint8_t> pixels) {
  // One slot per band keeps the workers from sharing a counter; the totals are added on the
  // calling thread once the bands are done.
  std::vector<std::size_t> band_counts(std::max<std::size_t>(1, pixel_band_count(pixels.size())));
  for_each_pixel_band(pixels.size(), [&](std::size_t b, std::size_t begin, std::size_t end) {
    std::size_t n = 0;
    for (std::size_t i = begin; i < end; ++i)
      n += pixels[i] != 0 ? 1 : 0;
    band_counts[b] = n;
  });
  std::size_t total = 0;
  for (const std::size_t n : band_counts)
    total += n;
  return total;
}

namespace {

// Counts into a private histogram for each band and sums them afterwards, so the inner loop needs
// no atomics. The result does not depend on how the bands were scheduled.
std::array<std::uint64_t, 256> grey_histogram(std::span<const std::uint8_t> gray) {
  std::vector<std::array<std::uint64_t, 256>> band_hists(std::max<std::size_t>(1, pixel_band_count(gray.size())));
  for_each_pixel_band(gray.size(), [&](std::size_t b, std::size_t begin, std::size_t end) {
    auto &h = band_hists[b];
    h.fill(0);
    for (std::size_t i = begin; i < end; ++i)
      ++h[gray[i]];
  });
  std::array<std::uint64_t, 256> hist{};
  for (const auto &h : band_hists)
    for (int i = 0; i < 256; ++i)
      hist[i] += h[i];
  return hist;
}

// Finds the grey level that best separates the pixels at or below it from those above, by
// maximising the variance between the two classes. With half the pixels at 50 and half at 200,
// level 50 gives 0.25 * 150 * 150 = 5625; levels 51 to 199 only tie with it, and the strict
// comparison keeps 50.
int otsu_level(const std::array<std::uint64_t, 256> &hist, std::size_t pixels) {
  const double scale = 1.0 / static_cast<double>(pixels);
  double mu = 0;
  for (int i = 0; i < 256; ++i)
    mu += static_cast<double>(i) * static_cast<double>(hist[i]);
  mu *= scale;

  constexpr double eps = 1.0 / 8388608.0; // 2^-23
  double mu1 = 0, q1 = 0, best = 0;
  int threshold = 0;
  for (int i = 0; i < 256; ++i) {
    const double p = static_cast<double>(hist[i]) * scale;
    // Turns the running mean of the lower class back into a weighted sum, using the share from
    // before this level. The sum then takes in level i and is divided by the new share.
    mu1 *= q1;
    q1 += p;
    const double q2 = 1.0 - q1;
    // Skips levels that leave one class practically empty, since the means below divide by q1 and
    // q2. An image of a single grey value has no other kind of level, so its threshold stays 0: a
    // uniform page of 200 then has no pixel at or below it, while a uniformly black page lies
    // wholly below.
    if (std::min(q1, q2) < eps || std::max(q1, q2) > 1.0 - eps)
      continue;
    mu1 = (mu1 + static_cast<double>(i) * p) / q1;
    const double mu2 = (mu - q1 * mu1) / q2;
    const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
    if (sigma > best) {
      best = sigma;
      threshold = i;
    }
  }
  return threshold;
}

} // namespace

// Dark pixels, those at or below the Otsu level, become 255 and lighter ones 0, so count_nonzero
// on the result counts the ink. The level is returned as a double next to the raster.
std::pair<std::vector<std::uint8_t>, double> otsu_threshold_inverted(std::span<const std::uint8_t> gray) {
  const int threshold = otsu_level(grey_histogram(gray), gray.size());
  std::vector<std::uint8_t> out(gray.size());
  for_each_pixel_band(gray.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      out[i] = gray[i] <= threshold ? 255 : 0;
  });
  return {std::move(out), static_cast<double>(threshold)};
}

// Reads both the threshold and the ink count from one histogram, without building the binary
// image. The count equals the number of 255 bytes that otsu_threshold_inverted would produce,
// because both include the threshold level itself.
OtsuInk otsu_ink(std::span<const std::uint8_t> gray) {
  const auto hist = grey_histogram(gray);
  OtsuInk found{otsu_level(hist, gray.size()), 0};
  for (int i = 0; i <= found.threshold; ++i)
    found.ink += hist[i];
  return found;
}

// The same rule as otsu_threshold_inverted in table form. Passed to resize_gray_mapped, it gives
// the resize of the thresholded page without storing that page at full size.
std::array<std::uint8_t, 256> inverted_threshold_lookup(int threshold) {
  std::array<std::uint8_t, 256> lookup{};
  for (int v = 0; v < 256; ++v)
    lookup[v] = v <= threshold ? 255 : 0;
  return lookup;
}

namespace {

// For one axis, the left source index of each destination index and the weights of that sample and
// its right neighbour, in units of 1/2048.
struct AxisMap {
  std::vector<int> src;
  std::vector<int> w0, w1;
  std::uint32_t limit; // first destination index whose right tap would leave the source
};

AxisMap make_axis_map(std::uint32_t n, std::uint32_t dn, bool clamp) {
  AxisMap map{std::vector<int>(dn), std::vector<int>(dn), std::vector<int>(dn), dn};
  const double scale = 1.0 / (static_cast<double>(dn) / static_cast<double>(n));
  const int last = static_cast<int>(n) - 1;
  for (std::uint32_t d = 0; d < dn; ++d) {
    // Aligns pixel centres, not corners. Shrinking 4 to 2 puts destination 0 at 0.5 and
    // destination 1 at 2.5, so each averages two neighbours with weights 1024 and 1024. Enlarging
    // 2 to 4 puts destination 0 at -0.25 and destination 3 at 1.25, both beyond the outer centres,
    // which is why the edges need handling.
    float f = static_cast<float>((static_cast<double>(d) + 0.5) * scale - 0.5);
    const float fl = std::floor(f);
    int s = static_cast<int>(fl);
    f -= fl;
    // Columns are clamped here, and limit marks where the right neighbour stops existing: 3 in the
    // 2 to 4 example. Rows are mapped without clamping, so an index of -1 can remain;
    // resize_gray_samples clamps both row numbers itself.
    if (clamp) {
      if (s < 0) {
        s = 0;
        f = 0;
      }
      if (s + 1 >= static_cast<int>(n)) {
        map.limit = std::min(map.limit, d);
        if (s >= last) {
          s = last;
          f = 0;
        }
      }
    }
    map.src[d] = s;
    map.w0[d] = round_even_float_to_short((1.0f - f) * 2048.0f);
    map.w1[d] = round_even_float_to_short(f * 2048.0f);
  }
  return map;
}

} // namespace

namespace {

// The bilinear resize of the raster whose samples are sample(v) for the bytes v of src.
template <typename Sample>
std::vector<std::uint8_t> resize_gray_samples(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                                              std::uint32_t dw, std::uint32_t dh, const Sample &sample) {
  // Blends horizontally into 11-bit fixed-point sums, then vertically between two such rows. The
  // sample function is applied to source bytes before blending, so a lookup table acts on the
  // source and the output can still hold intermediate greys. A zero size or a mismatched buffer
  // aborts.
  VARNO_REQUIRE(w >= 1);
  VARNO_REQUIRE(h >= 1);
  VARNO_REQUIRE(dw >= 1);
  VARNO_REQUIRE(dh >= 1);
  VARNO_REQUIRE(src.size() == static_cast<std::size_t>(w) * h);

  const AxisMap cols = make_axis_map(w, dw, true);
  const AxisMap rows = make_axis_map(h, dh, false);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh);
  std::vector<std::int64_t> sum0(dw), sum1(dw);
  auto horizontal = [&](int row, std::vector<std::int64_t> &sums) {
    const std::uint8_t *s = src.data() + static_cast<std::size_t>(row) * w;
    for (std::uint32_t dx = 0; dx < dw; ++dx) {
      const int sx = cols.src[dx];
      // From limit on, the column index is the last source column and s[sx + 1] would belong to
      // the next row or lie past the buffer. The single sample takes the whole weight of 2048
      // instead.
      if (dx < cols.limit)
        sums[dx] = static_cast<std::int64_t>(sample(s[sx])) * cols.w0[dx] +
                   static_cast<std::int64_t>(sample(s[sx + 1])) * cols.w1[dx];
      else
        sums[dx] = static_cast<std::int64_t>(sample(s[sx])) * 2048;
    }
  };
  const int last_row = static_cast<int>(h) - 1;
  // Source row numbers currently held in sum0 and sum1, with -1 for none. They must change
  // together with the buffers, since they decide whether a horizontal pass can be skipped.
  int have0 = -1, have1 = -1;
  for (std::uint32_t dy = 0; dy < dh; ++dy) {
    // At the top and bottom edge both indices can clamp to the same row, which is then blended
    // with itself and so repeats the edge row.
    const int r0 = std::clamp(rows.src[dy], 0, last_row);
    const int r1 = std::clamp(rows.src[dy] + 1, 0, last_row);
    if (r0 != have0) {
      // When the window moves down by one row, the old lower row becomes the upper one. Swapping
      // the buffers reuses it, leaving a single new row to compute.
      if (r0 == have1) {
        std::swap(sum0, sum1);
        std::swap(have0, have1);
      } else {
        horizontal(r0, sum0);
        have0 = r0;
      }
    }
    if (r1 != have1) {
      horizontal(r1, sum1);
      have1 = r1;
    }
    const std::int64_t b0 = rows.w0[dy], b1 = rows.w1[dy];
    std::uint8_t *d = out.data() + static_cast<std::size_t>(dy) * dw;
    for (std::uint32_t dx = 0; dx < dw; ++dx) {
      // Removes the 22 fractional bits of the two passes in steps of 4, 16 and 2, with 2 added
      // before the last shift for rounding. For flat white the sum is 255 * 2048 = 522240, then
      // 32640 after the first shift; the two weighted parts add up to 1020, and (1020 + 2) >> 2 is
      // 255.
      const std::int64_t v = (((b0 * (sum0[dx] >> 4)) >> 16) + ((b1 * (sum1[dx] >> 4)) >> 16) + 2) >> 2;
      d[dx] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
    }
  }
  return out;
}

} // namespace

std::vector<std::uint8_t> resize_gray(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                                      std::uint32_t dw, std::uint32_t dh) {
  return resize_gray_samples(src, w, h, dw, dh, [](std::uint8_t v) { return v; });
}

std::vector<std::uint8_t> resize_gray_mapped(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                                             std::uint32_t dw, std::uint32_t dh,
                                             const std::array<std::uint8_t, 256> &lookup) {
  return resize_gray_samples(src, w, h, dw, dh, [&lookup](std::uint8_t v) { return lookup[v]; });
}

namespace {

// Whether `samples` bytes of red-green-blue pixels in rows of `row` bytes are all grey. Branch-free within a row,
// so a colour page costs one row's scan more than its first colour pixel.
bool grey_samples(const std::uint8_t *p, std::size_t samples, std::size_t row) {
  // The row length must be a nonzero multiple of 3: zero would never advance, and another value
  // would start later rows in the middle of a pixel. An empty buffer counts as grey.
  for (std::size_t start = 0; start < samples; start += row) {
    unsigned differ = 0;
    const std::size_t end = std::min(samples, start + row);
    for (std::size_t i = start; i + 2 < end; i += 3)
      differ |= static_cast<unsigned>(p[i] ^ p[i + 1]) | static_cast<unsigned>(p[i] ^ p[i + 2]);
    if (differ != 0)
      return false;
  }
  return true;
}

std::vector<std::uint8_t> first_channel(const std::uint8_t *p, std::size_t pixels) {
  std::vector<std::uint8_t> out(pixels);
  for (std::size_t i = 0; i < pixels; ++i)
    out[i] = p[3 * i];
  return out;
}

} // namespace

// A buffer shorter than its dimensions claim is reported as not grey instead of being read past
// its end. The minimum row of 3 keeps the scan's step nonzero for a zero width.
bool all_grey(const RgbImage &image) {
  const std::size_t samples = static_cast<std::size_t>(image.width) * image.height * 3;
  return image.pixels.size() >= samples &&
         grey_samples(image.pixels.data(), samples, std::max<std::size_t>(3, std::size_t{image.width} * 3));
}

// Takes the first of the three channels without checking that the others agree, so it represents
// the image faithfully only when all_grey holds. The pixel buffer must cover width * height
// pixels.
GrayImage grey_channel(const RgbImage &image) {
  return GrayImage{image.width, image.height,
                   first_channel(image.pixels.data(), static_cast<std::size_t>(image.width) * image.height)};
}

RgbImage grey_as_rgb(const GrayImage &image) {
  RgbImage out{image.width, image.height, {}};
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(3 * n);
  for (std::size_t i = 0; i < n; ++i)
    out.pixels[3 * i] = out.pixels[3 * i + 1] = out.pixels[3 * i + 2] = image.pixels[i];
  return out;
}

// --- PNG and JPEG writing ------------------------------------------------------------------------------

namespace {

// Carries libpng's error text across the longjmp from the error handler back to write_png_stream,
// which owns it.
struct PngErrorState {
  std::string message;
};

// libpng requires its error handler not to return. The text is stored first, then control jumps to
// the setjmp branch in write_png_stream, which frees the encoder and turns the text into an error
// result.
[[noreturn]] void png_error_to_longjmp(png_structp png, png_const_charp msg) {
  auto *st = static_cast<PngErrorState *>(png_get_error_ptr(png));
  if (st)
    st->message = msg ? msg : "";
  png_longjmp(png, 1);
}

void png_warning_ignore(png_structp, png_const_charp) {}

std::string jpeg_message(j_common_ptr cinfo) {
  char buf[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, buf);
  return buf;
}

// The manager has to stay the first member: libjpeg hands back a pointer to it, and
// jpeg_encode_error_exit casts that pointer to the whole structure to reach the jump buffer and
// the message.
struct JpegEncodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  std::string message;
};

// Replaces libjpeg's default handler, which would end the process. The message is formatted before
// the jump because the setjmp branch in encode_jpeg destroys the compressor.
[[noreturn]] void jpeg_encode_error_exit(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<JpegEncodeError *>(cinfo->err);
  err->message = jpeg_message(cinfo);
  std::longjmp(err->jump, 1);
}

[[nodiscard]] std::expected<void, std::string> write_png_stream(std::FILE *file, const RgbImage &image,
                                                                PngCompression compression) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3)
    return std::unexpected(fmt::format("PNG yazılamadı: geçersiz görüntü boyutu ({}×{})", image.width, image.height));
  PngErrorState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_to_longjmp, png_warning_ignore);
  if (!png)
    return std::unexpected(std::string("PNG yazılamadı: kodlayıcı başlatılamadı"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("PNG yazılamadı: kodlayıcı başlatılamadı"));
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected("PNG yazılamadı: " + state.message);
  }
  png_init_io(png, file);
  const bool stored = compression == PngCompression::Stored;
  // Stored output uses zlib level 0 and no filter, trading file size for speed. Otherwise level 1
  // is paired with the Up filter, which encodes the difference from the row above, so repeated
  // rows such as blank paper turn into zeros that compress well.
  png_set_compression_level(png, stored ? 0 : 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, stored ? PNG_FILTER_NONE : PNG_FILTER_UP);
  // A grey page is written as a grey PNG: a third of the samples to filter and compress, and every reader expands it
  // to the same red-green-blue pixels.
  const bool grey = all_grey(image);
  png_set_IHDR(png, info, image.width, image.height, 8, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  std::vector<std::uint8_t> grey_row(grey ? image.width : 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t *row = image.pixels.data() + y * stride;
    if (grey) {
      for (std::uint32_t x = 0; x < image.width; ++x)
        grey_row[x] = row[x * 3];
      row = grey_row.data();
    }
    png_write_row(png, const_cast<png_bytep>(row));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

// Takes over the stream and closes it on success and failure alike. An encoding error is reported
// ahead of a flush or close error.
[[nodiscard]] std::expected<void, std::string> write_png_file(std::FILE *file, const RgbImage &image,
                                                              PngCompression compression) {
  char buffer[8192];
  // The buffer must be set before the first write and must outlive the stream's use of it; it is a
  // local array, so the stream has to be closed before this function returns.
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  auto written = write_png_stream(file, image, compression);
  const bool flush_failed = std::fflush(file) != 0;
  const int err = errno;
  const bool close_failed = std::fclose(file) != 0;
  if (!written)
    return written;
  if (flush_failed || close_failed)
    return std::unexpected("PNG yazılamadı: " + system_error_text(err));
  return {};
}

} // namespace

// Returns the JPEG bytes in memory, or an error for a zero size or a pixel buffer too short for
// the dimensions. Quality is libjpeg's 1 to 100 scale.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage &image, int quality) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 3)
    return std::unexpected(fmt::format("JPEG yazılamadı: geçersiz görüntü boyutu ({}×{})", image.width, image.height));
  jpeg_compress_struct cinfo{};
  JpegEncodeError err{};
  // The error manager has to be in place before jpeg_create_compress, which can itself report an
  // error through it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_encode_error_exit;
  unsigned char *mem = nullptr;
  unsigned long mem_size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return std::unexpected("JPEG yazılamadı: " + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  // The size and input colour space come before jpeg_set_defaults, which picks the JPEG colour
  // space from them. Quality comes after it, because the defaults would overwrite the quantisation
  // tables.
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // jpeg_finish_compress writes the tail of the stream and settles the final buffer address and
  // length, so the copy has to follow it. The buffer comes from malloc inside libjpeg and is freed
  // here, not by jpeg_destroy_compress.
  std::vector<std::uint8_t> bytes(mem, mem + mem_size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return bytes;
}

[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path &path, const RgbImage &image,
                                                         PngCompression compression) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(fmt::format("PNG yazılamadı ({}): {}", path.string(), system_error_text(errno)));
  return write_png_fd(fd, image, compression);
}

// Takes ownership of the descriptor. If fdopen fails it is closed here, otherwise closing the
// stream closes it, so the caller must not close it again.
[[nodiscard]] std::expected<void, std::string> write_png_fd(int fd, const RgbImage &image, PngCompression compression) {
  std::FILE *file = ::fdopen(fd, "wb");
  if (!file) {
    const int err = errno;
    ::close(fd);
    return std::unexpected("PNG yazılamadı: " + system_error_text(err));
  }
  return write_png_file(file, image, compression);
}

// Picks the format from the extension, ignoring ASCII case: scan.JPG is written as JPEG at quality
// 95. Other extensions, or none at all, give a PNG.
[[nodiscard]] std::expected<void, std::string> save_image(const std::filesystem::path &path, const RgbImage &image) {
  std::string ext = path.extension().string();
  if (!ext.empty())
    ext.erase(0, 1);
  ext = base::ascii_lower(ext);
  if (ext != "jpg" && ext != "jpeg")
    return write_png(path, image);

  auto bytes = encode_jpeg(image, 95);
  if (!bytes)
    return std::unexpected(bytes.error());
  return write_image_bytes(path, *bytes, "JPEG");
}

[[nodiscard]] std::expected<void, std::string>
write_image_bytes(const std::filesystem::path &path, std::span<const std::uint8_t> bytes, std::string_view kind) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(fmt::format("{} yazılamadı ({}): {}", kind, path.string(), system_error_text(errno)));
  std::size_t done = 0;
  // A write may accept only part of the data, so the loop continues from the bytes already taken,
  // and a call interrupted by a signal is repeated. Other errors save errno before close can
  // change it.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{} yazılamadı ({}): {}", kind, path.string(), system_error_text(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0)
    return std::unexpected(fmt::format("{} yazılamadı ({}): {}", kind, path.string(), system_error_text(errno)));
  return {};
}

// --- Interpolation tables ------------------------------------------------------------------------------

InterpolationTable build_interpolation_table(int taps) {
  // Builds the weights for 32 by 32 sub-pixel phases, each block holding taps * taps integers that
  // sum to 32768. The block for row phase ty and column phase tx starts at (ty * 32 + tx) * taps *
  // taps, which is how warp_rows finds it.
  VARNO_REQUIRE(taps == 2 || taps == 4);
  std::array<std::array<float, 4>, 32> kernel{};
  for (int i = 0; i < 32; ++i) {
    const float t = static_cast<float>(i) * 0.03125f;
    if (taps == 2) {
      kernel[i] = {1.0f - t, t, 0, 0};
    } else {
      const float u = t + 1.0f, d = 1.0f - t;
      // Cubic convolution weights for the four taps at distances 1 + t, t, 1 - t and 2 - t. The
      // last is taken as the remainder, so the row adds up to one. At t = 0.5 they are -0.09375,
      // 0.59375, 0.59375 and -0.09375.
      const float c0 = ((u * -0.75f + 3.75f) * u - 6.0f) * u + 3.0f;
      const float c1 = ((t * 1.25f - 2.25f) * t) * t + 1.0f;
      const float c2 = ((d * 1.25f - 2.25f) * d) * d + 1.0f;
      const float c3 = 1.0f - c0 - c1 - c2;
      kernel[i] = {c0, c1, c2, c3};
    }
  }
  InterpolationTable table;
  table.taps = taps;
  const int cells = taps * taps;
  table.weights.resize(static_cast<std::size_t>(1024) * cells);
  for (int ty = 0; ty < 32; ++ty) {
    for (int tx = 0; tx < 32; ++tx) {
      std::int64_t *w = table.weights.data() + static_cast<std::size_t>(ty * 32 + tx) * cells;
      std::int64_t sum = 0;
      for (int ky = 0; ky < taps; ++ky) {
        for (int kx = 0; kx < taps; ++kx) {
          const float product = kernel[tx][kx] * kernel[ty][ky] * 32768.0f;
          w[ky * taps + kx] = round_even_float_to_short(product);
          sum += w[ky * taps + kx];
        }
      }
      // Rounding each weight separately can leave the block a little off 32768. The sum must be
      // exact: flat areas would otherwise change value, and cubic_inside would no longer agree
      // with the border formula in warp_pixel_bicubic.
      if (sum != 32768) {
        const std::int64_t diff = sum - 32768;
        const int c = taps / 2;
        int min_cell = c * taps + c, max_cell = min_cell;
        // With two taps the visited square reaches past the block; those cells stay out of the choice,
        // which leaves the only uneven bilinear block (phase 0, 0, where 1.0 saturates to 32767) as
        // {32767, 0, 0, 1}.
        for (int ky = c; ky < c + 2; ++ky) {
          for (int kx = c; kx < c + 2; ++kx) {
            if (ky >= taps || kx >= taps)
              continue;
            const int cell = ky * taps + kx;
            if (w[cell] < w[min_cell])
              min_cell = cell;
            else if (w[cell] > w[max_cell])
              max_cell = cell;
          }
        }
        // A shortfall is added to the largest of the candidate cells and a surplus is taken from
        // the smallest. For four taps the candidates are rows and columns 2 and 3.
        if (diff < 0)
          w[max_cell] -= diff;
        else
          w[min_cell] -= diff;
      }
    }
  }
  return table;
}

const InterpolationTable &bilinear_table() {
  // Built on first use; C++ makes the initialisation of a local static thread-safe, and the
  // reference stays valid until the program ends.
  static const InterpolationTable table = build_interpolation_table(2);
  return table;
}

const InterpolationTable &bicubic_table() {
  static const InterpolationTable table = build_interpolation_table(4);
  return table;
}

// --- Worker threads ------------------------------------------------------------------------------------

unsigned worker_thread_count() {
  // The standard allows 0 when the core count is unknown, in which case 4 is assumed. Larger
  // machines are capped at 8.
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0)
    return 4;
  return std::min(n, 8u);
}

[[nodiscard]] std::expected<void, std::string> parallel_rows(std::span<std::uint8_t> out, std::size_t rows_per_chunk,
                                                             std::size_t row_length, const RowOperation &op) {
  // Splits the output into chunks of whole rows and gives op each chunk with its index, so op can
  // work out its first row as index * rows_per_chunk. With 10 rows and 3 per chunk there are 4
  // chunks, the last holding one row. A zero chunk length aborts, even for empty output.
  const std::size_t chunk_length = rows_per_chunk * row_length;
  VARNO_REQUIRE(chunk_length != 0);
  if (out.empty())
    return {};
  const std::size_t chunks = (out.size() + chunk_length - 1) / chunk_length;
  const auto failure = base::run_in_parallel(chunks, [&](std::size_t i) -> std::expected<void, std::string> {
    const std::size_t begin = i * chunk_length;
    op(out.subspan(begin, std::min(chunk_length, out.size() - begin)), i);
    return {};
  });
  if (failure)
    return std::unexpected(fmt::format("iş parçacığı {} başarısız: {}", failure->index, failure->message));
  return {};
}

// --- Affine warp ---------------------------------------------------------------------------------------

namespace {

// All sixteen taps inside the source: the border terms cancel (the weights sum to 32768), leaving the plain
// weighted sum. CN is the channel count when known at compile time, 0 otherwise.
template <std::size_t CN>
inline void cubic_inside(const std::uint8_t *s, std::size_t stride, const std::int64_t *wts, std::uint8_t *d,
                         std::size_t cn_runtime) {
  const std::size_t cn = CN ? CN : cn_runtime;
  for (std::size_t c = 0; c < cn; ++c) {
    std::int64_t sum = 0;
    const std::uint8_t *row = s + c;
    for (int ky = 0; ky < 4; ++ky, row += stride) {
      const std::int64_t *wr = wts + ky * 4;
      sum += row[0] * wr[0] + row[cn] * wr[1] + row[2 * cn] * wr[2] + row[3 * cn] * wr[3];
    }
    // Cubic weights can be negative, so the sum may overshoot below 0 or above 255 beside a sharp
    // edge. Without the clamp the cast would wrap, turning slightly too bright into nearly black.
    d[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((sum + 16384) >> 15, 0, 255));
  }
}

// Weights run top left, top right, bottom left, bottom right. The caller must make sure that the
// column to the right and the row below exist, since both are read without a check.
template <std::size_t CN>
inline void linear_inside(const std::uint8_t *s0, std::size_t stride, const std::int64_t *wts, std::uint8_t *d,
                          std::size_t cn_runtime) {
  const std::size_t cn = CN ? CN : cn_runtime;
  const std::uint8_t *s1 = s0 + stride;
  for (std::size_t c = 0; c < cn; ++c) {
    const std::int64_t v = s0[c] * wts[0] + s0[c + cn] * wts[1] + s1[c] * wts[2] + s1[c + cn] * wts[3] + 16384;
    d[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v >> 15, 0, 255));
  }
}

// The inverse of the forward matrix: maps a destination pixel back to its source position.
struct InverseAffine {
  double a00, a01, a02, a10, a11, a12;
};

// A singular matrix yields the all-zero inverse, so every destination pixel samples the source origin.
InverseAffine invert_affine(const AffineMatrix &matrix) {
  const auto &m = matrix.m;
  double det = m[0] * m[4] - m[1] * m[3];
  det = det != 0.0 ? 1.0 / det : 0.0;
  InverseAffine inv{};
  inv.a00 = m[4] * det;
  inv.a01 = -m[1] * det;
  inv.a10 = -m[3] * det;
  inv.a11 = m[0] * det;
  // Sends the forward translation back through the inverted linear part. For a pure shift right by
  // 5, a02 becomes -5, so destination column 5 reads source column 0.
  inv.a02 = -inv.a00 * m[2] - inv.a01 * m[5];
  inv.a12 = -inv.a10 * m[2] - inv.a11 * m[5];
  return inv;
}

// Everything the pixel loop reads is copied into locals first: the loop stores bytes, and a byte store may
// alias any captured object, which would make the compiler reload them all after every pixel.
struct WarpContext {
  const std::uint8_t *src;
  const std::int64_t *adelta;
  const std::int64_t *bdelta;
  const std::int64_t *weights;
  const std::uint8_t *border;
  std::int64_t w, h;
  std::size_t cn, src_stride, row_length, block_size;
  std::uint32_t dst_width;
  bool bicubic;
  double a01, a02, a11, a12;
};

// One bilinear destination pixel from the 2x2 taps at (sx, sy); taps outside the source read the border.
inline void warp_pixel_bilinear(const WarpContext &k, std::int64_t sx, std::int64_t sy, const std::int64_t *wts,
                                std::uint8_t *d) {
  if (sx >= 0 && sy >= 0 && sx + 1 < k.w && sy + 1 < k.h) {
    const std::uint8_t *s0 = k.src + static_cast<std::size_t>(sy) * k.src_stride + static_cast<std::size_t>(sx) * k.cn;
    if (k.cn == 1)
      linear_inside<1>(s0, k.src_stride, wts, d, k.cn);
    else if (k.cn == 3)
      linear_inside<3>(s0, k.src_stride, wts, d, k.cn);
    else
      linear_inside<0>(s0, k.src_stride, wts, d, k.cn);
    return;
  }
  for (std::size_t c = 0; c < k.cn; ++c) {
    std::int64_t v = 16384;
    for (int t = 0; t < 4; ++t) {
      // Bit 0 of t selects the column and bit 1 the row, matching the weight order: t = 2 is the
      // tap directly below (sx, sy).
      const std::int64_t tx = sx + (t & 1), ty = sy + (t >> 1);
      const std::int64_t sample =
          (tx < 0 || tx >= k.w || ty < 0 || ty >= k.h)
              ? k.border[c]
              : k.src[static_cast<std::size_t>(ty) * k.src_stride + static_cast<std::size_t>(tx) * k.cn + c];
      v += sample * wts[t];
    }
    d[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v >> 15, 0, 255));
  }
}

// One bicubic destination pixel from the 4x4 taps around (sx, sy): the plain border when no tap reaches the
// source, the fast sum when all taps are inside, otherwise the border plus each inside tap's difference from it.
inline void warp_pixel_bicubic(const WarpContext &k, std::int64_t sx, std::int64_t sy, const std::int64_t *wts,
                               std::uint8_t *d) {
  // Taps span sx - 1 to sx + 2, so columns miss the source exactly when sx is below -2 or above
  // the width; rows work the same way.
  if (sx > k.w || sx < -2 || sy > k.h || sy < -2) {
    for (std::size_t c = 0; c < k.cn; ++c)
      d[c] = k.border[c];
    return;
  }
  const bool inside = sx - 1 >= 0 && sy - 1 >= 0 && sx + 2 < k.w && sy + 2 < k.h;
  if (inside) {
    const std::uint8_t *s =
        k.src + static_cast<std::size_t>(sy - 1) * k.src_stride + static_cast<std::size_t>(sx - 1) * k.cn;
    if (k.cn == 3)
      cubic_inside<3>(s, k.src_stride, wts, d, k.cn);
    else if (k.cn == 1)
      cubic_inside<1>(s, k.src_stride, wts, d, k.cn);
    else
      cubic_inside<0>(s, k.src_stride, wts, d, k.cn);
    return;
  }
  for (std::size_t c = 0; c < k.cn; ++c) {
    const std::int64_t b = k.border[c];
    // Starts as if all sixteen taps read the border, then lets taps inside the source replace
    // their share. With border 255 and a single inside tap of value 0 and weight 8192, the sum is
    // 255 * 24576, which gives 191.
    std::int64_t sum = b * 32768;
    for (int ky = 0; ky < 4; ++ky) {
      const std::int64_t ty = sy - 1 + ky;
      if (ty < 0 || ty >= k.h)
        continue;
      const std::uint8_t *srow = k.src + static_cast<std::size_t>(ty) * k.src_stride;
      for (int kx = 0; kx < 4; ++kx) {
        const std::int64_t tx = sx - 1 + kx;
        if (tx < 0 || tx >= k.w)
          continue;
        sum += (static_cast<std::int64_t>(srow[static_cast<std::size_t>(tx) * k.cn + c]) - b) * wts[ky * 4 + kx];
      }
    }
    d[c] = static_cast<std::uint8_t>(std::clamp<std::int64_t>((sum + 16384) >> 15, 0, 255));
  }
}

// Fills `rows` destination rows starting at `first_row` into `chunk`, each pixel from its fixed-point source
// position (10 fractional bits, rounded to the 32-step interpolation grid).
void warp_rows(const WarpContext &context, std::span<std::uint8_t> chunk, std::size_t first_row, std::size_t rows) {
  const WarpContext k = context;
  for (std::size_t r = 0; r < rows; ++r) {
    const double y = static_cast<double>(first_row + r);
    // The part of the source position that depends on the row, in 1/1024 pixel. It is rounded
    // apart from the column part in adelta and bdelta, so the inner loop only adds integers.
    const std::int64_t X0 = round_even_saturated((k.a01 * y + k.a02) * 1024.0);
    const std::int64_t Y0 = round_even_saturated((k.a11 * y + k.a12) * 1024.0);
    std::uint8_t *d = chunk.data() + r * k.row_length;
    for (std::uint32_t x = 0; x < k.dst_width; ++x, d += k.cn) {
      // Adding 16, half of a 32-unit grid step, rounds to the nearest phase. Source x 3.5 is 3584,
      // then 3600, giving pixel 3 and phase 16; 3.99 is 4086, then 4102, giving pixel 4 and phase
      // 0. The right shift rounds down for negative positions as well, so -0.5 becomes pixel -1
      // with phase 16.
      const std::int64_t X = X0 + k.adelta[x] + 16;
      const std::int64_t Y = Y0 + k.bdelta[x] + 16;
      const std::int64_t sx = X >> 10, sy = Y >> 10;
      const std::int64_t *wts =
          k.weights + static_cast<std::size_t>(((Y >> 5) & 31) * 32 + ((X >> 5) & 31)) * k.block_size;
      if (k.bicubic)
        warp_pixel_bicubic(k, sx, sy, wts, d);
      else
        warp_pixel_bilinear(k, sx, sy, wts, d);
    }
  }
}

} // namespace

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
warp_affine(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::uint32_t channels,
            std::uint32_t dst_width, std::uint32_t dst_height, const AffineMatrix &matrix, bool bicubic,
            std::span<const std::uint8_t> border) {
  // The matrix maps source to destination and is inverted here. The source must match its
  // dimensions exactly and the border needs one value per channel, or the process aborts. A
  // destination height of zero is allowed and yields an empty result.
  VARNO_REQUIRE(src.size() == static_cast<std::size_t>(width) * height * channels);
  VARNO_REQUIRE(border.size() == channels);
  VARNO_REQUIRE(dst_width >= 1);
  VARNO_REQUIRE(channels >= 1);

  // A grey page with a grey border: each channel of each pixel comes out of the same sum, so one is warped and
  // copied out, a third of the work.
  if (channels == 3 && border[0] == border[1] && border[0] == border[2] &&
      grey_samples(src.data(), src.size(), std::size_t{width} * 3)) {
    const std::vector<std::uint8_t> grey = first_channel(src.data(), std::size_t{width} * height);
    // The recursive call passes one channel, so it cannot enter this branch again.
    auto one = warp_affine(grey, width, height, 1, dst_width, dst_height, matrix, bicubic, border.first(1));
    if (!one)
      return one;
    return grey_as_rgb(GrayImage{dst_width, dst_height, std::move(*one)}).pixels;
  }

  const InverseAffine inv = invert_affine(matrix);
  std::vector<std::int64_t> adelta(dst_width), bdelta(dst_width);
  for (std::uint32_t x = 0; x < dst_width; ++x) {
    // The column part of the source position is the same for every row, so it is computed once per
    // column and shared read-only by the workers.
    adelta[x] = round_even_saturated(static_cast<double>(x) * inv.a00 * 1024.0);
    bdelta[x] = round_even_saturated(static_cast<double>(x) * inv.a10 * 1024.0);
  }

  const InterpolationTable &table = bicubic ? bicubic_table() : bilinear_table();
  const std::size_t row_length = static_cast<std::size_t>(dst_width) * channels;
  std::vector<std::uint8_t> out(row_length * dst_height);
  // The context borrows from the source, the border, the two delta vectors and the static table,
  // so these must outlive the parallel pass below.
  const WarpContext context{src.data(),
                            adelta.data(),
                            bdelta.data(),
                            table.weights.data(),
                            border.data(),
                            static_cast<std::int64_t>(width),
                            static_cast<std::int64_t>(height),
                            channels,
                            static_cast<std::size_t>(width) * channels,
                            row_length,
                            static_cast<std::size_t>(table.taps * table.taps),
                            dst_width,
                            bicubic,
                            inv.a01,
                            inv.a02,
                            inv.a11,
                            inv.a12};

  // Four chunks per worker thread: the pool balances them, so a thread that is slow to start or shares its core
  // with other work does not hold the whole warp back.
  const std::size_t chunks = 4 * static_cast<std::size_t>(worker_thread_count());
  // Rounds up and keeps at least one row, since parallel_rows rejects a zero chunk length. With 8
  // threads and 1000 rows, 32 chunks are aimed at and each gets 32 rows, so chunk 2 starts at row
  // 64.
  const std::size_t rows_per_chunk = std::max<std::size_t>(1, (dst_height + chunks - 1) / chunks);
  auto done = parallel_rows(out, rows_per_chunk, row_length, [&](std::span<std::uint8_t> chunk, std::size_t index) {
    warp_rows(context, chunk, index * rows_per_chunk, chunk.size() / row_length);
  });
  if (!done)
    return std::unexpected(done.error());
  return out;
}

// --- Rotation ------------------------------------------------------------------------------------------

namespace {

struct CosSin {
  double cos, sin;
};

// Folded at compile time by the compiler's correctly rounded evaluation, so the table does not depend
// on the run-time math library. Clang cannot fold cos and sin; its builds (the fuzzers) take the run-time values.
#if defined(__clang__)
#define VARNO_FOLDED_TABLE const
#else
#define VARNO_FOLDED_TABLE constexpr
#endif
// Entry k holds the cosine and sine of -5 + 0.25 * k degrees, so index 0 is -5, index 20 is 0 and
// index 40 is 5.
VARNO_FOLDED_TABLE std::array<CosSin, 41> skew_table = [] {
  std::array<CosSin, 41> table{};
  for (int k = 0; k <= 40; ++k) {
    const double r = (-5.0 + 0.25 * k) * 0.017453292519943295;
    table[k] = {__builtin_cos(r), __builtin_sin(r)};
  }
  return table;
}();
#undef VARNO_FOLDED_TABLE

} // namespace

std::pair<double, double> rotation_cos_sin(double angle_deg) {
  std::int64_t k = 0;
  if (!std::isnan(angle_deg)) {
    const double r = std::round((angle_deg + 5.0) * 4.0);
    if (r >= 9223372036854775807.0)
      k = std::numeric_limits<std::int64_t>::max();
    else if (r <= -9223372036854775808.0)
      k = std::numeric_limits<std::int64_t>::min();
    else
      k = static_cast<std::int64_t>(r);
  }
  if (k >= 0 && k <= 40 && static_cast<double>(k) * 0.25 - 5.0 == angle_deg)
    return {skew_table[static_cast<std::size_t>(k)].cos, skew_table[static_cast<std::size_t>(k)].sin};
  const double r = angle_deg * std::numbers::pi / 180.0;
  return {std::cos(r), std::sin(r)};
}

// Builds the forward matrix that turns by angle_deg and scales while leaving the centre in place.
// Positive angles turn counter-clockwise on an image whose y axis points down: at 90 degrees about
// (10, 10), the point (20, 10) lands at about (10, 0).
AffineMatrix rotation_about_center(double cx, double cy, double angle_deg, double scale) {
  // The centre is narrowed to single precision before the double arithmetic. Half-pixel centres of
  // ordinary page sizes survive this exactly, but other fractions can shift slightly.
  const double fx = static_cast<float>(cx), fy = static_cast<float>(cy);
  const auto [c, s] = rotation_cos_sin(angle_deg);
  const double alpha = scale * c, beta = scale * s;
  return AffineMatrix{{alpha, beta, (1 - alpha) * fx - beta * fy, -beta, alpha, (1 - alpha) * fy + beta * fx}};
}

} // namespace varno::doclayer
