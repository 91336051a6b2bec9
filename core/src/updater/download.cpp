#include "core/src/updater/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "base/src/textutil.hpp"
#include "core/src/net/multipart.hpp"
#include "core/src/security/digest.hpp"
#include "core/src/security/security.hpp"

namespace varno::core {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int stream_attempts = 8;
constexpr unsigned ignored_range_limit = 4;
constexpr std::uint64_t read_block = 1024 * 1024;

// One line on standard error in one write, so that lines of other threads never cut into it.
void notice(const std::string &line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void remove_quietly(const fs::path &path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void report(const ProgressFunction &progress, std::uint64_t done, std::uint64_t total) {
  if (progress)
    progress(done, total);
}

// The single stream: resumes with byte ranges after broken connections, starts again from zero when the server
// keeps ignoring the range.
std::expected<fs::path, std::string> single_stream(const HttpClient &client, const Url &url,
                                                   const DownloadRequest &request, const std::string &expected,
                                                   const ClientSettings &settings) {
  std::uint64_t done = 0, total = 0;
  int attempts = 0;
  unsigned ignored = 0;
  std::string last_error;
  report(request.progress, 0, 0);
  for (;;) {
    if (attempts >= stream_attempts)
      return std::unexpected(
          fmt::format("İndirme {} denemede tamamlanamadı (bağlantı koptu): {}", stream_attempts, last_error));
    std::vector<Header> headers;
    if (done > 0)
      headers.emplace_back("Range", fmt::format("bytes={}-", done));

    std::optional<ResumeVerdict> verdict;
    std::optional<std::string> fatal;
    int fd = -1;
    std::uint64_t step = read_block, last_reported = 0;
    const auto result = client.get(
        url, headers,
        [&](const HttpHead &head) {
          verdict = classify_resume_response(done, head.status, ignored, ignored_range_limit);
          switch (*verdict) {
          case ResumeVerdict::range_ignored:
            ++ignored;
            last_error = fmt::format("sunucu Range'i yok saydı (200 döndü) — yeniden deneniyor {}/{}", ignored,
                                     ignored_range_limit);
            return false;
          case ResumeVerdict::unexpected_status:
            last_error = fmt::format("beklenmeyen HTTP {} (resume)", head.status);
            return false;
          case ResumeVerdict::failed_fresh_request:
            fatal = fmt::format("İndirme HTTP {}", head.status);
            return false;
          case ResumeVerdict::restart_from_zero:
            done = 0;
            ignored = 0;
            report(request.progress, 0, total);
            break;
          case ResumeVerdict::proceed:
            break;
          }
          if (total == 0) {
            const auto length = parse_header_number(head.header("content-length").value_or(""));
            if (length) {
              total = *length;
              if (head.status == 206)
                total = (total > UINT64_MAX - done) ? 0 : total + done;
            }
          }
          fd = done > 0 ? ::open(request.target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW)
                        : ::open(request.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
          if (fd < 0) {
            fatal = base::system_error_text(errno);
            return false;
          }
          ++attempts;
          step = std::max<std::uint64_t>(read_block, total / 100);
          last_reported = done;
          return true;
        },
        [&](std::string_view piece) {
          while (!piece.empty()) {
            const ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
              continue;
            if (n <= 0) {
              fatal = n < 0 ? base::system_error_text(errno) : std::string("diske yazılamadı (0 bayt)");
              return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
            done += static_cast<std::uint64_t>(n);
          }
          if (done - last_reported >= step) {
            report(request.progress, done, total);
            last_reported = done;
          }
          return true;
        });
    if (fd >= 0)
      ::close(fd);
    if (fatal)
      return std::unexpected(*fatal);
    if (!verdict) {
      last_error = result ? std::string("yanıt yok") : result.error();
      settings.pause(2000ms);
      ++attempts;
      continue;
    }
    if (*verdict == ResumeVerdict::range_ignored) {
      settings.pause(1500ms);
      continue;
    }
    if (*verdict == ResumeVerdict::unexpected_status) {
      settings.pause(2000ms);
      ++attempts;
      continue;
    }
    if (!result) {
      last_error = result.error();
      settings.pause(2000ms);
      continue;
    }
    if (total != 0 && done < total) {
      settings.pause(2000ms);
      continue;
    }
    break;
  }
  report(request.progress, done, std::max(total, done));
  return finish_download(expected, request.signature, request.signed_message, request.target, settings);
}

} // namespace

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
  if (fs::exists(fs::symlink_status(request.target, ec))) {
    const auto digest = file_sha256(request.target);
    if (digest && *digest == expected) {
      if (!verify_signature(request.signed_message, request.signature, settings)) {
        remove_quietly(request.target);
        return std::unexpected(std::string("İmza doğrulanamadı — indirme REDDEDİLDİ (sahte/kurcalanmış paket)."));
      }
      report(request.progress, 1, 1);
      return request.target;
    }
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
    remove_quietly(sidecar);
    notice(fmt::format("[net] parçalı indirme doğrulanamadı, tek akışa düşülüyor: {}", finished.error()));
  } else {
    remove_quietly(sidecar);
    notice(fmt::format("[net] parçalı indirme kullanılamadı, tek akışa düşülüyor: {}", multipart.error()));
  }
  return single_stream(*client, *url, request, expected, settings);
}

} // namespace varno::core
