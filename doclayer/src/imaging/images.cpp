/*
 * Turns image files of several formats into packed 8-bit RGB and writes decoded pages out as PNG.
 * Each decoder reads the header first, passes the size to a SizeCheck, and makes its pixel buffer
 * only after that. One route goes by the file extension and holds the decode to a byte budget; the
 * other goes by the leading bytes and holds it to a pixel limit. load_image_frames joins the two
 * and, for TIFF, can merge their results page by page. Failures travel as strings in
 * std::expected, so a bad TIFF page becomes an entry in the list instead of ending the file.
 */
#include "doclayer/src/imaging/images.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/src/text.hpp"

namespace fs = std::filesystem;

namespace varno::doclayer {

namespace {

// --- Size rules --------------------------------------------------------------------------------------------

// Called with the image's size and the bytes per pixel its decoder produces, before anything large is
// allocated. Returns the reason to refuse, if any.
using SizeCheck = std::function<std::optional<std::string>(std::uint64_t w, std::uint64_t h, std::uint64_t bpp)>;

// Bytes per pixel count as at least 3, because the result is RGB even when the source is grey.
// With the 512 MiB the message names, that allows 178,956,970 pixels at 3 bytes and 134,217,728 at
// 4. Zero sizes are refused here, so code after the check may divide by or clamp to the
// dimensions.
std::optional<std::string> budget_rule(std::uint64_t w, std::uint64_t h, std::uint64_t bpp) {
  if (w == 0 || h == 0)
    return fmt::format("görüntü boyutu geçersiz ({}×{})", w, h);
  const std::uint64_t bytes_per_pixel = std::max<std::uint64_t>(bpp, 3);
  // Each side is compared with the budget before the two are multiplied, which keeps w * h from
  // wrapping in 64 bits. Dividing the budget, rather than multiplying the pixel count once more,
  // serves the same end.
  if (w > kDecodeByteBudget || h > kDecodeByteBudget || w * h > kDecodeByteBudget / bytes_per_pixel)
    return fmt::format("görüntü çözme bellek sınırını aşıyor ({}×{}, en fazla 512 MiB)", w, h);
  return std::nullopt;
}

// The same signature as budget_rule so that either can serve as the SizeCheck, but the bytes per
// pixel are ignored: this rule limits the pixel count alone. decode_by_content also calls it
// directly, to tell a size refusal from a decoding failure.
std::optional<std::string> content_frame_rule(std::uint64_t w, std::uint64_t h, std::uint64_t) {
  if (w == 0 || h == 0 || w > kContentFramePixelLimit || h > kContentFramePixelLimit || w * h > kContentFramePixelLimit)
    return fmt::format("kare boyutu kabul edilmedi ({}×{})", w, h);
  return std::nullopt;
}

// --- Files and formats ---------------------------------------------------------------------------------

enum class Format { Png, Jpeg, WebP, Tiff, Gif, Bmp, Pnm, Unknown };

// The name goes into messages. The switch has no default, so a compiler can warn when a new Format
// is added without a name; Unknown falls out to the question mark.
const char *format_name(Format f) {
  switch (f) {
  case Format::Png:
    return "PNG";
  case Format::Jpeg:
    return "JPEG";
  case Format::WebP:
    return "WebP";
  case Format::Tiff:
    return "TIFF";
  case Format::Gif:
    return "GIF";
  case Format::Bmp:
    return "BMP";
  case Format::Pnm:
    return "PNM";
  case Format::Unknown:
    break;
  }
  return "?";
}

// "Scan.JPG" gives "jpg". The dot is cut off, and a path without an extension gives an empty
// string, which format_from_extension maps to Unknown.
std::string lower_extension(const fs::path &path) {
  std::string ext = path.extension().string();
  if (!ext.empty())
    ext.erase(0, 1);
  return base::ascii_lower(ext);
}

// Expects what lower_extension returns: lower case and no dot. The answer is only a claim about
// the file; decode_image_by_extension checks it against sniff_format before decoding.
Format format_from_extension(const std::string &ext) {
  if (ext == "png")
    return Format::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
    return Format::Jpeg;
  if (ext == "webp")
    return Format::WebP;
  if (ext == "tif" || ext == "tiff")
    return Format::Tiff;
  if (ext == "gif")
    return Format::Gif;
  if (ext == "bmp" || ext == "dib")
    return Format::Bmp;
  if (ext == "pbm" || ext == "pgm" || ext == "ppm" || ext == "pnm")
    return Format::Pnm;
  return Format::Unknown;
}

// Judges by the leading bytes alone, so callers may pass just the head of a file. Decoders rely on
// the lengths tested here: decode_with_opencv reads BMP fields up to byte 25 and pnm_header_check
// reads d[1] without testing the size again.
Format sniff_format(std::span<const std::uint8_t> d) {
  // A negative entry in the pattern matches any byte. The index must move exactly once per entry:
  // the first condition advances it for real values, the else branch for wildcards.
  auto starts = [&](std::initializer_list<int> magic) {
    if (d.size() < magic.size())
      return false;
    std::size_t i = 0;
    for (int b : magic)
      if (b >= 0 && d[i++] != b)
        return false;
      else if (b < 0)
        ++i;
    return true;
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
    return Format::Png;
  if (starts({0xFF, 0xD8, 0xFF}))
    return Format::Jpeg;
  // The wildcard covers the version digit, so both GIF87a and GIF89a match. In the WebP pattern
  // below, four wildcards skip the RIFF length field.
  if (starts({'G', 'I', 'F', '8', -1, 'a'}))
    return Format::Gif;
  if (starts({'R', 'I', 'F', 'F', -1, -1, -1, -1, 'W', 'E', 'B', 'P'}))
    return Format::WebP;
  // Little-endian and big-endian files each have two version numbers: 42 for classic TIFF and 43
  // for BigTIFF.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))
    return Format::Tiff;
  // 26 bytes reach to the end of the 32-bit height field at offset 22, the furthest field that the
  // BMP branch reads before it tests the length again.
  if (starts({'B', 'M'}) && d.size() >= 26)
    return Format::Bmp;
  if (d.size() >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && std::isspace(d[2]))
    return Format::Pnm;
  return Format::Unknown;
}

// Reads until end of file instead of trusting the size from fstat, which serves only to reserve
// memory. Pipes and files that grow or shrink during the read therefore still give the bytes that
// were actually there.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(fmt::format("dosya açılamadı ({}): {}", path.string(), std::strerror(errno)));
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt read before any byte arrives; that is no file error, so the read is
      // simply repeated.
      if (errno == EINTR)
        continue;
      // close may overwrite errno, so the cause is kept before the descriptor is released.
      const int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("dosya okunamadı ({}): {}", path.string(), std::strerror(err)));
    }
    if (n == 0)
      break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

// --- PNG -----------------------------------------------------------------------------------------------

struct PngDecode {
  // State shared by png_decode_inner and its callbacks. It lives in decode_png, outside the
  // function that calls setjmp, so the vectors and the message survive a longjmp and are destroyed
  // normally afterwards.
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
  const SizeCheck *check = nullptr;
  std::string message;
  RgbImage image;
  // Pointers into image.pixels, one per row. They hold only as long as that vector is not resized,
  // so they are filled after its final resize.
  std::vector<png_bytep> rows;
};

// libpng requires its error callback not to return, so this jumps to the setjmp in
// png_decode_inner. A message that is already set wins over the new one, so the first cause is the
// one reported.
[[noreturn]] void png_decode_error(png_structp png, png_const_charp msg) {
  auto *st = static_cast<PngDecode *>(png_get_error_ptr(png));
  if (st->message.empty())
    st->message = msg ? msg : "bilinmeyen hata";
  png_longjmp(png, 1);
}

void png_decode_warning(png_structp, png_const_charp) {}

// libpng wants exactly n bytes or an error, so a short remainder ends the decode through
// png_error, which does not return. pos never passes the end of the data, so the subtraction
// cannot wrap.
void png_decode_read(png_structp png, png_bytep out, png_size_t n) {
  auto *st = static_cast<PngDecode *>(png_get_io_ptr(png));
  if (st->data.size() - st->pos < n)
    png_error(png, "dosya beklenenden erken bitti (kesik PNG)");
  std::memcpy(out, st->data.data() + st->pos, n);
  st->pos += n;
}

// Returns false with st.message set. Everything that owns memory across libpng calls sits in st or
// in the two libpng structures, because a longjmp skips the destructors of locals in this frame.
bool png_decode_inner(PngDecode &st) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_decode_error, png_decode_warning);
  if (!png) {
    st.message = "çözücü başlatılamadı";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    st.message = "çözücü başlatılamadı";
    return false;
  }
  // The jump target must be set before the first libpng call that can report a read or format
  // error. Control comes back here with a non-zero value, and the two structures are released in
  // this one place for all such errors.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &st, png_decode_read);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colour = png_get_color_type(png, info);
  std::uint64_t channels = png_get_channels(png, info);
  // A palette image stores one channel, but expansion turns each index into three, or four when a
  // transparency table is present. The size check must see the expanded figure; 16-bit samples
  // double it, so RGBA at 16 bits counts as 8 bytes per pixel.
  if (colour == PNG_COLOR_TYPE_PALETTE)
    channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
  if (auto refusal = (*st.check)(w, h, channels * (depth == 16 ? 2 : 1))) {
    st.message = *refusal;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Together these settings bring every PNG kind to 8-bit RGB: palettes and low-bit greys are
  // expanded, 16-bit samples cut to 8, alpha dropped without blending, and grey copied to three
  // channels. They must be set before png_read_update_info, which computes the resulting row
  // length.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are spaced at w * 3 bytes. If the transformed rows were longer than
  // that, libpng would write past them, so any other length ends the decode.
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(w) * 3)
    png_error(png, "beklenmeyen satır uzunluğu");
  st.image.width = w;
  st.image.height = h;
  st.image.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  st.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y)
    st.rows[y] = st.image.pixels.data() + static_cast<std::size_t>(y) * w * 3;
  png_read_image(png, st.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Moves the image out of the state only on success; a partly filled image is discarded together
// with the state.
[[nodiscard]] std::expected<RgbImage, std::string> decode_png(std::span<const std::uint8_t> data,
                                                              const SizeCheck &check) {
  PngDecode st;
  st.data = data;
  st.check = &check;
  if (!png_decode_inner(st))
    return std::unexpected(st.message);
  return std::move(st.image);
}

// --- JPEG ----------------------------------------------------------------------------------------------

struct JpegDecode {
  // mgr must stay the first member: the callbacks receive a pointer to the error manager and cast
  // it back to JpegDecode.
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  std::string message;
  std::span<const std::uint8_t> data;
  const SizeCheck *check = nullptr;
  RgbImage image;
  std::vector<std::uint8_t> row;
};

// Formats the current libjpeg message with its parameters. JMSG_LENGTH_MAX is the buffer size that
// format_message expects.
std::string jpeg_text(j_common_ptr cinfo) {
  char buf[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, buf);
  return buf;
}

// libjpeg's own handler would end the process. This one keeps the text and jumps back into
// jpeg_decode_inner; it must not return.
[[noreturn]] void jpeg_decode_error_exit(j_common_ptr cinfo) {
  auto *st = reinterpret_cast<JpegDecode *>(cinfo->err);
  st->message = jpeg_text(cinfo);
  std::longjmp(st->jump, 1);
}

// A truncated file would otherwise decode "successfully" with its missing part painted grey.
void jpeg_decode_emit(j_common_ptr cinfo, int level) {
  // Level -1 marks a warning. Only the premature-end warning is turned into a failure; other
  // warnings and trace messages are dropped, so a file with slight damage still decodes.
  if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    auto *st = reinterpret_cast<JpegDecode *>(cinfo->err);
    st->message = jpeg_text(cinfo);
    std::longjmp(st->jump, 1);
  }
}

// cinfo and st belong to decode_jpeg, so after a longjmp the caller can still destroy the
// decompressor and read the message. Both the plain false returns and the jump leave that clean-up
// to the caller.
bool jpeg_decode_inner(JpegDecode &st, jpeg_decompress_struct &cinfo) {
  if (setjmp(st.jump))
    return false;
  jpeg_create_decompress(&cinfo);
  // Progressive files keep every coefficient in memory; past the budget libjpeg fails instead of growing.
  cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeByteBudget);
  jpeg_mem_src(&cinfo, st.data.data(), static_cast<unsigned long>(st.data.size()));
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg has no conversion from CMYK to RGB, so these files are requested as CMYK (it does
  // convert YCCK to that) and turned into RGB by hand below. Other colour spaces, grey included,
  // are asked for directly as RGB.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (auto refusal =
          (*st.check)(cinfo.image_width, cinfo.image_height, static_cast<std::uint64_t>(cinfo.num_components))) {
    st.message = *refusal;
    return false;
  }
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width, h = cinfo.output_height;
  const std::size_t comps = static_cast<std::size_t>(cinfo.output_components);
  st.image.width = static_cast<std::uint32_t>(w);
  st.image.height = static_cast<std::uint32_t>(h);
  st.image.pixels.resize(w * h * 3);
  st.row.resize(w * comps);
  // Adobe writes CMYK JPEGs inverted; that is what nearly every CMYK JPEG in the wild is.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    // The row number is taken before the read, because jpeg_read_scanlines advances
    // output_scanline.
    const std::size_t y = cinfo.output_scanline;
    JSAMPROW rowp = st.row.data();
    jpeg_read_scanlines(&cinfo, &rowp, 1);
    std::uint8_t *out = st.image.pixels.data() + y * w * 3;
    if (!cmyk) {
      std::memcpy(out, st.row.data(), w * 3);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t *p = &st.row[x * 4];
      // The formula needs values where 255 means no ink. Adobe files already store them that way;
      // others are inverted first. For example, stored 55 for cyan and 127 for black become 200
      // and 128, and red is 200 * 128 / 255 = 100.
      int c = p[0], m = p[1], yy = p[2], k = p[3];
      if (!inverted)
        c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      out[x * 3] = static_cast<std::uint8_t>(c * k / 255);
      out[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
      out[x * 3 + 2] = static_cast<std::uint8_t>(yy * k / 255);
    }
  }
  // Finishing reads on to the end-of-image marker, so a file cut off after its last row can still
  // fail here through jpeg_decode_emit.
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Sets up the error manager before jpeg_decode_inner creates the decompressor, since creation can
// already report an error. cinfo starts zeroed, so jpeg_destroy_decompress has nothing to free if
// creation itself jumped out.
[[nodiscard]] std::expected<RgbImage, std::string> decode_jpeg(std::span<const std::uint8_t> data,
                                                               const SizeCheck &check) {
  JpegDecode st;
  st.data = data;
  st.check = &check;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&st.mgr);
  st.mgr.error_exit = jpeg_decode_error_exit;
  st.mgr.emit_message = jpeg_decode_emit;
  const bool ok = jpeg_decode_inner(st, cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (!ok)
    return std::unexpected(st.message);
  return std::move(st.image);
}

// --- WebP ----------------------------------------------------------------------------------------------

[[nodiscard]] std::expected<RgbImage, std::string> decode_webp(std::span<const std::uint8_t> data,
                                                               const SizeCheck &check) {
  // Reads only the header, which gives the size for the check before anything is allocated.
  // Animations are refused because the one-shot decoder used below handles still images.
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(std::string("WebP başlığı okunamadı"));
  if (features.has_animation)
    return std::unexpected(std::string("hareketli WebP desteklenmiyor"));
  if (auto refusal = check(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                           features.has_alpha ? 4 : 3))
    return std::unexpected(*refusal);
  RgbImage image{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), {}};
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // The output buffer is exactly height rows of width * 3 bytes. Alpha is dropped, not blended, so
  // transparent pixels show whatever colour the file stores for them. A null result covers corrupt
  // and truncated data alike.
  if (!WebPDecodeRGBInto(data.data(), data.size(), image.pixels.data(), image.pixels.size(),
                         static_cast<int>(image.width * 3)))
    return std::unexpected(std::string("WebP verisi çözülemedi (bozuk veya kesik)"));
  return image;
}

// --- GIF -----------------------------------------------------------------------------------------------

struct GifSource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

// Hands over as much as is left and returns that count. giflib treats a count below the request as
// a read error, so a cut file surfaces as a failed giflib call in decode_gif.
int gif_read(GifFileType *gif, GifByteType *out, int n) {
  auto *src = static_cast<GifSource *>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

// giflib returns null for codes it does not know, hence the numbered fallback.
std::string gif_error_text(int code) {
  const char *text = GifErrorString(code);
  return text ? text : fmt::format("GIF hatası {}", code);
}

// The first image of the file, drawn on a white canvas of the logical screen's size.
[[nodiscard]] std::expected<RgbImage, std::string> decode_gif(std::span<const std::uint8_t> data,
                                                              const SizeCheck &check) {
  // src must outlive gif: giflib keeps its address as UserData and reads through it until the file
  // is closed. src.pos also shows how much of the file has been consumed, which the plausibility
  // test further down relies on.
  GifSource src{data, 0};
  int err = 0;
  GifFileType *gif = DGifOpen(&src, gif_read, &err);
  if (!gif)
    return std::unexpected(gif_error_text(err));
  std::unique_ptr<GifFileType, void (*)(GifFileType *)> guard(gif, [](GifFileType *g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
  if (auto refusal = check(w, h, 4))
    return std::unexpected(*refusal);
  // The canvas is made once a frame has shown that the file can hold it.
  RgbImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  // -1 means no transparent colour, and no palette index can equal it. Each graphics control
  // extension replaces the value, so the last one before the image counts.
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR)
      return std::unexpected(gif_error_text(gif->Error));
    if (type == TERMINATE_RECORD_TYPE)
      return std::unexpected(std::string("GIF içinde görüntü yok"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
        return std::unexpected(gif_error_text(gif->Error));
      // ext[0] is the block length, ext[1] the flags and ext[4] the transparent index, so the
      // length must be at least 4 before ext[4] is read. The lowest flag bit tells whether the
      // index is in use.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
        transparent = (ext[1] & 1) ? ext[4] : -1;
      // The remaining sub-blocks must be read even though their content is not needed; otherwise
      // the next DGifGetRecordType would start inside the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
          return std::unexpected(gif_error_text(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE)
      continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR)
      return std::unexpected(gif_error_text(gif->Error));
    const GifImageDesc &desc = gif->Image;
    // A table local to the frame takes precedence over the global one, as the format prescribes.
    const ColorMapObject *cmap = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!cmap)
      return std::unexpected(std::string("GIF renk tablosu yok"));
    if (desc.Width <= 0 || desc.Height <= 0)
      return std::unexpected(std::string("GIF karesinin boyutu geçersiz"));
    // The frame has its own size, separate from the canvas checked above, and sets the line
    // buffer, so it must pass the same rule.
    if (auto refusal = check(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height), 4))
      return std::unexpected(*refusal);
    // Every LZW code takes at least one bit and stands for at most 4096 pixels: a frame larger than what the
    // rest of the file can encode would fail for want of data, only later and after its buffers were made. The
    // canvas is held to the same measure, so a few bytes cannot make it hundreds of megabytes of background.
    const std::uint64_t most_pixels = (src.data.size() - src.pos) * 8 * 4096;
    // With 100 bytes left the limit is 100 * 8 * 4096 = 3,276,800 pixels: an 1800×1800 frame goes
    // on, a 2000×2000 one is refused. The error is the one a short read would give.
    if (static_cast<std::uint64_t>(desc.Width) * static_cast<std::uint64_t>(desc.Height) > most_pixels ||
        w * h > most_pixels)
      return std::unexpected(gif_error_text(D_GIF_ERR_READ_FAILED));
    image.pixels.assign(w * h * 3, 255);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Draws one decoded line, clipped to the canvas, since a frame may start or end outside it.
    // Transparent pixels, and indexes beyond the colour table, leave the white background showing.
    auto put_row = [&](int row) {
      const std::int64_t y = static_cast<std::int64_t>(desc.Top) + row;
      if (y < 0 || static_cast<std::uint64_t>(y) >= h)
        return;
      for (int x = 0; x < desc.Width; ++x) {
        const std::int64_t cx = static_cast<std::int64_t>(desc.Left) + x;
        const int index = line[static_cast<std::size_t>(x)];
        if (cx < 0 || static_cast<std::uint64_t>(cx) >= w || index == transparent || index >= cmap->ColorCount)
          continue;
        std::uint8_t *p = &image.pixels[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(cx)) * 3];
        p[0] = cmap->Colors[index].Red;
        p[1] = cmap->Colors[index].Green;
        p[2] = cmap->Colors[index].Blue;
      }
    };
    // Lines must be fetched in file order; row only says where the line belongs on the canvas.
    auto read_row = [&](int row) -> bool {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
        return false;
      put_row(row);
      return true;
    };
    if (desc.Interlace) {
      // The four passes of GIF interlacing. For a frame 10 rows high the file delivers rows 0 and
      // 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = start[pass]; row < desc.Height; row += step[pass])
          if (!read_row(row))
            return std::unexpected(gif_error_text(gif->Error));
    } else {
      for (int row = 0; row < desc.Height; ++row)
        if (!read_row(row))
          return std::unexpected(gif_error_text(gif->Error));
    }
    return image;
  }
}

// --- BMP and PNM (header read here for the size rule, pixels by OpenCV) ----------------------------------

std::uint32_t le16(std::span<const std::uint8_t> d, std::size_t at) { return d[at] | (d[at + 1] << 8); }
// The caller must make sure that four bytes exist at the offset. The top byte is widened to
// unsigned first, because shifting it by 24 as an int could run into the sign bit.
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// Expects data that sniff_format has recognised as PNM, so the magic is present and parsing starts
// at byte 2. "P6 640 480 255" leads to check(640, 480, 3). Bitmaps (P1, P4) carry no maximum
// value, so only two numbers are read and the default of 255 stands.
std::optional<std::string> pnm_header_check(std::span<const std::uint8_t> d, const SizeCheck &check) {
  const bool bitmap = d[1] == '1' || d[1] == '4';
  const bool colour = d[1] == '3' || d[1] == '6';
  std::size_t pos = 2;
  std::uint64_t values[3] = {0, 0, 255};
  const int needed = bitmap ? 2 : 3;
  for (int i = 0; i < needed; ++i) {
    // Comments may stand between any two header numbers, and several may follow each other, so
    // blanks and comments are skipped in turn until something else appears.
    for (;;) {
      while (pos < d.size() && std::isspace(d[pos]))
        ++pos;
      if (pos < d.size() && d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n')
          ++pos;
        continue;
      }
      break;
    }
    if (pos >= d.size() || !std::isdigit(d[pos]))
      return std::string("PNM başlığı bozuk");
    std::uint64_t v = 0;
    // Stopping once the value reaches 2^40 keeps the next multiplication by ten well inside 64
    // bits.
    while (pos < d.size() && std::isdigit(d[pos]) && v < (1ull << 40))
      v = v * 10 + (d[pos++] - '0');
    values[i] = v;
  }
  // A maximum above 255 means two bytes per sample, so a colour file with maximum 65535 counts as
  // 6 bytes per pixel.
  return check(values[0], values[1], (colour ? 3 : 1) * (values[2] > 255 ? 2 : 1));
}

[[nodiscard]] std::expected<RgbImage, std::string> decode_with_opencv(std::span<const std::uint8_t> data, Format format,
                                                                      const SizeCheck &check) {
  std::optional<std::string> refusal;
  if (format == Format::Bmp) {
    // The size of the info header sits at offset 14 and tells the layouts apart: 12 means the old
    // header with 16-bit width and height, while the others have 32-bit fields at 18 and 22.
    const std::uint32_t header = le32(data, 14);
    if (header == 12) {
      refusal = check(le16(data, 18), le16(data, 20), 3);
    } else {
      // The bits-per-pixel field occupies bytes 28 and 29, beyond the 26 that sniff_format
      // guarantees.
      if (data.size() < 30)
        return std::unexpected(std::string("BMP başlığı kesik"));
      const auto height = static_cast<std::int32_t>(le32(data, 22));
      const auto width = static_cast<std::int32_t>(le32(data, 18));
      // A negative height marks rows stored from top to bottom and is valid; a negative width is
      // not and becomes 0, which the size rules refuse. Widening before the negation keeps the
      // smallest 32-bit value from overflowing.
      const std::uint64_t abs_h = height < 0 ? -static_cast<std::int64_t>(height) : height;
      refusal = check(width < 0 ? 0 : static_cast<std::uint64_t>(width), abs_h, le16(data, 28) == 32 ? 4 : 3);
    }
  } else {
    refusal = pnm_header_check(data, check);
  }
  if (refusal)
    return std::unexpected(*refusal);
  cv::Mat decoded;
  try {
    // Wraps the caller's bytes without copying them. The const_cast is there because cv::Mat takes
    // a mutable pointer; imdecode only reads from it.
    const cv::Mat raw(1, static_cast<int>(data.size()), CV_8UC1, const_cast<std::uint8_t *>(data.data()));
    decoded = cv::imdecode(raw, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception &e) {
    return std::unexpected(std::string(e.what()));
  }
  // imdecode reports most failures by an empty matrix rather than an exception. The type test
  // guards the copy below, which assumes three bytes per pixel.
  if (decoded.empty() || decoded.type() != CV_8UC3)
    return std::unexpected(std::string("görüntü verisi çözülemedi"));
  RgbImage image{static_cast<std::uint32_t>(decoded.cols), static_cast<std::uint32_t>(decoded.rows), {}};
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // OpenCV delivers blue, green, red; the outer two are swapped for RgbImage. Rows are addressed
  // through ptr because a matrix may have padding between them.
  for (int y = 0; y < decoded.rows; ++y) {
    const std::uint8_t *s = decoded.ptr<std::uint8_t>(y);
    std::uint8_t *d = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      d[x * 3] = s[x * 3 + 2];
      d[x * 3 + 1] = s[x * 3 + 1];
      d[x * 3 + 2] = s[x * 3];
    }
  }
  return image;
}

// --- TIFF ----------------------------------------------------------------------------------------------

struct TiffMessages {
  std::string last_error;
};

// Keeps the latest error for one open file instead of printing it. A non-zero return tells libtiff
// that the message is handled, so its global handler is not called.
int tiff_error_handler(TIFF *, void *user, const char *module, const char *fmt_text, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt_text, ap);
  auto *msgs = static_cast<TiffMessages *>(user);
  msgs->last_error = module && *module ? fmt::format("{}: {}", module, buf) : std::string(buf);
  return 1;
}

// Swallows warnings. The return value of 1 keeps them from the global handler as well, and
// last_error stays reserved for real errors.
int tiff_warning_handler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handlers keep the address of msgs, so it must live longer than the returned handle. Callers
// declare it before the handle and so destroy it after. A null result means the open failed, with
// the reason usually in msgs.
TiffPtr open_tiff(const fs::path &path, TiffMessages &msgs) {
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, &msgs);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_handler, &msgs);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kDecodeByteBudget));
  // No memory mapping: a file cut short under us must give a read error, not a bus error.
  TiffPtr tif(TIFFOpenExt(path.c_str(), "rm", opts));
  TIFFOpenOptionsFree(opts);
  return tif;
}

// last_error stays set until someone clears it, so callers clear it just before an operation if
// the text is to describe that operation.
std::string tiff_error_or(const TiffMessages &msgs, const char *fallback) {
  return msgs.last_error.empty() ? std::string(fallback) : msgs.last_error;
}

// The initial values stand when a tag cannot be read. Missing dimensions stay 0 and are then
// refused by the size rules. photometric stays empty when its tag is absent, because
// convert_tiff_frame treats that case differently from an explicit value.
struct TiffFrameInfo {
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 1, bps = 1, planar = PLANARCONFIG_CONTIG, sample_format = SAMPLEFORMAT_UINT;
  std::optional<std::uint16_t> photometric;
};

// Reads the tags of the current directory, so the result is out of date after TIFFReadDirectory.
TiffFrameInfo frame_info(TIFF *tif) {
  TiffFrameInfo fi;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &fi.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &fi.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &fi.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &fi.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &fi.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &fi.sample_format);
  std::uint16_t photometric = 0;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    fi.photometric = photometric;
  return fi;
}

enum class TiffKind { Gray, GrayA, Rgb, Rgba, Palette, Cmyk, YCbCr, Multiband };

// A named kind needs both the colour meaning and the exact sample count. RGB with five samples,
// for instance, ends up as Multiband, which the plain reader refuses. A missing photometric tag is
// classed as grey with black at zero.
TiffKind tiff_kind(const TiffFrameInfo &fi) {
  const std::uint16_t p = fi.photometric.value_or(PHOTOMETRIC_MINISBLACK);
  switch (p) {
  case PHOTOMETRIC_MINISWHITE:
  case PHOTOMETRIC_MINISBLACK:
    if (fi.spp == 1)
      return TiffKind::Gray;
    if (fi.spp == 2)
      return TiffKind::GrayA;
    break;
  case PHOTOMETRIC_RGB:
    if (fi.spp == 3)
      return TiffKind::Rgb;
    if (fi.spp == 4)
      return TiffKind::Rgba;
    break;
  case PHOTOMETRIC_PALETTE:
    if (fi.spp == 1)
      return TiffKind::Palette;
    break;
  case PHOTOMETRIC_SEPARATED:
    if (fi.spp == 4)
      return TiffKind::Cmyk;
    break;
  case PHOTOMETRIC_YCBCR:
    if (fi.spp == 3)
      return TiffKind::YCbCr;
    break;
  default:
    break;
  }
  return TiffKind::Multiband;
}

// Text for the refusal message only. Signed, separate-plane RGB with 16 bits gives "RGB(16)
// işaretli ayrık düzlemli".
std::string tiff_kind_name(TiffKind kind, const TiffFrameInfo &fi) {
  std::string name;
  switch (kind) {
  case TiffKind::Gray:
    name = fmt::format("Gray({})", fi.bps);
    break;
  case TiffKind::GrayA:
    name = fmt::format("GrayA({})", fi.bps);
    break;
  case TiffKind::Rgb:
    name = fmt::format("RGB({})", fi.bps);
    break;
  case TiffKind::Rgba:
    name = fmt::format("RGBA({})", fi.bps);
    break;
  case TiffKind::Palette:
    name = fmt::format("Palette({})", fi.bps);
    break;
  case TiffKind::Cmyk:
    name = fmt::format("CMYK({})", fi.bps);
    break;
  case TiffKind::YCbCr:
    name = fmt::format("YCbCr({})", fi.bps);
    break;
  case TiffKind::Multiband:
    name = fmt::format("Multiband {{ bit_depth: {}, num_samples: {} }}", fi.bps, fi.spp);
    break;
  }
  if (fi.sample_format == SAMPLEFORMAT_IEEEFP)
    name += " kayan noktalı";
  else if (fi.sample_format == SAMPLEFORMAT_INT)
    name += " işaretli";
  if (fi.planar == PLANARCONFIG_SEPARATE && fi.spp > 1)
    name += " ayrık düzlemli";
  return name;
}

// The gate for convert_tiff_frame, which relies on it: only the kinds and depths accepted here
// have a conversion there, so the two must be extended together. Separate planes matter only with
// several samples; a single-sample image has the same layout either way.
bool tiff_kind_supported(TiffKind kind, const TiffFrameInfo &fi) {
  if (fi.sample_format != SAMPLEFORMAT_UINT && fi.sample_format != SAMPLEFORMAT_VOID)
    return false;
  if (fi.planar == PLANARCONFIG_SEPARATE && fi.spp > 1)
    return false;
  switch (kind) {
  case TiffKind::Gray:
    return fi.bps == 1 || fi.bps == 8 || fi.bps == 16;
  case TiffKind::Rgb:
    return fi.bps == 8 || fi.bps == 16;
  case TiffKind::GrayA:
  case TiffKind::Rgba:
    return fi.bps == 8;
  default:
    return false;
  }
}

// Rounds to the nearest step of 257, which maps 65535 exactly to 255. A value of 128 gives 256 /
// 257 = 0, while 129 gives 257 / 257 = 1.
std::uint8_t sixteen_to_eight(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

// Whether the file can hold the frame's samples at all: its strips or tiles, as far as they lie inside the file,
// times the most a compression scheme can expand, must reach the decoded size. A few hundred bytes declaring a
// huge page are thus refused before its buffer is made. Schemes without a useful bound pass; a scheme
// this libtiff has no codec for holds nothing it could decode (its RGBA reader would go on past every failed strip
// and fill a page of the declared size).
bool tiff_file_can_hold(TIFF *tif, std::uint64_t decoded_bytes) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (TIFFIsCODECConfigured(compression) == 0)
    return false;
  std::uint64_t expansion = 0;
  switch (compression) {
  case COMPRESSION_NONE:
    expansion = 1;
    break;
  case COMPRESSION_PACKBITS:
    expansion = 64; // two bytes repeat one byte at most 128 times
    break;
  case COMPRESSION_ADOBE_DEFLATE:
  case COMPRESSION_DEFLATE:
    expansion = 1100; // deflate's limit is 1032:1
    break;
  case COMPRESSION_LZW:
    expansion = 4096; // a code of at least 9 bits stands for at most 4096 bytes
    break;
  case COMPRESSION_CCITTRLE:
  case COMPRESSION_CCITTRLEW:
  case COMPRESSION_CCITTFAX3:
  case COMPRESSION_CCITTFAX4:
    // Every fax scheme spends at least one bit on a row, even a blank one that repeats the row above.
    expansion = 8 * std::max<std::uint64_t>(1, static_cast<std::uint64_t>(TIFFScanlineSize64(tif)));
    break;
  case COMPRESSION_JPEG:
  case COMPRESSION_OJPEG:
    // A block of 64 samples costs a JPEG stream at least a few bits, so a blank page stays within a few hundred to
    // one; twice the worst case leaves room for headers shared between strips.
    expansion = 2048;
    break;
  default:
    return true;
  }
  // Without a file size nothing can be measured, so the frame passes and the later read decides.
  struct stat info {};
  if (::fstat(TIFFFileno(tif), &info) != 0)
    return true;
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  const std::uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0; i < striles; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
    const std::uint64_t count = TIFFGetStrileByteCount(tif, i);
    // Counts only the part of a strip or tile that lies inside the file. The byte count comes from
    // the file's own tags and may promise more than is there.
    if (offset < file_size)
      stored += std::min(count, file_size - offset);
    // Ends the loop as soon as the answer is certain, which also keeps the product below from
    // overflowing. For 1,000,000 decoded bytes under PackBits the limit is 15,626 stored bytes;
    // the last line then settles the exact fit, where 15,625 * 64 is just enough and 15,624 is
    // not.
    if (stored >= decoded_bytes / expansion + 1)
      return true;
  }
  return stored * expansion >= decoded_bytes;
}

// Decoded samples of one frame, rows packed as the TIFF stores them (scanline size each).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
read_tiff_samples(TIFF *tif, const TiffFrameInfo &fi, TiffMessages &msgs) {
  const std::uint64_t row_bytes = TIFFScanlineSize64(tif);
  if (row_bytes == 0)
    return std::unexpected(tiff_error_or(msgs, "TIFF satır uzunluğu okunamadı"));
  // row_bytes is tested by itself first so that the product with the height stays within 64 bits.
  // Passing the whole budget as bytes per pixel lowers the rule's limit to one pixel, which makes
  // it return its refusal text for a larger frame.
  if (row_bytes > kDecodeByteBudget || row_bytes * fi.height > kDecodeByteBudget)
    return std::unexpected(*budget_rule(fi.width, fi.height, kDecodeByteBudget));
  if (!tiff_file_can_hold(tif, row_bytes * fi.height))
    return std::unexpected(std::string(TIFFIsTiled(tif) ? "TIFF döşemesi okunamadı" : "TIFF şeridi okunamadı"));
  std::vector<std::uint8_t> buf(row_bytes * fi.height);
  const std::uint64_t bits_per_pixel = static_cast<std::uint64_t>(fi.bps) * fi.spp;
  if (TIFFIsTiled(tif)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    // A tile is decoded at full size even at the right and bottom edges, so the buffer needs the
    // whole tile size and its rows are spaced at tile_row, not at the image's row length.
    const std::uint64_t tile_row = TIFFTileRowSize64(tif), tile_size = TIFFTileSize64(tif);
    if (tw == 0 || th == 0 || tile_size == 0 || tile_size > kDecodeByteBudget)
      return std::unexpected(tiff_error_or(msgs, "TIFF döşeme boyutu geçersiz"));
    std::vector<std::uint8_t> tile(tile_size);
    for (std::uint32_t ty = 0; ty < fi.height; ty += th) {
      for (std::uint32_t tx = 0; tx < fi.width; tx += tw) {
        msgs.last_error.clear();
        if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
          return std::unexpected(tiff_error_or(msgs, "TIFF döşemesi okunamadı"));
        // Cuts edge tiles to the image. TIFF tile widths are multiples of 16, so the offset falls
        // on a whole byte even at one bit per pixel. With width 1000 and tiles of 256, the tile at
        // 768 is copied to byte 96 with 29 bytes, ending exactly at the row's 125.
        const std::uint64_t cols = std::min<std::uint64_t>(tw, fi.width - tx);
        const std::uint64_t offset = tx * bits_per_pixel / 8, count = (cols * bits_per_pixel + 7) / 8;
        for (std::uint32_t r = 0; r < th && ty + r < fi.height; ++r)
          std::memcpy(buf.data() + (ty + r) * row_bytes + offset, tile.data() + r * tile_row, count);
      }
    }
  } else {
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // A file without this tag gets a huge default, meaning one strip for the whole image; clamping
    // it to the height gives the same result with usable numbers.
    if (rows_per_strip == 0 || rows_per_strip > fi.height)
      rows_per_strip = fi.height;
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    for (std::uint32_t s = 0; s < strips; ++s) {
      const std::uint64_t first = static_cast<std::uint64_t>(s) * rows_per_strip;
      if (first >= fi.height)
        break;
      // The last strip may be shorter: with height 1000 and 300 rows per strip, strip 3 starts at
      // row 900 and holds 100. Asking for exactly that many bytes keeps the read inside buf.
      const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, fi.height - first);
      msgs.last_error.clear();
      if (TIFFReadEncodedStrip(tif, s, buf.data() + first * row_bytes, static_cast<tmsize_t>(rows * row_bytes)) < 0)
        return std::unexpected(tiff_error_or(msgs, "TIFF şeridi okunamadı"));
    }
  }
  return buf;
}

// Expects a kind and depth that tiff_kind_supported has accepted and the packed rows from
// read_tiff_samples. Alpha samples are skipped without blending.
[[nodiscard]] FrameResult convert_tiff_frame(TiffKind kind, const TiffFrameInfo &fi,
                                             std::span<const std::uint8_t> buf) {
  const std::size_t w = fi.width, h = fi.height, n = w * h;
  const char *mismatch = "TIFF kare tamponu boyutu uyuşmadı";
  RgbImage image{fi.width, fi.height, std::vector<std::uint8_t>(n * 3)};
  auto *out = image.pixels.data();
  // Here a missing tag counts as black at zero. The one-bit branch below decides differently for
  // itself.
  const bool white_is_zero = fi.photometric.value_or(PHOTOMETRIC_MINISBLACK) == PHOTOMETRIC_MINISWHITE;
  // Copies the two bytes instead of casting the pointer, which might not be aligned. libtiff has
  // already brought the samples into the machine's byte order.
  auto sample16 = [&](std::size_t i) {
    std::uint16_t v;
    std::memcpy(&v, buf.data() + i * 2, 2);
    return v;
  };
  if (kind == TiffKind::Gray && fi.bps == 1) {
    const std::size_t row_bytes = (w + 7) / 8;
    if (buf.size() < h * row_bytes)
      return std::unexpected(std::string("TIFF 1-bit tampon kısa"));
    // Without a readable tag the page is taken as a fax: 0 bits are white.
    const bool zero_is_white = !fi.photometric || *fi.photometric == PHOTOMETRIC_MINISWHITE;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        // The highest bit is the leftmost pixel, so x = 10 is bit 5 of byte 1. The comparison then
        // gives white when the bit is 1 and zero means black, or when the bit is 0 and zero means
        // white.
        const bool bit = (buf[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
        const std::uint8_t v = (bit != zero_is_white) ? 255 : 0;
        std::memset(out + (y * w + x) * 3, v, 3);
      }
    return image;
  }
  const std::size_t channels = kind == TiffKind::Gray ? 1 : kind == TiffKind::GrayA ? 2 : kind == TiffKind::Rgb ? 3 : 4;
  const std::size_t sample_bytes = fi.bps == 16 ? 2 : 1;
  if (buf.size() < n * channels * sample_bytes)
    return std::unexpected(std::string(mismatch));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t px[3];
    if (channels <= 2) {
      std::uint8_t g = sample_bytes == 2 ? sixteen_to_eight(sample16(i * channels)) : buf[i * channels];
      if (white_is_zero)
        g = static_cast<std::uint8_t>(255 - g);
      px[0] = px[1] = px[2] = g;
    } else {
      for (std::size_t c = 0; c < 3; ++c)
        px[c] = sample_bytes == 2 ? sixteen_to_eight(sample16(i * channels + c)) : buf[i * channels + c];
    }
    std::memcpy(out + i * 3, px, 3);
  }
  return image;
}

// Reads the current directory sample by sample, without libtiff's colour conversion. The kind is
// tested first so that an unsupported file gets a message naming it, and the budget is tested
// before the samples are read.
[[nodiscard]] FrameResult read_tiff_frame(TIFF *tif, TiffMessages &msgs) {
  const TiffFrameInfo fi = frame_info(tif);
  const TiffKind kind = tiff_kind(fi);
  if (!tiff_kind_supported(kind, fi))
    return std::unexpected("desteklenmeyen TIFF renk türü: " + tiff_kind_name(kind, fi));
  if (auto refusal = budget_rule(fi.width, fi.height, 3))
    return std::unexpected(*refusal);
  auto samples = read_tiff_samples(tif, fi, msgs);
  if (!samples)
    return std::unexpected(samples.error());
  return convert_tiff_frame(kind, fi, *samples);
}

// The current directory through libtiff's RGBA interface, which knows every photometric kind and
// compression; rows are fetched in bands so that only the RGB result is held whole.
[[nodiscard]] FrameResult read_tiff_rgba_frame(TIFF *tif, TiffMessages &msgs, const SizeCheck &check) {
  const TiffFrameInfo fi = frame_info(tif);
  // Whole bytes per sample times the samples per pixel, so 16-bit RGB counts as 6. The lower bound
  // of 1 covers a sample count of zero.
  const std::uint64_t native = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fi.spp) * ((fi.bps + 7) / 8));
  if (auto refusal = check(fi.width, fi.height, native))
    return std::unexpected(*refusal);
  if (!tiff_file_can_hold(tif, TIFFScanlineSize64(tif) * fi.height))
    return std::unexpected(std::string("TIFF pikselleri okunamadı"));
  char emsg[1024] = {};
  msgs.last_error.clear();
  if (!TIFFRGBAImageOK(tif, emsg))
    return std::unexpected(std::string(emsg[0] ? emsg : "TIFF renk türü okunamadı"));
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, tif, 0, emsg))
    return std::unexpected(std::string(emsg[0] ? emsg : "TIFF okunamadı"));
  // TIFFRGBAImageBegin presets bottom-left order, so this has to follow it. Otherwise the rows
  // would arrive from bottom to top and the bands would be filled upside down.
  img.req_orientation = ORIENTATION_TOPLEFT;
  const std::size_t w = fi.width, h = fi.height;
  std::uint32_t unit = 0;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  // unit is the height of a tile or strip. Bands are built as multiples of it so that no strip or
  // tile has to be decoded for two bands. The height is at least 1 here because the size check
  // refused zero.
  unit = std::clamp<std::uint32_t>(unit, 1, fi.height);
  constexpr std::size_t band_bytes = 64u << 20;
  // Starts near 256 rows and drops whole units until the raster fits into 64 MiB. With width
  // 100,000 and units of 16, 256 rows would take 102.4 MB, so the band shrinks to 160 rows.
  std::size_t band = unit * std::max<std::size_t>(1, 256 / unit);
  while (band > unit && band * w * 4 > band_bytes)
    band -= unit;
  // Reached when a single unit is already too large: the alignment is given up for as many rows as
  // fit, and at least one.
  if (band * w * 4 > band_bytes)
    band = std::max<std::size_t>(1, band_bytes / (w * 4));
  band = std::min(band, h);

  // The whole result is allocated only once the first band has decoded, so a header that promises a huge
  // page over a few bytes of data costs nothing.
  RgbImage image{fi.width, fi.height, {}};
  std::vector<std::uint32_t> raster(band * w);
  for (std::size_t y = 0; y < h; y += band) {
    const std::size_t rows = std::min(band, h - y);
    // row_offset selects the image row at which the next TIFFRGBAImageGet begins; the raster
    // itself is filled from its start each time.
    img.row_offset = static_cast<int>(y);
    img.col_offset = 0;
    msgs.last_error.clear();
    if (!TIFFRGBAImageGet(&img, raster.data(), fi.width, static_cast<std::uint32_t>(rows))) {
      // img holds buffers of its own, so each way out after TIFFRGBAImageBegin has succeeded must
      // pass through TIFFRGBAImageEnd.
      TIFFRGBAImageEnd(&img);
      return std::unexpected(tiff_error_or(msgs, "TIFF pikselleri okunamadı"));
    }
    if (image.pixels.empty())
      image.pixels.resize(w * h * 3);
    std::uint8_t *out = image.pixels.data() + y * w * 3;
    for (std::size_t i = 0; i < rows * w; ++i) {
      out[i * 3] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
      out[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
      out[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    }
  }
  TIFFRGBAImageEnd(&img);
  return image;
}

[[nodiscard]] std::expected<RgbImage, std::string> decode_tiff_first_frame(const fs::path &path,
                                                                           const SizeCheck &check) {
  TiffMessages msgs;
  TiffPtr tif = open_tiff(path, msgs);
  if (!tif)
    return std::unexpected(tiff_error_or(msgs, "TIFF açılamadı"));
  return read_tiff_rgba_frame(tif.get(), msgs, check);
}

// TIFF has no branch here because libtiff works from the path, not from bytes in memory; both
// callers send it elsewhere before they come here.
[[nodiscard]] std::expected<RgbImage, std::string> decode_bytes(Format format, std::span<const std::uint8_t> data,
                                                                const SizeCheck &check) {
  switch (format) {
  case Format::Png:
    return decode_png(data, check);
  case Format::Jpeg:
    return decode_jpeg(data, check);
  case Format::WebP:
    return decode_webp(data, check);
  case Format::Gif:
    return decode_gif(data, check);
  case Format::Bmp:
  case Format::Pnm:
    return decode_with_opencv(data, format, check);
  case Format::Tiff:
  case Format::Unknown:
    break;
  }
  return std::unexpected(std::string("desteklenmeyen görüntü biçimi"));
}

// Counts the frames that hold an image, leaving out error entries. load_image_frames compares this
// with the list size to see whether every frame was read.
std::size_t image_count(const std::vector<FrameResult> &frames) {
  return static_cast<std::size_t>(
      std::count_if(frames.begin(), frames.end(), [](const FrameResult &f) { return f.has_value(); }));
}

const char *kGenericTiffDecoderName = "libtiff RGBA";

std::uint32_t be32(const unsigned char *p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Needs just the first 24 bytes: the signature, the length and type of the first chunk, then width
// at 16 and height at 20. A short file leaves the stream in a failed state that the caller has to
// clear.
std::optional<ImageSize> png_header_size(std::ifstream &in) {
  std::array<unsigned char, 24> head{};
  in.seekg(0);
  if (!in.read(reinterpret_cast<char *>(head.data()), head.size()))
    return std::nullopt;
  static constexpr std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(signature.begin(), signature.end(), head.begin()) || head[12] != 'I' || head[13] != 'H' ||
      head[14] != 'D' || head[15] != 'R')
    return std::nullopt;
  return ImageSize{be32(&head[16]), be32(&head[20])};
}

// Walks the JPEG markers up to the first start-of-frame.
std::optional<ImageSize> jpeg_header_size(std::ifstream &in) {
  in.seekg(0);
  unsigned char soi[2];
  if (!in.read(reinterpret_cast<char *>(soi), 2) || soi[0] != 0xFF || soi[1] != 0xD8)
    return std::nullopt;
  // The limit ends the walk on a file made of endless fill bytes or tiny segments.
  for (int guard = 0; guard < 10000; ++guard) {
    unsigned char marker[2];
    if (!in.read(reinterpret_cast<char *>(marker), 2) || marker[0] != 0xFF)
      return std::nullopt;
    const unsigned char m = marker[1];
    // A marker may be preceded by any number of 0xFF fill bytes. Stepping back one byte lets the
    // second 0xFF serve as the start of the next pair.
    if (m == 0xFF) {
      in.seekg(-1, std::ios::cur);
      continue;
    }
    // These markers stand alone, with no length field, so the next marker follows at once.
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01)
      continue;
    unsigned char len[2];
    if (!in.read(reinterpret_cast<char *>(len), 2))
      return std::nullopt;
    const int length = (len[0] << 8) | len[1];
    // The length includes its own two bytes; a smaller value would move the stream backwards.
    if (length < 2)
      return std::nullopt;
    // C0 to CF are start-of-frame markers except C4, C8 and CC, which are not. After one precision
    // byte come height and width, high byte first: 08 04 38 07 80 means 1920 wide and 1080 high.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      unsigned char frame[5];
      if (!in.read(reinterpret_cast<char *>(frame), 5))
        return std::nullopt;
      return ImageSize{static_cast<std::uint32_t>((frame[3] << 8) | frame[4]),
                       static_cast<std::uint32_t>((frame[1] << 8) | frame[2])};
    }
    in.seekg(length - 2, std::ios::cur);
  }
  return std::nullopt;
}

} // namespace

// --- Public entries ------------------------------------------------------------------------------------

[[nodiscard]] std::expected<RgbImage, std::string> decode_image_by_extension(const fs::path &path) {
  const std::string ext = lower_extension(path);
  const Format format = format_from_extension(ext);
  if (format == Format::Unknown)
    return std::unexpected(ext.empty() ? std::string("desteklenmeyen görüntü biçimi (uzantı yok)")
                                       : fmt::format("desteklenmeyen görüntü biçimi (.{})", ext));
  // This route uses the byte budget, while decode_by_content uses the pixel limit.
  // load_image_frames may therefore get an answer from one where the other refuses the size.
  const SizeCheck check = budget_rule;
  const std::string prefix = fmt::format("{} çözülemedi: ", format_name(format));
  if (format == Format::Tiff) {
    // Only the first bytes decide whether this is a TIFF at all; libtiff reads the rest itself.
    std::uint8_t head[4] = {};
    {
      std::FILE *f = std::fopen(path.c_str(), "rb");
      if (!f)
        return std::unexpected(fmt::format("dosya açılamadı ({}): {}", path.string(), std::strerror(errno)));
      const std::size_t got = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
      if (sniff_format(std::span<const std::uint8_t>(head, got)) != Format::Tiff)
        return std::unexpected(prefix + "dosya içeriği TIFF değil");
    }
    auto image = decode_tiff_first_frame(path, check);
    if (!image)
      return std::unexpected(prefix + image.error());
    return image;
  }
  auto bytes = read_file_bytes(path);
  if (!bytes)
    return std::unexpected(bytes.error());
  // A file whose content does not match its extension is refused here, even if another decoder
  // could read it; load_image_frames then turns to decode_by_content.
  if (sniff_format(*bytes) != format)
    return std::unexpected(prefix + fmt::format("dosya içeriği {} değil", format_name(format)));
  auto image = decode_bytes(format, *bytes, check);
  if (!image)
    return std::unexpected(prefix + image.error());
  return image;
}

[[nodiscard]] std::expected<std::vector<FrameResult>, std::string> decode_by_content(const fs::path &path) {
  // Numbers frames from 1 in the message, while the index counts from 0.
  auto frame_message = [](std::size_t index, const std::string &why) {
    return std::unexpected(fmt::format("kare {} okunamadı (WIC): {}", index + 1, why));
  };
  const SizeCheck check = content_frame_rule;
  // Enough for the longest signature sniff_format looks at (a BMP needs its info header's size fields).
  std::uint8_t head[32] = {};
  std::size_t got = 0;
  {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
      return std::unexpected(fmt::format("dosya açılamadı ({}): {}", path.string(), std::strerror(errno)));
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  const Format format = sniff_format(std::span<const std::uint8_t>(head, got));
  if (format == Format::Unknown)
    return std::unexpected(std::string("görüntü biçimi içerikten tanınamadı"));

  std::vector<FrameResult> frames;
  if (format == Format::Tiff) {
    TiffMessages msgs;
    TiffPtr tif = open_tiff(path, msgs);
    if (!tif)
      return std::unexpected(tiff_error_or(msgs, "TIFF açılamadı"));
    for (;;) {
      FrameResult frame = read_tiff_rgba_frame(tif.get(), msgs, check);
      const TiffFrameInfo fi = frame_info(tif.get());
      // No complaint from the size rule means that the failure lay in the decoding, so a second
      // attempt is worthwhile. For a frame of refused size the retry is skipped, and if the retry
      // fails too, the first error is kept.
      if (!frame && !content_frame_rule(fi.width, fi.height, 3)) {
        // libtiff's RGBA interface trips over some layouts (uncompressed edge tiles) that plain reading handles.
        FrameResult plain = read_tiff_frame(tif.get(), msgs);
        if (plain)
          frame = std::move(plain);
      }
      // A failed frame still takes its place in the list, so positions keep matching the pages of
      // the file.
      frames.push_back(frame ? std::move(frame) : frame_message(frames.size(), frame.error()));
      // A next directory that cannot be read ends the list without an entry. read_tiff_frames adds
      // an error entry in that case, so the two lists can differ in length for the same file.
      if (TIFFLastDirectory(tif.get()) || !TIFFReadDirectory(tif.get()))
        break;
    }
    return frames;
  }
  auto bytes = read_file_bytes(path);
  if (!bytes)
    return std::unexpected(bytes.error());
  FrameResult frame = decode_bytes(format, *bytes, check);
  frames.push_back(frame ? std::move(frame) : frame_message(0, frame.error()));
  return frames;
}

// Plain reading of every page, with one entry per page, good or bad. The outer error is returned
// only when the file cannot be opened at all.
[[nodiscard]] std::expected<std::vector<FrameResult>, std::string> read_tiff_frames(const fs::path &path) {
  TiffMessages msgs;
  TiffPtr tif = open_tiff(path, msgs);
  if (!tif)
    return std::unexpected(tiff_error_or(msgs, std::strerror(errno)));
  std::vector<FrameResult> frames;
  for (;;) {
    msgs.last_error.clear();
    frames.push_back(read_tiff_frame(tif.get(), msgs));
    if (TIFFLastDirectory(tif.get()))
      break;
    msgs.last_error.clear();
    if (!TIFFReadDirectory(tif.get())) {
      // The extra entry records that pages are missing. It also makes the count of images fall
      // short of the list size, so load_image_frames does not accept the list as complete.
      frames.push_back(std::unexpected("bu kareden sonraki kareler okunamadı (dosya bozuk): " +
                                       tiff_error_or(msgs, "sonraki kare dizini okunamadı")));
      break;
    }
  }
  return frames;
}

// Looks only at whether a directory follows the first one; no pixels are decoded. Other extensions
// and files that cannot be opened give false.
bool tiff_has_several_frames(const fs::path &path) {
  const std::string ext = lower_extension(path);
  if (ext != "tif" && ext != "tiff")
    return false;
  TiffMessages msgs;
  TiffPtr tif = open_tiff(path, msgs);
  return tif && !TIFFLastDirectory(tif.get());
}

// For TIFF, plain reading comes first and is taken at once if every page decoded. Otherwise the
// content route is tried and the two results are combined. Other files go by extension first, then
// by content, which also reads a PNG named .jpg.
[[nodiscard]] std::expected<std::vector<FrameResult>, std::string> load_image_frames(const fs::path &path,
                                                                                     const base::LogSink &log) {
  const std::string ext = lower_extension(path);
  if (ext == "tif" || ext == "tiff") {
    auto tiff = read_tiff_frames(path);
    if (tiff && !tiff->empty() && image_count(*tiff) == tiff->size())
      return std::move(*tiff);

    auto content = decode_by_content(path);
    if (!content) {
      log(fmt::format("[UYARI] TIFF WIC ile de okunamadı ({}): {}", path.string(), content.error()));
    } else if (image_count(*content) > 0) {
      log(fmt::format("[BİLGİ] TIFF Windows çözücüsüyle (WIC) okundu ({} kare): {}", content->size(), path.string()));
      if (!tiff)
        return std::move(*content);
      if (tiff->size() == content->size()) {
        std::vector<FrameResult> merged;
        merged.reserve(tiff->size());
        for (std::size_t i = 0; i < tiff->size(); ++i) {
          // The plain result is kept where it decoded, and also where both failed, so its own
          // message survives. If it has pages 1 good, 2 and 3 bad, and the content route has 1 and
          // 2 good, the merged list takes 1 from the former, 2 from the latter and the former's
          // error for 3.
          if ((*tiff)[i] || !(*content)[i])
            merged.push_back(std::move((*tiff)[i]));
          else
            merged.push_back(std::move((*content)[i]));
        }
        return merged;
      }
      // With different lengths the pages cannot be paired by position, so the list with more
      // decoded images wins whole; a tie goes to the content route.
      if (image_count(*tiff) > image_count(*content))
        return std::move(*tiff);
      return std::move(*content);
    }

    if (!tiff) {
      log(fmt::format("[UYARI] TIFF kare kare okunamadı ({}): {} → tek kare ({})", path.string(), tiff.error(),
                      kGenericTiffDecoderName));
    } else {
      // Neither route gave a usable content result here, so only the first page gets another try,
      // through the extension route with its different size rule. Later pages keep the entries
      // they have.
      if (!tiff->empty() && !tiff->front()) {
        if (auto single = decode_image_by_extension(path))
          tiff->front() = std::move(*single);
      }
      return std::move(*tiff);
    }
  }

  auto single = decode_image_by_extension(path);
  if (single) {
    std::vector<FrameResult> frames;
    frames.push_back(std::move(*single));
    return frames;
  }
  auto content = decode_by_content(path);
  if (content && image_count(*content) > 0)
    return std::move(*content);
  // When both routes fail, the error reported is that of the extension route, which was tried
  // first.
  return std::unexpected(single.error());
}

// Walks the chunk structure without inflating the pixels. True means 8-bit grey or RGB with
// nothing besides text, time and resolution chunks; a palette, transparency or gamma chunk gives
// false. The file must have IDAT data and reach its IEND chunk.
bool png_holds_plain_pixels(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin()))
    return false;
  bool header = false, data = false;
  // 12 bytes are the least a chunk can take: length, type and checksum. The length test in the
  // loop keeps at from passing the end, so the subtraction does not wrap.
  for (std::size_t at = signature.size(); bytes.size() - at >= 12;) {
    const std::uint32_t length = be32(bytes.data() + at);
    if (length > bytes.size() - at - 12)
      return false;
    const std::string_view type(reinterpret_cast<const char *>(bytes.data() + at + 4), 4);
    const std::uint8_t *body = bytes.data() + at + 8;
    if (!header) {
      // Bit depth 8, grey (0) or red-green-blue (2), deflate, the one filter method, no interlacing.
      if (type != "IHDR" || length != 13 || body[8] != 8 || (body[9] != 0 && body[9] != 2) || body[10] != 0 ||
          body[11] != 0 || body[12] != 0)
        return false;
      header = true;
    } else if (type == "IEND") {
      return data;
    } else if (type == "IDAT") {
      data = true;
    } else if (type != "tEXt" && type != "zTXt" && type != "iTXt" && type != "tIME" && type != "pHYs") {
      return false;
    }
    at += 12 + std::size_t{length};
  }
  return false;
}

// Copies the source file's bytes when it is already a plain PNG of the same size, which saves
// encoding the pixels again. Only the dimensions are compared, so image must hold the unchanged
// pixels of source. An unreadable source or any other format is encoded from image.
std::expected<void, std::string> write_decoded_page_png(const std::filesystem::path &path, const RgbImage &image,
                                                        const std::filesystem::path &source) {
  const auto bytes = read_file_bytes(source);
  // The plain PNG's header is its first chunk: width and height at bytes 16 and 20.
  if (!bytes || !png_holds_plain_pixels(*bytes) || be32(bytes->data() + 16) != image.width ||
      be32(bytes->data() + 20) != image.height)
    return write_png(path, image);
  return write_image_bytes(path, *bytes, "PNG");
}

// PNG and JPEG are answered from their headers without decoding. Other formats are decoded and the
// first frame's size is taken, which costs far more; a first frame that fails gives no size.
std::optional<ImageSize> image_file_size(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  if (auto size = png_header_size(in))
    return size;
  // A failed read in png_header_size leaves the stream's error flags set, and with them the seek
  // back to the start would fail.
  in.clear();
  if (auto size = jpeg_header_size(in))
    return size;
  // Other formats: the content decoder, which keeps to the decoding budget.
  auto frames = decode_by_content(path);
  if (!frames || frames->empty() || !frames->front())
    return std::nullopt;
  return ImageSize{frames->front()->width, frames->front()->height};
}

} // namespace varno::doclayer
