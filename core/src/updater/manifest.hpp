// The update manifest check: is there a newer release, which package fits this installation, and is the offer
// well-formed and signed by the maker.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/security/settings.hpp"

namespace varno::core {

// A checked offer.
struct UpdateInfo {
  std::string version; // without a leading "v"
  std::string notes;   // unsigned: show as plain text only
  std::string url;
  std::string sha256; // lower-case, 64 hex digits
  std::string sig;
  bool app_only = false;
  bool operator==(const UpdateInfo &) const = default;
};

// The outcome of a check: an error text ready to show, no update (nothing), or the offer.
using UpdateCheck = std::expected<std::optional<UpdateInfo>, std::string>;

// One process's manifest state: the ETag of the last usable answer and the last accepted offer. Checks through
// one checker are serialised.
class ManifestChecker {
public:
  [[nodiscard]] UpdateCheck check(const ClientSettings &settings);

private:
  std::mutex check_mutex_;
  std::mutex etag_mutex_;
  std::string etag_;
  std::mutex offer_mutex_;
  std::optional<UpdateInfo> last_offer_;
};

// Runs the check through the process-wide checker.
[[nodiscard]] UpdateCheck check_for_update();
[[nodiscard]] UpdateCheck check_for_update(const ClientSettings &settings);

} // namespace varno::core
