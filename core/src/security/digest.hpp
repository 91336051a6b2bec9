// SHA-256 helpers shared inside the library: the digest of an open file.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace varno::core {

// SHA-256 of everything in an open file, read from its start in 1 MiB blocks with positional reads (the
// descriptor's offset stays where it was). The error is the errno of the failed read.
[[nodiscard]] std::expected<std::string, int> sha256_hex_of_descriptor(int fd);

} // namespace varno::core
