/*
 * Runs the agent's periodic update check: each round asks the checker, logs the outcome, posts a
 * version other than the last one posted, then waits. The wait is cut into short sleeps compared
 * with the wall clock, so a suspended machine is noticed soon after it wakes and the next check
 * follows at once. The process-wide checker is shared, so its status text describes the latest
 * answer, whichever caller asked for it.
 */
#include "agent/src/update_check.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <time.h>

#include <cerrno>

#include "core/src/security/log.hpp"

namespace varno::agent {

std::string AgentManifestChecker::status_text() const {
  switch (const std::uint16_t status = checker_.last_status()) {
  case 0:
    return "yanıt yok";
  case 200:
    return "200, manifest okundu";
  case 304:
    return "304, manifest değişmedi";
  default:
    return fmt::format("HTTP {}", status);
  }
}

AgentManifestChecker &agent_manifest_checker() {
  static AgentManifestChecker checker;
  return checker;
}

core::UpdateCheck check_for_update_logged(const core::ClientSettings &settings) {
  return agent_manifest_checker().check(settings);
}

std::string manifest_status_text() { return agent_manifest_checker().status_text(); }

void run_update_check(const EventProxy &proxy, AgentManifestChecker &checker, const core::ClientSettings &settings,
                      std::string &notified_version) {
  const core::UpdateCheck outcome = checker.check(settings);
  const std::string status = checker.status_text();
  if (!outcome) {
    core::write_agent_log("güncelleme kontrolü HATA: " + outcome.error(), settings);
    return;
  }
  // The outcome has two layers: the outer one holds an error or a result, the inner one is empty
  // when there is nothing newer.
  if (!*outcome) {
    core::write_agent_log(fmt::format("güncelleme kontrolü: yeni sürüm yok ({})", status), settings);
    return;
  }
  const core::UpdateInfo &info = **outcome;
  core::write_agent_log(fmt::format("güncelleme bulundu: v{} (app_only={}; {})", info.version, info.app_only, status),
                        settings);
  if (info.version != notified_version) {
    // Remembered before the post and whatever its result, so one version is posted at most once in
    // a row.
    notified_version = info.version;
    (void)proxy.post(UpdateFound{info}); // an ended loop: the process is on its way out
  }
}

void wait_for_next_check(const UpdateLoopTiming &timing, const core::ClientSettings &settings) {
  using namespace std::chrono;
  auto wall_clock = timing.wall_clock ? timing.wall_clock : [] { return system_clock::now(); };
  const std::function<void(milliseconds)> sleep = timing.sleep ? timing.sleep : sleep_monotonic;
  milliseconds remaining = timing.period;
  while (remaining > milliseconds::zero()) {
    const milliseconds step = std::min(remaining, timing.longest_sleep);
    const auto before = wall_clock();
    sleep(step);
    const auto after = wall_clock();
    // A wall clock set back during the sleep would give a negative time; it counts as a sleep of
    // the planned length instead.
    const auto elapsed = after < before ? duration_cast<system_clock::duration>(step) : after - before;
    remaining -= step;
    // With the defaults a 60 s sleep must seem to take more than 180 s.
    if (elapsed > step + timing.tolerance) {
      core::write_agent_log(fmt::format("uyku tespit edildi ({} sn sürdü, {} sn bekleniyordu) → güncelleme hemen "
                                        "denetleniyor",
                                        duration_cast<seconds>(elapsed).count(), duration_cast<seconds>(step).count()),
                            settings);
      return;
    }
  }
}

void update_check_loop(const EventProxy &proxy, AgentManifestChecker &checker, const core::ClientSettings &settings,
                       const UpdateLoopTiming &timing) {
  std::string notified_version;
  for (int round = 0; !timing.rounds || round < *timing.rounds; ++round) {
    run_update_check(proxy, checker, settings, notified_version);
    // No wait follows the last round, so one round means one check and an immediate return.
    if (!timing.rounds || round + 1 < *timing.rounds)
      wait_for_next_check(timing, settings);
  }
}

void sleep_monotonic(std::chrono::milliseconds duration) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Nanoseconds may carry into seconds: 1500 ms from x.7 s gives 1.2e9 ns, so tv_sec grows by 1 +
  // 1 and tv_nsec becomes 200000000.
  const auto total_ns = static_cast<long long>(deadline.tv_nsec) + duration.count() % 1000 * 1000000LL;
  deadline.tv_sec += static_cast<time_t>(duration.count() / 1000 + total_ns / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(total_ns % 1000000000LL);
  // The deadline is absolute, so resuming after a signal does not lengthen the sleep.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

} // namespace varno::agent
