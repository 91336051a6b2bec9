// What the client library needs to know about its surroundings: the update host's domain and key, where the
// manifest lives, how long to wait, and where its folders are. A default-constructed object holds the values this
// build was configured with and the user's real folders; only test programs fill in anything else.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varno::core {

// Waits between retries go through here, so tests can record them instead of sleeping.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;
using ClockFunction = std::function<std::chrono::system_clock::time_point()>;

struct ClientSettings {
  ClientSettings();

  // Registered domain of the update and package hosts (they are subdomains of it).
  std::string allowed_domain;
  // Ed25519 public key of the update signatures: 44 characters of standard Base64.
  std::string update_public_key;
  std::string manifest_url;

  // Extra trust anchors in PEM; empty means the system's store. Certificates are checked either way.
  std::string ca_file;
  // curl resolve entries "host:port:address", so a test server on the loopback can stand in for a real host.
  std::vector<std::string> resolve;

  // Longest wait for an answer's head and for each next byte of its body.
  std::chrono::milliseconds manifest_timeout{8000};
  std::chrono::milliseconds download_timeout{90000};
  std::chrono::milliseconds connect_timeout{30000};

  PauseFunction pause;
  ClockFunction clock;

  // Empty: the per-user folders computed from the environment.
  std::filesystem::path data_folder;
  std::filesystem::path update_folder;
  // Empty: the path of the running program.
  std::filesystem::path executable_path;
  // Tried in order; the first that holds a machine id wins.
  std::vector<std::filesystem::path> machine_id_files;

  // Unset: 4 parts and 64 MiB; programs fill them from the environment at start (`read_download_settings`).
  std::optional<unsigned> download_parts;
  std::optional<std::uint64_t> multipart_threshold_bytes;
};

} // namespace varno::core
