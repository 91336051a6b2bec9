#pragma once

// The service's two start-up settings, taken from the installed settings at their first use and fixed for the
// life of the process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varno::docsvc {

inline constexpr std::uint16_t default_port = 8756;

// An optional "+" and decimal digits up to 65535 give the port; anything else (including no value) the
// default, without a message.
std::uint16_t port_from_text(std::optional<std::string_view> value);

// The `VARNO_TOKEN` setting, or the empty text (token checks off) when unset or not valid UTF-8.
const std::string &load_token();
// The `VARNO_PORT` setting by the port rule.
std::uint16_t load_port();

// The tag that starts every life-cycle line of the service.
inline constexpr std::string_view lifecycle_tag = "[varno_docsvc]";

} // namespace varno::docsvc
