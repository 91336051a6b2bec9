/*
 * Keeps one engine process running and trades requests for replies with it, one text line each
 * way. start_ocr_daemon spawns the process and gives its output pipe to a detached reader thread,
 * which queues lines in a DaemonReplyChannel; daemon_exchange writes a request and takes one
 * message from that queue. daemon_run builds on this for a chunk of images. The channel is shared
 * by the thread and the OcrDaemon record and guarded by its mutex, so either side may end first.
 * Replies are matched to requests by order alone, so exchanges on one daemon must not overlap.
 */
#include "doclayer/src/engine/daemon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace varno::doclayer {

namespace fs = std::filesystem;

namespace {

// The lock covers only the push. Notifying after it is released spares the woken thread from
// running straight into a held mutex.
void send(DaemonReplyChannel &ch, std::expected<std::string, std::string> message) {
  {
    std::lock_guard lock(ch.mutex);
    ch.messages.push_back(std::move(message));
  }
  ch.cv.notify_all();
}

// Runs until the pipe ends, a read fails, a line is not UTF-8 or the record is gone. It owns the
// pipe's read end and a share of the channel, and never touches the OcrDaemon itself, which may be
// destroyed meanwhile.
void reader_loop(base::UniqueFd out, std::shared_ptr<DaemonReplyChannel> ch) {
  std::string pending;
  char buffer[8192];
  bool ended = false;
  while (!ended) {
    const ssize_t got = ::read(out.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      send(*ch, std::unexpected(base::system_error_text(errno)));
      break;
    }
    if (got == 0) {
      // A last line without a line feed is still a line.
      if (!pending.empty()) {
        if (!base::is_valid_utf8(pending))
          send(*ch, std::unexpected(std::string("daemon çıktısı geçerli UTF-8 değil")));
        else
          send(*ch, std::move(pending));
      }
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t nl;
    // One read can hold several lines or part of one: after "ab\ncd", "ab\n" is sent and "cd"
    // waits in pending for more. UTF-8 is checked on whole lines because a read can stop in the
    // middle of a multi-byte character.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      {
        std::lock_guard lock(ch->mutex);
        if (ch->receiver_gone) {
          // The break leaves only the line loop; ended stops the outer read loop as well.
          ended = true;
          break;
        }
      }
      if (!base::is_valid_utf8(line)) {
        send(*ch, std::unexpected(std::string("daemon çıktısı geçerli UTF-8 değil")));
        ended = true;
        break;
      }
      send(*ch, std::move(line));
    }
  }
  out.reset();
  {
    // Set after the last send, so a waiter that finds closed with an empty queue knows that no
    // reply is coming.
    std::lock_guard lock(ch->mutex);
    ch->closed = true;
  }
  ch->cv.notify_all();
}

} // namespace

OcrDaemon::OcrDaemon(std::shared_ptr<ChildProcess> child, base::UniqueFd stdin_write,
                     std::shared_ptr<DaemonReplyChannel> replies)
    : child_(std::move(child)), stdin_(std::move(stdin_write)), replies_(std::move(replies)) {}

// The reader thread is not joined: it stops at end of file or at its receiver_gone check, and its
// own share of the channel keeps that alive until then.
OcrDaemon::~OcrDaemon() {
  child_->kill_group();
  unregister_engine_process(child_->pid());
  stdin_.reset();
  {
    std::lock_guard lock(replies_->mutex);
    replies_->receiver_gone = true;
  }
  // The killed process is reaped off the caller's thread; reaping after SIGKILL does not block for long.
  auto child = child_;
  // The lambda holds its own share of the child, which therefore outlives this record. If no
  // thread can be started the wait happens here, since an unreaped child would stay behind as a
  // zombie.
  try {
    std::thread([child] { (void)child->wait_and_reap(); }).detach();
  } catch (const std::system_error &) {
    (void)child->wait_and_reap();
  }
}

// A missing log makes file_size report an error, and nothing is done. The rename replaces an
// earlier .prev log, so one old log is kept at most.
void rotate_daemon_log(const fs::path &data_dir) {
  const fs::path log = data_dir / "engine_daemon.stderr.log";
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (ec || size <= kDaemonLogRotateBytes)
    return;
  fs::rename(log, data_dir / "engine_daemon.stderr.prev.log", ec);
}

std::uint64_t file_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Ticks of 100 ns since 1970. The constant added below is the span from 1601 to 1970:
  // 11644473600 s times 10000000 ticks, so 1970-01-01 itself gives 116444736000000000.
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return static_cast<std::uint64_t>(ticks) + 116444736000000000ull;
}

[[nodiscard]] std::expected<std::unique_ptr<OcrDaemon>, std::string>
start_ocr_daemon(const EnginePaths &paths, const std::vector<std::string> &environment) {
  // A fresh installation has no data folder yet; without it no daemon could ever start and every chunk would
  // take the slow one-shot road.
  {
    std::error_code ec;
    fs::create_directories(paths.data_dir, ec);
  }
  // Has to come before the open: a file renamed while open keeps its writers, and the daemon would
  // go on filling the .prev log.
  rotate_daemon_log(paths.data_dir);
  const fs::path log_path = paths.data_dir / "engine_daemon.stderr.log";
  base::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!log)
    return std::unexpected(base::system_error_text(errno));
  // Only this user reads the engine's log, also one an older version made readable for others.
  (void)::fchmod(log.get(), 0600);
  const std::string header = fmt::format("---- daemon başlatılıyor ({}) ----\n", file_time_now());
  (void)!::write(log.get(), header.data(), header.size());

  SpawnRequest request;
  request.exe = paths.exe;
  request.args = {"--serve"};
  request.cwd = paths.root;
  request.env = engine_environment(paths, environment);
  request.pipe_stdin = true;
  request.pipe_stdout = true;
  request.pipe_stderr = false;
  request.stderr_fd = log.get();
  auto spawned = spawn_process(request);
  if (!spawned)
    return std::unexpected(spawned.error());
  log.reset();
  // Paired with the unregister call in ~OcrDaemon, which also runs when a later step here fails
  // and the record is dropped.
  register_engine_process(spawned->child);

  auto channel = std::make_shared<DaemonReplyChannel>();
  auto daemon = std::make_unique<OcrDaemon>(spawned->child, std::move(spawned->stdin_write), channel);
  if (!spawned->stdout_read)
    return std::unexpected(std::string("daemon stdout yok")); // the record's drop kills the process
  try {
    std::thread(reader_loop, std::move(spawned->stdout_read), channel).detach();
  } catch (const std::system_error &e) {
    // Without its reader the daemon cannot answer; the record's drop ends it.
    return std::unexpected(std::string(e.what()));
  }
  return daemon;
}

// After a timeout the caller has to drop the daemon: a late reply stays in the queue and would be
// taken as the answer to the next request.
[[nodiscard]] std::expected<nlohmann::json, std::string>
daemon_exchange(OcrDaemon &daemon, const std::string &request, int timeout_seconds, const base::LogSink &log) {
  if (daemon.stdin_fd() < 0)
    return std::unexpected(std::string("daemon stdin yok"));
  const std::string line = request + "\n";
  const char *p = line.data();
  std::size_t left = line.size();
  // A pipe may accept only part of a long line, so p and left move on by what was written until
  // nothing remains.
  while (left > 0) {
    const ssize_t n = ::write(daemon.stdin_fd(), p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(base::system_error_text(errno));
    }
    if (n == 0)
      return std::unexpected(std::string("daemon girdisine yazılamadı (0 bayt kabul edildi)"));
    p += n;
    left -= static_cast<std::size_t>(n);
  }

  auto &ch = daemon.replies();
  std::unique_lock lock(ch.mutex);
  // The predicate absorbs spurious wakeups. A reply queued just before the reader closed the
  // channel still counts, because end of file is reported only when the queue is empty.
  const bool ready =
      ch.cv.wait_for(lock, std::chrono::seconds(timeout_seconds), [&] { return !ch.messages.empty() || ch.closed; });
  if (!ready)
    return std::unexpected(fmt::format("daemon {} sn içinde yanıt vermedi (asılı)", timeout_seconds));
  if (ch.messages.empty())
    return std::unexpected(std::string("daemon yanıt vermedi (EOF)"));
  auto message = std::move(ch.messages.front());
  ch.messages.pop_front();
  lock.unlock();
  if (!message)
    return std::unexpected(message.error());
  return parse_engine_json(base::trim_bytes(*message, base::ascii_white_space), log);
}

std::vector<std::string> with_trt_flag(const EngineProfile &args, bool use_trt) {
  std::vector<std::string> out = args;
  if (use_trt && std::find(out.begin(), out.end(), "--trt") == out.end())
    out.push_back("--trt");
  return out;
}

// Images a.png and b.png with options --det-limit 960 and use_trt give
// "RUN\t--det-limit\x1f960\x1f--trt\ta.png\tb.png". The closing line feed is added by
// daemon_exchange.
std::string daemon_run_line(const std::vector<std::string> &images, bool use_trt, const EngineProfile &args) {
  std::string line = "RUN\t";
  const auto options = with_trt_flag(args, use_trt);
  for (std::size_t k = 0; k < options.size(); ++k) {
    if (k > 0)
      line.push_back('\x1f');
    line += options[k];
  }
  line.push_back('\t');
  for (std::size_t k = 0; k < images.size(); ++k) {
    if (k > 0)
      line.push_back('\t');
    line += base::to_valid_utf8(images[k]);
  }
  return line;
}

[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
daemon_run(OcrDaemon &daemon, const std::vector<std::string> &images, bool use_trt, const EngineProfile &args,
           const EngineTimeouts &timeouts, const base::LogSink &log) {
  auto reply = daemon_exchange(daemon, daemon_run_line(images, use_trt, args), timeouts.for_images(images.size()), log);
  if (!reply)
    return std::unexpected(reply.error());
  // Only an object with a string under "error" counts as the engine's own failure report; any
  // other reply goes to the page parser, and its page count is held against the number of images
  // sent.
  if (reply->is_object()) {
    auto err = reply->find("error");
    if (err != reply->end() && err->is_string())
      return std::unexpected("daemon hata bildirdi: " + err->get<std::string>());
  }
  return check_engine_page_count(parse_engine_pages(*reply), images.size());
}

} // namespace varno::doclayer
