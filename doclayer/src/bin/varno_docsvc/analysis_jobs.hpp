#pragma once

// The analysis job (pages analysed for review, kept in the job state and the session file) and the recognition
// job (the reviewed pages recognised into the result file and the Markdown documents), each run inside the job
// frame on the job thread.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "doclayer/src/model/page.hpp"
#include "doclayer/src/service/options.hpp"

namespace varno::docsvc {

struct AnalyzeJobParams {
  std::string output;
  std::string input;
  doclayer::JobOptions options;
  std::set<std::string> excluded;
  std::vector<std::string> excluded_paths; // as sent, for the report and the result routes
  bool use_trt = true;
};
void execute_analyze_job(AnalyzeJobParams params);

struct RecognizeJobParams {
  std::string zone_mode = "full";
  std::string output;
  bool use_trt = true;
};
void execute_recognize_job(RecognizeJobParams params);

// Removes the rendered raw page images ("raw_*.png", any letter case) from the subfolders of the output folder's
// `.varno_pages`; the number of files removed and their bytes. Linked folders are not entered.
std::pair<std::uint64_t, std::uint64_t> delete_raw_scans(const std::string &output);

// Distinct document keys (`doc_rel`, else `doc`) among the records.
std::size_t count_documents(const std::vector<doclayer::PageRecord> &pages);

} // namespace varno::docsvc
