/*
 * Turns raw request data into checked values and builds the JSON replies. The body readers pass
 * the bytes through a UTF-8 check, a blank check and a nesting check before the JSON parser sees
 * them; the lenient one falls back to an empty object, the strict one to a finished 400 reply. The
 * member readers then pick typed values out of the parsed body. The functions keep no state
 * between calls; only a request's body reader does, since reading uses the body up.
 */
#include "doclayer/src/bin/varno_docsvc/http.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/service/json_text.hpp"

namespace varno::docsvc {
namespace {

using base::ascii_lower;

// Decodes one UTF-8 sequence at `i`; returns the code point and advances, or nothing for invalid bytes.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t &i) {
  char32_t cp = 0;
  const std::size_t length = base::decode_utf8_at(text, i, cp);
  if (length == 0) {
    return std::nullopt;
  }
  i += length;
  return cp;
}

} // namespace

// The bytes sit behind a shared pointer, so copies of the reader share one body and a read through
// one empties it for the others. What exceeds `limit` is dropped, not kept: "abcdef" read with
// limit 4 gives "abcd", and the next read gives nothing. The token stays empty, so a caller who
// wants it checked sets it afterwards.
Request make_request(std::string method, std::string target, std::vector<Header> headers, std::string body) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  auto remaining = std::make_shared<std::string>(std::move(body));
  request.read_body = [remaining](std::size_t limit) {
    BodyRead read;
    auto n = std::min(limit, remaining->size());
    read.bytes = remaining->substr(0, n);
    remaining->clear();
    return read;
  };
  return request;
}

Reply json_response(nlohmann::json value, unsigned status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", std::string(json_content_type));
  reply.body = doclayer::dump_json(value);
  return reply;
}

Reply error_response(std::string_view message, unsigned status) {
  return json_response(nlohmann::json{{"error", message}}, status);
}

std::string_view request_path(std::string_view target) { return target.substr(0, target.find('?')); }

// The first matching piece wins: for "/x?a=1&a=2" the name "a" gives "1". A piece is split at its
// first "=", so "a=b=c" gives "b=c", and a piece without "=" is passed over. Callers can't tell an
// absent parameter from an empty one.
std::string query_param(std::string_view url, std::string_view name) {
  auto question = url.find('?');
  if (question == std::string_view::npos) {
    return {};
  }
  auto query = url.substr(question + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) {
      return {};
    }
    query = query.substr(amp + 1);
  }
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  // A lone "+" ends here as empty text. Checking each character also keeps out a second sign,
  // blanks and trailing letters.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits are left by now, so this catches overflow: 18446744073709551616, one more than 64
  // bits hold, gives nothing instead of a wrapped number.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::ascii_lower(a[i]) != base::ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The length of the token is not a secret worth hiding; its bytes are.
  if (a.size() != b.size()) {
    return false;
  }
  // Differing bits gather in `diff` over the full length; `volatile` makes each step a real
  // access, so the loop isn't shortened into an early exit.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool host_allowed(const std::vector<Header> &headers) {
  for (const auto &[name, value] : headers) {
    if (!ascii_iequals(name, "host")) {
      continue;
    }
    std::string_view host = value;
    // The last colon is the one before the port: "[::1]:8756" becomes "[::1]", where a cut at the
    // first colon would leave "[".
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      host = host.substr(0, colon);
    }
    const std::string lower = base::ascii_lower(host);
    return lower == "[::1]" || lower == "127.0.0.1" || lower == "localhost";
  }
  return true;
}

// The loop goes on after a match, and one right header among several is enough. An empty `token`
// gets no special treatment here and matches only an empty header value, so the caller has to
// decide beforehand whether checks are off.
bool has_valid_token(const std::vector<Header> &headers, std::string_view token) {
  bool valid = false;
  for (const auto &[name, value] : headers) {
    if (ascii_iequals(name, "x-varno-token") && constant_time_equals(value, token)) {
      valid = true;
    }
  }
  return valid;
}

// Empty text counts as blank, which is how both body readers turn an empty body into {}. An
// invalid byte makes the answer false.
bool is_unicode_whitespace_only(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = next_code_point(text, i);
    if (!cp || !u_isUWhiteSpace(static_cast<UChar32>(*cp))) {
      return false;
    }
  }
  return true;
}

nlohmann::json read_json_body(Request &request) {
  auto read = request.read_body ? request.read_body(SIZE_MAX) : BodyRead{};
  if (!base::is_valid_utf8(read.bytes) || is_unicode_whitespace_only(read.bytes)) {
    return nlohmann::json::object();
  }
  // Depth is measured on the raw text, before parsing builds a nested value.
  if (doclayer::too_deep_at(read.bytes)) {
    return nlohmann::json::object();
  }
  try {
    auto parsed = nlohmann::json::parse(read.bytes, nullptr, false);
    if (parsed.is_discarded()) {
      return nlohmann::json::object();
    }
    return parsed;
  } catch (const nlohmann::json::exception &) {
    return nlohmann::json::object();
  }
}

std::variant<nlohmann::json, Reply> read_json_body_strict(Request &request) {
  auto read = request.read_body ? request.read_body(strict_body_limit) : BodyRead{};
  // This comes first because a failed read may have left partial bytes, and those should not be
  // judged as a complete body.
  if (read.error) {
    return error_response("istek gövdesi okunamadı: " + *read.error, 400);
  }
  if (!base::is_valid_utf8(read.bytes)) {
    return error_response("istek gövdesi okunamadı: gövde geçerli UTF-8 değil", 400);
  }
  if (is_unicode_whitespace_only(read.bytes)) {
    return nlohmann::json::object();
  }
  // A value nested this deep would overflow the stack of whoever copies or writes it later.
  if (auto where = doclayer::too_deep_at(read.bytes)) {
    return error_response(fmt::format("istek gövdesi geçersiz JSON: parse error at {}: nesting deeper than {} levels",
                                      *where, doclayer::max_json_depth),
                          400);
  }
  // Not only syntax errors: a number beyond the range of a double ("1e400") is an out-of-range error.
  try {
    return nlohmann::json::parse(read.bytes);
  } catch (const nlohmann::json::exception &e) {
    return error_response(std::string("istek gövdesi geçersiz JSON: ") + e.what(), 400);
  }
}

// The pointer leads into `body`, so it must not outlive it or be kept across a change to it. A
// member that holds JSON null still gives a non-null pointer; the typed readers below then reject
// it by type.
const nlohmann::json *body_member(const nlohmann::json &body, std::string_view key) {
  if (!body.is_object()) {
    return nullptr;
  }
  const auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> body_text(const nlohmann::json &body, std::string_view key) {
  const auto *value = body_member(body, key);
  return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

std::optional<bool> body_flag(const nlohmann::json &body, std::string_view key) {
  const auto *value = body_member(body, key);
  return value != nullptr && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
}

std::optional<double> body_number(const nlohmann::json &body, std::string_view key) {
  const auto *value = body_member(body, key);
  // Integers are converted too, so those beyond 2^53 may lose their last digits.
  return value != nullptr && value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
}

} // namespace varno::docsvc
