#pragma once

// The folder run of the quick-processing job: every document of the inventory, one after the other, sent to the
// processing its kind calls for, its page records stamped with the document's identity.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/model/counters.hpp"
#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/page_road.hpp"
#include "doclayer/src/quick/documents.hpp"

namespace varno::doclayer {

struct FolderRunResult {
  std::vector<PageRecord> records;
  RunCounters stats;
  // Where an earlier session of the output folder was moved aside to, when there was one.
  std::optional<std::filesystem::path> kept_session;
};

// Office documents come from `extract_office_document` (inputs/office), court files from `read_udf` (inputs/udf).

// Runs the documents, counting into the result's `stats` (the run's own `stats` is not used); the error is that
// of a working folder that could not be made (or of an earlier session that could not be kept aside), before or
// instead of any result.
[[nodiscard]] std::expected<FolderRunResult, std::string>
run_folder(const PageRun &run, const std::vector<std::filesystem::path> &documents,
           const std::filesystem::path &output);

} // namespace varno::doclayer
