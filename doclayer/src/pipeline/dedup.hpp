#pragma once

// Byte-identical copies are removed from a file list before a scan or a job, so each distinct file is analysed
// once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/log.hpp"

namespace varno::doclayer {

struct DuplicateGroup {
  // The earliest file of the input list with this size and digest.
  std::filesystem::path keep;
  // The eliminated copies, in input order; never empty.
  std::vector<std::filesystem::path> dropped;
  // SHA-256 of the content, 64 lower-case hexadecimal digits.
  std::string sha256;
  std::uint64_t size = 0;
  // Each dropped file was compared byte by byte with `keep`.
  bool byte_verified = false;
};

struct UnreadableFile {
  std::filesystem::path file;
  std::string error;
};

// Two files of the same size and digest whose bytes differ: both are processed.
struct HashCollision {
  std::filesystem::path a;
  std::filesystem::path b;
};

struct DedupResult {
  // Every input file not eliminated, in input order (unreadable files and collisions included).
  std::vector<std::filesystem::path> keep;
  // Ordered by size, then by digest text.
  std::vector<DuplicateGroup> groups;
  // In the order the failures happened.
  std::vector<UnreadableFile> errors;
  std::vector<HashCollision> collisions;
};

// Stage "boyut" (sizes) or "ozet" (digests), position and total.
using DedupProgress = std::function<void(std::string_view stage, std::uint64_t i, std::uint64_t n)>;

// A watcher of one search (tests; the service gives none): sees every file the detector opens, or replaces the
// digest it computed (to fake a hash collision). Each member may be empty.
struct DedupObserver {
  std::function<void(const std::filesystem::path &)> on_open;
  std::function<std::string(const std::filesystem::path &, std::string digest)> digest;
};

// Groups by size, hashes only files that share their size, and (with `byte_verify`) compares each same-digest
// file with its group's earliest file before eliminating it. Never fails: a file that cannot be read is
// reported in `errors` and a "[UYARI]" line and stays in `keep`.
DedupResult find_duplicate_files(std::span<const std::filesystem::path> files, bool byte_verify,
                                 const base::LogSink &log, const DedupProgress &progress,
                                 const DedupObserver *observer = nullptr);

// The result when the duplicate filter is off: every file kept.
DedupResult trivial_dedup_result(std::span<const std::filesystem::path> files);

// The file name as text (invalid UTF-8 as U+FFFD); the whole path when it has no file name ("..", a root).
std::string display_name(const std::filesystem::path &path);

} // namespace varno::doclayer
