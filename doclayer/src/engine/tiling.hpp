// Over-large pages recognised a second time in overlapping horizontal strips.
#pragma once

#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/geometry.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace varno::doclayer {

// Recognises a list of images with an argument list: one page record per image, or an error.
using OcrListFn = std::function<std::expected<std::vector<OcrPageRecord>, std::string>(const std::vector<std::string> &,
                                                                                       const EngineProfile &)>;

inline constexpr std::uint32_t kTilingWidthLimit = 2816;
inline constexpr std::uint32_t kTilingSizeThreshold = 2400;
inline constexpr std::int64_t kStripTargetHeight = 1100;
inline constexpr std::int64_t kCutWindowStart = 950;
inline constexpr std::int64_t kCutWindowEnd = 1200;
inline constexpr std::int64_t kStripOverlap = 320;
inline constexpr double kStripOverlapLimit = 0.4;

// [start, end) of pixel rows.
struct RowRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const RowRange &) const = default;
};

// A recognised line's box, read from the single pass's reply.
using RegionBox = BasicBox<std::int64_t>;

std::vector<ImageSize> read_image_sizes(const std::vector<std::string> &pages);
std::vector<std::size_t> select_pages_to_tile(const std::vector<ImageSize> &sizes);
std::vector<RowRange> find_text_free_rows(const std::vector<RegionBox> &boxes, std::int64_t rows);
std::vector<RowRange> cut_strips(std::int64_t rows, const std::vector<RowRange> &free);
std::vector<OcrRegion> dedupe_strip_regions(const std::vector<OcrRegion> &regions, double overlap_limit);
bool strip_cache_has_engine(const EnginePaths &paths);

struct TilingContext {
  EnginePaths paths;
  OcrListFn ocr;
  base::LogSink log;
  // The process's private temporary folder, which holds the strip files, is made below it.
  std::filesystem::path temp_root = "/tmp";
  // Free video memory in MiB, negative when unknown.
  std::function<std::int64_t()> free_vram_mib;
};

// Replaces the single-pass record of each over-large page by the merge of its strips, when all came back.
std::vector<OcrPageRecord> ocr_page_strips(const TilingContext &context, const std::vector<std::string> &pages,
                                           std::vector<OcrPageRecord> single_pass);

} // namespace varno::doclayer
