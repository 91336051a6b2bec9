#pragma once

// The entry of the document service: the loopback listener, the four request workers, the progress-stream
// threads and the warm-up thread.

#include <cstdint>
#include <expected>
#include <string>

#include "doclayer/src/bin/varno_docsvc/routes.hpp"

namespace varno::docsvc {

// Runs the service until every request worker has ended. Returns 1 when the listener cannot be opened.
int run_service();

// Serves `table` (which must outlive the process) on a loopback port the system picks, with the same listener
// and workers as the service but without its start line or warm-up, for tests driving routes over sockets.
// Returns the port.
std::expected<std::uint16_t, std::string> serve_in_background(const RouteTable &table);

// The router under the request guard: an unexpected failure of a handler answers 500 and the worker goes on.
Reply guarded_route(const RouteTable &table, Request &request);

} // namespace varno::docsvc
