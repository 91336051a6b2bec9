/*
 * Decodes page images, scales them into JPEG previews and copies page files. The preview size is
 * settled in one function, and pixels are resampled only when that size differs from the image's
 * own. Failures go back to the caller as error text or false; nothing is logged here.
 */
#include "doclayer/src/analysis/page_image.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "base/src/files.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/imaging/resample.hpp"
#include "doclayer/src/structure/codes.hpp"

namespace varno::doclayer {

std::expected<RgbImage, std::string> decode_page_image(const std::filesystem::path &path) {
  auto frames = decode_by_content(path);
  if (!frames)
    return std::unexpected(frames.error());
  // A decode can succeed with no frames; this keeps front() from being called on an empty vector.
  if (frames->empty())
    return std::unexpected("görüntüde kare yok");
  return std::move(frames->front());
}

ImageSize preview_size(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= 1600)
    return ImageSize{width, height};
  // For 3200 × 2000 the factor is 0.5, giving 1600 × 1000. For 5000 × 1 the short side comes to
  // 0.32, rounds to 0 and is lifted to 1.
  const float factor = 1600.0f / static_cast<float>(longer);
  auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::lround(static_cast<float>(v) * factor)), 1);
  };
  return ImageSize{side(width), side(height)};
}

std::expected<std::vector<std::uint8_t>, std::string> encode_preview_jpeg(const RgbImage &image) {
  const ImageSize size = preview_size(image.width, image.height);
  if (size.width != image.width || size.height != image.height)
    return encode_jpeg(resample_rgb_for_display(image, size.width, size.height), 92);
  return encode_jpeg(image, 92);
}

bool write_preview_jpeg(const RgbImage &image, const std::filesystem::path &path) {
  const auto bytes = encode_preview_jpeg(image);
  if (!bytes)
    return false;
  // Only a view: bytes must stay alive until the write returns.
  const std::span<const char> data(reinterpret_cast<const char *>(bytes->data()), bytes->size());
  return base::write_atomic(path, data).has_value();
}

std::expected<void, std::string> copy_page_file(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::error_code ec;
  // Without overwrite_existing a target already there would be an error.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
    return std::unexpected(base::system_error_text(ec.value()));
  return {};
}

} // namespace varno::doclayer
