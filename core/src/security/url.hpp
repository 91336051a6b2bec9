// A parsed address. The policy judges the parsed form and the client fetches that very form, so what was checked
// is what is requested.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varno::core {

class Url {
public:
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);
  // `reference` (absolute or relative) resolved against this address.
  [[nodiscard]] std::optional<Url> resolve(std::string_view reference) const;

  Url(const Url &other);
  Url &operator=(const Url &other);
  Url(Url &&) noexcept = default;
  Url &operator=(Url &&) noexcept = default;
  ~Url();

  std::string scheme() const; // lower-case
  std::string host() const;   // as the parser keeps it
  bool has_credentials() const;
  std::string str() const;
  // The library's handle (a CURLU *), for the client only.
  void *handle() const { return handle_.get(); }

private:
  struct Deleter {
    void operator()(void *handle) const;
  };
  explicit Url(void *handle) : handle_(handle) {}
  std::unique_ptr<void, Deleter> handle_;
};

} // namespace varno::core
