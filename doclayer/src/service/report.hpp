#pragma once

// The short Markdown report every job leaves in its output folder, and the list of files the user left out of
// the current job, which the report and the result routes show.

#include <string>
#include <vector>

#include "doclayer/src/model/page.hpp"

namespace varno::doclayer {

void set_excluded_files(std::vector<std::string> files);
std::vector<std::string> excluded_files_snapshot();

// The label a job kind is shown under ("Hızlı işlem" for "process"; unknown kinds as they are).
std::string job_label(const std::string &kind);

// The report text: header, problems (or none), excluded files.
std::string job_report_text(const std::string &label, std::uint64_t unix_time, std::size_t pages,
                            const std::vector<std::string> &problems, const std::vector<std::string> &excluded);

// Writes "Varno_Islem_Raporu.md" into the output folder (made when missing), replacing the previous report.
// Nothing for an empty folder text; a failure is reported on standard error and changes nothing else. Returns
// whether the report now stands in the folder.
bool write_job_report(const std::string &output, const std::string &kind, const std::vector<PageRecord> &pages);

} // namespace varno::doclayer
