/*
 * Runs blocking HTTP GET and POST requests through libcurl and streams each answer to two
 * caller-supplied handlers, first the complete head, then the body in pieces. Both verbs end in
 * perform, which makes a fresh curl handle and a fresh Transfer for each hop and follows redirects
 * itself, so that the caller's policy can judge every target. The callbacks record in Transfer why
 * they broke off a transfer, and perform reads those flags before curl's own result code. An HTTP
 * error status such as 404 is not a failure here: it reaches the head handler like any other.
 */
#include "core/src/net/http.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include "base/src/text.hpp"
#include "core/src/net/curl.hpp"

namespace varno::core {

namespace {

// What went wrong in the user's words; the code number points the support side to the library's own reason.
std::string_view connection_failure_text(CURLcode result) {
  switch (result) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return "sunucunun adı çözülemedi — internet bağlantınızı denetleyin";
  case CURLE_COULDNT_CONNECT:
    return "sunucuya bağlanılamadı";
  case CURLE_OPERATION_TIMEDOUT:
    return "sunucu zamanında yanıt vermedi";
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CACERT_BADFILE:
    return "güvenli bağlantı kurulamadı";
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
    return "bağlantı yarıda kesildi";
  default:
    return "bağlantı kurulamadı";
  }
}

using Clock = std::chrono::steady_clock;

// Other 3xx codes, such as 304, are handed to the caller as ordinary answers.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The blanks around a header value: curl hands over each line with its CRLF.
constexpr std::string_view header_blanks = " \t\r\n";

// One request's state, shared with curl's callbacks on the calling thread.
struct Transfer {
  CURL *easy = nullptr;
  const HttpClientOptions *options = nullptr;
  // The handlers are borrowed, not copied; they outlive the transfer because perform blocks until
  // curl is done.
  const HeadHandler *on_head = nullptr;
  const BodyHandler *on_body = nullptr;
  HttpHead head;
  bool head_delivered = false;
  // This flag tells a deliberate stop by a handler from a real write error, since curl reports
  // both with the same code.
  bool stopped_by_caller = false;
  bool redirect = false;
  std::string location;
  bool connected = false;
  bool idle_expired = false;
  Clock::time_point last_activity = Clock::now();
};

// curl calls this once per header line. Returning anything but the full length makes curl abort
// the transfer, which is how a redirect or a refusal by the caller ends it.
std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  const std::string_view line(data, length);
  // A status line opens a new head, so headers of an interim 1xx answer do not leak into the final
  // one.
  if (line.starts_with("HTTP/")) {
    t.head = HttpHead{};
    return length;
  }
  // The blank line ends the head, and only now are the status and all headers known.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
      return length; // an interim answer; the real one follows
    t.head.status = status;
    // Without a policy, or without a Location header, the redirect goes to the caller as a normal
    // answer.
    if (t.options->redirect_policy && is_redirect_status(status)) {
      if (auto location = t.head.header("location")) {
        t.redirect = true;
        t.location = *location;
        return 0; // the redirect's body is of no interest
      }
    }
    t.head_delivered = true;
    if (!(*t.on_head)(t.head)) {
      t.stopped_by_caller = true;
      return 0;
    }
    return length;
  }
  // A line that starts with a blank continues the previous header: "X: a" followed by "  b" gives
  // the value "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
    t.head.headers.back().second.append(" ").append(base::trim_bytes(line, header_blanks));
    return length;
  }
  // Only the first colon separates name from value, so an address in a Location value keeps its
  // own colons. A line without a colon is dropped.
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos)
    t.head.headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(base::trim_bytes(line.substr(colon + 1), header_blanks)));
  return length;
}

std::size_t on_data(char *data, std::size_t size, std::size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  // Body bytes that arrive before a final head was delivered are swallowed, so the body handler
  // never runs ahead of the head handler.
  if (!t.head_delivered)
    return length;
  if (!(*t.on_body)(std::string_view(data, length))) {
    t.stopped_by_caller = true;
    return 0;
  }
  return length;
}

// The idle clock starts once the connection stands (connecting has its own limit) and restarts with every byte.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto &t = *static_cast<Transfer *>(user);
  const auto now = Clock::now();
  // curl reports zero for the TLS time until the handshake is finished, so a positive value marks
  // the connection as standing. Resetting last_activity at that moment keeps a slow connect from
  // using up the idle allowance.
  if (!t.connected) {
    curl_off_t app_connect = 0;
    curl_easy_getinfo(t.easy, CURLINFO_APPCONNECT_TIME_T, &app_connect);
    if (app_connect == 0 && t.options->allow_plain_http) // a plain connection has no TLS step to wait for
      curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &app_connect);
    if (app_connect > 0) {
      t.connected = true;
      t.last_activity = now;
    }
    return 0;
  }
  // A nonzero return makes curl abort; idle_expired lets perform report a timeout instead of a
  // general failure.
  if (now - t.last_activity > t.options->idle_timeout) {
    t.idle_expired = true;
    return 1;
  }
  return 0;
}

} // namespace

// Names match without regard to ASCII case, and the first of several equal headers wins.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto &[key, value] : headers)
    if (base::ascii_lower(key) == base::ascii_lower(name))
      return value;
  return std::nullopt;
}

// Reads a decimal number no greater than limit. Surrounding blanks and one leading plus are
// accepted; an empty text, a lone "+", a minus sign or any other character gives nullopt.
std::optional<std::uint64_t> parse_header_number(std::string_view text, std::uint64_t limit) {
  std::string_view digits = base::trim_bytes(text, header_blanks);
  if (!digits.empty() && digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With limit 255, "255" passes because 25 is not above
    // (255 - 5) / 10 = 25, while "256" fails because 25 is above (255 - 6) / 10 = 24.
    if (value > (limit - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Accepts tab and printable ASCII, and also an empty value. The loop variable is unsigned so that
// bytes from 0x80 up compare as large numbers, not negative ones.
bool is_visible_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E))
      return false;
  return true;
}

std::expected<HttpClient, std::string> HttpClient::build(HttpClientOptions options) {
  if (const CURLcode ready = curl_ready(); ready != CURLE_OK)
    return std::unexpected(fmt::format("HTTP istemcisi kurulamadı: {}", curl_easy_strerror(ready)));
  // Opening the file here reports a bad path when the client is built, not as a failed handshake
  // on the first request.
  if (!options.ca_file.empty() && !std::ifstream(options.ca_file))
    return std::unexpected(fmt::format("HTTP istemcisi kurulamadı: sertifika dosyası okunamadı: {}", options.ca_file));
  return HttpClient(std::move(options));
}

std::expected<void, std::string> HttpClient::get(std::string_view url, const std::vector<Header> &headers,
                                                 const HeadHandler &on_head, const BodyHandler &on_body) const {
  auto parsed = Url::parse(url);
  if (!parsed)
    return std::unexpected(fmt::format("adres okunamadı: {}", url));
  return get(*parsed, headers, on_head, on_body);
}

std::expected<void, std::string> HttpClient::get(const Url &url, const std::vector<Header> &headers,
                                                 const HeadHandler &on_head, const BodyHandler &on_body) const {
  return perform(url, headers, nullptr, on_head, on_body);
}

std::expected<void, std::string> HttpClient::post(const Url &url, const std::vector<Header> &headers,
                                                  const std::string &body, const HeadHandler &on_head,
                                                  const BodyHandler &on_body) const {
  return perform(url, headers, &body, on_head, on_body);
}

std::expected<void, std::string> HttpClient::perform(const Url &url, const std::vector<Header> &headers,
                                                     const std::string *post_body, const HeadHandler &on_head,
                                                     const BodyHandler &on_body) const {
  Url current = url;
  // The chain holds the addresses already requested, starting with the original. This loop has no
  // hop limit of its own, so ending a redirect circle is up to the policy.
  std::vector<std::string> chain{current.str()};
  for (;;) {
    CurlEasy easy(curl_easy_init());
    if (!easy)
      return std::unexpected(std::string("HTTP istemcisi kurulamadı"));
    CurlList header_list, resolve_list;
    bool lists_ok = append_line(header_list, "User-Agent: " + options_.user_agent);
    for (const auto &[name, value] : headers)
      lists_ok = lists_ok && append_line(header_list, name + ": " + value);
    for (const auto &entry : options_.resolve)
      lists_ok = lists_ok && append_line(resolve_list, entry);
    if (!lists_ok)
      return std::unexpected(std::string("HTTP istemcisi kurulamadı"));

    // The callbacks get a pointer to this object, so it must live until curl_easy_perform returns.
    // A new one per hop starts with all flags clear.
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.options = &options_;
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;
    std::array<char, CURL_ERROR_SIZE> error{};
    CURL *e = easy.get();
    // The address handle that passed the checks is the one fetched; curl never parses the text again.
    curl_easy_setopt(e, CURLOPT_CURLU, static_cast<CURLU *>(current.handle()));
    if (post_body != nullptr) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // curl does not copy the body, so the caller's string must stay unchanged during the
      // request. The explicit size lets it contain zero bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, post_body->data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, options_.allow_plain_http ? "https,http" : "https");
    // Zero means no overall limit. The handle is new on each hop, so the limit applies to each hop
    // separately.
    if (options_.total_timeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    // Redirects must come back to this loop; if curl followed them, the policy would not be asked.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl check that the certificate matches the host name, on top of the chain
    // check above.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty())
      curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (resolve_list)
      curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list.get());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    // curl calls the progress function only when NOPROGRESS is off; without this line the idle
    // timeout would never fire.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = curl_easy_perform(e);
    // This has to come before the result check, because on_header broke the transfer off and curl
    // reports that as an error.
    if (transfer.redirect) {
      // Location may be relative, so it is resolved against the address of this hop, not the
      // original one.
      auto next = current.resolve(transfer.location);
      if (!next)
        return std::unexpected(fmt::format("yönlendirme adresi okunamadı: {}", transfer.location));
      const RedirectAttempt attempt{next->str(), chain};
      if (auto allowed = options_.redirect_policy(attempt); !allowed)
        return std::unexpected(allowed.error());
      // The chain grows only after the policy agreed. For A to B to C, the second call sees target
      // C and chain A, B.
      chain.push_back(attempt.target);
      current = std::move(*next);
      continue;
    }
    // A stop requested by a handler counts as success, although curl reports an error for it.
    if (result == CURLE_OK || transfer.stopped_by_caller)
      return {};
    if (transfer.idle_expired)
      return std::unexpected(
          fmt::format("zaman aşımı: sunucu {} saniye boyunca veri göndermedi",
                      std::chrono::duration_cast<std::chrono::seconds>(options_.idle_timeout).count()));
    return std::unexpected(
        fmt::format("bağlantı hatası: {} (kod {})", connection_failure_text(result), static_cast<int>(result)));
  }
}

} // namespace varno::core
