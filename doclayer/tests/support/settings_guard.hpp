// Changing one of the service's settings for one test scope.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "doclayer/src/settings/settings.hpp"

namespace varno::testing {

// Installs the current settings with one field replaced, and puts back the previous settings at the end of the
// scope: `SettingGuard learn(&Settings::learn, false);`.
class SettingGuard {
public:
  template <class T>
  SettingGuard(T doclayer::Settings::*field, std::type_identity_t<T> value)
      : scoped_(changed(field, std::move(value))) {}
  // A text field from a C string; null leaves it unset.
  SettingGuard(std::optional<std::string> doclayer::Settings::*field, const char *value)
      : scoped_(changed(field, value ? std::optional<std::string>(value) : std::nullopt)) {}

private:
  template <class T> static doclayer::Settings changed(T doclayer::Settings::*field, T value) {
    doclayer::Settings settings = doclayer::current_settings();
    settings.*field = std::move(value);
    return settings;
  }
  doclayer::ScopedSettings scoped_;
};

} // namespace varno::testing
