/*
 * Finds, starts, watches and stops the document service. ensure_service is the way in: it asks
 * /health and, without an answer, reaps a dead child, starts a new one and polls until it replies,
 * or kills it if it stays silent. The child's pid sits in one slot under a mutex, and a record
 * file holds pid and start time so that stop_service can also recognise a service it has no child
 * entry for. find_runtime_root picks the folder the service runs in and takes its libraries from.
 */
#include "gui/app/src/service/service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/src/env.hpp"
#include "base/src/files.hpp"
#include "core/src/security/security.hpp"
#include "gui/app/src/client/service_client.hpp"
#include "gui/app/src/service/process.hpp"
#include "gui/app/src/settings.hpp"

extern char **environ;

namespace varno::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char *service_program = "varno_docsvc";

// The service this instance started; at most one at a time.
struct ServiceProcessSlot {
  // Held from the look at the child until a new pid is stored, so two simultaneous callers cannot
  // both start a service.
  std::mutex mutex;
  std::optional<pid_t> child;
};

ServiceProcessSlot &slot() {
  static ServiceProcessSlot s;
  return s;
}

// Looks at the entry itself without following links, so a link that points nowhere still exists
// here, unlike in folder_exists.
bool entry_exists(const fs::path &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

bool folder_exists(const fs::path &path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The first hit wins: the configured path, then the folder of the executable, then the build
// folder under the runtime root. A configured path that does not exist is passed over without an
// error.
std::optional<fs::path> find_service_program() {
  const auto &settings = desktop_settings();
  if (!settings.service_program.empty() && entry_exists(settings.service_program))
    return settings.service_program;
  if (!settings.executable_dir.empty() && entry_exists(settings.executable_dir / service_program))
    return settings.executable_dir / service_program;
  const fs::path development = find_runtime_root() / "build" / service_program;
  if (entry_exists(development))
    return development;
  return std::nullopt;
}

// Writes for example "4711 98765", pid and start time. The start time matters because the system
// reuses pids. If anything fails the service simply runs without a usable record, and only a later
// stop by record is lost.
void write_service_record(pid_t pid) {
  const auto start = process_start_time(pid);
  if (!start)
    return;
  const fs::path path = service_record_path();
  // O_NOFOLLOW refuses a link in place of the record, so no other file is overwritten through it.
  // O_TRUNC keeps the tail of a longer old record from staying behind a shorter one.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  const std::string text = fmt::format("{} {}\n", pid, *start);
  [[maybe_unused]] const auto written = write(fd, text.data(), text.size());
  close(fd);
}

void remove_service_record() {
  std::error_code ec;
  fs::remove(service_record_path(), ec);
}

// The recorded service is the process `pid` when both its id and its start time match and it is ours.
bool is_recorded_service(pid_t pid) {
  std::ifstream in(service_record_path());
  long long recorded_pid = 0;
  unsigned long long recorded_start = 0;
  if (!(in >> recorded_pid >> recorded_start) || recorded_pid != pid)
    return false;
  // With "4711 1000" recorded, a process 4711 that started at tick 5000 is a different one and is
  // refused. A process that has ended has no start time and is refused as well.
  const auto start = process_start_time(pid);
  const auto owner = process_uid(pid);
  return start && *start == recorded_start && owner && *owner == getuid();
}

// The note about a child found ended, or nothing while it runs.
std::optional<std::string> reap_if_ended(pid_t pid, bool &still_running) {
  int status = 0;
  // WNOHANG returns 0 while the child runs. Once it returns the pid the child is reaped and the
  // number may be reused, so the caller has to forget it.
  const pid_t rc = waitpid(pid, &status, WNOHANG);
  still_running = false;
  if (rc == 0) {
    still_running = true;
    return std::nullopt;
  }
  if (rc < 0)
    return fmt::format("servis süreci durumu okunamadı ({})", base::system_error_text(errno));
  if (WIFSIGNALED(status))
    return fmt::format("önceki servis süreci sonlanmış (sinyal {})", WTERMSIG(status));
  return fmt::format("önceki servis süreci sonlanmış (çıkış kodu {})", WEXITSTATUS(status));
}

// The log of this run on descriptors 1 and 2; the logs of the three runs before it are kept beside it
// ("service.prev.log" the latest of them, then "service.prev2.log", "service.prev3.log"). Only this user reads them.
int open_service_log(const fs::path &data_folder) {
  std::error_code ec;
  const fs::path log = data_folder / "service.log";
  if (entry_exists(log)) {
    const std::array<fs::path, 3> earlier = {data_folder / "service.prev.log", data_folder / "service.prev2.log",
                                             data_folder / "service.prev3.log"};
    // Moves from the oldest end: prev2 to prev3, then prev to prev2, and after the loop the
    // current log to prev. The other direction would overwrite each log before it was moved on.
    for (std::size_t i = earlier.size() - 1; i > 0; --i)
      if (entry_exists(earlier[i - 1]))
        fs::rename(earlier[i - 1], earlier[i], ec);
    fs::rename(log, earlier[0], ec);
  }
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A log left by an older version may have been made readable for others.
  if (fd >= 0)
    (void)fchmod(fd, 0600);
  return fd;
}

std::expected<pid_t, std::string> start_service(const fs::path &program) {
  const auto &settings = desktop_settings();
  const fs::path root = find_runtime_root();
  const fs::path data_folder = core::data_dir(settings.client);
  // envp holds pointers into these strings, so env_text must not change between here and the
  // spawn.
  std::vector<std::string> env_text = service_environment(root, core::loopback_token(settings.client), data_folder);
  std::vector<char *> envp;
  for (auto &item : env_text)
    envp.push_back(item.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  char *argv[] = {program_text.data(), nullptr};

  const int log_fd = open_service_log(data_folder);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (log_fd >= 0) {
    // The log descriptor is close-on-exec, but the copies made by dup2 are not, so 1 and 2 stay
    // open in the service. Without a log file it keeps the application's own output streams.
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
  }
  // The program is executed after this step, so a relative program path would be looked up from
  // root and not from the application's folder.
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  // File actions run in the order they were added. This one must follow the dup2 steps, or the log
  // descriptor would be closed before it was copied.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: the service and its engines never share our group or terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child has its own copies by now; keeping this one would leak a descriptor with each start.
  if (log_fd >= 0)
    close(log_fd);
  if (rc != 0)
    return std::unexpected(fmt::format("Doküman servisi başlatılamadı: {}", base::system_error_text(rc)));
  write_service_record(pid);
  return pid;
}

} // namespace

fs::path service_record_path() { return core::data_dir(desktop_settings().client) / "service.pid"; }

std::vector<std::string> service_environment(const fs::path &root, const std::string &token,
                                             const fs::path &data_folder) {
  std::vector<std::pair<std::string, std::string>> ours{
      {"VARNO_PORT", std::to_string(desktop_settings().port)},
      {"VARNO_TOKEN", token},
      {"VARNO_DATA", data_folder.string()},
  };
  // Named only when present. If it is missing, a VARNO_ORT from the application's own environment
  // passes through unchanged, as only names in the list are replaced.
  if (const fs::path ort = root / "build" / "libonnxruntime.so.1"; entry_exists(ort))
    ours.emplace_back("VARNO_ORT", ort.string());
  if (const fs::path pdfium = root / "deps" / "pdfium" / "bin" / "libpdfium.so"; entry_exists(pdfium))
    ours.emplace_back("VARNO_PDFIUM", pdfium.string());
  std::vector<std::string> env;
  for (char **item = environ; item != nullptr && *item != nullptr; ++item) {
    const std::string_view entry(*item);
    bool replaced = false;
    for (const auto &[name, value] : ours)
      if (entry.starts_with(name + "="))
        replaced = true;
    if (!replaced)
      env.emplace_back(entry);
  }
  for (const auto &[name, value] : ours)
    env.push_back(name + "=" + value);
  return env;
}

// A timeout, a refused connection and a status such as 404 all count as not alive. A true result
// says only that something answers, which is why ensure_service calls verify_service_listener
// next.
bool service_alive() {
  HttpRequest request;
  request.url = base_address() + "/health";
  request.timeout = desktop_settings().health_timeout;
  auto reply = http_send(request);
  return reply && reply->status >= 200 && reply->status <= 299;
}

std::expected<void, std::string> ensure_service() {
  const auto &settings = desktop_settings();
  if (service_alive())
    return verify_service_listener();
  // Remembers how an earlier child ended. It reaches the user only if the new start fails too.
  std::optional<std::string> note;
  {
    std::lock_guard lock(slot().mutex);
    bool running = false;
    if (slot().child) {
      // A child that still runs but does not answer may just be loading, so it is not replaced
      // here; the polling below gives it time.
      note = reap_if_ended(*slot().child, running);
      if (!running)
        slot().child.reset();
    }
    if (!running) {
      const auto program = find_service_program();
      if (!program)
        return std::unexpected(fmt::format(
            "Doküman servisi ({}) bulunamadı. Kurulum bozuk olabilir — uygulamayı yeniden kurun. (Geliştirici: "
            "servisi \"cmake --build build --target varno_docsvc\" ile derleyin; yolu VARNO_DOCSVC ile "
            "verilebilir.)",
            service_program));
      auto started = start_service(*program);
      if (!started)
        return std::unexpected(started.error());
      slot().child = *started;
    }
  }
  // The lock is free during the wait, so stop_service can step in. The wait is at least checks
  // times interval, for example 10 checks at 200 ms give 2 seconds, plus the time the health
  // requests take.
  for (int check = 0; check < settings.start_checks; ++check) {
    if (service_alive())
      return verify_service_listener();
    std::this_thread::sleep_for(settings.start_interval);
  }
  {
    std::lock_guard lock(slot().mutex);
    // The slot may have been emptied during the wait, and then there is nothing to kill. Clearing
    // it lets the next call start afresh.
    if (slot().child) {
      kill_process_tree(*slot().child);
      slot().child.reset();
      remove_service_record();
      note = note.value_or("servis canlıydı ama yanıt vermiyordu") +
             " — yanıtsız servis sonlandırıldı, bir sonraki denemede yeniden başlatılacak";
    }
  }
  std::string message = "Belge servisi 90 sn içinde yanıt vermedi";
  if (note)
    message += " — " + *note;
  message += fmt::format(". Günlükler: {}/ (service.log = güncel, service.prev.log = bir önceki çalıştırma, "
                         "service.prev2.log ve service.prev3.log daha öncekiler). "
                         "Sorun sürerse uygulamayı kapatıp yeniden açın.",
                         core::data_dir(settings.client).string());
  return std::unexpected(message);
}

// A child of this instance is killed directly. Otherwise the service is asked for its pid over
// /health, and that pid is used only if it matches the record.
void stop_service() {
  std::lock_guard lock(slot().mutex);
  if (slot().child) {
    kill_process_tree(*slot().child);
    slot().child.reset();
    remove_service_record();
    return;
  }
  HttpRequest request;
  request.url = base_address() + "/health";
  request.timeout = desktop_settings().health_timeout;
  auto reply = http_send(request);
  if (!reply)
    return;
  auto value = decode_json(reply->body);
  if (!value || !value->is_object())
    return;
  // The type is tested before the value is read, as get would throw on a text. The upper bound
  // protects the cast to pid_t: 4294967297 would otherwise turn into 1.
  const auto pid = value->find("pid");
  if (pid == value->end() || !pid->is_number_integer() || pid->get<long long>() <= 0 ||
      pid->get<long long>() > INT32_MAX)
    return;
  // A service started by hand, or something else answering on the port, is left alone.
  const auto target = static_cast<pid_t>(pid->get<long long>());
  if (!is_recorded_service(target))
    return;
  kill_process_tree(target);
  remove_service_record();
}

// One marker is enough, so a folder holding only the models already counts as a runtime root.
bool is_runtime_root(const fs::path &folder) {
  return entry_exists(folder / "build" / "varno_ocr") || folder_exists(folder / "models" / "onnx") ||
         entry_exists(folder / "service" / "server.py");
}

namespace {

// The order is the priority. Empty settings are skipped because an empty path joined with
// "runtime" would be relative to the current folder.
std::vector<fs::path> runtime_candidates() {
  std::vector<fs::path> candidates;
  const auto &settings = desktop_settings();
  if (!settings.runtime_root.empty())
    candidates.push_back(settings.runtime_root);
  if (!settings.executable_dir.empty())
    candidates.push_back(settings.executable_dir / "runtime");
  candidates.push_back(core::data_dir(settings.client) / "runtime");
  return candidates;
}

} // namespace

// Always returns a path: without a match it is the development root, unchecked. Callers that must
// know whether a runtime is really there use runtime_present, which tests that folder as well.
fs::path find_runtime_root() {
  for (const auto &candidate : runtime_candidates())
    if (is_runtime_root(candidate))
      return candidate;
  return desktop_settings().development_root;
}

bool runtime_present() {
  for (const auto &candidate : runtime_candidates())
    if (is_runtime_root(candidate))
      return true;
  return is_runtime_root(desktop_settings().development_root);
}

} // namespace varno::desktop
