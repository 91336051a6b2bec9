#pragma once

// The page layout step that scanned pages, mixed pages and turned pages share: a page image through the layout
// model into zone candidates, the automatic zones of an image file, and the preview of an image file.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/analysis/zones.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/pipeline/page_road.hpp"

namespace varno::doclayer {

// The model's boxes as candidates, in the model's order; none when the layout fails (one "[HATA][LAYOUT]" line to
// `log`).
std::vector<ZoneCandidate> run_page_layout(const LayoutDetector &layout, const RgbImage &image,
                                           const base::LogSink &log);
// The same, with why the layout failed in place of the line.
std::expected<std::vector<ZoneCandidate>, std::string> page_layout_candidates(const LayoutDetector &layout,
                                                                              const RgbImage &image);
// The "[HATA][LAYOUT]" line of a layout that failed for `why`, told to `log`.
void report_layout_failure(const std::string &why, const base::LogSink &log);

// The automatic zones of boxes the layout model already found on a W × H page image (no code zones: the image is
// not at hand), with the learned rules of the settings' store when `learning` is on.
std::vector<ZoneRecord> zones_from_layout_boxes(const std::vector<LayoutBox> &boxes, double width, double height,
                                                bool learning, const Settings &settings);

// The automatic zones of a page image file (`detect_page_zones` with the settings). A file that cannot be decoded
// gets zones without candidates for the size its header gives (1,000,000 × 1,000,000 when even that is unreadable).
// Why the layout failed is kept in `layout_failure`, for the caller to report.
std::vector<ZoneRecord> zones_from_file(const LayoutDetector &layout, const std::filesystem::path &path, bool learning,
                                        const Settings &settings, std::optional<std::string> &layout_failure);

// The preview of an image file; false, and nothing written, when the file cannot be decoded.
bool preview_from_file(const std::filesystem::path &path, const std::filesystem::path &preview);

} // namespace varno::doclayer
