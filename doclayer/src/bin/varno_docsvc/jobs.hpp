#pragma once

// The frame every job runs in (start and end lines, failure guard, engine release, report, final event) and the
// quick-processing job that POST /process starts.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "doclayer/src/model/page.hpp"
#include "doclayer/src/service/options.hpp"
#include "doclayer/src/service/project.hpp"

namespace varno::docsvc {

// Gives every record its document `key`: the document key (doc_rel, else doc) for the first run of its pages,
// "{key} ~{n}" for later runs of the same key. A run ends where the key changes or the page number does not rise.
void assign_page_keys(std::vector<doclayer::PageRecord> &pages);

// Runs a job's work inside the frame. The work gets the job's start time for its log lines; an exception escaping
// it ends the job as an internal failure. The report and the "done" event follow in every case.
void run_job_frame(const std::function<void(doclayer::JobClock::time_point)> &work);

struct ProcessJobParams {
  std::string output;
  std::string input;
  doclayer::JobOptions options;
  std::set<std::string> excluded;
  std::vector<std::string> excluded_paths; // as sent, for the report and the result routes
  bool use_trt = true;
};

// The body of the quick-processing job thread.
void execute_process_job(ProcessJobParams params);

} // namespace varno::docsvc
