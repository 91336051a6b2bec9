// A scripted HTTPS release server on 127.0.0.1 for the client library's tests. Its test CA, server certificate and
// signing key are made when it starts; package bodies are computed from the offset, so large packages cost no
// memory. Each path answers through a handler that sees the request and how many came to that path before; every
// request is recorded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/security/settings.hpp"
#include "core/tests/support/test_keys.hpp"

namespace varno::core::testing {

// The hosts the server's certificate names; the allowed domain of test runs is "varno.test".
inline constexpr const char *test_domain = "varno.test";
inline constexpr const char *update_host = "updates.varno.test";
inline constexpr const char *package_host = "dl.varno.test";
inline constexpr const char *foreign_host = "other.example";

// Pseudo-random bytes of a given size; `flipped` changes one byte (a corrupted copy of the same package).
class Package {
public:
  Package(std::uint64_t size, std::uint64_t seed, std::optional<std::uint64_t> flipped = std::nullopt)
      : size_(size), seed_(seed), flipped_(flipped) {}
  std::uint64_t size() const { return size_; }
  void fill(std::uint64_t offset, char *out, std::size_t length) const;
  std::string bytes(std::uint64_t offset, std::size_t length) const;
  std::string sha256() const; // computed once
  Package corrupted(std::uint64_t offset) const { return Package(size_, seed_, offset); }

private:
  std::uint64_t size_;
  std::uint64_t seed_;
  std::optional<std::uint64_t> flipped_;
  mutable std::string sha256_;
  std::shared_ptr<std::mutex> sha_mutex_ = std::make_shared<std::mutex>();
};

struct RecordedRequest {
  std::string host; // without the port
  std::string target;
  std::string method;
  std::string body;
  std::string content_type;
  std::string accept;
  std::string range;
  std::string user_agent;
  std::string if_none_match;
  std::string cache_control;
  bool has_range = false;
  bool has_if_none_match = false;
};

// How one request is answered.
struct Reply {
  enum class End { graceful, abrupt, stall };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers; // written as given (Content-Length included)
  std::string body;
  std::shared_ptr<const Package> package; // when set, `length` bytes from `offset` follow `body`
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<std::uint64_t> send_limit; // body bytes sent before `end`
  End end = End::graceful;
  std::uint64_t bytes_per_second = 0; // 0: as fast as possible
  bool drop = false;                  // the connection closes before any answer
};

// A package answer honouring "Range: bytes=a-b" / "bytes=a-" (206, or 416 when it cannot be satisfied), else 200
// with the whole package. Content-Length and, for 206, Content-Range are set; the ETag when given.
Reply package_reply(std::shared_ptr<const Package> package, const RecordedRequest &request, bool honour_range = true);
// The whole package with 200, ignoring any range.
Reply full_package_reply(std::shared_ptr<const Package> package);
Reply text_reply(int status, std::string body, std::string content_type = "application/json");
Reply redirect_reply(std::string location, int status = 302);
// A header's value replaced, or added when missing.
void set_header(Reply &reply, const std::string &name, std::string value);
void remove_header(Reply &reply, const std::string &name);

class FakeReleaseServer {
public:
  using Handler = std::function<Reply(const RecordedRequest &, int index)>;

  // Makes the CA, certificate and key and writes "ca.pem" and "pubkey.b64" into `folder`.
  explicit FakeReleaseServer(const std::filesystem::path &folder);
  ~FakeReleaseServer();
  FakeReleaseServer(const FakeReleaseServer &) = delete;
  FakeReleaseServer &operator=(const FakeReleaseServer &) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path &ca_file() const { return ca_file_; }
  const TestSigningKey &key() const { return key_; }
  std::string url(const std::string &host, const std::string &path) const;

  // The settings of a test run against this server: its domain, key, CA and resolutions, the manifest at
  // "/latest.json" on the update host, no pauses (recorded instead), folders under `folder`.
  ClientSettings settings(const std::filesystem::path &folder) const;
  std::vector<std::chrono::milliseconds> pauses() const;

  void route(const std::string &path, Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(const std::string &path) const;
  void clear_requests();

  // Releases every stalled answer.
  void release_stalls();

private:
  void accept_loop();
  void serve(int fd);
  Reply answer(const RecordedRequest &request);

  std::filesystem::path ca_file_;
  TestSigningKey key_;
  std::shared_ptr<void> tls_; // the server's TLS context
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable stall_released_;
  bool stalls_released_ = false;
  std::map<std::string, Handler> routes_;
  std::map<std::string, int> counts_;
  std::vector<RecordedRequest> requests_;
  std::set<int> open_fds_;
  std::vector<std::thread> connections_;
  std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses_;
  std::shared_ptr<std::mutex> pauses_mutex_;
};

// The named cases of the stand-alone server and the driver's tests: packages "good", "corrupt", "http404",
// "redirect5", "redirect_http" under /pkg/, manifests "manifest_good", "manifest_badsig", "manifest_short",
// "manifest_404" under /manifest/. Returns fixtures.json's content: per case `url`, `sha256`, `sig`, `message`.
std::string install_standard_cases(FakeReleaseServer &server);

} // namespace varno::core::testing
