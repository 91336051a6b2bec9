// Little-endian integers appended to a byte string, for the test writers of binary container formats.
#pragma once

#include <cstdint>
#include <string>

namespace varno::testing {

inline void put_u16(std::string &s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put_u32(std::string &s, std::uint32_t v) {
  put_u16(s, v & 0xFFFF);
  put_u16(s, v >> 16);
}

} // namespace varno::testing
