#include "core/src/updater/installer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/src/env.hpp"
#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "core/src/security/digest.hpp"
#include "core/src/updater/version.hpp"

extern char **environ;

namespace varno::core {

namespace fs = std::filesystem;

namespace {

fs::path cache_base() {
  if (auto xdg = base::env_text("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return *xdg;
  if (auto home = base::env_text("HOME"); home && !home->empty())
    return fs::path(*home) / ".cache";
  return fs::temp_directory_path();
}

std::string errno_text(int err) { return base::system_error_text(err); }

// Removes every entry of the open folder but the version's installer (and names that begin with it) and its
// sidecar. Entries are unlinked, never followed; folders and files that cannot go stay.
void clean_update_folder(int folder_fd, const std::string &installer_name, const std::string &sidecar_name) {
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0)
    return;
  DIR *dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    return;
  }
  const std::string keep_prefix = base::lower_unicode(installer_name);
  const std::string keep_sidecar = base::lower_unicode(sidecar_name);
  std::vector<std::string> doomed;
  while (const dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string lower = base::lower_unicode(name);
    if (!lower.starts_with(keep_prefix) && lower != keep_sidecar)
      doomed.push_back(name);
  }
  ::closedir(dir);
  for (const auto &name : doomed)
    ::unlinkat(folder_fd, name.c_str(), 0);
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0)
      ::close(fd);
  }
};

// The child side: only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_installer(int fd, int report_fd, const char *const argv[]) {
  // A descriptor without close-on-exec, so that a "#!" script's interpreter can still open /dev/fd/N.
  const int exec_fd = ::dup(fd);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGURG, SIG_DFL);
  if (exec_fd >= 0)
    ::syscall(SYS_execveat, exec_fd, "", argv, environ, AT_EMPTY_PATH);
  const int err = errno;
  [[maybe_unused]] ssize_t n = ::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

} // namespace

std::string installer_file_name(std::string_view version) { return fmt::format("Varno_{}_x64-setup.run", version); }

std::expected<fs::path, std::string> update_folder(const ClientSettings &settings) {
  const fs::path folder = settings.update_folder.empty() ? cache_base() / "varno-update" : settings.update_folder;
  std::error_code ec;
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec)
      return std::unexpected(ec.message());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text(errno));
  // Another user (or a link planted before us) must not decide what the clean-up deletes or the download writes.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(fmt::format("güncelleme klasörü güvenli değil: {}", folder.string()));
  return folder;
}

std::expected<fs::path, std::string> installer_path_for(std::string_view version) {
  return installer_path_for(version, ClientSettings{});
}

std::expected<fs::path, std::string> installer_path_for(std::string_view version, const ClientSettings &settings) {
  if (!is_strict_version(version))
    return std::unexpected(std::string("güncelleme sürümü geçersiz"));
  auto folder = update_folder(settings);
  if (!folder)
    return folder;
  const std::string name = installer_file_name(version);
  const std::string sidecar = fmt::format("Varno_{}_x64-setup.parca", version);
  const int folder_fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd >= 0) {
    clean_update_folder(folder_fd, name, sidecar);
    ::close(folder_fd);
  }
  return *folder / name;
}

std::expected<void, std::string> run_installer_verified(const fs::path &installer, std::string_view expected_sha256) {
  const int fd = ::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::unexpected(fmt::format("Kurulum dosyası kilitlenemedi: {}", errno_text(errno)));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(fmt::format("Kurulum dosyası kilitlenemedi: {}", errno_text(errno)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(std::string("Kurulum dosyası kilitlenemedi: normal bir dosya değil"));
  if (st.st_uid != ::geteuid())
    return std::unexpected(std::string("Kurulum dosyası kilitlenemedi: dosya bu kullanıcıya ait değil"));
  // A read lease stands in for a read-only share mode: it cannot be taken while anyone has the file open for
  // writing, and while it is held a writer's open waits for us. Its break signal is one the program ignores.
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    const int err = errno;
    if (err == EAGAIN || err == EBUSY || err == EACCES)
      return std::unexpected(fmt::format("Kurulum dosyası kilitlenemedi: {}", errno_text(err)));
    // A file system without leases: go on without one.
  }
  struct LeaseRelease {
    int fd;
    ~LeaseRelease() { ::fcntl(fd, F_SETLEASE, F_UNLCK); }
  } lease_release{fd};

  const auto actual = sha256_hex_of_descriptor(fd);
  if (!actual)
    return std::unexpected(fmt::format("Kurulum dosyası okunamadı: {}", errno_text(actual.error())));
  const std::string expected = base::ascii_lower(base::trim_unicode_space(expected_sha256));
  if (expected != *actual)
    return std::unexpected(std::string("Kurulum dosyası indirildikten sonra DEĞİŞMİŞ — çalıştırılmadı."));

  // Only the verified file becomes runnable.
  if ((st.st_mode & 0100) == 0 && ::fchmod(fd, (st.st_mode & 0777) | 0700) != 0)
    return std::unexpected(fmt::format("Kurulum başlatılamadı: {}", errno_text(errno)));

  const std::string path = installer.string();
  const char *const argv[] = {path.c_str(), "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return std::unexpected(fmt::format("Kurulum başlatılamadı: {}", errno_text(errno)));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(fmt::format("Kurulum başlatılamadı: {}", errno_text(err)));
  }
  if (middle == 0) {
    // The middle child leaves the session and exits at once, so the installer is nobody's child to wait for.
    ::close(report[0]);
    ::setsid();
    const pid_t installer_pid = ::fork();
    if (installer_pid == 0)
      exec_installer(fd, report[1], argv);
    if (installer_pid < 0) {
      const int err = errno;
      [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error))
    return std::unexpected(fmt::format("Kurulum başlatılamadı: {}", errno_text(child_error)));
  return {};
}

} // namespace varno::core
