// Usage reports of the tray agent: one document per machine in the collection "kurulumlar" of a document store,
// written through its REST "documents:commit" method. An opening report at every start counts the openings; a
// heartbeat every 900 s refreshes the version and the last-seen time. Outcomes only go to agent.log.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/src/security/settings.hpp"

namespace varno::core {

struct TelemetrySettings {
  // Scheme and host of the store's REST interface, the project and the API key. The key travels in the address,
  // so the base must be https (plain http only to a loopback peer) and the key never goes into a log line.
  std::string base_url;
  std::string project;
  std::string api_key;

  // Data folder, machine id files and the log go through these.
  ClientSettings client;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{8000};
  std::chrono::milliseconds heartbeat_period{900000};
  // Unset: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Unset: a real sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The build's values (CMake VARNO_USAGE_URL, VARNO_USAGE_PROJECT, VARNO_USAGE_KEY) overridden by environment
// variables of the same names.
TelemetrySettings telemetry_settings_from_environment(ClientSettings client);

// Why reports cannot be sent with these settings (empty when a setting is empty: reports are simply off), or
// nothing when they can.
std::optional<std::string> telemetry_disabled_reason(const TelemetrySettings &settings);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds; moments before 1970 read as 1970-01-01T00:00:00Z.
std::string time_text(std::chrono::system_clock::time_point when);

nlohmann::json string_value(std::string_view text);
nlohmann::json timestamp_value(std::string_view text);

// The request body of one commit: keys in byte order, `updateTransforms` only with a transform.
std::string commit_body(const nlohmann::json &fields, const std::vector<std::string> &field_paths,
                        const std::optional<nlohmann::json> &transform, std::string_view document_name);

[[nodiscard]] std::expected<void, std::string> commit_install_document(const nlohmann::json &fields,
                                                                       const std::vector<std::string> &field_paths,
                                                                       const std::optional<nlohmann::json> &transform,
                                                                       const TelemetrySettings &settings);
[[nodiscard]] std::expected<void, std::string> build_open_report(const TelemetrySettings &settings);
[[nodiscard]] std::expected<void, std::string> send_heartbeat(const TelemetrySettings &settings);

// Thread bodies: the opening report once, and the heartbeat forever (`rounds` bounds it for tests).
void send_open_report(const TelemetrySettings &settings);
void heartbeat_loop(const TelemetrySettings &settings, std::optional<int> rounds = std::nullopt);

using ThreadStarter = std::function<void(std::function<void()>)>;
// Starts the opening report and then the heartbeat through `start_thread`; with reports switched off it only logs
// "telemetri kapalı" once.
void start_telemetry(const TelemetrySettings &settings, const ThreadStarter &start_thread);

} // namespace varno::core
