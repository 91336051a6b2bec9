// Large packages in parallel byte ranges, written side by side into one preallocated file, with a resume sidecar
// beside the target so that a download cut short by the end of the process continues where each range stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/net/http.hpp"
#include "core/src/security/settings.hpp"

namespace varno::core {

struct DownloadPart {
  std::uint64_t start = 0;
  std::uint64_t end = 0; // inclusive; an empty part has end = start - 1 (wrapping), so length() is 0
  std::atomic<std::uint64_t> done{0};

  DownloadPart() = default;
  DownloadPart(std::uint64_t s, std::uint64_t e, std::uint64_t d = 0) : start(s), end(e), done(d) {}
  DownloadPart(const DownloadPart &other) : start(other.start), end(other.end), done(other.done.load()) {}
  std::uint64_t length() const { return end + 1 - start; }
};

using PartProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// The target's sidecar: its extension replaced by "parca".
std::filesystem::path resume_sidecar_path(const std::filesystem::path &target);

// The settings' part count as 1 to 8 parts, default 4; the size from which packages come in parts, default 64 MiB.
unsigned part_count(const ClientSettings &settings);
std::uint64_t multipart_threshold(const ClientSettings &settings);

// The one reader of the download variables, called by each program at start: `VARNO_INDIRME_PARCA` (parts) and
// `VARNO_INDIRME_ESIK_MB` (threshold in MiB), each an unsigned decimal (trimmed, one leading "+"), fill the
// fields the caller left unset; anything else leaves them unset.
void read_download_settings(ClientSettings &settings);

struct ProbeResult {
  std::uint64_t total = 0;
  bool ranges = false;
};
// A one-byte range request: the total size and whether ranges are served.
[[nodiscard]] std::expected<ProbeResult, std::string> probe_download(const HttpClient &client, const Url &url);

// Part i covers [i*size, (i+1)*size-1] with size = total/parts; the last part takes the remainder. When the
// total is smaller than the part count, all but the last part are empty (start > end) and already complete.
std::vector<DownloadPart> split_ranges(std::uint64_t total, unsigned parts);

// The recorded counts when the sidecar names this total and part count and holds one count per part.
std::optional<std::vector<std::uint64_t>> load_resume_sidecar(const std::filesystem::path &sidecar, std::uint64_t total,
                                                              unsigned parts);
// Replaces the sidecar (through a sibling and a rename, so a crash never leaves half a file); errors are ignored.
void save_resume_sidecar(const std::filesystem::path &sidecar, std::uint64_t total,
                         const std::vector<std::uint64_t> &done);

// Complete (the total size), or the reason why the multi-part way cannot be used (for standard error only).
[[nodiscard]] std::expected<std::uint64_t, std::string> try_multipart_download(const HttpClient &client, const Url &url,
                                                                               const std::filesystem::path &target,
                                                                               const PartProgress &progress,
                                                                               const ClientSettings &settings);

} // namespace varno::core
