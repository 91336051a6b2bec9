#pragma once

// Automatic zones of a page: the layout model's boxes of a page image cleaned, merged and padded into the zones the
// review screen proposes, and the zones of a mixed page (text-layer regions, embedded images, codes) in PDF points.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/blocks.hpp"
#include "doclayer/src/model/geometry.hpp"
#include "doclayer/src/model/zones.hpp"
#include "doclayer/src/pdf/pdf.hpp"
#include "doclayer/src/structure/codes.hpp"

namespace varno::doclayer {

// One box of the layout model before refinement, corners in pixels of the image the model ran on.
struct ZoneCandidate {
  std::string type;  // the zone kind of the label
  std::string label; // the model's label
  Corners box;
  double score = 0.0; // three decimals
};

// The page's automatic zones in reading order from the candidates of a W × H page image. Code
// zones come from `codes` when given, else from a scan of `image` in the settings' code formats; without an image
// there are none. The learned rules of the settings' store apply when `learning` is on.
std::vector<ZoneRecord> detect_page_zones(std::vector<ZoneCandidate> candidates, double page_width, double page_height,
                                          bool learning, const RgbImage *image,
                                          std::optional<std::vector<CodeResult>> codes, const Settings &settings);

// ---- Mixed pages (PDF points) ----

// Boxes lying within 8 points of each other on both axes end in one, also through chains.
std::vector<Box> merge_near_regions(const std::vector<Box> &boxes);

// Whether an embedded-image zone stays beside the text zones: a small image mostly inside a larger text zone goes.
bool keep_image_zone(const Box &image_zone, const std::vector<Box> &text_zones, double page_area);

// The zones of a mixed page: merged text regions ("dijital"), embedded images ("figure", "gömülü görsel"), codes
// (scanned on the page image, or on the working image file when there is none in memory), barcodes in text
// dropped (an "[BİLGİ]" line to `log` for each), learned rules applied. Codes are read in the settings' formats,
// rules come from the settings' store; what the image file's reader warns of goes to `log` too.
std::vector<ZoneRecord> mixed_page_zones(const std::vector<BlockRecord> &digital_blocks,
                                         const std::vector<EmbeddedImage> &images, double page_width,
                                         double page_height, const RgbImage *image,
                                         const std::filesystem::path &work_path, const Settings &settings,
                                         const base::LogSink &log);

} // namespace varno::doclayer
