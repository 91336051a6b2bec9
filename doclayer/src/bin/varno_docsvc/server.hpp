#pragma once

// The entry of the document service: the loopback listener, the four request workers, the progress-stream
// threads and the warm-up thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"

namespace varno::docsvc {

// How long a client may take and how many connections may be open, so that slow, silent or non-reading clients
// cost only their own connection.
struct ConnectionLimits {
  // From the first byte awaited to the end of a request head (also the idle time allowed between requests).
  std::chrono::milliseconds head_timeout{10'000};
  // For a whole request body, once a route starts reading it.
  std::chrono::milliseconds body_timeout{30'000};
  // For one reply (or one piece of a progress stream) to be taken by the client.
  std::chrono::milliseconds write_timeout{10'000};
  // Open connections at most; 0 takes a share of the descriptor limit.
  std::size_t max_connections = 0;
};

// Runs the service with the installed settings (port, token) and the given warm-up until every request worker
// has ended. Returns 1 when the listener cannot be opened.
int run_service(const WarmUpOptions &warm_up_options);

// Serves `table` (which must outlive the process) on a loopback port the system picks, with the same listener
// and workers as the service but without its start line or warm-up, for tests driving routes over sockets.
// Returns the port.
[[nodiscard]] std::expected<std::uint16_t, std::string> serve_in_background(const RouteTable &table,
                                                                            ConnectionLimits limits = {});

// Raises the soft limit of open descriptors to the hard one; returns the soft limit in force afterwards.
std::uint64_t raise_descriptor_limit();

// The router under the request guard: an unexpected failure of a handler answers 500 and the worker goes on.
Reply guarded_route(const RouteTable &table, Request &request);

} // namespace varno::docsvc
