/*
 * Reports program starts and periodic heartbeats as Firestore commits to one document per machine
 * hash. start_telemetry checks the configuration and hands two jobs to the given thread starter.
 * Both build typed field values, pass them to commit_install_document for a single POST, and write
 * the outcome to the agent log. Failures travel as error texts and end in that log. The one piece
 * of local state is the first-seen time in the data folder.
 */
#include "core/src/telemetry/telemetry.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "base/src/env.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/net/http.hpp"
#include "core/src/security/log.hpp"
#include "core/src/security/security.hpp"
#include "core/src/security/url.hpp"
#include "core/src/updater/version.hpp"

namespace varno::core {

namespace {

constexpr std::string_view collection = "kurulumlar";
constexpr std::size_t excerpt_characters = 160;
// Enough bytes for 160 characters of any UTF-8 text; the rest of an error body is never read.
constexpr std::size_t excerpt_bytes = excerpt_characters * 4;

std::chrono::system_clock::time_point now(const TelemetrySettings &settings) {
  return settings.clock ? settings.clock() : std::chrono::system_clock::now();
}

bool is_loopback_host(std::string host) {
  // IPv6 hosts may arrive in brackets, so "[::1]" is compared as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  in_addr v4{};
  // Only an address literal is known to stay on the machine; a name like 127.example.com does not.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "localhost" || host == "::1";
}

// The machine hash is the document's id, so open reports and heartbeats update the same document.
std::string document_name(const TelemetrySettings &settings) {
  return fmt::format("projects/{}/databases/(default)/documents/{}/{}", settings.project, collection,
                     machine_hash(settings.client));
}

// A text that may have picked up the address must not carry the key into a log line.
std::string without_key(std::string text, const TelemetrySettings &settings) {
  if (!settings.api_key.empty())
    text = base::replace_all(text, settings.api_key, "***");
  return text;
}

// The first `count` characters of the body read as text (bytes that are not UTF-8 become U+FFFD).
std::string leading_characters(std::string_view bytes, std::size_t count) {
  const std::string text = base::to_valid_utf8(bytes);
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
    char32_t ignored = 0;
    const std::size_t length = base::decode_utf8_at(text, i, ignored);
    // Advances by at least one byte even when nothing decodes, so the loop ends. A two-byte
    // character such as "é" counts once, and the cut never splits it.
    i += length == 0 ? 1 : length;
  }
  return text.substr(0, i);
}

std::string disabled_line(const std::string &reason) {
  return reason.empty() ? std::string("telemetri kapalı") : fmt::format("telemetri kapalı ({})", reason);
}

std::string env_or(const char *name, const char *fallback) {
  if (auto value = base::env_text(name))
    return *value;
  return fallback;
}

} // namespace

TelemetrySettings telemetry_settings_from_environment(ClientSettings client) {
  TelemetrySettings settings;
  // Trimming turns a value of white space alone into an empty one, which telemetry_disabled_reason
  // treats as switched off.
  settings.base_url = base::trim_bytes(env_or("VARNO_USAGE_URL", VARNO_USAGE_URL), base::ascii_white_space);
  settings.project = base::trim_bytes(env_or("VARNO_USAGE_PROJECT", VARNO_USAGE_PROJECT), base::ascii_white_space);
  settings.api_key = base::trim_bytes(env_or("VARNO_USAGE_KEY", VARNO_USAGE_KEY), base::ascii_white_space);
  settings.client = std::move(client);
  return settings;
}

// Three outcomes: nothing means telemetry may run, an empty string means it is off without
// explanation, and any other text is the reason it is off. Callers must test the optional, not the
// text.
std::optional<std::string> telemetry_disabled_reason(const TelemetrySettings &settings) {
  if (settings.base_url.empty() || settings.project.empty() || settings.api_key.empty())
    return std::string(); // switched off by configuration, nothing to explain
  const auto url = Url::parse(settings.base_url);
  if (!url)
    return std::string("adres okunamadı");
  // Plain http is accepted for a loopback host only, since the key and the report would otherwise
  // cross the network unencrypted.
  if (url->scheme() == "https" || (url->scheme() == "http" && is_loopback_host(url->host())))
    return std::nullopt;
  return std::string("adres https değil");
}

std::string time_text(std::chrono::system_clock::time_point when) {
  std::string stamp = utc_stamp(when);
  // Index 10 is the space between date and time in the fixed-width stamp: "1970-01-01 00:00:00"
  // becomes "1970-01-01T00:00:00Z".
  stamp[10] = 'T';
  return stamp + "Z";
}

// Firestore's JSON wraps each value in an object that names its type.
nlohmann::json string_value(std::string_view text) { return {{"stringValue", std::string(text)}}; }

nlohmann::json timestamp_value(std::string_view text) { return {{"timestampValue", std::string(text)}}; }

std::string commit_body(const nlohmann::json &fields, const std::vector<std::string> &field_paths,
                        const std::optional<nlohmann::json> &transform, std::string_view name) {
  // The update mask limits the write to the listed paths, so other fields of the document survive.
  // A path listed in the mask but absent from `fields` would be deleted on the server.
  nlohmann::json write = {{"update", {{"fields", fields}, {"name", std::string(name)}}},
                          {"updateMask", {{"fieldPaths", field_paths}}}};
  if (transform)
    write["updateTransforms"] = nlohmann::json::array({*transform});
  const nlohmann::json body = {{"writes", nlohmann::json::array({write})}};
  // Host and user names come from the environment and may not be UTF-8. The replace handler
  // substitutes U+FFFD, where the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> commit_install_document(const nlohmann::json &fields,
                                                         const std::vector<std::string> &field_paths,
                                                         const std::optional<nlohmann::json> &transform,
                                                         const TelemetrySettings &settings) {
  // This check has to come first: it proves that base_url parses, which the dereference for
  // allow_plain_http below relies on.
  if (auto reason = telemetry_disabled_reason(settings))
    return std::unexpected(disabled_line(*reason));
  HttpClientOptions options;
  options.connect_timeout = settings.connect_timeout;
  options.idle_timeout = settings.total_timeout;
  options.total_timeout = settings.total_timeout;
  options.allow_plain_http = Url::parse(settings.base_url)->scheme() == "http"; // a loopback peer, checked above
  options.ca_file = settings.client.ca_file;
  options.resolve = settings.client.resolve;
  auto client = HttpClient::build(options);
  if (!client)
    return std::unexpected(client.error());

  // The address carries the API key in its query, so it must not reach a log line unmasked.
  const std::string address = fmt::format("{}/v1/projects/{}/databases/(default)/documents:commit?key={}",
                                          settings.base_url, settings.project, settings.api_key);
  const auto url = Url::parse(address);
  if (!url)
    return std::unexpected(std::string("telemetri adresi okunamadı"));
  const std::string body = commit_body(fields, field_paths, transform, document_name(settings));
  long status = 0;
  std::string excerpt;
  // The first callback records the status and asks for the body only outside 200 to 299. The
  // second collects the excerpt and asks to stop once it is full.
  auto sent = client->post(
      *url, {{"Content-Type", "application/json"}}, body,
      [&](const HttpHead &head) {
        status = head.status;
        return status < 200 || status > 299; // a success's body is of no interest
      },
      [&](std::string_view piece) {
        // Takes only what still fits in 640 bytes: with 600 held, a piece of 100 adds 40. The
        // excerpt never exceeds the limit, so the unsigned subtraction cannot wrap.
        excerpt.append(piece.substr(0, excerpt_bytes - excerpt.size()));
        return excerpt.size() < excerpt_bytes;
      });
  // A transport failure is handled before the status, which may still be 0 at this point.
  if (!sent)
    return std::unexpected(without_key(sent.error(), settings));
  if (status >= 200 && status <= 299)
    return {};
  return std::unexpected(fmt::format("HTTP {} {}", status, leading_characters(excerpt, excerpt_characters)));
}

// Sends the report as well as building it, and returns the result of the commit. It also creates
// the first-seen file when no usable text is found there.
std::expected<void, std::string> build_open_report(const TelemetrySettings &settings) {
  const std::string last_seen = time_text(now(settings));
  nlohmann::json fields = {{"machine_id", string_value(machine_hash(settings.client))},
                           {"hostname", string_value(base::env_text("COMPUTERNAME").value_or(""))},
                           {"username", string_value(base::env_text("USERNAME").value_or(""))},
                           {"version", string_value(current_version)},
                           {"last_seen", timestamp_value(last_seen)}};

  const auto first_seen_path = data_dir(settings.client) / "first_seen.txt";
  std::string first_seen;
  {
    // The enclosing block closes this stream before the same file may be truncated and rewritten
    // below.
    std::ifstream in(first_seen_path, std::ios::binary);
    std::string content;
    char buffer[4096];
    // A first-seen text is one short line; a huge file is no such text and is not read whole.
    while (in && content.size() <= 65536 && in.read(buffer, sizeof buffer).gcount() > 0)
      content.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Reaching the end shows that the whole file was read. A file that did not open, or a read
    // stopped by the size limit, leaves eof unset, and first_seen stays empty.
    if (in.eof() && base::is_valid_utf8(content))
      first_seen = base::trim_unicode_space(content);
  }
  if (first_seen.empty()) {
    first_seen = time_text(now(settings));
    // A failed write is ignored: this report still carries the time, and a later open that finds
    // no text picks a new one.
    std::ofstream(first_seen_path, std::ios::binary | std::ios::trunc) << first_seen;
  }
  fields["first_seen"] = timestamp_value(first_seen);

  // The server does the counting, so no local counter is needed. The field stays out of the update
  // mask because the transform changes it. Firestore's JSON carries 64-bit integers as strings,
  // hence "1".
  const nlohmann::json transform = {{"fieldPath", "open_count"}, {"increment", {{"integerValue", "1"}}}};
  return commit_install_document(fields, {"machine_id", "hostname", "username", "version", "first_seen", "last_seen"},
                                 transform, settings);
}

std::expected<void, std::string> send_heartbeat(const TelemetrySettings &settings) {
  const nlohmann::json fields = {{"version", string_value(current_version)},
                                 {"last_seen", timestamp_value(time_text(now(settings)))}};
  // Only these two paths are in the mask, so a heartbeat leaves the names, first_seen and
  // open_count untouched.
  return commit_install_document(fields, {"version", "last_seen"}, std::nullopt, settings);
}

void send_open_report(const TelemetrySettings &settings) {
  if (auto sent = build_open_report(settings))
    write_agent_log("telemetri açılış raporu: OK (Firestore commit başarılı)", settings.client);
  else
    write_agent_log("telemetri açılış raporu HATA: " + sent.error(), settings.client);
}

void heartbeat_loop(const TelemetrySettings &settings, std::optional<int> rounds) {
  // Without a round count the loop never ends; a count of 0 sends nothing. The wait comes before
  // the send, so the first heartbeat follows one full period after the start.
  for (int round = 0; !rounds || round < *rounds; ++round) {
    if (settings.sleep)
      settings.sleep(settings.heartbeat_period);
    else
      std::this_thread::sleep_for(settings.heartbeat_period);
    // A failed heartbeat is logged and the loop goes on, with the next attempt after the usual
    // period.
    if (auto sent = send_heartbeat(settings))
      write_agent_log("telemetri heartbeat: OK", settings.client);
    else
      write_agent_log("telemetri heartbeat HATA: " + sent.error(), settings.client);
  }
}

void start_telemetry(const TelemetrySettings &settings, const ThreadStarter &start_thread) {
  // When telemetry is off, one line is logged and no thread is started.
  if (auto reason = telemetry_disabled_reason(settings)) {
    write_agent_log(disabled_line(*reason), settings.client);
    return;
  }
  // Each job captures its own copy of the settings, so it does not depend on the caller's object
  // staying alive.
  start_thread([settings] { send_open_report(settings); });
  start_thread([settings] { heartbeat_loop(settings); });
}

} // namespace varno::core
