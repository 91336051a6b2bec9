// The document service's process: is it alive, start it on demand with its environment and log files, wait for
// it, kill a service that never answers, and stop it when the application ends. Also where the runtime (the
// engine installation) is.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace varno::desktop {

// A health answer (2xx) within the health time-out. No token is sent.
bool service_alive();

// Success once the service answers; starts it when nobody does. Concurrent callers start at most one.
[[nodiscard]] std::expected<void, std::string> ensure_service();

// Kills the service this instance started, or the one /health names when it is the one we recorded as started and
// it runs as this user. Never fails; waits only for the kill.
void stop_service();

bool is_runtime_root(const std::filesystem::path &folder);
std::filesystem::path find_runtime_root();
bool runtime_present();

// The environment a started service gets: ours, with the service's variables set (replacing inherited ones).
std::vector<std::string> service_environment(const std::filesystem::path &root, const std::string &token,
                                             const std::filesystem::path &data_folder);

// Where the pid and start time of the service we started are kept.
std::filesystem::path service_record_path();

} // namespace varno::desktop
