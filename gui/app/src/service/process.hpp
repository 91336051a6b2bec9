// Processes the application starts and stops: detached helpers (the file opener, the agent), the tree of the
// document service, and what /proc says about a process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varno::desktop {

// Starts `program` (looked up on PATH when it has no slash) with exactly these arguments in a session of its own,
// without a shell, and reaps it when it ends so it leaves no zombie. The error is the system's text.
// With `settle` above zero it first waits that long for the program to end: an opener that gives up at once (no
// program for folders on this desktop) then fails with its exit code instead of saying nothing.
[[nodiscard]] std::expected<void, std::string>
spawn_detached(const std::string &program, const std::vector<std::string> &args, std::chrono::milliseconds settle = {});

// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat).
std::optional<unsigned long long> process_start_time(pid_t pid);
// The owner of a running process.
std::optional<uid_t> process_uid(pid_t pid);
// Every descendant of `pid` found in /proc, listed again until no new one appears.
std::vector<pid_t> process_descendants(pid_t pid);

// SIGKILL to the process, its descendants and their process groups (never our own group); our own child is
// reaped. Never fails.
void kill_process_tree(pid_t pid);

} // namespace varno::desktop
