// The update manifest check: is there a newer release, which package fits this installation, and is the offer
// well-formed and signed by the maker.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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

// The pieces of a check, for callers that keep their own state around them.

// One answer of the manifest address: its status, its ETag when every byte of it is visible, and the body of a
// 2xx answer (other answers are judged by their status alone).
struct ManifestAnswer {
  long status = 0;
  std::optional<std::string> etag;
  std::string body;
};

// GET of the manifest: "If-None-Match" with a cached ETag, else "Cache-Control: no-cache". Errors are the HTTP
// client's texts; a body over 1 MiB is one too.
[[nodiscard]] std::expected<ManifestAnswer, std::string> fetch_manifest(const ClientSettings &settings,
                                                                        std::string_view cached_etag);

// The body as JSON, nested no deeper than the service accepts.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_manifest(std::string_view body);

// What a parsed manifest offers. `info.version` is the version without leading "v"s in every case; the other
// fields are those of the chosen package from `bad_format` on.
struct ManifestJudgement {
  enum class Kind { not_newer, no_package, bad_format, bad_signature, offer };
  Kind kind = Kind::not_newer;
  UpdateInfo info;
};
ManifestJudgement judge_manifest(const nlohmann::json &manifest, const ClientSettings &settings);

inline constexpr std::string_view manifest_format_refusal =
    "Güncelleme bilgisi geçersiz (biçim) — güncelleme yapılmadı.";
inline constexpr std::string_view manifest_signature_refusal =
    "Güncelleme bilgisinin imzası geçersiz — güncelleme yapılmadı.";

// How a checker writes a refused version into the log.
enum class RefusedVersionInLog {
  as_is,
  quoted, // in debug quotes, so that spaces and control characters show (the tray agent's log)
};

// One process's manifest state: the ETag of the last usable answer, the last accepted offer and the HTTP status
// of the latest answer. Checks through one checker are serialised.
class ManifestChecker {
public:
  explicit ManifestChecker(RefusedVersionInLog refused_version = RefusedVersionInLog::as_is)
      : refused_version_(refused_version) {}
  [[nodiscard]] UpdateCheck check(const ClientSettings &settings);
  // The status of the latest manifest answer; 0 while the current check has had none. Readable while another
  // thread checks.
  std::uint16_t last_status() const { return last_status_; }

private:
  RefusedVersionInLog refused_version_;
  std::mutex check_mutex_;
  std::mutex etag_mutex_;
  std::string etag_;
  std::mutex offer_mutex_;
  std::optional<UpdateInfo> last_offer_;
  std::atomic<std::uint16_t> last_status_{0};
};

// Runs the check through the process-wide checker.
[[nodiscard]] UpdateCheck check_for_update();
[[nodiscard]] UpdateCheck check_for_update(const ClientSettings &settings);

} // namespace varno::core
