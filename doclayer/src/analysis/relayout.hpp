#pragma once

// Turning a reviewed scanned page by the user's angle: a new working image from the page image on disk, straightened
// again when asked, a new preview and a new automatic zone proposal.

#include <expected>
#include <string>

#include "base/src/log.hpp"
#include "doclayer/src/analysis/layout_step.hpp"
#include "doclayer/src/imaging/cvops.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// The image turned clockwise by `turn` degrees: quarter turns exactly, any other angle onto a white canvas that
// holds the whole turned image; within 0.01 of a whole turn the image as it is.
[[nodiscard]] std::expected<RgbImage, std::string> turned_page_image(RgbImage image, double turn);

// `angle` is the user's clockwise orientation of the page against the raw image, in degrees. On success the record
// gets `orient`, `ocr_w`, `ocr_h`, `zones` and `auto_zones`, and, turned from its raw image, an `origin` that makes
// the new working image again; on failure the record and the page's files stay as
// they were and the error says why. Its zones follow `settings` (code formats, learned rules); a layout that fails
// leaves the page without layout zones and tells `log`.
[[nodiscard]] std::expected<void, std::string> relayout_page(const LayoutDetector &layout, PageRecord &page,
                                                             double angle, bool deskew, const Settings &settings,
                                                             const base::LogSink &log);

} // namespace varno::doclayer
