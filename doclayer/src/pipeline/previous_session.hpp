#pragma once

// Keeping an earlier job's working folder before a new job writes into it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/src/log.hpp"
#include "doclayer/src/pipeline/inventory.hpp"

namespace varno::doclayer {

// A working folder holding a session (possibly reviewed by hand) is moved aside to ".varno_pages_onceki_{stamp}"
// (with "_2", "_3" … behind it while that name is taken; nothing is ever moved over another folder). One without
// a session holds only images of a quick run and is deleted. Gives the folder the session was moved to, nothing
// when there was none. The error, when the session cannot be moved at all, means the job must not touch the
// working folder.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string>
keep_previous_session(const std::filesystem::path &output, const base::LogSink &log);

// A job cancelled before it wrote its results puts the session it moved aside back: its own working folder goes,
// the kept one becomes `.varno_pages` again. False, with a log line, when the folder could not be given back.
bool give_back_previous_session(const std::filesystem::path &output, const std::filesystem::path &kept,
                                const base::LogSink &log);

} // namespace varno::doclayer
