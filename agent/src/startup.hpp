// Start-up of varno-agent: the panic hook, the start line, the notification identity and its icon, the sample
// notification of "--test-toast", the single-instance lock, the logon start entry, the worker threads and the
// hand-over to the event loop.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "core/src/security/settings.hpp"
#include "core/src/telemetry/telemetry.hpp"

namespace varno::agent {

struct AgentOptions {
  core::ClientSettings client;
  core::TelemetrySettings telemetry;
  // Blank: the release-feed listener is not started.
  std::string release_feed_url;
};

// The program's entry; returns the exit status on the paths that end (the sample notification, a second
// instance), otherwise the process ends from the event loop.
int agent_main(const std::vector<std::string> &args, const AgentOptions &options);

// A fatal error of the agent's own making, with where it was raised.
struct Panic {
  std::string message;
  std::source_location where;
};
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// "PANİK @ file:line: message" for an escaped exception: a Panic's own text and place; otherwise the text of a
// standard exception or "<bilinmeyen panik>", at an unknown place.
std::string panic_line(std::exception_ptr error);

// Makes a fatal end of the main thread write its panic line before the previous terminate handler runs.
void install_panic_hook(const core::ClientSettings &settings);

// A worker thread's guard: a panic ends the body (and so the thread) after its line is logged.
void run_guarded(const std::function<void()> &body, const core::ClientSettings &settings);

// Starts a detached, guarded worker. A thread that cannot be started is fatal: it panics here, on the caller.
void start_worker(std::function<void()> body, const core::ClientSettings &settings);

// The running program's path, or nothing when it cannot be read.
std::optional<std::filesystem::path> executable_path(const core::ClientSettings &settings);

// "=== ajan başlatılıyor (v0.14.6, exe=Some("…")) ===", or exe=None.
std::string start_line(const std::optional<std::filesystem::path> &executable);

// True when one argument, the program name included, is exactly "--test-toast".
bool has_test_toast_option(const std::vector<std::string> &args);

// The hidden desktop entry that names the notifications' sender: "com.tavik.varno.agent.desktop" in
// $XDG_DATA_HOME/applications, with the icon file when it is in place. Failures are dropped.
void register_notification_identity(const core::ClientSettings &settings);

// The text of that entry; `previous` is the entry as it stood (its icon line stays when no icon is given).
std::string notification_identity_entry(const std::optional<std::filesystem::path> &icon, std::string_view previous);

enum class InstanceLock { held, busy, unavailable };
// Takes "Varno_Agent_SingleInstance_Mutex.lock" in the data folder for the life of the process.
InstanceLock acquire_single_instance(const core::ClientSettings &settings);

// The logon start entry's text for a program; `previous` is the entry as it stood (a user's switch-off is kept).
// Nothing for a path that holds a control character.
std::optional<std::string> autostart_entry(const std::filesystem::path &program, std::string_view previous);

// Writes $XDG_CONFIG_HOME/autostart/varno-agent.desktop through a temporary sibling and a rename, and logs the
// outcome.
void register_autostart(const core::ClientSettings &settings);

} // namespace varno::agent
