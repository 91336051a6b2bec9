/*
 * Wraps curl's URL handle in a value type that owns it. Parsing and resolving give nothing on
 * failure, and the getters read parts back from the handle, with a missing part read as empty
 * text.
 */
#include "core/src/security/url.hpp"

#include <optional>

#include <curl/curl.h>

#include "base/src/text.hpp"

namespace varno::core {

namespace {

CURLU *as_curlu(void *handle) { return static_cast<CURLU *>(handle); }

// curl allocates the returned string, so it is copied and released with curl_free.
std::optional<std::string> get_part(void *handle, CURLUPart part) {
  char *value = nullptr;
  if (curl_url_get(as_curlu(handle), part, &value, 0) != CURLUE_OK || value == nullptr)
    return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

} // namespace

void Url::Deleter::operator()(void *handle) const { curl_url_cleanup(as_curlu(handle)); }

std::optional<Url> Url::parse(std::string_view text) {
  // The parser wants a NUL-terminated text: an embedded NUL would silently cut the address short.
  if (text.find('\0') != std::string_view::npos)
    return std::nullopt;
  CURLU *handle = curl_url();
  if (handle == nullptr)
    return std::nullopt;
  // Ownership is taken before the address is set, so the early return below frees the handle.
  Url url(handle);
  const std::string copy(text);
  // The flag also admits schemes curl cannot transfer, so callers must check the scheme
  // themselves.
  if (curl_url_set(handle, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return url;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  if (reference.find('\0') != std::string_view::npos)
    return std::nullopt;
  // Setting a relative reference on a filled handle resolves it against the address held there.
  // Working on a duplicate leaves this object unchanged.
  CURLU *copy = curl_url_dup(as_curlu(handle_.get()));
  if (copy == nullptr)
    return std::nullopt;
  Url url(copy);
  const std::string text(reference);
  if (curl_url_set(copy, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return url;
}

// A deep copy: the two objects never share a handle, so each can free its own.
Url::Url(const Url &other) : handle_(curl_url_dup(as_curlu(other.handle_.get()))) {}

Url &Url::operator=(const Url &other) {
  if (this != &other)
    handle_.reset(curl_url_dup(as_curlu(other.handle_.get())));
  return *this;
}

Url::~Url() = default;

std::string Url::scheme() const { return base::ascii_lower(get_part(handle_.get(), CURLUPART_SCHEME).value_or("")); }

std::string Url::host() const { return get_part(handle_.get(), CURLUPART_HOST).value_or(""); }

// An empty user or password does not count as credentials.
bool Url::has_credentials() const {
  const auto user = get_part(handle_.get(), CURLUPART_USER);
  const auto password = get_part(handle_.get(), CURLUPART_PASSWORD);
  return (user && !user->empty()) || (password && !password->empty());
}

std::string Url::str() const { return get_part(handle_.get(), CURLUPART_URL).value_or(""); }

} // namespace varno::core
