// Helpers shared by test programs of different modules.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace varno::testing {

// Sets (or, given nothing, unsets) an environment variable for one scope and puts back what was there.
class EnvGuard {
public:
  EnvGuard(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  EnvGuard(const char *name, const std::optional<std::string> &value)
      : EnvGuard(name, value ? value->c_str() : nullptr) {}
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

private:
  const char *name_;
  std::optional<std::string> old_;
};

} // namespace varno::testing
