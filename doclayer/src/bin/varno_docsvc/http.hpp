#pragma once

// What every route of the service shares: the request and reply shapes, the Host and token checks, the
// query-parameter reader, the two JSON body readers with the one reader of a body's members, and the JSON reply
// builder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varno::docsvc {

using Header = std::pair<std::string, std::string>;

// Bytes read from a request body, and why reading stopped early when it did.
struct BodyRead {
  std::string bytes;
  std::optional<std::string> error;
};

struct Request {
  std::string method;
  // The request target exactly as received: path and optional query, not decoded.
  std::string target;
  // Headers in the order received.
  std::vector<Header> headers;
  // The service's loopback token (empty: checks off), so handlers never read the environment themselves.
  std::string token;
  // Reads at most `limit` bytes of the body. The body can be read once; a second read gives nothing.
  std::function<BodyRead(std::size_t limit)> read_body;
};

// A request whose body is the given bytes; for handlers driven without a connection.
Request make_request(std::string method, std::string target, std::vector<Header> headers = {}, std::string body = {});

struct Reply {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
};

inline constexpr std::string_view json_content_type = "application/json; charset=utf-8";
inline constexpr std::size_t strict_body_limit = 64u * 1024u * 1024u;
Reply json_response(nlohmann::json value, unsigned status);
Reply error_response(std::string_view message, unsigned status);

// The target up to its first "?".
std::string_view request_path(std::string_view target);
// The raw value of a query parameter (no percent-decoding); empty when absent.
std::string query_param(std::string_view url, std::string_view name);
// An optional "+" then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);
// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool constant_time_equals(std::string_view a, std::string_view b);

// The first Host header, cut at its last ":" and lower-cased, must name the loopback; no Host header passes.
bool host_allowed(const std::vector<Header> &headers);
// Some `X-Varno-Token` header (name in any letter case) carries exactly the token.
bool has_valid_token(const std::vector<Header> &headers, std::string_view token);

bool is_unicode_whitespace_only(std::string_view text);

// Lenient reader: anything unreadable or not JSON reads as {}.
nlohmann::json read_json_body(Request &request);
// Strict reader: at most 64 MiB; unreadable or malformed bodies give the finished 400 reply.
std::variant<nlohmann::json, Reply> read_json_body_strict(Request &request);

// A member of a request body, taken only when it has the type asked for: a missing member, one of another type or
// a body that is not an object gives nothing (the caller's default then holds).
const nlohmann::json *body_member(const nlohmann::json &body, std::string_view key);
std::optional<std::string> body_text(const nlohmann::json &body, std::string_view key);
std::optional<bool> body_flag(const nlohmann::json &body, std::string_view key);
// Any JSON number, integer or not.
std::optional<double> body_number(const nlohmann::json &body, std::string_view key);

} // namespace varno::docsvc
