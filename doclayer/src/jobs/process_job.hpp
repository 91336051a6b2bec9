#pragma once

// The quick-processing job of a folder, run inside the job frame on the job thread.

#include "doclayer/src/jobs/job_frame.hpp"

namespace varno::doclayer {

// The body of the quick-processing job thread.
void execute_process_job(FolderJobParams params, const OcrBackendSource &engine, const Settings &settings,
                         const base::LogSink &frame_log);

} // namespace varno::doclayer
