// The warm engine: one varno_ocr --serve process, one request line at a time.
#pragma once

#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/engine/process.hpp"
#include "doclayer/src/engine/reply.hpp"

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varno::doclayer {

// Lines from the daemon's reader thread. A message is a line (terminator included) or a read error.
struct DaemonReplyChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::expected<std::string, std::string>> messages;
  bool closed = false;        // the reader thread has ended
  bool receiver_gone = false; // the daemon record was dropped
};

class OcrDaemon {
public:
  OcrDaemon(std::shared_ptr<ChildProcess> child, base::UniqueFd stdin_write,
            std::shared_ptr<DaemonReplyChannel> replies);
  OcrDaemon(const OcrDaemon &) = delete;
  OcrDaemon &operator=(const OcrDaemon &) = delete;
  // Dropping the record ends the process.
  ~OcrDaemon();

  pid_t pid() const { return child_->pid(); }
  int stdin_fd() const { return stdin_.get(); }
  DaemonReplyChannel &replies() { return *replies_; }

private:
  std::shared_ptr<ChildProcess> child_;
  base::UniqueFd stdin_;
  std::shared_ptr<DaemonReplyChannel> replies_;
};

inline constexpr std::uintmax_t kDaemonLogRotateBytes = 5u * 1024u * 1024u;

// Rotates the error log when it has grown past 5 MiB (a log of exactly that size is kept).
void rotate_daemon_log(const std::filesystem::path &data_dir);
// Windows file time (100 ns since 1601-01-01 UTC) of now, the time stamp the log header carries.
std::uint64_t file_time_now();

// The daemon's environment is made from `environment` as engine_environment makes it.
[[nodiscard]] std::expected<std::unique_ptr<OcrDaemon>, std::string>
start_ocr_daemon(const EnginePaths &paths, const std::vector<std::string> &environment);

[[nodiscard]] std::expected<nlohmann::json, std::string> daemon_exchange(OcrDaemon &daemon, const std::string &request,
                                                                         int timeout_seconds, const base::LogSink &log);

// The option field of a RUN line (arguments joined with 0x1F) with --trt added when asked for and missing.
std::vector<std::string> with_trt_flag(const EngineProfile &args, bool use_trt);
std::string daemon_run_line(const std::vector<std::string> &images, bool use_trt, const EngineProfile &args);

[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
daemon_run(OcrDaemon &daemon, const std::vector<std::string> &images, bool use_trt, const EngineProfile &args,
           const EngineTimeouts &timeouts, const base::LogSink &log);

} // namespace varno::doclayer
