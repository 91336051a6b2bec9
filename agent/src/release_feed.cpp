/*
 * Keeps a server-sent-event stream open and answers its "version" events with a manifest check,
 * posting an update to the event loop only when that check confirms one. release_feed_loop
 * connects again and again through connect_once, and the outcome of an attempt picks the next
 * delay or ends the loop. A connection gets a fresh StreamReader, so half-read lines do not carry
 * over, while notified_version outlives it and stops a reconnect from announcing the same version
 * twice. Checks run on the reading thread, so the stream is not read while one is under way.
 */
#include "agent/src/release_feed.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <thread>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/net/http.hpp"
#include "core/src/security/log.hpp"

namespace varno::agent {

namespace {

// Index 0 is the delay after a stream that was live. Failures in a row start at index 1: 30, 60,
// 120, then 300 s for the fourth and later ones.
constexpr std::array<std::chrono::seconds, 5> reconnect_delays{std::chrono::seconds(15), std::chrono::seconds(30),
                                                               std::chrono::seconds(60), std::chrono::seconds(120),
                                                               std::chrono::seconds(300)};
// An event line is a few dozen bytes; a "line" this long is not one, and it is never kept whole in memory.
constexpr std::size_t longest_line = 1024 * 1024;

void wait_monotonic(std::chrono::seconds delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

// failed lengthens the next delay, ended_live resets it, and gone ends the loop for good.
enum class Attempt { failed, ended_live, gone };

// One connection's reading of the stream.
class StreamReader {
public:
  StreamReader(std::string &notified_version, const EventProxy &proxy, AgentManifestChecker &checker,
               const core::ClientSettings &settings)
      : notified_version_(notified_version), proxy_(proxy), checker_(checker), settings_(settings) {}

  bool live() const { return live_; }

  // False ends the stream.
  bool feed(std::string_view piece) {
    // A piece may end in the middle of a line or of a UTF-8 character: "event: ver" waits in
    // pending_ until "sion" and the line feed arrive. That is why the encoding is checked on whole
    // lines only.
    for (char c : piece) {
      if (c != '\n') {
        if (pending_.size() >= longest_line)
          return false;
        pending_ += c;
        continue;
      }
      if (!base::is_valid_utf8(pending_))
        return false;
      // The trailing trim also drops the carriage return of a CRLF ending. Leading blanks stay, so
      // a field name counts only at the start of the line.
      handle_line(base::trim_unicode_space(pending_, base::TrimEnds::trailing));
      pending_.clear();
    }
    return true;
  }

private:
  void handle_line(const std::string &line) {
    // A blank line ends an event; without this reset its name would apply to the data lines of the
    // next one.
    if (line.empty()) {
      event_name_.clear();
      return;
    }
    const bool syntax =
        line.starts_with(":") || line.starts_with("retry:") || line.starts_with("event:") || line.starts_with("data:");
    if (!syntax)
      return;
    // Only a line in feed syntax makes the connection live. A 200 answer that ends without one
    // still counts as a failure, so the delays keep growing.
    if (!live_) {
      live_ = true;
      core::write_agent_log("sürüm yayını bağlandı (anlık güncelleme bildirimi açık)", settings_);
    }
    // The data text itself is not used: under the name "version" a data line merely prompts the
    // check.
    if (line.starts_with("event:"))
      event_name_ = base::trim_unicode_space(std::string_view(line).substr(6));
    else if (line.starts_with("data:") && event_name_ == "version")
      announce();
  }

  void announce() {
    core::write_agent_log("sürüm yayını: bildirim alındı → manifest denetleniyor", settings_);
    const core::UpdateCheck outcome = checker_.check(settings_);
    if (!outcome) {
      core::write_agent_log("sürüm yayını sonrası denetim HATA: " + outcome.error(), settings_);
      return;
    }
    if (!*outcome) {
      core::write_agent_log("sürüm yayını geldi ama manifest hâlâ eski → bildirim yok", settings_);
      return;
    }
    const core::UpdateInfo &info = **outcome;
    core::write_agent_log(
        fmt::format("sürüm yayını → güncelleme doğrulandı: v{} (app_only={})", info.version, info.app_only), settings_);
    // The version is recorded whether or not the post succeeds, so a repeated announcement of it
    // stays silent.
    if (info.version != notified_version_) {
      notified_version_ = info.version;
      (void)proxy_.post(UpdateFound{info});
    }
  }

  std::string &notified_version_;
  const EventProxy &proxy_;
  AgentManifestChecker &checker_;
  const core::ClientSettings &settings_;
  bool live_ = false;
  std::string event_name_;
  std::string pending_;
};

Attempt connect_once(std::string_view address, std::string &notified_version, const EventProxy &proxy,
                     AgentManifestChecker &checker, const core::ClientSettings &settings, const FeedTiming &timing) {
  core::HttpClientOptions options;
  options.idle_timeout = timing.request_timeout;
  options.connect_timeout = timing.connect_timeout;
  options.ca_file = settings.ca_file;
  options.resolve = settings.resolve;
  // No redirect policy: a 3xx comes back as an answer and counts as a failure.
  auto client = core::HttpClient::build(options);
  if (!client)
    return Attempt::failed;

  // Stays 0 when no answer arrives, which then falls through to failed below.
  long status = 0;
  bool stream_accepted = false;
  StreamReader reader(notified_version, proxy, checker, settings);
  auto sent = client->get(
      address, {{"Accept", "text/event-stream"}},
      [&](const core::HttpHead &head) {
        status = head.status;
        if (status != 200)
          return false;
        const auto type = head.header("content-type");
        stream_accepted = type && core::is_visible_header_value(*type) &&
                          base::trim_bytes(*type, base::ascii_white_space).starts_with("text/event-stream");
        return stream_accepted;
      },
      [&](std::string_view piece) { return reader.feed(piece); });
  // Tested before stream_accepted, because the head callback refuses these answers too and they
  // would otherwise look like an ordinary failure.
  if (status == 404 || status == 410)
    return Attempt::gone;
  // A stream cut off by an error still counts as live when it had begun.
  (void)sent;
  if (!stream_accepted)
    return Attempt::failed;
  return reader.live() ? Attempt::ended_live : Attempt::failed;
}

} // namespace

void release_feed_loop(std::string_view address, std::string &notified_version, const EventProxy &proxy,
                       AgentManifestChecker &checker, const core::ClientSettings &settings, const FeedTiming &timing) {
  if (base::trim_unicode_space(address).empty())
    return;
  const std::function<void(std::chrono::seconds)> wait = timing.wait ? timing.wait : wait_monotonic;
  std::size_t failures = 0;
  // Set once and not cleared by a later live stream, so the unavailable line is logged at most
  // once per call.
  bool unavailable_logged = false;
  for (;;) {
    const Attempt attempt = connect_once(address, notified_version, proxy, checker, settings, timing);
    if (attempt == Attempt::gone) {
      core::write_agent_log("sürüm yayını ucu yok (404) → bu oturumda bir daha denenmeyecek", settings);
      return;
    }
    std::chrono::seconds delay = reconnect_delays[0];
    if (attempt == Attempt::ended_live) {
      failures = 0;
    } else {
      if (!unavailable_logged) {
        core::write_agent_log("sürüm yayını yok (uç hazır değil) → yalnız periyodik denetim", settings);
        unavailable_logged = true;
      }
      ++failures;
      // With five delays the index stops at 4, however many failures follow.
      delay = reconnect_delays[std::min<std::size_t>(failures, reconnect_delays.size() - 1)];
    }
    wait(delay);
  }
}

// Takes its arguments by value because it runs on a detached thread that outlives the starter's
// scope. The last posted version lives on this thread's stack, so it starts empty with each run.
void release_feed_thread(std::string address, EventProxy proxy, core::ClientSettings settings) {
  std::string notified_version;
  release_feed_loop(address, notified_version, proxy, agent_manifest_checker(), settings);
}

} // namespace varno::agent
