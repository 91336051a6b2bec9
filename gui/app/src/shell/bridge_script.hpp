// The script injected into every page of the application before the page's own scripts: the front-end's whole
// contract with the shell (`window.__VARNO_BRIDGE__`) and the entry through which window events arrive.
#pragma once

#include <string_view>

namespace varno::desktop {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view bridge_handler_name = "varno";

std::string_view bridge_script();

// The body run for each window event; `name` and `payload` (JSON text) arrive as arguments, never as script text.
inline constexpr std::string_view deliver_event_body = "return window.__VARNO_DELIVER__(name, payload);";

} // namespace varno::desktop
