#include "core/src/net/multipart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/src/env.hpp"
#include "base/src/files.hpp"
#include "base/src/text.hpp"

namespace varno::core {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr unsigned default_parts = 4;
constexpr unsigned max_parts = 8;
constexpr std::uint64_t default_threshold = 64ull * 1024 * 1024;
constexpr int part_attempts = 5;

// An unsigned decimal setting (trimmed, one leading "+"); anything else is nothing.
std::optional<std::uint64_t> env_number(const char *name) {
  const auto text = base::env_text(name);
  if (!text)
    return std::nullopt;
  return parse_header_number(base::trim_unicode_space(*text), UINT64_MAX);
}

std::string errno_text() { return base::system_error_text(errno); }

// Writes all of `data` at `offset`; the error text, or nothing.
std::optional<std::string> write_at(int fd, std::uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fmt::format("diske yazılamadı: {}", errno_text());
    }
    if (n == 0)
      return std::string("diske yazılamadı (0 bayt)");
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// The whole length reserved up front, so that no part ever meets a full disk half-way and a claimed size beyond
// the disk fails before a byte is fetched.
std::optional<std::string> preallocate(int fd, std::uint64_t total) {
  if (total > static_cast<std::uint64_t>(INT64_MAX))
    return base::system_error_text(EFBIG);
  const auto length = static_cast<off_t>(total);
  if (total > 0 && ::fallocate(fd, 0, 0, length) != 0) {
    if (errno != EOPNOTSUPP && errno != ENOSYS)
      return errno_text();
    struct statvfs space {};
    struct stat st {};
    if (::fstatvfs(fd, &space) == 0 && ::fstat(fd, &st) == 0) {
      const unsigned __int128 free_bytes = static_cast<unsigned __int128>(space.f_bavail) * space.f_frsize;
      const auto have = static_cast<std::uint64_t>(st.st_size);
      if (total > have && free_bytes < total - have)
        return base::system_error_text(ENOSPC);
    }
  }
  if (::ftruncate(fd, length) != 0)
    return errno_text();
  return std::nullopt;
}

std::vector<std::uint64_t> done_values(const std::vector<DownloadPart> &parts) {
  std::vector<std::uint64_t> out;
  out.reserve(parts.size());
  for (const auto &part : parts)
    out.push_back(part.done.load());
  return out;
}

std::uint64_t sum_done(const std::vector<DownloadPart> &parts) {
  std::uint64_t sum = 0;
  for (const auto &part : parts)
    sum += part.done.load();
  return sum;
}

std::optional<std::string> download_part(const HttpClient &client, const Url &url, int fd, DownloadPart &part,
                                         const std::atomic<bool> &stop, const ClientSettings &settings) {
  const std::uint64_t length = part.length();
  std::string last_error;
  int attempts = 0;
  for (;;) {
    if (part.done.load() >= length)
      return std::nullopt;
    if (stop.load())
      return std::string("başka parça başarısız oldu");
    if (attempts == part_attempts)
      return fmt::format("parça {}-{} {} denemede inmedi: {}", part.start, part.end, part_attempts, last_error);

    long status = 0;
    bool stopped = false;
    std::optional<std::string> write_error;
    const std::string range = fmt::format("bytes={}-{}", part.start + part.done.load(), part.end);
    const auto result = client.get(
        url, {{"Range", range}},
        [&](const HttpHead &head) {
          status = head.status;
          return status == 206;
        },
        [&](std::string_view piece) {
          if (stop.load()) {
            stopped = true;
            return false;
          }
          const std::uint64_t done = part.done.load();
          const std::uint64_t lacking = length - done;
          // A server that sends more than the part lacks never writes past the part's end.
          const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), lacking));
          if (take == 0)
            return false;
          write_error = write_at(fd, part.start + done, piece.substr(0, take));
          if (write_error)
            return false;
          part.done.store(done + take);
          return take == piece.size();
        });
    if (write_error)
      return write_error;
    if (stopped)
      return std::string("başka parça başarısız oldu");
    if (status == 0) {
      last_error = result ? std::string("yanıt yok") : result.error();
      settings.pause(2000ms);
      ++attempts;
      continue;
    }
    if (status != 206) {
      last_error = fmt::format("parça isteğine HTTP {} (206 bekleniyordu)", status);
      settings.pause(1500ms);
      ++attempts;
      continue;
    }
    if (!result)
      last_error = result.error();
    if (part.done.load() >= length)
      return std::nullopt;
    settings.pause(1000ms);
    ++attempts;
  }
}

// One worker per part; the calling thread reports progress and keeps the sidecar. Every started worker is joined
// before this returns.
std::vector<std::string> download_parts(const HttpClient &client, const Url &url, int fd,
                                        std::vector<DownloadPart> &parts, std::atomic<bool> &stop,
                                        const PartProgress &progress, std::uint64_t total, const fs::path &sidecar,
                                        const ClientSettings &settings) {
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::size_t finished = 0;
  std::vector<std::optional<std::string>> results(parts.size());
  std::vector<std::thread> workers;
  std::optional<std::string> start_failure;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    try {
      workers.emplace_back([&, i] {
        std::optional<std::string> error;
        try {
          error = download_part(client, url, fd, parts[i], stop, settings);
        } catch (...) {
          error = std::string("parça iş parçacığı çöktü");
        }
        if (error)
          stop.store(true);
        std::lock_guard lock(mutex);
        results[i] = std::move(error);
        ++finished;
        finished_cv.notify_all();
      });
    } catch (const std::system_error &e) {
      stop.store(true);
      start_failure = fmt::format("parça iş parçacığı başlatılamadı: {}", e.what());
      break;
    }
  }

  auto last_save = std::chrono::steady_clock::now();
  for (;;) {
    std::unique_lock lock(mutex);
    if (finished == workers.size())
      break;
    finished_cv.wait_for(lock, 200ms, [&] { return finished == workers.size(); });
    lock.unlock();
    if (progress)
      progress(sum_done(parts), total);
    if (std::chrono::steady_clock::now() - last_save >= 2s) {
      save_resume_sidecar(sidecar, total, done_values(parts));
      last_save = std::chrono::steady_clock::now();
    }
  }
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].join();
    if (results[i])
      errors.push_back(*results[i]);
  }
  if (start_failure)
    errors.push_back(*start_failure);
  return errors;
}

} // namespace

fs::path resume_sidecar_path(const fs::path &target) {
  fs::path sidecar = target;
  sidecar.replace_extension(".parca");
  return sidecar;
}

unsigned part_count(const ClientSettings &settings) {
  if (!settings.download_parts)
    return default_parts;
  return std::clamp<unsigned>(*settings.download_parts, 1, max_parts);
}

std::uint64_t multipart_threshold(const ClientSettings &settings) {
  return settings.multipart_threshold_bytes.value_or(default_threshold);
}

void read_download_settings(ClientSettings &settings) {
  if (!settings.download_parts)
    if (const auto parts = env_number("VARNO_INDIRME_PARCA"))
      settings.download_parts = static_cast<unsigned>(std::min<std::uint64_t>(*parts, max_parts));
  if (!settings.multipart_threshold_bytes)
    if (const auto mebibytes = env_number("VARNO_INDIRME_ESIK_MB"))
      settings.multipart_threshold_bytes = *mebibytes > (1ull << 44) - 1 ? UINT64_MAX : *mebibytes * 1024 * 1024;
}

std::expected<ProbeResult, std::string> probe_download(const HttpClient &client, const Url &url) {
  HttpHead head;
  const auto result = client.get(
      url, {{"Range", "bytes=0-0"}},
      [&](const HttpHead &h) {
        head = h;
        return false; // the probe's body is not read
      },
      [](std::string_view) { return false; });
  if (!result)
    return std::unexpected(result.error());
  if (head.status == 200)
    return ProbeResult{parse_header_number(head.header("content-length").value_or("")).value_or(0), false};
  if (head.status == 206) {
    const auto range = head.header("content-range");
    if (!range || !is_visible_header_value(*range))
      return std::unexpected(std::string("Content-Range okunamadı"));
    const auto slash = range->rfind('/');
    const std::string total_text = slash == std::string::npos ? *range : range->substr(slash + 1);
    const auto total = parse_header_number(base::trim_unicode_space(total_text), UINT64_MAX);
    if (!total || *total == 0)
      return std::unexpected(std::string("Content-Range okunamadı"));
    return ProbeResult{*total, true};
  }
  return std::unexpected(fmt::format("ön kontrol HTTP {}", head.status));
}

std::vector<DownloadPart> split_ranges(std::uint64_t total, unsigned parts) {
  std::vector<DownloadPart> out;
  if (parts == 0)
    return out;
  out.reserve(parts);
  const std::uint64_t size = total / parts;
  for (unsigned i = 0; i + 1 < parts; ++i)
    out.emplace_back(i * size, (i + 1) * size - 1); // size 0 wraps to an empty part
  out.emplace_back(static_cast<std::uint64_t>(parts - 1) * size, total - 1);
  return out;
}

std::optional<std::vector<std::uint64_t>> load_resume_sidecar(const fs::path &sidecar, std::uint64_t total,
                                                              unsigned parts) {
  std::ifstream in(sidecar, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string first;
  if (!std::getline(in, first))
    return std::nullopt;
  if (!first.empty() && first.back() == '\r')
    first.pop_back();
  std::istringstream words(first);
  std::string tag, total_text, parts_text;
  words >> tag >> total_text >> parts_text;
  if (tag != "v1" || parse_header_number(total_text, UINT64_MAX) != total ||
      parse_header_number(parts_text, UINT64_MAX) != parts)
    return std::nullopt;
  std::vector<std::uint64_t> done;
  std::string line;
  while (std::getline(in, line))
    if (auto value = parse_header_number(base::trim_unicode_space(line), UINT64_MAX))
      done.push_back(*value);
  if (done.size() != parts)
    return std::nullopt;
  return done;
}

void save_resume_sidecar(const fs::path &sidecar, std::uint64_t total, const std::vector<std::uint64_t> &done) {
  std::string text = fmt::format("v1 {} {}\n", total, done.size());
  for (std::uint64_t value : done)
    text += fmt::format("{}\n", value);
  const fs::path temp = sidecar.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  const bool written = !write_at(fd, 0, text).has_value();
  ::close(fd);
  if (!written || ::rename(temp.c_str(), sidecar.c_str()) != 0)
    ::unlink(temp.c_str());
}

std::expected<std::uint64_t, std::string> try_multipart_download(const HttpClient &client, const Url &url,
                                                                 const fs::path &target, const PartProgress &progress,
                                                                 const ClientSettings &settings) {
  const unsigned parts_wanted = part_count(settings);
  if (parts_wanted < 2)
    return std::unexpected(std::string("parçalı indirme kapalı"));
  const auto probe = probe_download(client, url);
  if (!probe)
    return std::unexpected(probe.error());
  if (!probe->ranges)
    return std::unexpected(std::string("sunucu Range desteklemiyor"));
  const std::uint64_t total = probe->total;
  if (total < multipart_threshold(settings))
    return std::unexpected(std::string("dosya parçalamak için küçük"));

  std::vector<DownloadPart> parts = split_ranges(total, parts_wanted);
  const fs::path sidecar = resume_sidecar_path(target);
  bool resuming = false;
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (auto done = load_resume_sidecar(sidecar, total, parts_wanted)) {
      resuming = true;
      // A count beyond its part would claim bytes that were never written; it is held to the part's length.
      for (std::size_t i = 0; i < parts.size(); ++i)
        parts[i].done.store(std::min((*done)[i], parts[i].length()));
    }
  }
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (resuming ? 0 : O_TRUNC), 0600);
  if (fd < 0)
    return std::unexpected(fmt::format("hedef dosya açılamadı: {}", errno_text()));
  if (auto error = preallocate(fd, total)) {
    ::close(fd);
    return std::unexpected(fmt::format("dosya boyutu ayarlanamadı: {}", *error));
  }
  if (progress)
    progress(sum_done(parts), total);
  std::atomic<bool> stop{false};
  const auto errors = download_parts(client, url, fd, parts, stop, progress, total, sidecar, settings);
  save_resume_sidecar(sidecar, total, done_values(parts));
  ::close(fd);
  if (!errors.empty())
    return std::unexpected(fmt::format("parçalı indirme başarısız: {}", base::join(errors, " · ")));
  const std::uint64_t sum = sum_done(parts);
  if (sum != total)
    return std::unexpected(fmt::format("parçalı indirme eksik: {}/{}", sum, total));
  fs::remove(sidecar, ec);
  return total;
}

} // namespace varno::core
