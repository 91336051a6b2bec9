#pragma once

// Image files to RgbImage frames: TIFF frame by frame, other formats by the decoder their extension names,
// and a content-sniffing decoder as the last resort for files whose name or structure the first readers
// could not handle.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/cvops.hpp"

namespace varno::doclayer {

// One frame of an image file: its pixels, or the (Turkish) reason it could not be read.
using FrameResult = std::expected<RgbImage, std::string>;

// Decoding may allocate at most this many bytes of decoded samples per image.
inline constexpr std::uint64_t kDecodeByteBudget = 512ull * 1024 * 1024;
// Frames of the content-sniffing decoder are refused above this many pixels.
inline constexpr std::uint64_t kContentFramePixelLimit = 150'000'000;

// The single entry for image documents. Fails only when no decoder yields a single image; the error is
// then that of the extension-based decoder. Which decoder stood in for another goes to `log`.
[[nodiscard]] std::expected<std::vector<FrameResult>, std::string> load_image_frames(const std::filesystem::path &path,
                                                                                     const base::LogSink &log);

// Whether the file is a TIFF with more than one directory, from its header and directory chain alone, without
// decoding a frame. Other formats, and files libtiff cannot open, are not.
[[nodiscard]] bool tiff_has_several_frames(const std::filesystem::path &path);

// The decoder chosen by the file name's extension (PNG, JPEG, WebP, TIFF, GIF, BMP, PNM), one image.
[[nodiscard]] std::expected<RgbImage, std::string> decode_image_by_extension(const std::filesystem::path &path);

// Looks at the file's bytes, not its name: every directory of a TIFF, one frame of the other formats.
// Frame failures are entries "kare <n> okunamadı (WIC): <reason>"; an error means the file could not be
// opened or its format was not recognised at all.
[[nodiscard]] std::expected<std::vector<FrameResult>, std::string> decode_by_content(const std::filesystem::path &path);

// Width and height from the header of a PNG or JPEG file; other formats are decoded (the first frame, within the
// decoding budget). Nothing when the file cannot be read or decoded.
std::optional<ImageSize> image_file_size(const std::filesystem::path &path);

// Whether a PNG file's samples are its pixels as every reader here gives them: 8-bit grey or red-green-blue, not
// interlaced, and no chunk but the image data and notes of text, time or resolution (no transparency, palette,
// gamma, colour profile or orientation that one reader applies and another does not).
bool png_holds_plain_pixels(std::span<const std::uint8_t> bytes);

// A page image decoded from `source` written as a PNG at `path`: the source file's own bytes when it is such a PNG of
// the image's size (decoding it gives the image's pixels, and encoding them again is most of a scanned page's
// writing), the image encoded as write_png encodes it otherwise. `image` must be the one frame decoded from
// `source` as it was.
[[nodiscard]] std::expected<void, std::string>
write_decoded_page_png(const std::filesystem::path &path, const RgbImage &image, const std::filesystem::path &source);

// The TIFF reader's frame-by-frame list on its own (no fallbacks); an error means the file could not be
// opened as a TIFF at all.
[[nodiscard]] std::expected<std::vector<FrameResult>, std::string> read_tiff_frames(const std::filesystem::path &path);

} // namespace varno::doclayer
