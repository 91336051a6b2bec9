#pragma once

// The user's corrections of analysed pages (zones, blocks, orientation), as the review screen saves them and
// as the recognition start sends them, applied to the analysis page records of the job state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/src/log.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

// The record of a page by its document and page number: the first record whose `key` is the identifier
// (unless doc_only), else the one record whose `doc` is the identifier; none or several give nothing.
std::optional<std::size_t> find_page_index(const std::vector<PageRecord> &pages, std::string_view identifier,
                                           std::int64_t page, bool doc_only);

struct CorrectionCount {
  std::size_t applied = 0;
  std::size_t requested = 0;
};

// Applies the body's `pages` edits to the job state's analysis records under one lock hold, so a batch lands
// as a unit. Edits that match no single page are skipped, each with an "[UYARI]" line told to `log` once the lock
// is given back (so `log` may be a job's log).
CorrectionCount apply_zone_corrections(const nlohmann::json &body, bool skip_orientation, const base::LogSink &log);

// The same on a given list, for callers that already hold the records. `log` is told while the caller still holds
// them: under the job state's lock it must not be a job's log, which takes that lock.
CorrectionCount apply_zone_corrections_to(std::vector<PageRecord> &pages, const nlohmann::json &body,
                                          bool skip_orientation, const base::LogSink &log);

} // namespace varno::doclayer
