/*
 * Carries a page image through the layout callable to zone candidates, and candidates on to page
 * zones. Boxes become candidates in one place, and detect_page_zones does the zone work for both
 * zone functions. A layout failure travels as an error string, which run_page_layout logs at once
 * and zones_from_file hands to its caller. Neither failure stops the page: zones are then computed
 * without candidates.
 */
#include "doclayer/src/analysis/layout_step.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "doclayer/src/analysis/page_image.hpp"
#include "doclayer/src/engine/reply.hpp"
#include "doclayer/src/imaging/images.hpp"
#include "doclayer/src/structure/layout.hpp"
#include "doclayer/src/structure/ocrblocks.hpp"

namespace varno::doclayer {

namespace {

// Keeps the model's own label beside the normalized one, and widens the float score to double
// before rounding it.
std::vector<ZoneCandidate> candidates_of(const std::vector<LayoutBox> &boxes) {
  std::vector<ZoneCandidate> candidates;
  candidates.reserve(boxes.size());
  for (const LayoutBox &box : boxes)
    candidates.push_back(ZoneCandidate{normalize_zone_label(box.label), box.label, box.box.x1, box.box.y1, box.box.x2,
                                       box.box.y2, round_score3(static_cast<double>(box.score))});
  return candidates;
}

} // namespace

std::expected<std::vector<ZoneCandidate>, std::string> page_layout_candidates(const LayoutDetector &layout,
                                                                              const RgbImage &image) {
  auto boxes = layout(image);
  if (!boxes)
    return std::unexpected(std::move(boxes.error()));
  return candidates_of(*boxes);
}

void report_layout_failure(const std::string &why, const base::LogSink &log) {
  log(fmt::format("[HATA][LAYOUT] sayfa yerleşimi çıkarılamadı: {}", why));
}

std::vector<ZoneCandidate> run_page_layout(const LayoutDetector &layout, const RgbImage &image,
                                           const base::LogSink &log) {
  auto candidates = page_layout_candidates(layout, image);
  if (!candidates) {
    report_layout_failure(candidates.error(), log);
    return {};
  }
  // The dereferenced value is an lvalue, so without the move the whole vector would be copied out.
  return std::move(*candidates);
}

std::vector<ZoneRecord> zones_from_layout_boxes(const std::vector<LayoutBox> &boxes, double width, double height,
                                                bool learning, const Settings &settings) {
  return detect_page_zones(candidates_of(boxes), width, height, learning, nullptr, std::nullopt, settings);
}

std::vector<ZoneRecord> zones_from_file(const LayoutDetector &layout, const std::filesystem::path &path, bool learning,
                                        const Settings &settings, std::optional<std::string> &layout_failure) {
  if (auto image = decode_page_image(path)) {
    // Stays empty when the layout fails, and detection still runs with the decoded image.
    std::vector<ZoneCandidate> candidates;
    if (auto found = page_layout_candidates(layout, *image))
      candidates = std::move(*found);
    else
      layout_failure = std::move(found.error());
    return detect_page_zones(std::move(candidates), image->width, image->height, learning, &*image, std::nullopt,
                             settings);
  }
  double width = 1'000'000.0;
  double height = 1'000'000.0;
  // Width and height are replaced together, so a header size is never mixed with a default side.
  if (const auto size = image_file_size(path)) {
    width = size->width;
    height = size->height;
  }
  return detect_page_zones({}, width, height, learning, nullptr, std::nullopt, settings);
}

bool preview_from_file(const std::filesystem::path &path, const std::filesystem::path &preview) {
  auto image = decode_page_image(path);
  // False as well when encoding or writing the preview fails; a failed decode ends the expression
  // before the writer is called.
  return image && write_preview_jpeg(*image, preview);
}

} // namespace varno::doclayer
