/*
 * Loads the token and port settings into function-local statics, the port text passing first
 * through the shared decimal parser of the HTTP helpers.
 */
#include "doclayer/src/bin/varno_docsvc/config.hpp"

#include "doclayer/src/bin/varno_docsvc/http.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::docsvc {
std::uint16_t port_from_text(std::optional<std::string_view> value) {
  if (!value) {
    return default_port;
  }
  auto number = parse_unsigned_decimal(*value);
  // The range check has to precede the narrowing cast below, where 65536 would wrap to 0.
  if (!number || *number > 65535) {
    return default_port;
  }
  return static_cast<std::uint16_t>(*number);
}

const std::string &load_token() {
  static const std::string token = doclayer::current_settings().token.value_or("");
  return token;
}

std::uint16_t load_port() {
  static const std::uint16_t port = port_from_text(doclayer::current_settings().port);
  return port;
}

} // namespace varno::docsvc
