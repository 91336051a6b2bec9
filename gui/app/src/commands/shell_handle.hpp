// What the command bodies may ask of the window shell: emitting a window event and ending the application for an
// installer. The shell fills it in; tests record instead.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varno::desktop {

struct ShellHandle {
  // Queues a window event with a JSON payload; false once the window is gone.
  std::function<bool(std::string_view event, const nlohmann::json &payload)> emit;
  // After an installer has started: stop the service and end the application.
  std::function<void()> exit_for_install;
};

} // namespace varno::desktop
