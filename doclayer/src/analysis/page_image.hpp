#pragma once

// Page image files of the analysis: decoding a page image by its content, its size from the file header, the
// preview JPEG of the review screen, and the byte copy that makes a working image.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "doclayer/src/imaging/cvops.hpp"

namespace varno::doclayer {

// The first image of the file, its format told by its bytes; the decoders' pixel budget applies.
[[nodiscard]] std::expected<RgbImage, std::string> decode_page_image(const std::filesystem::path &path);

// Longest side at most 1600 pixels: the size a preview of a width × height image gets.
ImageSize preview_size(std::uint32_t width, std::uint32_t height);

// The preview JPEG in memory: scaled down with Lanczos-3 to at most 1600 pixels, the size the review window shows
// it at, quality 92.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_preview_jpeg(const RgbImage &image);

// The preview JPEG (quality 92, scaled down with Lanczos-3 to at most 1600 pixels) written in one piece over
// `path`. False when encoding or writing failed; nothing is written when encoding failed.
bool write_preview_jpeg(const RgbImage &image, const std::filesystem::path &path);

// Copies `from` over `to` (created or replaced).
[[nodiscard]] std::expected<void, std::string> copy_page_file(const std::filesystem::path &from,
                                                              const std::filesystem::path &to);

} // namespace varno::doclayer
