// The verified download of an update package: nothing is handed back unless its SHA-256 and its Ed25519
// signature check out. Large packages on servers that serve byte ranges come in parallel parts; otherwise, or when
// that fails, in one stream that resumes after broken connections.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/src/net/http.hpp"
#include "core/src/security/settings.hpp"

namespace varno::core {

// (bytes downloaded, total bytes; 0 when unknown). Always called on the thread that runs the download.
using ProgressFunction = std::function<void(std::uint64_t, std::uint64_t)>;

struct DownloadRequest {
  std::string url;
  std::string expected_sha256;
  std::string signature;      // Base64 Ed25519
  std::string signed_message; // "{version}:{sha256}"
  std::filesystem::path target;
  ProgressFunction progress;
};

// The target path once it holds the verified package, or a Turkish error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_verified(const DownloadRequest &request);
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_verified(const DownloadRequest &request,
                                                                                  const ClientSettings &settings);

// Digest and signature check of a finished target; a target that fails either is deleted.
[[nodiscard]] std::expected<std::filesystem::path, std::string>
finish_download(std::string_view expected_sha256, std::string_view signature, std::string_view signed_message,
                const std::filesystem::path &target, const ClientSettings &settings);

// Lower-case hex SHA-256 of a file, read in 1 MiB blocks; the error is the system's text.
[[nodiscard]] std::expected<std::string, std::string> file_sha256(const std::filesystem::path &path);

// The client of one download: 90 s without a byte ends a request, 30 s to connect, update redirect policy.
[[nodiscard]] std::expected<HttpClient, std::string> download_client(const ClientSettings &settings);

enum class ResumeVerdict { proceed, range_ignored, restart_from_zero, unexpected_status, failed_fresh_request };

// What a single-stream answer means, given the bytes already written and how often the range was ignored.
ResumeVerdict classify_resume_response(std::uint64_t done, long status, unsigned ignored_ranges,
                                       unsigned ignored_range_limit);

} // namespace varno::core
