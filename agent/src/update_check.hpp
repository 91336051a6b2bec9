// The agent's own manifest check and the loop that runs it at start, every 600 s and at once after the machine
// has slept, announcing each newly found version to the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "agent/src/tray.hpp"
#include "core/src/security/settings.hpp"
#include "core/src/updater/manifest.hpp"

namespace varno::agent {

// The process's manifest state: the client library's check, with refused versions quoted in the log. Checks are
// serialised (the update loop and the release feed may both ask); the status of the latest answer stays readable
// after a check has returned.
class AgentManifestChecker {
public:
  [[nodiscard]] core::UpdateCheck check(const core::ClientSettings &settings) { return checker_.check(settings); }
  // "yanıt yok", "200, manifest okundu", "304, manifest değişmedi" or "HTTP {status}".
  std::string status_text() const;

private:
  core::ManifestChecker checker_{core::RefusedVersionInLog::quoted};
};

// The process-wide checker.
AgentManifestChecker &agent_manifest_checker();
[[nodiscard]] core::UpdateCheck check_for_update_logged(const core::ClientSettings &settings);
std::string manifest_status_text();

struct UpdateLoopTiming {
  // Sleep detection reads the wall clock; the sleeps themselves run on the monotonic clock, which stands still
  // while the machine is suspended, so a suspended sleep shows as a late wall clock.
  std::function<std::chrono::system_clock::time_point()> wall_clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds period{600000};
  std::chrono::milliseconds longest_sleep{60000};
  std::chrono::milliseconds tolerance{120000};
  // Unset: forever.
  std::optional<int> rounds;
};

// Logs one check's outcome and posts a version other than the last one posted (`notified_version`).
void run_update_check(const EventProxy &proxy, AgentManifestChecker &checker, const core::ClientSettings &settings,
                      std::string &notified_version);

// Waits one period in sleeps of at most `longest_sleep`; returns early, after the sleep line, when one sleep took
// more than `tolerance` longer than planned.
void wait_for_next_check(const UpdateLoopTiming &timing, const core::ClientSettings &settings);

// Thread body: check, wait, check … (never returns unless `timing.rounds` is set).
void update_check_loop(const EventProxy &proxy, AgentManifestChecker &checker, const core::ClientSettings &settings,
                       const UpdateLoopTiming &timing = {});

// A sleep on the monotonic clock.
void sleep_monotonic(std::chrono::milliseconds duration);

} // namespace varno::agent
