#include "doclayer/src/analysis/page_image.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "base/src/files.hpp"
#include "base/src/textutil.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/structure/codes.hpp"

namespace varno::doclayer {

namespace {

std::uint32_t be32(const unsigned char *p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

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
  for (int guard = 0; guard < 10000; ++guard) {
    unsigned char marker[2];
    if (!in.read(reinterpret_cast<char *>(marker), 2) || marker[0] != 0xFF)
      return std::nullopt;
    const unsigned char m = marker[1];
    if (m == 0xFF) {
      in.seekg(-1, std::ios::cur);
      continue;
    }
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01)
      continue;
    unsigned char len[2];
    if (!in.read(reinterpret_cast<char *>(len), 2))
      return std::nullopt;
    const int length = (len[0] << 8) | len[1];
    if (length < 2)
      return std::nullopt;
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

GrayImage channel_of(const RgbImage &image, int channel) {
  GrayImage out{image.width, image.height, {}};
  out.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = image.pixels[i * 3 + static_cast<std::size_t>(channel)];
  return out;
}

RgbImage resize_lanczos3(const RgbImage &image, std::uint32_t width, std::uint32_t height) {
  RgbImage out{width, height, {}};
  out.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  for (int c = 0; c < 3; ++c) {
    const GrayImage scaled = resample_gray(channel_of(image, c), width, height, ResampleFilter::Lanczos3);
    for (std::size_t i = 0; i < scaled.pixels.size(); ++i)
      out.pixels[i * 3 + static_cast<std::size_t>(c)] = scaled.pixels[i];
  }
  return out;
}

} // namespace

std::expected<RgbImage, std::string> decode_page_image(const std::filesystem::path &path) {
  auto frames = decode_by_content(path);
  if (!frames)
    return std::unexpected(frames.error());
  if (frames->empty())
    return std::unexpected("görüntüde kare yok");
  return std::move(frames->front());
}

std::optional<ImageSize> image_file_size(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  if (auto size = png_header_size(in))
    return size;
  in.clear();
  if (auto size = jpeg_header_size(in))
    return size;
  if (auto image = decode_page_image(path))
    return ImageSize{image->width, image->height};
  return std::nullopt;
}

ImageSize preview_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= 1600)
    return ImageSize{width, height};
  const float factor = 1600.0f / static_cast<float>(longer);
  auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(static_cast<float>(v) * factor)), 1);
  };
  return ImageSize{side(width), side(height)};
}

bool write_preview_jpeg(const RgbImage &image, const std::filesystem::path &path) {
  const ImageSize size = preview_size(image.width, image.height);
  std::expected<std::vector<std::uint8_t>, std::string> bytes;
  if (size.width != image.width || size.height != image.height)
    bytes = encode_jpeg(resize_lanczos3(image, size.width, size.height), 92);
  else
    bytes = encode_jpeg(image, 92);
  if (!bytes)
    return false;
  const std::span<const char> data(reinterpret_cast<const char *>(bytes->data()), bytes->size());
  return base::write_atomic(path, data).has_value();
}

std::expected<void, std::string> copy_page_file(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
    return std::unexpected(base::system_error_text(ec.value()));
  return {};
}

} // namespace varno::doclayer
