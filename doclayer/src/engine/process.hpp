// Engine processes: starting them with pipes in their own process group, the registry that the cancel request
// empties, and the one-shot run of the engine.
#pragma once

#include "base/src/fd.hpp"
#include "base/src/log.hpp"
#include "doclayer/src/engine/engine.hpp"
#include "doclayer/src/engine/reply.hpp"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varno::doclayer {

// A started process and its group. Killing goes through here so that a pid is never signalled after it has
// been reaped (and possibly reused).
class ChildProcess {
public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // SIGKILL to the whole process group, unless already reaped.
  void kill_group();
  // Waits for the end without reaping, unregisters, then reaps. Returns the wait status or an error text.
  [[nodiscard]] std::expected<int, std::string> wait_and_reap();

private:
  pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
};

struct SpawnRequest {
  std::filesystem::path exe;
  std::vector<std::string> args; // without argv[0]
  std::filesystem::path cwd;
  std::vector<std::string> env; // "NAME=value"
  bool pipe_stdin = false;      // else inherited
  bool pipe_stdout = true;
  bool pipe_stderr = true; // else stderr_fd (or inherited when -1)
  int stderr_fd = -1;
};

struct SpawnedProcess {
  std::shared_ptr<ChildProcess> child;
  base::UniqueFd stdin_write;
  base::UniqueFd stdout_read;
  base::UniqueFd stderr_read;
};

// Starts a process in its own process group; every descriptor of ours stays closed in it.
[[nodiscard]] std::expected<SpawnedProcess, std::string> spawn_process(const SpawnRequest &request);

// SIGPIPE is ignored once per process, so writing to a dead engine is an error, not the end of the service.
void ignore_sigpipe_once();

// The environment for an engine process: `base` ("NAME=value" entries, the service's own in the service) in its
// order, with PATH and LD_LIBRARY_PATH taken out and put back at the end led by the GPU runtime folders. Computed
// before the child starts; the service's environment is never changed.
std::vector<std::string> engine_environment(const EnginePaths &paths, const std::vector<std::string> &base);

// Registry of started engine processes.
void register_engine_process(const std::shared_ptr<ChildProcess> &child);
void unregister_engine_process(pid_t pid);
// Kills every registered engine process group; returns how many there were.
std::size_t kill_engine_processes();
std::size_t registered_engine_process_count();

// Reply time-outs in whole seconds; tests shorten them.
struct EngineTimeouts {
  int base_seconds = 900;
  int per_image_seconds = 60;
  int release_seconds = 120;
  int for_images(std::size_t images) const { return base_seconds + per_image_seconds * static_cast<int>(images); }
};

[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
run_ocr_once(const EnginePaths &paths, const std::vector<std::string> &images, bool use_trt, const EngineProfile &args,
             const std::vector<std::string> &environment, const EngineTimeouts &timeouts, const base::LogSink &log);

// A path or argument that would be split or cut on the engine's command line or request line.
bool has_control_bytes(std::string_view text);

} // namespace varno::doclayer
