// Plain HTTP/1.1 to the document service on the loopback interface, over libcurl: never through a proxy, one
// total time-out per request (none for jobs), the body whole or piece by piece as it streams.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop {

struct HttpRequest {
  std::string method = "GET"; // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers; // "Name: value"
  // A JSON body; a POST without one sends nothing.
  std::optional<std::string> json_body;
  // Zero: no limit at all.
  std::chrono::milliseconds timeout{0};
};

struct HttpError {
  std::string text; // the client's own text, shown to the user inside the callers' messages
  bool timed_out = false;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// Called with each piece of the body as it arrives; false ends the request (a success).
using PieceHandler = std::function<bool(std::string_view)>;

[[nodiscard]] std::expected<HttpReply, HttpError> http_send(const HttpRequest &request);
// The status once the body has ended or the handler stopped it.
[[nodiscard]] std::expected<long, HttpError> http_stream(const HttpRequest &request, const PieceHandler &on_piece);

} // namespace varno::desktop
