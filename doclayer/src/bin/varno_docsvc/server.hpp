#pragma once

// The entry of the document service: the loopback listener, the four request workers, the progress-stream
// threads and the warm-up thread.

#include "doclayer/src/bin/varno_docsvc/routes.hpp"

namespace varno::docsvc {

// Runs the service until every request worker has ended. Returns 1 when the listener cannot be opened.
int run_service();

// The router under the request guard: an unexpected failure of a handler answers 500 and the worker goes on.
Reply guarded_route(const RouteTable &table, Request &request);

} // namespace varno::docsvc
