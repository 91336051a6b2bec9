#pragma once

// The short Markdown report every job leaves in its output folder, and the list of files the user left out of
// the current job, which the report and the result routes show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

void set_excluded_files(std::vector<std::string> files);
std::vector<std::string> excluded_files_snapshot();

// The label a job kind is shown under ("Hızlı işlem" for "process"; unknown kinds as they are).
std::string job_label(const std::string &kind);

// How a cancelled job ended: the documents it did not finish.
struct JobCancel {
  std::size_t documents_left = 0;
};

// The report text: header, the cancel when there was one, problems (or none), excluded files. A cancelled job
// never says that nothing went wrong: its report covers only what was done before the cancel.
std::string job_report_text(const std::string &label, std::uint64_t unix_time, std::size_t pages,
                            const std::vector<std::string> &problems, const std::vector<std::string> &excluded,
                            const std::optional<JobCancel> &cancel = std::nullopt);

// Writes "Varno_Islem_Raporu.md" into the output folder (made when missing), replacing the previous report.
// Nothing for an empty folder text; a failure is told to `log` and changes nothing else. Returns whether the
// report now stands in the folder.
bool write_job_report(const std::string &output, const std::string &kind, const std::vector<PageRecord> &pages,
                      const std::optional<JobCancel> &cancel, const base::LogSink &log);

} // namespace varno::doclayer
