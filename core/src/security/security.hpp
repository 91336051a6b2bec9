// Identity and integrity helpers shared by the desktop application and the tray agent: the per-user data folder,
// the loopback token, the machine's anonymous identity, the update address policy and the update signatures.
// No state is kept between calls; every function may run on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/security/settings.hpp"
#include "core/src/security/url.hpp"

namespace varno::core {

// The per-user data folder ("com.tavik.varno" under LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share),
// created with mode 0700 on every call. Never fails: creation errors surface when a file in it is opened.
std::filesystem::path data_dir();
std::filesystem::path data_dir(const ClientSettings &settings);

// data_dir() joined with "pending_update.flag"; nothing is created or read there.
std::filesystem::path pending_update_flag_path();
std::filesystem::path pending_update_flag_path(const ClientSettings &settings);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The secret the desktop application shares with its document service: 64 lower-case hex digits kept in the
// data folder's "loopback_token" (mode 0600), made once per user from 32 random bytes. Programs starting together
// read the same token. Never fails: when the folder cannot be written, the process keeps one token of its own.
std::string loopback_token();
std::string loopback_token(const ClientSettings &settings);

// The machine's id (/etc/machine-id, then /var/lib/dbus/machine-id): 32 hex digits, or nothing.
std::optional<std::string> read_machine_guid();
std::optional<std::string> read_machine_guid(const ClientSettings &settings);

// The anonymous machine identifier of usage reports: HMAC-SHA256 of the machine id keyed with "com.tavik.varno"
// (so the raw id never leaves the machine), else SHA-256 of the host name, else of "unknown". 64 hex digits.
std::string machine_hash();
std::string machine_hash(const ClientSettings &settings);

// True when the text starts with exactly "https://".
bool is_https_url(std::string_view url);

// True for an https address without user or password whose host is the allowed domain or a subdomain of it.
bool is_allowed_download_url(std::string_view url);
bool is_allowed_download_url(std::string_view url, const ClientSettings &settings);
// The same judgement of an address already parsed (the form that is then fetched).
bool is_allowed_download_url(const Url &url, const ClientSettings &settings);

struct RedirectAttempt {
  // The redirect's target in its serialised form.
  std::string target;
  // Every address already requested in this chain, the first request's included.
  std::vector<std::string> chain;
};

// At most 4 redirects, each to an allowed https address; otherwise the error is the request's error text.
[[nodiscard]] std::expected<void, std::string> update_redirect_policy(const RedirectAttempt &attempt);
[[nodiscard]] std::expected<void, std::string> update_redirect_policy(const RedirectAttempt &attempt,
                                                                      const ClientSettings &settings);

// Strict Ed25519 check of an update signature (Base64 text) over `message` with the update public key.
// Every failure reads as false.
bool verify_signature(std::string_view message, std::string_view signature_base64);
bool verify_signature(std::string_view message, std::string_view signature_base64, const ClientSettings &settings);
bool verify_signature_with_key(std::string_view message, std::string_view signature_base64,
                               std::string_view public_key_base64);

// Standard Base64 (RFC 4648) with required, canonical padding and zero trailing bits; anything else is nothing.
std::optional<std::string> decode_base64_strict(std::string_view text);

} // namespace varno::core
