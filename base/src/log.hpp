// Diagnostic lines: where a module sends them is the caller's choice; the default is standard error.
#pragma once

#include <functional>
#include <string>

namespace varno::base {

// Receives one diagnostic line (without line feed). The default writes it to standard error in one write.
using LogSink = std::function<void(const std::string &)>;
void log_to_stderr(const std::string &line);

} // namespace varno::base
