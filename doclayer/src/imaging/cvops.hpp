#pragma once

// Image buffers and the pixel operations of the service: colour to grey, Otsu binarisation, grey resize,
// PNG/JPEG writing, and the affine warp and rotation used by deskew and page analysis. Everything is
// integer fixed point per pixel so that results are the same on every machine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varno::doclayer {

// 8-bit colour raster: row-major, top row first, three bytes per pixel (red, green, blue), rows packed.
// The byte of channel c of pixel (x, y) is at (y * width + x) * 3 + c.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The width and height of an image in pixels.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize &) const = default;
};

// 8-bit single-channel raster with the same layout, one byte per pixel.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// --- Pixel operations ---------------------------------------------------------------------------------

// Whether every pixel is grey (red, green and blue alike), as a scanner's grey or black-and-white page is. Every
// per-channel operation gives such a page's three channels alike, so it may work on one and copy it out.
bool all_grey(const RgbImage &image);
// The one channel of a grey page; the grey raster as red-green-blue.
GrayImage grey_channel(const RgbImage &image);
RgbImage grey_as_rgb(const GrayImage &image);

// The whole-image passes below cut a large image into bands for the worker threads; the result does not depend on
// the cut.

// Grey = (9798 R + 19235 G + 3735 B + 16384) >> 15; a trailing partial pixel is ignored.
std::vector<std::uint8_t> rgb_to_gray(std::span<const std::uint8_t> rgb);

// The number of bytes that are not 0 (the ink of a bilevel image).
std::size_t count_nonzero(std::span<const std::uint8_t> pixels);

// Otsu's threshold; pixels at or below it become 255 (ink), the rest 0. The threshold is 0..255.
std::pair<std::vector<std::uint8_t>, double> otsu_threshold_inverted(std::span<const std::uint8_t> gray);

// Bilinear resize in fixed point (11-bit weights). Sizes must be at least 1 and the source exactly w*h bytes;
// anything else is a programming error and aborts.
std::vector<std::uint8_t> resize_gray(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                                      std::uint32_t dw, std::uint32_t dh);

// What a scan's bilevel image is needed for, without making it: Otsu's threshold (as otsu_threshold_inverted finds
// it) and the number of pixels at or below it, the bilevel image's ink; and the bytes 255 at or below a threshold,
// 0 above it, by which resize_gray_mapped resizes the bilevel image straight from the grey one, to the same bytes as
// resize_gray of the bilevel image.
struct OtsuInk {
  int threshold = 0;
  std::size_t ink = 0;
};
OtsuInk otsu_ink(std::span<const std::uint8_t> gray);
std::array<std::uint8_t, 256> inverted_threshold_lookup(int threshold);
// resize_gray of the raster whose bytes are lookup[v] for the bytes v of src.
std::vector<std::uint8_t> resize_gray_mapped(std::span<const std::uint8_t> src, std::uint32_t w, std::uint32_t h,
                                             std::uint32_t dw, std::uint32_t dh,
                                             const std::array<std::uint8_t, 256> &lookup);

// How a PNG is compressed. Working copies are kept small: fast compression, each row filtered against the row above
// (on scanned pages about as small as with adaptive filters, and two to four times faster to write and to decode).
// Pixels only handed to the engine are stored as they are (deflate's stored blocks, no row filters): writing and
// decoding them costs little more than copying them, and they decode to the same pixels.
enum class PngCompression { Fast, Stored };

// PNG, 8-bit RGB (8-bit grey when every pixel is grey), no metadata chunks.
[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path &path, const RgbImage &image,
                                                         PngCompression compression = PngCompression::Fast);
// Same PNG encoding into an already open file descriptor (which is closed in all cases).
[[nodiscard]] std::expected<void, std::string> write_png_fd(int fd, const RgbImage &image,
                                                            PngCompression compression = PngCompression::Fast);

// JPEG of the image at the given quality (1..100), encoded in memory.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage &image, int quality);

// Encoded bytes written as the file's whole content; `kind` ("PNG", "JPEG") names the file in the error.
[[nodiscard]] std::expected<void, std::string>
write_image_bytes(const std::filesystem::path &path, std::span<const std::uint8_t> bytes, std::string_view kind);

// "jpg"/"jpeg" (any case): JPEG quality 95 written in one piece; anything else: PNG.
[[nodiscard]] std::expected<void, std::string> save_image(const std::filesystem::path &path, const RgbImage &image);

// --- Affine warp and rotation -------------------------------------------------------------------------

// Maps a source point (x, y) to (m[0] x + m[1] y + m[2], m[3] x + m[4] y + m[5]).
struct AffineMatrix {
  std::array<double, 6> m{1, 0, 0, 0, 1, 0};
};

// 32 x 32 phase blocks of k*k weights in 15-bit fixed point, each block summing to 32768.
struct InterpolationTable {
  int taps = 2;
  std::vector<std::int64_t> weights; // 1024 * taps * taps, block index ty * 32 + tx, cell ky * taps + kx
  std::span<const std::int64_t> block(unsigned tx, unsigned ty) const {
    const std::size_t n = static_cast<std::size_t>(taps) * static_cast<std::size_t>(taps);
    return std::span<const std::int64_t>(weights).subspan((ty * 32 + tx) * n, n);
  }
};

InterpolationTable build_interpolation_table(int taps);
// The process-wide tables (built once, on first use).
const InterpolationTable &bilinear_table();
const InterpolationTable &bicubic_table();

// Available parallelism capped at 8; 4 when it cannot be told.
unsigned worker_thread_count();

// One scoped worker per chunk of rows_per_chunk rows; worker i gets its chunk and i. A worker that throws,
// or that cannot be started, fails the call after every started worker has ended.
using RowOperation = std::function<void(std::span<std::uint8_t> chunk, std::size_t chunk_index)>;
[[nodiscard]] std::expected<void, std::string> parallel_rows(std::span<std::uint8_t> out, std::size_t rows_per_chunk,
                                                             std::size_t row_length, const RowOperation &op);

// Warps an interleaved 8-bit raster of any channel count by a source-to-destination matrix, with a
// constant border (one byte per channel). Bilinear unless bicubic is set.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
warp_affine(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height, std::uint32_t channels,
            std::uint32_t dst_width, std::uint32_t dst_height, const AffineMatrix &matrix, bool bicubic,
            std::span<const std::uint8_t> border);

// Rotation by angle_deg (positive: counter-clockwise as displayed) and scale about (cx, cy). The 41 skew
// candidates -5, -4.75, ..., 5 degrees use an exact cosine/sine table.
AffineMatrix rotation_about_center(double cx, double cy, double angle_deg, double scale);

// The cosine and sine that rotation_about_center uses for an angle.
std::pair<double, double> rotation_cos_sin(double angle_deg);

} // namespace varno::doclayer
