// What every request of the application to the document service shares: the address, the token header, the
// check that the listener is this user's before the token leaves, and the rule that turns a reply into JSON or
// an error text. Also the three small requests behind `job_status`, `pause`/`resume`/`cancel` and the busy test.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "gui/app/src/client/http.hpp"

namespace varno::desktop {

using nlohmann::json;

inline constexpr std::string_view token_header_name = "X-Varno-Token";

// "X-Varno-Token: <token>", the token read afresh.
std::string token_header();

// The request with the token header added. Callers check `verify_service_listener` first.
HttpRequest with_service_token(HttpRequest request);

// Owners (uids) of the TCP listeners that could take connections to 127.0.0.1:<port>, read from the text of
// /proc/net/tcp (`ipv6` false) or /proc/net/tcp6 (`ipv6` true).
std::vector<uid_t> loopback_listener_uids(std::string_view proc_net_text, std::uint16_t port, bool ipv6);

// Success when no other user's process listens where the service is expected; otherwise the text that says the
// token was withheld.
[[nodiscard]] std::expected<void, std::string> verify_service_listener();

// The body read as JSON; the error is the decoding text.
[[nodiscard]] std::expected<json, std::string> decode_json(std::string_view body);

// GET /health with the token; the JSON whatever the status.
[[nodiscard]] std::expected<json, std::string> service_get();
// POST without a body with the token; any answer is a success.
[[nodiscard]] std::expected<void, std::string> service_post(std::string_view route);
// True while the service reports a running job, does not answer in time, or answers with something else than
// JSON; false when it is not there.
bool service_busy();
// A reply's JSON, or an error text led by `prefix`.
[[nodiscard]] std::expected<json, std::string> response_json(const HttpReply &reply, std::string_view prefix);

} // namespace varno::desktop

namespace varno::desktop {

// A request that carries the token: refused without sending when the listener is not this user's.
[[nodiscard]] std::expected<HttpReply, HttpError> send_to_service(HttpRequest request);
[[nodiscard]] std::expected<long, HttpError> stream_from_service(HttpRequest request, const PieceHandler &on_piece);

} // namespace varno::desktop
