// The HTTP client of update requests, over libcurl: one easy handle per request, certificates always checked,
// redirects followed by hand through a policy, and a time-out for each wait for the head or a next byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/security/security.hpp"
#include "core/src/security/url.hpp"

namespace varno::core {

using RedirectPolicy = std::function<std::expected<void, std::string>(const RedirectAttempt &)>;

struct HttpClientOptions {
  std::string user_agent = "varno-updater";
  std::chrono::milliseconds idle_timeout{8000};
  std::chrono::milliseconds connect_timeout{30000};
  // Bound of the whole exchange; zero leaves only the idle bound.
  std::chrono::milliseconds total_timeout{0};
  // Plain http as well as https. Only for addresses the caller has already judged (a loopback test peer): the
  // client itself cannot tell which hosts may see a request in clear.
  bool allow_plain_http = false;
  RedirectPolicy redirect_policy; // unset: redirects are answers like any other
  std::string ca_file;
  std::vector<std::string> resolve;
};

struct HttpHead {
  long status = 0;
  // Header lines of the final answer as received (names as sent, values without surrounding blanks).
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

using Header = std::pair<std::string, std::string>;
// Called once with the final answer's head; false ends the request without reading the body.
using HeadHandler = std::function<bool(const HttpHead &)>;
// Called with each piece of the body; false ends the request.
using BodyHandler = std::function<bool(std::string_view)>;

// A request that ended because a handler said so is a success; failures carry the client's (Turkish) text.
// Usable from several threads at once.
class HttpClient {
public:
  [[nodiscard]] static std::expected<HttpClient, std::string> build(HttpClientOptions options);

  [[nodiscard]] std::expected<void, std::string> get(const Url &url, const std::vector<Header> &headers,
                                                     const HeadHandler &on_head, const BodyHandler &on_body) const;
  [[nodiscard]] std::expected<void, std::string> get(std::string_view url, const std::vector<Header> &headers,
                                                     const HeadHandler &on_head, const BodyHandler &on_body) const;
  // A POST of `body` (its content type goes in `headers`); redirects are handled as for a GET.
  [[nodiscard]] std::expected<void, std::string> post(const Url &url, const std::vector<Header> &headers,
                                                      const std::string &body, const HeadHandler &on_head,
                                                      const BodyHandler &on_body) const;

private:
  [[nodiscard]] std::expected<void, std::string> perform(const Url &url, const std::vector<Header> &headers,
                                                         const std::string *post_body, const HeadHandler &on_head,
                                                         const BodyHandler &on_body) const;
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// A decimal header number up to `limit` (one leading "+" accepted, blanks trimmed); anything else, a larger
// number included, is nothing.
std::optional<std::uint64_t> parse_header_number(std::string_view text, std::uint64_t limit = INT64_MAX);

// True when every byte is a tab or printable ASCII.
bool is_visible_header_value(std::string_view value);

} // namespace varno::core
