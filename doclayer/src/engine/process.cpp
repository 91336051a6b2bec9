/*
 * Starts engine processes in their own groups, keeps a registry through which they can be killed
 * together, and runs the engine once over a list of images. In that run a detached thread drains
 * both outputs and reaps the child, while the caller waits on a shared channel with a time limit.
 * Killing and reaping share a mutex and a flag in the child object, so a signal goes out only
 * while the pid still belongs to it. A child therefore has to be registered after its start and
 * leave the registry before it is reaped.
 */
#include "doclayer/src/engine/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

namespace varno::doclayer {

namespace fs = std::filesystem;

namespace {

// The first `count` code points of a valid UTF-8 text.
std::string utf8_prefix(const std::string &text, std::size_t count) {
  // Moves by whole characters, so the cut does not split one: for "aş" and a count of 2 the index
  // goes from 0 to 1 to 3 bytes. A count beyond the end gives the whole text.
  std::size_t i = 0, seen = 0;
  while (i < text.size() && seen < count) {
    i += base::utf8_scalar_at(text, i).length;
    ++seen;
  }
  return text.substr(0, i);
}

// Weak pointers let a child object go when its users are done with it; the mutex guards the map,
// not the children.
struct Registry {
  std::mutex mutex;
  std::map<pid_t, std::weak_ptr<ChildProcess>> children;
};

Registry &registry() {
  static Registry r;
  return r;
}

} // namespace

// The negative pid addresses the whole group, which spawn_process gives the same number as the
// child. The lock keeps the reaping from happening between the test and the signal.
void ChildProcess::kill_group() {
  std::lock_guard lock(mutex_);
  if (!reaped_)
    ::kill(-pid_, SIGKILL);
}

// WNOWAIT leaves the ended child as a zombie, so its pid stays reserved until waitpid. This long
// wait runs without the mutex; holding it would block kill_group for as long as the engine runs.
[[nodiscard]] std::expected<int, std::string> ChildProcess::wait_and_reap() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR)
      continue;
    const int err = errno;
    unregister_engine_process(pid_);
    return std::unexpected(base::system_error_text(err));
  }
  // Out of the registry before the pid is released, so a cancel can never hit a reused pid.
  unregister_engine_process(pid_);
  // Held across waitpid and the flag, so kill_group sees the child either as not yet reaped or as
  // reaped. The child has already ended, so the lock is brief.
  std::lock_guard lock(mutex_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR)
      continue;
    const int err = errno;
    reaped_ = true;
    return std::unexpected(base::system_error_text(err));
  }
  reaped_ = true;
  return status;
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

[[nodiscard]] std::expected<SpawnedProcess, std::string> spawn_process(const SpawnRequest &request) {
  ignore_sigpipe_once();
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Entries of -1 mark ends that were not opened or are already closed, so this works after a
  // failure at any of the three pipes.
  auto close_all = [&] {
    for (int *p : {in_pipe, out_pipe, err_pipe})
      for (int k = 0; k < 2; ++k)
        if (p[k] >= 0) {
          ::close(p[k]);
          p[k] = -1;
        }
  };
  if ((request.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (request.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (request.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    // Saved first, because the closes that follow may change errno.
    const int err = errno;
    close_all();
    return std::unexpected(base::system_error_text(err));
  }

  // The actions run in the child in the order they are added. The pipe ends must be copied onto 0,
  // 1 and 2 before everything from 3 up is closed; the copies do not carry the close-on-exec flag
  // of the originals.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (request.pipe_stdin)
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  if (request.pipe_stdout)
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (request.pipe_stderr)
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  else if (request.stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, request.stderr_fd, STDERR_FILENO);
  if (!request.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());
  // Nothing of ours beyond the three standard streams reaches the engine (daemon pipes, the HTTP socket).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
  // child. The empty mask keeps it from starting with signals the calling thread has blocked.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Zero makes the child leader of a new group numbered by its own pid, which kill_group relies
  // on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::error_code abs_ec;
  // Made absolute against our own working directory, since a relative path would be looked up
  // after the child has changed to its new one.
  const fs::path exe = fs::absolute(request.exe, abs_ec);
  std::vector<std::string> argv_store;
  argv_store.push_back(exe.string());
  argv_store.insert(argv_store.end(), request.args.begin(), request.args.end());
  // Pointers are taken only once the strings are all in place; a later push_back could move them
  // and leave the pointers dangling.
  std::vector<char *> argv;
  for (auto &a : argv_store)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = request.env;
  std::vector<char *> envp;
  for (auto &e : env_store)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code instead of setting errno.
  if (rc != 0) {
    close_all();
    return std::unexpected(base::system_error_text(rc));
  }

  SpawnedProcess out;
  out.child = std::make_shared<ChildProcess>(pid);
  if (request.pipe_stdin) {
    ::close(in_pipe[0]);
    out.stdin_write.reset(in_pipe[1]);
  }
  // Our copy of the write end has to be closed, or reading the output would not reach its end
  // after the child exits.
  if (request.pipe_stdout) {
    ::close(out_pipe[1]);
    out.stdout_read.reset(out_pipe[0]);
  }
  if (request.pipe_stderr) {
    ::close(err_pipe[1]);
    out.stderr_read.reset(err_pipe[0]);
  }
  return out;
}

// The two path variables are held back while the others are copied, so each appears at most once
// in the result. If one occurs twice in the input, the last value counts. No library path entry is
// added when the computed value is empty.
std::vector<std::string> engine_environment(const EnginePaths &paths, const std::vector<std::string> &base) {
  std::vector<std::string> env;
  std::optional<std::string> inherited_path, inherited_lib;
  for (const std::string &whole : base) {
    const std::string_view entry(whole);
    if (entry.starts_with("PATH=")) {
      inherited_path = std::string(entry.substr(5));
      continue;
    }
    if (entry.starts_with("LD_LIBRARY_PATH=")) {
      inherited_lib = std::string(entry.substr(16));
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("PATH=" + engine_path_env_with(paths, inherited_path));
  const std::string lib = engine_library_path_env(paths, inherited_lib);
  if (!lib.empty())
    env.push_back("LD_LIBRARY_PATH=" + lib);
  return env;
}

void register_engine_process(const std::shared_ptr<ChildProcess> &child) {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  r.children[child->pid()] = child;
}

// Erasing a pid that is not there does nothing, so the several exit paths may each call this.
void unregister_engine_process(pid_t pid) {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  r.children.erase(pid);
}

std::size_t registered_engine_process_count() {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  return r.children.size();
}

// Works on a copy so that the registry lock is not held while a child's own mutex is taken. The
// count covers all copied entries, including those whose child object has already gone.
std::size_t kill_engine_processes() {
  std::vector<std::pair<pid_t, std::weak_ptr<ChildProcess>>> copied;
  {
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    copied.assign(r.children.begin(), r.children.end());
  }
  for (auto &[pid, weak] : copied)
    if (auto child = weak.lock())
      child->kill_group();
  {
    // Only the ids killed here: an engine started meanwhile stays registered for the next cancel.
    auto &r = registry();
    std::lock_guard lock(r.mutex);
    for (auto &[pid, weak] : copied) {
      auto it = r.children.find(pid);
      // Neither pointer ordering before the other means that both share one owner, which holds
      // even for expired ones. If pid 4120 was reused and registered again in the meantime, the
      // owners differ and the new entry stays.
      if (it != r.children.end() && !it->second.owner_before(weak) && !weak.owner_before(it->second))
        r.children.erase(it);
    }
  }
  return copied.size();
}

bool has_control_bytes(std::string_view text) {
  // Without the cast, bytes from 0x80 up could be negative where char is signed and count as
  // control bytes: 0xC5 would be -59 instead of 197.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20)
      return true;
  return false;
}

namespace {

struct OneShotOutcome {
  std::expected<int, std::string> status;
  std::string out;
  std::string err;
};

// Owned jointly by the caller and the waiter thread, so it outlives whichever ends first. Closed
// without an outcome means that reading the outputs failed.
struct OneShotChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<OneShotOutcome> outcome;
  bool closed = false;
};

// Reads both outputs to their end; false on a read error.
bool drain_outputs(int out_fd, int err_fd, std::string &out, std::string &err) {
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other once that pipe is full.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string *sinks[2] = {&out, &err};
  int open = 2;
  char buffer[8192];
  while (open > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, including a hang-up without data, which then returns 0 and
      // marks the end.
      if (fds[k].fd < 0 || fds[k].revents == 0)
        continue;
      ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN)
          continue;
        return false;
      }
      if (got == 0) {
        // poll skips negative descriptors, so the finished pipe no longer wakes the loop. The
        // descriptor itself is closed by its owner.
        fds[k].fd = -1;
        --open;
        continue;
      }
      sinks[k]->append(buffer, static_cast<std::size_t>(got));
    }
  }
  return true;
}

} // namespace

[[nodiscard]] std::expected<std::vector<OcrPageRecord>, std::string>
run_ocr_once(const EnginePaths &paths, const std::vector<std::string> &images, bool use_trt, const EngineProfile &args,
             const std::vector<std::string> &environment, const EngineTimeouts &timeouts, const base::LogSink &log) {
  SpawnRequest request;
  request.exe = paths.exe;
  request.args = images;
  request.args.push_back("--json");
  if (use_trt)
    request.args.push_back("--trt");
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.cwd = paths.root;
  request.env = engine_environment(paths, environment);
  request.pipe_stdin = false;

  auto spawned = spawn_process(request);
  if (!spawned)
    return std::unexpected(spawned.error());
  std::shared_ptr<ChildProcess> child = spawned->child;
  // Registered before the waiter thread starts, so a cancel can reach the engine from here on and
  // the thread's unregistering comes after it.
  register_engine_process(child);

  auto channel = std::make_shared<OneShotChannel>();
  try {
    std::thread([channel, child, out_fd = std::move(spawned->stdout_read),
                 err_fd = std::move(spawned->stderr_read)]() mutable {
      OneShotOutcome outcome;
      const bool read_ok = drain_outputs(out_fd.get(), err_fd.get(), outcome.out, outcome.err);
      // Closed before the wait, so a child still writing after a read error gets a broken pipe and
      // does not block for good on a full one.
      out_fd.reset();
      err_fd.reset();
      if (!read_ok) {
        // Without its outputs the run is lost; the caller kills the group. The process is still reaped here.
        {
          std::lock_guard lock(channel->mutex);
          channel->closed = true;
        }
        channel->cv.notify_all();
        (void)child->wait_and_reap();
        return;
      }
      outcome.status = child->wait_and_reap();
      {
        std::lock_guard lock(channel->mutex);
        channel->outcome = std::move(outcome);
        channel->closed = true;
      }
      channel->cv.notify_all();
    }).detach();
  } catch (const std::system_error &e) {
    // No thread to spare: reap here, which after SIGKILL does not wait long.
    child->kill_group();
    unregister_engine_process(child->pid());
    (void)child->wait_and_reap();
    return std::unexpected(std::string(e.what()));
  }

  // With the default values, three images give 900 + 60 * 3 = 1080 seconds.
  const int timeout_s = timeouts.for_images(images.size());
  std::optional<OneShotOutcome> outcome;
  {
    std::unique_lock lock(channel->mutex);
    // The predicate covers spurious wake-ups and a waiter that finished before this wait began.
    channel->cv.wait_for(lock, std::chrono::seconds(timeout_s), [&] { return channel->closed; });
    outcome = std::move(channel->outcome);
    channel->outcome.reset();
    // Whatever arrives later is dropped: the waiter sees no one listening and just ends.
  }
  // Killing the group is enough here: the detached thread holds its own reference to the child and
  // reaps it.
  if (!outcome) {
    child->kill_group();
    unregister_engine_process(child->pid());
    return std::unexpected(fmt::format("motor {} sn içinde yanıt vermedi — süreç sonlandırıldı", timeout_s));
  }
  unregister_engine_process(child->pid());
  // Only a failed wait counts as an error at this point. The exit status itself is not examined;
  // the parsed output and the page count decide.
  if (!outcome->status)
    return std::unexpected(outcome->status.error());

  // Made valid first, since both the parser and the cut of the error text below work on valid
  // UTF-8. At most 300 characters of stderr go into the message.
  const std::string stdout_text(base::trim_bytes(base::to_valid_utf8(outcome->out), base::ascii_white_space));
  auto parsed = parse_engine_json(stdout_text, log);
  if (!parsed) {
    return std::unexpected(fmt::format("motor JSON ayrıştırılamadı: {} | stderr: {}", parsed.error(),
                                       utf8_prefix(base::to_valid_utf8(outcome->err), 300)));
  }
  return check_engine_page_count(parse_engine_pages(*parsed), images.size());
}

} // namespace varno::doclayer
