// Test build only: a Unix socket through which window tests drive the running program, one JSON line each way.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace varno::desktop {

// Runs on the main thread; `answer` may be called later (also on the main thread), exactly once.
using ControlHandler = std::function<void(const nlohmann::json &request, std::function<void(nlohmann::json)> answer)>;

// Listens at `path` on a thread of its own; each request line is handed to `handler` on the main loop.
void start_control_socket(const std::string &path, ControlHandler handler);

} // namespace varno::desktop
