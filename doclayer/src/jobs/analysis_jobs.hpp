#pragma once

// The analysis job (pages analysed for review, kept in the job state and the session file) and the recognition
// job (the reviewed pages recognised into the result file and the Markdown documents), each run inside the job
// frame on the job thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "doclayer/src/jobs/job_frame.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

void execute_analyze_job(FolderJobParams params, const OcrBackendSource &engine, const Settings &settings,
                         const base::LogSink &frame_log);

struct RecognizeJobParams {
  std::string zone_mode = "full";
  std::string output;
  bool use_trt = true;
};
void execute_recognize_job(RecognizeJobParams params, const OcrBackendSource &engine, const Settings &settings,
                           const base::LogSink &frame_log);

// Removes the rendered raw page images ("raw_*.png", any letter case) from the subfolders of the output folder's
// `.varno_pages`; the number of files removed and their bytes. Linked folders are not entered.
std::pair<std::uint64_t, std::uint64_t> delete_raw_scans(const std::string &output);

} // namespace varno::doclayer
