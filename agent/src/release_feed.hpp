// The release feed: a long-lived server-sent-event stream on which the maker announces a release the moment it is
// published. An announcement runs the manifest check at once; only a confirmed, signed update is posted. The
// build's feed address is empty, so the agent never starts the listener.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "agent/src/tray.hpp"
#include "agent/src/update_check.hpp"
#include "core/src/security/settings.hpp"

namespace varno::agent {

struct FeedTiming {
  // Waits the reconnect delay; unset: 1 s sleeps until a monotonic deadline.
  std::function<void(std::chrono::seconds)> wait;
  std::chrono::milliseconds request_timeout{600000};
  std::chrono::milliseconds connect_timeout{10000};
};

// Listens until the feed answers 404 or 410 (the rest of the run goes without it); returns at once, without a
// request or a log line, for an empty or blank address. `notified_version` is the last version it posted.
void release_feed_loop(std::string_view address, std::string &notified_version, const EventProxy &proxy,
                       AgentManifestChecker &checker, const core::ClientSettings &settings,
                       const FeedTiming &timing = {});

// Thread body of the listener with the process-wide checker.
void release_feed_thread(std::string address, EventProxy proxy, core::ClientSettings settings);

} // namespace varno::agent
