#pragma once

// The folder run of the quick-processing job: every document of the inventory, one after the other, sent to the
// processing its kind calls for, its page records stamped with the document's identity.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "doclayer/src/model/page.hpp"
#include "doclayer/src/pipeline/documents.hpp"
#include "doclayer/src/service/options.hpp"
#include "doclayer/src/util/log.hpp"

namespace varno::doclayer {

struct FolderRunResult {
  std::vector<PageRecord> records;
  ProcessStats stats;
};

// Office documents come from `extract_office_document` (inputs/office), court files from `read_udf` (inputs/udf).

// The documents to process and, for each kept document, the paths identical to it.
struct DuplicateFilter {
  std::vector<std::filesystem::path> keep;
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> duplicates;
};
DuplicateFilter filter_duplicate_files(const std::vector<std::filesystem::path> &documents, bool byte_verify,
                                       const LogSink &log);

// The extension an attachment is written under: its own when it is 1 to 10 ASCII letters or digits, else "png".
std::string attachment_extension(const std::string &lowered_name);

// Runs the documents; the error is that of a working folder that could not be made (or of an earlier session
// that could not be kept aside), before or instead of any result.
[[nodiscard]] std::expected<FolderRunResult, std::string>
run_folder(ProcessContext &context, const std::vector<std::filesystem::path> &documents,
           const std::filesystem::path &output, const JobOptions &options);

} // namespace varno::doclayer
