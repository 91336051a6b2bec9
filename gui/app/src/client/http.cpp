#include "gui/app/src/client/http.hpp"

#include <fmt/format.h>

#include "core/src/net/curl.hpp"

namespace varno::desktop {

namespace {

struct Transfer {
  const PieceHandler *on_piece = nullptr;
  std::string *whole = nullptr;
  bool stopped = false;
};

std::size_t on_data(char *data, std::size_t size, std::size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  const std::size_t length = size * count;
  if (t.whole != nullptr) {
    t.whole->append(data, length);
    return length;
  }
  if (!(*t.on_piece)(std::string_view(data, length))) {
    t.stopped = true;
    return 0;
  }
  return length;
}

std::string error_text(CURLcode code, const char *detail) {
  const std::string what = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  switch (code) {
  case CURLE_COULDNT_CONNECT:
    return fmt::format("bağlantı kurulamadı ({})", what);
  case CURLE_OPERATION_TIMEDOUT:
    return fmt::format("zaman aşımı ({})", what);
  case CURLE_GOT_NOTHING:
  case CURLE_RECV_ERROR:
  case CURLE_SEND_ERROR:
  case CURLE_PARTIAL_FILE:
    return fmt::format("bağlantı koptu ({})", what);
  default:
    return fmt::format("HTTP isteği başarısız ({})", what);
  }
}

std::expected<long, HttpError> perform(const HttpRequest &request, Transfer &transfer) {
  if (core::curl_ready() != CURLE_OK)
    return std::unexpected(HttpError{"HTTP istemcisi kurulamadı", false});
  core::CurlEasy easy(curl_easy_init());
  if (!easy)
    return std::unexpected(HttpError{"HTTP istemcisi kurulamadı", false});
  CURL *e = easy.get();
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // The loopback service is never reached through a proxy, whatever the environment configures.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // A request without one of its headers (the token, the body's type) would be a different request.
  core::CurlList headers;
  bool headers_ok = true;
  for (const auto &line : request.headers)
    headers_ok = headers_ok && core::append_line(headers, line);
  headers_ok = headers_ok && core::append_line(headers, "Expect:");
  if (request.method == "POST" && request.json_body)
    headers_ok = headers_ok && core::append_line(headers, "Content-Type: application/json");
  if (!headers_ok)
    return std::unexpected(HttpError{"HTTP istemcisi kurulamadı", false});
  if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (request.json_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.json_body->data());
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped))
    return std::unexpected(HttpError{error_text(code, detail), code == CURLE_OPERATION_TIMEDOUT});
  return status;
}

} // namespace

std::expected<HttpReply, HttpError> http_send(const HttpRequest &request) {
  HttpReply reply;
  Transfer transfer;
  transfer.whole = &reply.body;
  auto status = perform(request, transfer);
  if (!status)
    return std::unexpected(status.error());
  reply.status = *status;
  return reply;
}

std::expected<long, HttpError> http_stream(const HttpRequest &request, const PieceHandler &on_piece) {
  Transfer transfer;
  transfer.on_piece = &on_piece;
  return perform(request, transfer);
}

} // namespace varno::desktop
