// A small ZIP writer for tests: it writes what real archivers write, and also what they never would (lying sizes,
// raw code-page names, NUL bytes in names, link members, the encryption flag), so the readers meet hostile input.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "doclayer/tests/support/le_bytes.hpp"
#include "doclayer/tests/support/test_support.hpp"

namespace varno::testing {

struct ZipMember {
  std::string name; // raw name bytes
  std::string data;
  bool deflate = true;
  bool utf8_flag = false;
  bool encrypted_flag = false;
  bool symlink = false;
  std::optional<std::uint32_t> declared_size = std::nullopt;       // written in place of the real size
  std::optional<std::uint32_t> declared_compressed = std::nullopt; // written in place of the real compressed size
};

inline std::string deflate_raw(const std::string &data) {
  z_stream s{};
  if (deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&s, data.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef *>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END)
    throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline std::string zip_bytes(const std::vector<ZipMember> &members) {
  std::string out, central;
  const auto u16 = put_u16;
  const auto u32 = put_u32;
  for (const auto &m : members) {
    const std::string payload = m.deflate ? deflate_raw(m.data) : m.data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(m.data.data()), static_cast<uInt>(m.data.size())));
    const std::uint32_t size = m.declared_size.value_or(static_cast<std::uint32_t>(m.data.size()));
    const std::uint32_t csize = m.declared_compressed.value_or(static_cast<std::uint32_t>(payload.size()));
    const std::uint32_t flags = (m.utf8_flag ? 0x800u : 0u) | (m.encrypted_flag ? 1u : 0u);
    const std::uint32_t method = m.deflate ? 8 : 0;
    const auto offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, flags);
    u16(out, method);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, csize);
    u32(out, size);
    u16(out, static_cast<std::uint32_t>(m.name.size()));
    u16(out, 0);
    out += m.name;
    out += payload;

    u32(central, 0x02014b50);
    u16(central, m.symlink ? 0x0314 : 20); // made by Unix when it carries Unix modes
    u16(central, 20);
    u16(central, flags);
    u16(central, method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, csize);
    u32(central, size);
    u16(central, static_cast<std::uint32_t>(m.name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, m.symlink ? (0120777u << 16) : 0u);
    u32(central, offset);
    central += m.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(members.size()));
  u16(out, static_cast<std::uint32_t>(members.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

inline void write_zip(const std::filesystem::path &path, const std::vector<ZipMember> &members) {
  write_file(path, zip_bytes(members));
}

} // namespace varno::testing
