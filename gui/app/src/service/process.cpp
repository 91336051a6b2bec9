/*
 * Starts detached programs, and finds and kills process trees, with posix_spawn and the text files
 * under /proc. spawn_detached works alone, while kill_process_tree relies on process_descendants,
 * which combines all_pids and read_stat into a map from parent to children. Nothing is cached
 * between calls: each query reads /proc again, and its answer is a snapshot that may be outdated
 * by the time it is used.
 */
#include "gui/app/src/service/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/src/files.hpp"

extern char **environ;

namespace varno::desktop {

namespace {

struct StatFields {
  pid_t ppid = 0;
  pid_t pgid = 0;
  unsigned long long start_time = 0;
};

// The fields after the command name, which may itself hold blanks and parentheses.
std::optional<StatFields> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text))
    return std::nullopt;
  // Searching from the end copes with odd names: in "42 (a) b) S 1 42" the last parenthesis
  // follows b, so the rest starts at the state "S".
  const auto close = text.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields; // fields[0] is field 3 (state)
  std::string field;
  while (rest >> field)
    fields.push_back(field);
  // fields[n] is field n + 3, so the start time, field 22, is fields[19] and at least 20 entries
  // are needed.
  if (fields.size() < 20)
    return std::nullopt;
  // stol and stoull throw on text that is no number or out of range; such a line counts as
  // unreadable.
  try {
    StatFields out;
    out.ppid = static_cast<pid_t>(std::stol(fields[1]));
    out.pgid = static_cast<pid_t>(std::stol(fields[2]));
    out.start_time = std::stoull(fields[19]);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  // The error_code forms do not throw if listing fails midway; the pids gathered so far are
  // returned.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

} // namespace

std::expected<void, std::string> spawn_detached(const std::string &program, const std::vector<std::string> &args,
                                                std::chrono::milliseconds settle) {
  // argv points into these strings, so argv_text must be complete before the pointers are taken
  // and must live until the spawn returns.
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked signal mask and ignored signals would otherwise survive exec, so the child gets an
  // empty mask and default handling.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps only descriptors 0 to 2, so no open file or socket of the application leaks
  // into it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself; errno is not used.
  if (rc != 0)
    return std::unexpected(base::system_error_text(rc));
  const auto until = std::chrono::steady_clock::now() + settle;
  // With settle at zero the loop body does not run. With 3 seconds it polls about every 20 ms, so
  // at most around 150 times.
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
      return std::unexpected(WIFEXITED(status) ? fmt::format("çıkış kodu {}", WEXITSTATUS(status))
                                               : std::string("program yarıda sonlandı"));
    }
    // Nothing is left to wait for, for example when the child was already reaped elsewhere. Its
    // exit code is unknown, and the start counts as a success.
    if (ended < 0 && errno != EINTR)
      return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The program may outlive this call by hours, so a thread of its own blocks until it ends. It
  // captures the pid by value because this function returns first.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::optional<unsigned long long> process_start_time(pid_t pid) {
  auto stat = read_stat(pid);
  if (!stat)
    return std::nullopt;
  return stat->start_time;
}

std::optional<uid_t> process_uid(pid_t pid) {
  struct stat st {};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
    return std::nullopt;
  return st.st_uid;
}

std::vector<pid_t> process_descendants(pid_t root) {
  std::set<pid_t> found;
  // A second round always follows the first, to catch children born during the listing. With 11
  // under root 10 and 12 under 11, round 0 finds both, round 1 adds nothing and the loop stops.
  // The limit of 20 ends it even if the tree keeps growing.
  for (int round = 0; round < 20; ++round) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (pid_t pid : all_pids())
      if (auto stat = read_stat(pid))
        children[stat->ppid].push_back(pid);
    const std::size_t before = found.size();
    // Searching also from everything found earlier keeps a branch reachable after the process
    // linking it to the root has died.
    std::vector<pid_t> queue{root};
    queue.insert(queue.end(), found.begin(), found.end());
    while (!queue.empty()) {
      const pid_t parent = queue.back();
      queue.pop_back();
      for (pid_t child : children[parent])
        if (child != root && found.insert(child).second)
          queue.push_back(child);
    }
    if (found.size() == before && round > 0)
      break;
  }
  return {found.begin(), found.end()};
}

void kill_process_tree(pid_t pid) {
  // To kill, 0 means the caller's own group and -1 every process it may signal, so neither may get
  // through.
  if (pid <= 0)
    return;
  const pid_t own_group = getpgrp();
  // Engines run in process groups of their own, so the tree is listed before anything dies and is reparented.
  std::vector<pid_t> members = process_descendants(pid);
  members.insert(members.begin(), pid);
  std::set<pid_t> groups;
  // Groups are read while the members still live, because a reaped process has no stat entry. Our
  // own group is left out, or killpg would end the application too.
  for (pid_t member : members)
    if (auto stat = read_stat(member); stat && stat->pgid > 0 && stat->pgid != own_group)
      groups.insert(stat->pgid);
  for (pid_t member : members)
    kill(member, SIGKILL);
  // Catches processes that share a member's group but were missing from the list, such as ones
  // forked after it was made.
  for (pid_t group : groups)
    killpg(group, SIGKILL);
  int status = 0;
  // Blocks until our own child is gone. For a process that is not our child waitpid fails with
  // ECHILD and the loop ends at once.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

} // namespace varno::desktop
