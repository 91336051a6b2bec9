#pragma once

// A page's images made again from the document it came from, for the page edits: the run's clean-up or the user
// may have deleted them, while the document still holds the page.

#include <expected>
#include <string>

#include "base/src/log.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

// When the page's working image is gone and its origin names where it came from, makes it again from the document
// by the origin's steps, so that its zones still fit, and its preview too when that is gone. With `raw_image`, also
// the raw image a turn starts from, where the page names one. A page without an origin, or with its images on disk,
// is left alone. The error, the user's, names the document that is gone or says
// why the image could not be made. What the document's reader warns of goes to `log`.
[[nodiscard]] std::expected<void, std::string> restore_page_images(PageRecord &page, bool raw_image,
                                                                   const Settings &settings, const base::LogSink &log);

} // namespace varno::doclayer
