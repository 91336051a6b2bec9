// Version rules of updates: the compiled version, the lenient reading that decides what is newer, the strict form
// demanded of offers and installer names, and the version of the installed runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/src/security/settings.hpp"

namespace varno::core {

inline constexpr std::string_view current_version = "0.14.6";

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple &) const = default;
};

// Trims, drops leading "v"s, splits at "." and "-" and reads the first three pieces; anything unreadable is 0.
VersionTriple parse_version_lenient(std::string_view text);

// Exactly three dot-separated pieces of 1 to 6 ASCII digits, nothing else.
bool is_strict_version(std::string_view text);

// The trimmed text of runtime/VERSION.txt beside the running program; empty when unknown.
std::string local_runtime_version();
std::string local_runtime_version(const ClientSettings &settings);

} // namespace varno::core
