// The front-end compiled into the program: every file of the built front-end, Brotli-compressed, found by the
// path the page requests, and the content policy every answer carries.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varno::desktop {

struct EmbeddedAsset {
  std::string_view key; // "/index.html", "/assets/index-….js"
  std::string_view mime;
  const unsigned char *stored;
  std::size_t stored_size;
  std::size_t plain_size;
};

// Sorted by key. Defined by the generated table.
std::span<const EmbeddedAsset> embedded_assets();
std::string_view content_security_policy();

struct ServedAsset {
  std::string mime;
  std::string bytes; // decompressed
};

// The asset of a request path (query and fragment ignored); "/" is the entry page. Nothing for unknown paths.
std::optional<ServedAsset> find_asset(std::string_view path);

} // namespace varno::desktop
