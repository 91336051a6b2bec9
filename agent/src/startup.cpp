/*
 * Brings the agent up in a fixed order and then hands the main thread to the event loop. The panic
 * hook comes first so that later fatal errors are logged, and the instance lock comes before the
 * autostart entry and the workers, so that a second copy leaves without touching them. Workers run
 * detached and guarded, hold copies of the settings, and reach the main thread only through an
 * EventProxy. Both desktop entries are built from their previous text and replaced by a rename.
 */
#include "agent/src/startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "agent/src/icon.hpp"
#include "agent/src/quote.hpp"
#include "agent/src/release_feed.hpp"
#include "agent/src/tray.hpp"
#include "agent/src/update_check.hpp"
#include "base/src/env.hpp"
#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/security/log.hpp"
#include "core/src/security/security.hpp"
#include "core/src/updater/version.hpp"

namespace varno::agent {

namespace fs = std::filesystem;

namespace {

// The terminate handler takes no arguments, so its settings wait here. A function-local static is
// built on first use, which keeps it clear of static initialization order.
std::optional<core::ClientSettings> &panic_settings() {
  static std::optional<core::ClientSettings> settings;
  return settings;
}

std::terminate_handler previous_terminate = nullptr;

void log_and_chain() {
  // Empty when terminate was called with no exception in flight; then no line is written.
  if (std::exception_ptr error = std::current_exception()) {
    const auto &settings = panic_settings();
    core::write_agent_log(panic_line(error), settings ? *settings : core::ClientSettings{});
  }
  if (previous_terminate != nullptr)
    previous_terminate();
  // Reached when there is no previous handler or it returned, since a terminate handler must not
  // return.
  std::abort();
}

// HOME wins when it is set and not empty, then the user database, and at last the current folder.
fs::path home_folder() {
  if (auto home = base::env_text("HOME"); home && !home->empty())
    return *home;
  if (const passwd *entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return ".";
}

// An XDG base folder: the variable when it holds an absolute path, else its default under the home folder.
fs::path xdg_folder(const char *variable, const char *fallback) {
  if (auto value = base::env_text(variable); value && !value->empty() && value->front() == '/')
    return *value;
  return home_folder() / fallback;
}

// A missing or unreadable file gives an empty text, which callers treat as no previous entry. The
// size is tested between reads, so at most 65536 + 4096 = 69632 bytes are kept.
std::string read_small_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::string content;
  char buffer[4096];
  while (in && content.size() <= 65536 && in.read(buffer, sizeof buffer).gcount() > 0)
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  return content;
}

// The trim lets the exact comparisons of the callers match despite indentation or CRLF endings.
std::vector<std::string> entry_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);)
    lines.emplace_back(base::trim_bytes(line, base::ascii_white_space));
  return lines;
}

// Replaces `target` by way of a private temporary sibling, so a reader never sees half a file.
[[nodiscard]] std::expected<void, std::string> replace_file(const fs::path &target, std::string_view content) {
  std::error_code ec;
  // The error is dropped here because a folder that is still missing makes mkostemp fail just
  // below, and that error is returned.
  fs::create_directories(target.parent_path(), ec);
  // The temporary file lies in the target's own folder, because rename replaces atomically only
  // within one file system.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(base::system_error_text(errno));
  std::size_t written = 0;
  // write may take only part of the data or be interrupted by a signal, so it goes on from the
  // bytes already taken.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // Saved first, since close and unlink may overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(pattern.c_str());
      return std::unexpected(base::system_error_text(err));
    }
    written += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600, so it is widened before it becomes visible. The
  // rename comes last and runs only if the steps before it succeeded, leaving the old target in
  // place otherwise.
  if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0 || ::rename(pattern.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(pattern.c_str());
    return std::unexpected(base::system_error_text(err));
  }
  return {};
}

} // namespace

// Panic does not derive from std::exception, so a handler for standard exceptions lets it pass;
// panic_line has its own branch for it.
void panic(std::string message, std::source_location where) { throw Panic{std::move(message), where}; }

std::string panic_line(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Panic &p) {
    return fmt::format("PANİK @ {}:{}: {}", p.where.file_name(), p.where.line(), p.message);
  } catch (const std::exception &e) {
    return fmt::format("PANİK @ bilinmeyen konum: {}", e.what());
  } catch (...) {
    return "PANİK @ bilinmeyen konum: <bilinmeyen panik>";
  }
}

void install_panic_hook(const core::ClientSettings &settings) {
  // Stored before the handler is installed, so that the handler finds the settings.
  panic_settings() = settings;
  std::terminate_handler previous = std::set_terminate(log_and_chain);
  // On a second call the previous handler is log_and_chain itself; keeping it would make the
  // handler call itself without end.
  if (previous != log_and_chain)
    previous_terminate = previous;
}

void run_guarded(const std::function<void()> &body, const core::ClientSettings &settings) {
  // An exception that leaves a thread's function terminates the whole process; caught here, it
  // costs only this worker.
  try {
    body();
  } catch (...) {
    core::write_agent_log(panic_line(std::current_exception()), settings);
  }
}

void start_worker(std::function<void()> body, const core::ClientSettings &settings) {
  try {
    // Body and settings are captured by value, because the detached thread may outlive the
    // caller's objects.
    std::thread([body = std::move(body), settings] { run_guarded(body, settings); }).detach();
  } catch (const std::system_error &e) {
    panic(fmt::format("iş parçacığı başlatılamadı: {}", e.what()));
  }
}

// A path given in the settings takes precedence over the kernel's link to the running program.
std::optional<fs::path> executable_path(const core::ClientSettings &settings) {
  if (!settings.executable_path.empty())
    return settings.executable_path;
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty())
    return std::nullopt;
  return path;
}

std::string start_line(const std::optional<fs::path> &executable) {
  const std::string shown = executable ? "Some(" + base::debug_quoted(executable->string()) + ")" : "None";
  return fmt::format("=== ajan başlatılıyor (v{}, exe={}) ===", core::current_version, shown);
}

bool has_test_toast_option(const std::vector<std::string> &args) {
  return std::ranges::find(args, "--test-toast") != args.end();
}

std::string notification_identity_entry(const std::optional<fs::path> &icon, std::string_view previous) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=Varno\nNoDisplay=true\n";
  // A path with a control character counts as no icon: a line break in it would start a new key in
  // the entry.
  if (icon && !has_control_character(icon->string())) {
    entry += "Icon=" + desktop_entry_string(icon->string()) + "\n";
  } else {
    // Without an icon this time, the one named at an earlier start stays.
    for (const std::string &line : entry_lines(previous))
      if (line.starts_with("Icon=") && !has_control_character(line)) {
        // Copied as it stands, for the line is already escaped and a second pass would double its
        // backslashes.
        entry += line + "\n";
        break;
      }
  }
  return entry;
}

void register_notification_identity(const core::ClientSettings &settings) {
  const fs::path path = xdg_folder("XDG_DATA_HOME", ".local/share") / "applications" / "com.tavik.varno.agent.desktop";
  const std::string entry = notification_identity_entry(write_toast_icon(settings), read_small_file(path));
  (void)replace_file(path, entry);
}

InstanceLock acquire_single_instance(const core::ClientSettings &settings) {
  const fs::path path = core::data_dir(settings) / "Varno_Agent_SingleInstance_Mutex.lock";
  // O_NOFOLLOW refuses a symbolic link in the file's place, and O_CLOEXEC keeps the descriptor,
  // and the lock with it, out of programs started later.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return InstanceLock::unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    // EWOULDBLOCK alone means that another holder exists; other errors say nothing about a second
    // agent.
    return err == EWOULDBLOCK ? InstanceLock::busy : InstanceLock::unavailable;
  }
  return InstanceLock::held; // the descriptor stays open, and the lock held, until the process ends
}

std::optional<std::string> autostart_entry(const fs::path &program, std::string_view previous) {
  // A line break in the path would end the Exec line and begin another key.
  if (has_control_character(program.string()))
    return std::nullopt;
  std::string entry =
      "[Desktop Entry]\nType=Application\nName=Varno Agent\nExec=" + desktop_entry_exec(program.string()) + "\n";
  // A user who switched the start off keeps it off; the entry itself still names the current program.
  for (const std::string &line : entry_lines(previous))
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
      entry += line + "\n";
  return entry;
}

void register_autostart(const core::ClientSettings &settings) {
  const auto program = executable_path(settings);
  if (!program) {
    core::write_agent_log("autostart kaydı YAZILAMADI: çalışan programın yolu okunamadı", settings);
    return;
  }
  const fs::path path = xdg_folder("XDG_CONFIG_HOME", ".config") / "autostart" / "varno-agent.desktop";
  // The old entry is read before it is replaced, or the user's switch-off would be lost.
  const auto entry = autostart_entry(*program, read_small_file(path));
  if (!entry) {
    core::write_agent_log("autostart kaydı YAZILAMADI: program yolunda denetim karakteri var", settings);
    return;
  }
  if (auto written = replace_file(path, *entry); !written)
    core::write_agent_log("autostart kaydı YAZILAMADI: " + written.error(), settings);
  else
    // The line names the logon entry where this system keeps it (an XDG autostart file, no registry).
    core::write_agent_log(fmt::format("autostart kaydı yazıldı ({} \"Varno Agent\")", base::path_text(path)), settings);
}

int agent_main(const std::vector<std::string> &args, const AgentOptions &options) {
  const core::ClientSettings &settings = options.client;
  install_panic_hook(settings);
  core::write_agent_log(start_line(executable_path(settings)), settings);
  register_notification_identity(settings);

  // Handled before the lock, so the sample also shows while another agent is running, and it
  // leaves the autostart entry alone.
  if (has_test_toast_option(args)) {
    core::write_agent_log("--test-toast: örnek güncelleme toast'ı gösteriliyor", settings);
    core::UpdateInfo sample;
    sample.version = "0.9.11";
    sample.app_only = true;
    // Without a proxy the sample's button has nothing to report to, as no event loop runs on this
    // path.
    make_desktop_ui(settings)->show_update_toast(sample, std::nullopt);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the notification is delivered before the process ends
    return 0;
  }

  // Only busy ends this copy. With unavailable it carries on without a lock, so a lock file that
  // cannot be opened does not keep the agent from starting.
  if (acquire_single_instance(settings) == InstanceLock::busy) {
    core::write_agent_log("başka ajan örneği zaten çalışıyor (mutex) → bu kopya çıkıyor", settings);
    return 0;
  }
  register_autostart(settings);
  core::start_telemetry(options.telemetry,
                        [&settings](std::function<void()> body) { start_worker(std::move(body), settings); });

  // Made before the workers, which need its proxy. What they post before run() begins waits in the
  // queue.
  AgentEventLoop loop;
  const EventProxy proxy = loop.proxy();
  if (!base::trim_unicode_space(options.release_feed_url).empty())
    start_worker(
        [address = options.release_feed_url, proxy, settings] { release_feed_thread(address, proxy, settings); },
        settings);
  start_worker([proxy, settings] { update_check_loop(proxy, agent_manifest_checker(), settings); }, settings);
  core::write_agent_log("olay döngüsü hazır; telemetri ve güncelleme izleme etkin; ajan penceresiz çalışıyor",
                        settings);

  // Created on the main thread, the same one that runs the loop, because GTK calls belong on a
  // single thread.
  std::unique_ptr<AgentUi> ui = make_desktop_ui(settings);
  AgentLoopState state(proxy);
  // Blocks here; the handler refers to state and ui, which therefore have to outlive the run.
  loop.run([&](const AgentEvent &event) { return handle_agent_event(event, state, *ui, settings); });
  ui->quit();
  return 0; // not reached: the quit item ends the process
}

} // namespace varno::agent
