/*
 * Downloads one package to a target path in two possible ways, both ending in the same digest and
 * signature check. download_verified screens the request, settles for a target already on disk if
 * its digest matches, and otherwise tries the multipart transfer before falling back to the single
 * stream. The single stream loops over connections: a StreamState carries the byte count, total
 * and failure counters from one to the next, while a StreamAttempt lives for one connection and
 * owns its file descriptor. Within a connection the response head must be accepted before the body
 * arrives, because accepting it opens the file that the pieces are written to.
 */
#include "core/src/updater/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "core/src/net/multipart.hpp"
#include "core/src/security/digest.hpp"
#include "core/src/security/security.hpp"

namespace varno::core {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts connections that opened the target, got no head or got an unexpected status. Ignored
// ranges have their own limit and do not count here.
constexpr int stream_attempts = 8;
// With 4, the first four plain 200 answers to a range request are retried and the fifth makes the
// stream start again from zero.
constexpr unsigned ignored_range_limit = 4;
// Also the smallest distance in bytes between two progress reports of the single stream.
constexpr std::uint64_t read_block = 1024 * 1024;

// One line on standard error in one write, so that lines of other threads never cut into it.
void notice(const std::string &line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The error code is dropped on purpose: a path that is already gone is no failure for the callers.
void remove_quietly(const fs::path &path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void report(const ProgressFunction &progress, std::uint64_t done, std::uint64_t total) {
  if (progress)
    progress(done, total);
}

// What one download keeps across its connections.
struct StreamState {
  // Bytes written to the target, and so the offset of the next range request. It must stay equal
  // to the file's length, or the appended parts would not fit together.
  std::uint64_t done = 0;
  // Zero means unknown. Once learned it is kept, even when the stream starts again from zero.
  std::uint64_t total = 0;
  int attempts = 0;
  // Adds up over the whole download; a successful resume in between does not clear it, only a
  // restart from zero does.
  unsigned ignored = 0;
  std::string last_error;
};

// One connection of the single stream. `accept_head` decides from the response head whether the body is taken,
// opening the target for it (appending when resuming); `write_piece` appends the body and reports progress.
// After the request, `verdict` is set when a head arrived and `fatal` when the download must stop.
class StreamAttempt {
public:
  // Both arguments are held by reference and must outlive the attempt.
  StreamAttempt(StreamState &state, const DownloadRequest &request) : state_(state), request_(request) {}
  StreamAttempt(const StreamAttempt &) = delete;
  StreamAttempt &operator=(const StreamAttempt &) = delete;
  ~StreamAttempt() { close(); }

  std::optional<ResumeVerdict> verdict;
  std::optional<std::string> fatal;

  bool accept_head(const HttpHead &head) {
    verdict = classify_resume_response(state_.done, head.status, state_.ignored, ignored_range_limit);
    switch (*verdict) {
    case ResumeVerdict::range_ignored:
      ++state_.ignored;
      state_.last_error = fmt::format("sunucu Range'i yok saydı (200 döndü) — yeniden deneniyor {}/{}", state_.ignored,
                                      ignored_range_limit);
      return false;
    case ResumeVerdict::unexpected_status:
      state_.last_error = fmt::format("beklenmeyen HTTP {} (resume)", head.status);
      return false;
    case ResumeVerdict::failed_fresh_request:
      fatal = fmt::format("İndirme HTTP {}", head.status);
      return false;
    case ResumeVerdict::restart_from_zero:
      // A zero count makes open_target truncate the file instead of appending. The attempts
      // counter is left alone, so restarts still use up the overall limit.
      state_.done = 0;
      state_.ignored = 0;
      report(request_.progress, 0, state_.total);
      break;
    case ResumeVerdict::proceed:
      break;
    }
    // Comes before open_target, which derives the progress step from the total, and after a
    // possible reset of the byte count, which enters the sum for a partial response.
    learn_total(head);
    return open_target();
  }

  bool write_piece(std::string_view piece) {
    // write may take only part of the piece, so the loop goes on with the rest and counts just
    // what reached the file.
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        fatal = n < 0 ? base::system_error_text(errno) : std::string("diske yazılamadı (0 bayt)");
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
      state_.done += static_cast<std::uint64_t>(n);
    }
    // Bytes short of a full step go unreported here; single_stream sends the closing report.
    if (state_.done - last_reported_ >= step_) {
      report(request_.progress, state_.done, state_.total);
      last_reported_ = state_.done;
    }
    return true;
  }

  // Can be called twice: single_stream closes explicitly and the destructor then finds -1.
  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  // The total is learned once, from the first response that states its length; a partial response's length
  // counts from the bytes already written, and a sum that would overflow leaves the total unknown.
  void learn_total(const HttpHead &head) {
    if (state_.total != 0)
      return;
    const auto length = parse_header_number(head.header("content-length").value_or(""));
    if (!length)
      return;
    state_.total = *length;
    // With 3000000 bytes on disk, a 206 that states 7000000 gives a total of 10000000. Any other
    // accepted status states the full length itself.
    if (head.status == 206)
      state_.total = (state_.total > UINT64_MAX - state_.done) ? 0 : state_.total + state_.done;
  }

  // Opens the target for the body: appended to when bytes are already written, created afresh otherwise. Counts
  // the attempt and sets the progress step.
  bool open_target() {
    // Appending goes without O_CREAT, so a target that vanished between connections is an error,
    // not a new file lacking its beginning. O_NOFOLLOW refuses a symbolic link as the last path
    // component.
    fd_ = state_.done > 0
              ? ::open(request_.target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW)
              : ::open(request_.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      fatal = base::system_error_text(errno);
      return false;
    }
    // Counted here for each accepted head, which is why stream_complete does not count again when
    // the body breaks off.
    ++state_.attempts;
    // A total of 500 MiB reports every 5 MiB; 50 MiB or an unknown total reports every 1 MiB.
    step_ = std::max<std::uint64_t>(read_block, state_.total / 100);
    last_reported_ = state_.done;
    return true;
  }

  StreamState &state_;
  const DownloadRequest &request_;
  int fd_ = -1;
  std::uint64_t step_ = read_block;
  std::uint64_t last_reported_ = 0;
};

// After an attempt without a fatal error: true when the file is complete. Otherwise the pause before the next
// attempt has been taken, and the attempt counted where the head never opened the target.
bool stream_complete(StreamState &state, const std::optional<ResumeVerdict> &verdict,
                     const std::expected<void, std::string> &result, const ClientSettings &settings) {
  if (!verdict) {
    state.last_error = result ? std::string("yanıt yok") : result.error();
    settings.pause(2000ms);
    ++state.attempts;
    return false;
  }
  // No attempt is counted, since classify_resume_response ends this case after its own limit.
  if (*verdict == ResumeVerdict::range_ignored) {
    settings.pause(1500ms);
    return false;
  }
  if (*verdict == ResumeVerdict::unexpected_status) {
    settings.pause(2000ms);
    ++state.attempts;
    return false;
  }
  // Tested after the verdicts, so the message accept_head stored for a refused head is not
  // overwritten. The bytes already written stay for the next range request.
  if (!result) {
    state.last_error = result.error();
    settings.pause(2000ms);
    return false;
  }
  // A body can end without an error and still be short. With an unknown total the end is taken as
  // complete, and the digest check decides.
  if (state.total != 0 && state.done < state.total) {
    settings.pause(2000ms);
    return false;
  }
  return true;
}

// The single stream: resumes with byte ranges after broken connections, starts again from zero when the server
// keeps ignoring the range.
std::expected<fs::path, std::string> single_stream(const HttpClient &client, const Url &url,
                                                   const DownloadRequest &request, const std::string &expected,
                                                   const ClientSettings &settings) {
  StreamState state;
  report(request.progress, 0, 0);
  for (;;) {
    if (state.attempts >= stream_attempts)
      return std::unexpected(
          fmt::format("İndirme {} denemede tamamlanamadı (bağlantı koptu): {}", stream_attempts, state.last_error));
    std::vector<Header> headers;
    // The first request goes without a range, so a plain 200 is the normal answer to it.
    if (state.done > 0)
      headers.emplace_back("Range", fmt::format("bytes={}-", state.done));

    StreamAttempt attempt(state, request);
    const auto result = client.get(
        url, headers, [&](const HttpHead &head) { return attempt.accept_head(head); },
        [&](std::string_view piece) { return attempt.write_piece(piece); });
    // Closes the file before any pause and before finish_download reads it.
    attempt.close();
    if (attempt.fatal)
      return std::unexpected(*attempt.fatal);
    if (stream_complete(state, attempt.verdict, result, settings))
      break;
  }
  // An unknown total is 0, so the larger value lets the last report show a finished download.
  report(request.progress, state.done, std::max(state.total, state.done));
  return finish_download(expected, request.signature, request.signed_message, request.target, settings);
}

} // namespace

// The same status means different things by progress: a 500 to a fresh request ends the download,
// while after some bytes it is only an unexpected status to retry.
ResumeVerdict classify_resume_response(std::uint64_t done, long status, unsigned ignored_ranges,
                                       unsigned ignored_range_limit_) {
  if (done == 0)
    return status >= 200 && status <= 299 ? ResumeVerdict::proceed : ResumeVerdict::failed_fresh_request;
  if (status == 206)
    return ResumeVerdict::proceed;
  if (status == 200)
    return ignored_ranges < ignored_range_limit_ ? ResumeVerdict::range_ignored : ResumeVerdict::restart_from_zero;
  return ResumeVerdict::unexpected_status;
}

std::expected<std::string, std::string> file_sha256(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(base::system_error_text(errno));
  // The error number travels inside the result, so the close that follows cannot overwrite it.
  const auto digest = sha256_hex_of_descriptor(fd);
  ::close(fd);
  if (!digest)
    return std::unexpected(base::system_error_text(digest.error()));
  return *digest;
}

std::expected<fs::path, std::string> finish_download(std::string_view expected_sha256, std::string_view signature,
                                                     std::string_view signed_message, const fs::path &target,
                                                     const ClientSettings &settings) {
  const auto digest = file_sha256(target);
  if (!digest)
    return std::unexpected(digest.error());
  // The computed digest is lower-case hex, so the expected one is lowered too. A target that
  // cannot be read has already returned above and stays on disk.
  if (*digest != base::ascii_lower(expected_sha256)) {
    remove_quietly(target);
    return std::unexpected(std::string("SHA-256 uyuşmadı — indirme reddedildi (bozuk/sahte indirme)"));
  }
  if (!verify_signature(signed_message, signature, settings)) {
    remove_quietly(target);
    return std::unexpected(std::string("İmza doğrulanamadı — indirme REDDEDİLDİ (sahte/kurcalanmış paket)."));
  }
  return target;
}

std::expected<HttpClient, std::string> download_client(const ClientSettings &settings) {
  HttpClientOptions options;
  options.idle_timeout = settings.download_timeout;
  options.connect_timeout = settings.connect_timeout;
  // Captures the settings by copy, so the policy stays valid for as long as the client keeps it.
  options.redirect_policy = [settings](const RedirectAttempt &attempt) {
    return update_redirect_policy(attempt, settings);
  };
  options.ca_file = settings.ca_file;
  options.resolve = settings.resolve;
  return HttpClient::build(options);
}

std::expected<fs::path, std::string> download_verified(const DownloadRequest &request) {
  return download_verified(request, ClientSettings{});
}

// The digest, scheme and host checks come first, so a refused request creates no folder and opens
// no connection.
std::expected<fs::path, std::string> download_verified(const DownloadRequest &request, const ClientSettings &settings) {
  if (request.expected_sha256.empty())
    return std::unexpected(std::string("İndirme reddedildi: SHA-256 sağlanmadı (doğrulanamaz indirme)."));
  if (!is_https_url(request.url))
    return std::unexpected(std::string("İndirme reddedildi: bağlantı HTTPS değil."));
  // The parsed address that passes the policy is the one fetched.
  const auto url = Url::parse(request.url);
  if (!url || !is_allowed_download_url(*url, settings))
    return std::unexpected(std::string("İndirme reddedildi: host izinli değil."));
  const std::string expected = base::ascii_lower(request.expected_sha256);

  std::error_code ec;
  if (request.target.has_parent_path()) {
    fs::create_directories(request.target.parent_path(), ec);
    if (ec)
      return std::unexpected(ec.message());
  }
  const fs::path sidecar = resume_sidecar_path(request.target);
  // symlink_status looks at the entry itself, so a link pointing nowhere also counts as present.
  if (fs::exists(fs::symlink_status(request.target, ec))) {
    const auto digest = file_sha256(request.target);
    if (digest && *digest == expected) {
      if (!verify_signature(request.signed_message, request.signature, settings)) {
        remove_quietly(request.target);
        return std::unexpected(std::string("İmza doğrulanamadı — indirme REDDEDİLDİ (sahte/kurcalanmış paket)."));
      }
      // A reused file is reported as 1 of 1, which reads as finished without looking up its size.
      report(request.progress, 1, 1);
      return request.target;
    }
    // A regular sidecar file marks the target as a partial multipart download that can be
    // continued. Without one, a target with the wrong digest is of no use and goes.
    if (!fs::is_regular_file(fs::symlink_status(sidecar, ec)))
      remove_quietly(request.target);
  }

  auto client = download_client(settings);
  if (!client)
    return std::unexpected(client.error());

  auto multipart = try_multipart_download(*client, *url, request.target, request.progress, settings);
  if (multipart) {
    report(request.progress, *multipart, *multipart);
    auto finished = finish_download(expected, request.signature, request.signed_message, request.target, settings);
    if (finished)
      return finished;
    // A failed check is not final: the package is fetched again as one stream. The sidecar has to
    // go first, or a later run would take the single stream's file for a resumable multipart one.
    remove_quietly(sidecar);
    notice(fmt::format("[net] parçalı indirme doğrulanamadı, tek akışa düşülüyor: {}", finished.error()));
  } else {
    remove_quietly(sidecar);
    notice(fmt::format("[net] parçalı indirme kullanılamadı, tek akışa düşülüyor: {}", multipart.error()));
  }
  return single_stream(*client, *url, request, expected, settings);
}

} // namespace varno::core
