#pragma once

// Start-up warm-up of the expensive engines, run on a thread of its own beside the request workers.

#include <atomic>

namespace varno::docsvc {

// True while the start-up warm-up prepares the OCR engine; GET /health reports it as `motor`.
std::atomic<bool> &engine_warming();

// Body of the warm-up thread. Never fails and is never waited for.
void warm_up();

} // namespace varno::docsvc
