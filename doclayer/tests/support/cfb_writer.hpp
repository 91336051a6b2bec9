// A small compound-file (OLE) writer for tests: a root, storages directly under it and streams inside them,
// small streams in the mini stream as real Outlook files have them. Enough to build .msg fixtures.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "doclayer/tests/support/le_bytes.hpp"

namespace varno::testing {

struct CfbStream {
  std::string storage; // empty: directly under the root
  std::string name;    // empty: only the storage is made
  std::string data;
};

inline std::string cfb_bytes(const std::vector<CfbStream> &streams) {
  constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
  constexpr std::size_t kSector = 512, kMini = 64, kCutoff = 4096;

  struct Entry {
    std::string name;
    int type; // 1 storage, 2 stream, 5 root
    std::uint32_t child = kNone, right = kNone;
    std::uint32_t start = kEnd;
    std::uint64_t size = 0;
    const std::string *data = nullptr;
  };
  std::vector<Entry> entries{{"Root Entry", 5}};
  std::map<std::string, std::uint32_t> storage_index;
  std::map<std::uint32_t, std::uint32_t> last_child; // parent → last child appended
  const auto add_child = [&](std::uint32_t parent, Entry entry) {
    const auto index = static_cast<std::uint32_t>(entries.size());
    entries.push_back(std::move(entry));
    if (auto it = last_child.find(parent); it != last_child.end())
      entries[it->second].right = index; // siblings as a chain: a valid, if unbalanced, tree
    else
      entries[parent].child = index;
    last_child[parent] = index;
    return index;
  };
  for (const auto &s : streams) {
    std::uint32_t parent = 0;
    if (!s.storage.empty()) {
      auto it = storage_index.find(s.storage);
      if (it == storage_index.end())
        it = storage_index.emplace(s.storage, add_child(0, {s.storage, 1})).first;
      parent = it->second;
    }
    if (s.name.empty())
      continue; // a storage without streams
    Entry e{s.name, 2};
    e.size = s.data.size();
    e.data = &s.data;
    add_child(parent, e);
  }

  std::string mini_stream;
  std::vector<std::uint32_t> mini_fat;
  std::vector<std::string> big; // sector-aligned data of large streams, in entry order
  std::vector<std::size_t> big_entry;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto &e = entries[i];
    if (e.type != 2)
      continue;
    if (e.size < kCutoff) {
      if (e.size == 0) {
        e.start = kEnd;
        continue;
      }
      const auto first = static_cast<std::uint32_t>(mini_stream.size() / kMini);
      std::string padded = *e.data;
      padded.resize((padded.size() + kMini - 1) / kMini * kMini, '\0');
      const std::size_t count = padded.size() / kMini;
      for (std::size_t k = 0; k < count; ++k)
        mini_fat.push_back(k + 1 < count ? first + static_cast<std::uint32_t>(k) + 1 : kEnd);
      mini_stream += padded;
      e.start = first;
    } else {
      big.push_back(*e.data);
      big_entry.push_back(i);
    }
  }

  const auto sectors_for = [&](std::size_t bytes) { return (bytes + kSector - 1) / kSector; };
  const std::size_t dir_sectors = sectors_for(entries.size() * 128);
  const std::size_t minifat_sectors = sectors_for(mini_fat.size() * 4);
  const std::size_t ministream_sectors = sectors_for(mini_stream.size());
  std::size_t big_sectors = 0;
  for (const auto &b : big)
    big_sectors += sectors_for(b.size());
  std::size_t data_sectors = dir_sectors + minifat_sectors + ministream_sectors + big_sectors;
  std::size_t fat_sectors = 1;
  while (fat_sectors * (kSector / 4) < data_sectors + fat_sectors)
    ++fat_sectors;
  if (fat_sectors > 109)
    throw std::runtime_error("cfb fixture too large");

  std::vector<std::uint32_t> fat(fat_sectors * (kSector / 4), kFree);
  std::uint32_t next = 0;
  for (std::size_t k = 0; k < fat_sectors; ++k)
    fat[next++] = kFatSect;
  const auto chain = [&](std::size_t count) {
    const std::uint32_t first = count ? next : kEnd;
    for (std::size_t k = 0; k < count; ++k, ++next)
      fat[next] = k + 1 < count ? next + 1 : kEnd;
    return first;
  };
  const std::uint32_t dir_start = chain(dir_sectors);
  const std::uint32_t minifat_start = chain(minifat_sectors);
  entries[0].start = chain(ministream_sectors);
  entries[0].size = mini_stream.size();
  for (std::size_t b = 0; b < big.size(); ++b)
    entries[big_entry[b]].start = chain(sectors_for(big[b].size()));

  const auto u16 = put_u16;
  const auto u32 = put_u32;
  const auto pad = [&](std::string &s) { s.resize((s.size() + kSector - 1) / kSector * kSector, '\0'); };

  std::string out;
  out += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  out += std::string(16, '\0');
  u16(out, 0x3E);
  u16(out, 3);
  u16(out, 0xFFFE);
  u16(out, 9);
  u16(out, 6);
  out += std::string(6, '\0');
  u32(out, 0); // directory sectors (v3: 0)
  u32(out, static_cast<std::uint32_t>(fat_sectors));
  u32(out, dir_start);
  u32(out, 0);
  u32(out, kCutoff);
  u32(out, minifat_start);
  u32(out, static_cast<std::uint32_t>(minifat_sectors));
  u32(out, kEnd);
  u32(out, 0);
  for (std::size_t k = 0; k < 109; ++k)
    u32(out, k < fat_sectors ? static_cast<std::uint32_t>(k) : kFree);

  for (const auto v : fat)
    u32(out, v);
  std::string dir;
  for (const auto &e : entries) {
    std::string name;
    for (const char c : e.name)
      u16(name, static_cast<unsigned char>(c)); // fixture names are ASCII
    if (name.size() > 62)
      throw std::runtime_error("cfb name too long");
    const auto name_len = static_cast<std::uint32_t>(name.size() + 2);
    name.resize(64, '\0');
    dir += name;
    u16(dir, name_len);
    dir.push_back(static_cast<char>(e.type));
    dir.push_back(1); // black
    u32(dir, kNone);  // left
    u32(dir, e.right);
    u32(dir, e.child);
    dir += std::string(16 + 4 + 8 + 8, '\0');
    u32(dir, e.start);
    u32(dir, static_cast<std::uint32_t>(e.size));
    u32(dir, 0);
  }
  pad(dir);
  out += dir;
  std::string minifat;
  for (const auto v : mini_fat)
    u32(minifat, v);
  while (minifat.size() % kSector)
    u32(minifat, kFree);
  out += minifat;
  std::string ms = mini_stream;
  pad(ms);
  out += ms;
  for (auto b : big) {
    pad(b);
    out += b;
  }
  return out;
}

} // namespace varno::testing
