/*
 * Asks the manifest address for a newer release and turns the answer into an offer, a plain no, or
 * an error text. A check passes through three steps: the fetch yields status, ETag and body, the
 * parse yields JSON, and the judgement compares versions, picks a package and verifies its
 * signature. ManifestChecker runs these steps in order and keeps the ETag and the last offer
 * between checks, so that a 304 answer, which has no body to judge, can be answered from memory.
 */
#include "core/src/updater/manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "base/src/json_members.hpp"
#include "base/src/text.hpp"
#include "core/src/net/http.hpp"
#include "core/src/security/log.hpp"
#include "core/src/security/security.hpp"
#include "core/src/updater/version.hpp"

namespace varno::core {

namespace {

// A manifest is a few hundred bytes; a larger answer is not one, and nothing unbounded is kept in memory.
constexpr std::size_t manifest_body_limit = 1024 * 1024;
// The service's nesting limit for JSON it reads.
constexpr int manifest_json_depth = 128;

// Drops each leading "v", so "vv1.2.3" gives "1.2.3". For an empty text or one made only of "v"s
// the search finds nothing, and substr with npos would throw, hence the separate empty result.
std::string without_leading_v(std::string text) {
  const auto first = text.find_first_not_of('v');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// A SHA-256 digest is 32 bytes, written as 64 hex digits. The cast matters because isxdigit is
// undefined for negative char values, which bytes above 127 have where char is signed.
bool is_hex_digest(std::string_view text) {
  if (text.size() != 64)
    return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

} // namespace

std::expected<ManifestAnswer, std::string> fetch_manifest(const ClientSettings &settings,
                                                          std::string_view cached_etag) {
  HttpClientOptions options;
  options.idle_timeout = settings.manifest_timeout;
  options.connect_timeout = settings.connect_timeout;
  // The policy holds settings by reference, which is enough because the client that uses it does
  // not outlive this call.
  options.redirect_policy = [&settings](const RedirectAttempt &attempt) {
    return update_redirect_policy(attempt, settings);
  };
  options.ca_file = settings.ca_file;
  options.resolve = settings.resolve;
  auto client = HttpClient::build(options);
  if (!client)
    return std::unexpected(client.error());

  std::vector<Header> headers;
  if (!cached_etag.empty())
    headers.emplace_back("If-None-Match", std::string(cached_etag));
  else
    headers.emplace_back("Cache-Control", "no-cache");
  ManifestAnswer answer;
  bool too_large = false;
  auto fetched = client->get(
      settings.manifest_url, headers,
      [&](const HttpHead &head) {
        answer.status = head.status;
        answer.etag = head.header("etag");
        // The ETag goes back to the server as a request header in the next check, so a value with
        // other bytes is dropped as if none had been sent.
        if (answer.etag && !is_visible_header_value(*answer.etag))
          answer.etag.reset();
        return head.status >= 200 && head.status <= 299; // other answers are judged by their status alone
      },
      [&](std::string_view piece) {
        // Tested before appending, so the kept body never exceeds the limit; a body of exactly 1
        // MiB still passes.
        if (answer.body.size() + piece.size() > manifest_body_limit) {
          too_large = true;
          return false;
        }
        answer.body.append(piece);
        return true;
      });
  if (!fetched)
    return std::unexpected(fetched.error());
  // Stopping from the body handler does not make the request itself fail, so without this flag a
  // cut body would go on to the parser as if it were complete.
  if (too_large)
    return std::unexpected(std::string("güncelleme yanıtı okunamadı: yanıt 1 MiB sınırını aşıyor"));
  return answer;
}

std::expected<nlohmann::json, std::string> parse_manifest(std::string_view body) {
  try {
    // The callback throws because returning false would only discard the value and let parsing
    // continue.
    return nlohmann::json::parse(body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
      if (depth > manifest_json_depth)
        throw std::runtime_error("JSON iç içe geçme sınırı aşıldı");
      return true;
    });
  } catch (const std::exception &e) {
    // Syntax errors from the library and the depth error above both end here, so callers see one
    // kind of error text.
    return std::unexpected(fmt::format("güncelleme yanıtı okunamadı (JSON): {}", e.what()));
  }
}

// Settles the cheap questions first: is the version newer, which package fits, is the format
// right, and last the signature. Each early return leaves the kind that describes how far the
// manifest got.
ManifestJudgement judge_manifest(const nlohmann::json &manifest, const ClientSettings &settings) {
  ManifestJudgement judgement;
  UpdateInfo &info = judgement.info;
  info.version = without_leading_v(base::json_string(manifest, "version"));
  // An equal version is not newer and leaves with the default kind not_newer. For example "0.15.0"
  // reads as (0, 15, 0) and beats (0, 14, 6), while an empty version reads as (0, 0, 0) and loses.
  if (!(parse_version_lenient(info.version) > parse_version_lenient(current_version)))
    return judgement;
  info.notes = base::json_string(manifest, "notes");
  const std::string url = base::json_string(manifest, "url");
  const std::string app_url = base::json_string(manifest, "app_url");
  const std::string runtime_version = base::json_string(manifest, "runtime_version");
  // The smaller choice needs the very runtime that is already installed. An unknown local runtime
  // is an empty text, so without the test for an empty runtime_version two unknowns would count as
  // a match.
  if (!app_url.empty() && !runtime_version.empty() && runtime_version == local_runtime_version(settings)) {
    info.url = app_url;
    info.sha256 = base::ascii_lower(base::json_string(manifest, "app_sha256"));
    info.sig = base::json_string(manifest, "app_sig");
    info.app_only = true;
  } else if (!url.empty()) {
    info.url = url;
    info.sha256 = base::ascii_lower(base::json_string(manifest, "sha256"));
    info.sig = base::json_string(manifest, "sig");
  } else {
    judgement.kind = ManifestJudgement::Kind::no_package;
    return judgement;
  }
  // The lenient reading above lets "0.15.0-rc1" through as (0, 15, 0); the strict form refuses it
  // here. The signed text is the version without "v", a colon and the lower-case digest, so both
  // must be normalised before this point.
  if (!is_strict_version(info.version) || !is_hex_digest(info.sha256))
    judgement.kind = ManifestJudgement::Kind::bad_format;
  else if (!verify_signature(info.version + ":" + info.sha256, info.sig, settings))
    judgement.kind = ManifestJudgement::Kind::bad_signature;
  else
    judgement.kind = ManifestJudgement::Kind::offer;
  return judgement;
}

// The outer lock is held through the network request, so a second caller waits for the whole
// check. The ETag and the offer have their own locks, held only for a copy or an assignment.
UpdateCheck ManifestChecker::check(const ClientSettings &settings) {
  std::lock_guard check_lock(check_mutex_);
  std::string etag;
  {
    std::lock_guard lock(etag_mutex_);
    etag = etag_;
  }
  auto clear_offer = [this] {
    std::lock_guard lock(offer_mutex_);
    last_offer_.reset();
  };

  // Reset before the request, so that a failed fetch leaves 0 rather than the status of an earlier
  // check.
  last_status_ = 0;
  auto answer = fetch_manifest(settings, etag);
  if (!answer)
    return std::unexpected(answer.error());
  last_status_ = static_cast<std::uint16_t>(answer->status);
  // Nothing changed since the stored ETag, so the remembered result stands; it is empty when there
  // was no offer.
  if (answer->status == 304) {
    std::lock_guard lock(offer_mutex_);
    return last_offer_;
  }
  // Counts as no update rather than an error: it is logged, and the ETag and last offer stay as
  // they were.
  if (answer->status < 200 || answer->status > 299) {
    write_agent_log(
        fmt::format("güncelleme manifesti erişilemedi: HTTP {} ({})", answer->status, settings.manifest_url), settings);
    return std::nullopt;
  }
  auto manifest = parse_manifest(answer->body);
  if (!manifest)
    return std::unexpected(manifest.error());
  // Stored only once the body has parsed. Otherwise an unreadable answer could be confirmed by a
  // 304 next time and never be fetched again.
  if (answer->etag) {
    std::lock_guard lock(etag_mutex_);
    etag_ = *answer->etag;
  }

  const ManifestJudgement judgement = judge_manifest(*manifest, settings);
  switch (judgement.kind) {
  case ManifestJudgement::Kind::not_newer:
  case ManifestJudgement::Kind::no_package:
    // Without this, a later 304 would bring back an offer that this manifest has replaced.
    clear_offer();
    return std::nullopt;
  case ManifestJudgement::Kind::bad_format:
    write_agent_log(fmt::format("güncelleme manifesti REDDEDİLDİ: biçimsiz sürüm/sha ({})",
                                refused_version_ == RefusedVersionInLog::quoted
                                    ? base::debug_quoted(judgement.info.version)
                                    : judgement.info.version),
                    settings);
    clear_offer();
    return std::unexpected(std::string(manifest_format_refusal));
  case ManifestJudgement::Kind::bad_signature:
    write_agent_log(fmt::format("güncelleme manifesti REDDEDİLDİ: imza geçersiz (v{})", judgement.info.version),
                    settings);
    clear_offer();
    return std::unexpected(std::string(manifest_signature_refusal));
  case ManifestJudgement::Kind::offer:
    break;
  }
  std::lock_guard lock(offer_mutex_);
  last_offer_ = judgement.info;
  return judgement.info;
}

UpdateCheck check_for_update() { return check_for_update(ClientSettings{}); }

UpdateCheck check_for_update(const ClientSettings &settings) {
  // Initialised once, even with several threads calling, and shared by both overloads, so the ETag
  // and offer last as long as the process.
  static ManifestChecker checker;
  return checker.check(settings);
}

} // namespace varno::core
