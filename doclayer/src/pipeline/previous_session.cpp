/*
 * Moves the session of an earlier job out of `.varno_pages` before a new job uses that folder, and
 * puts it back if the job is cancelled. The path returned by the first function is the `kept`
 * argument of the second, so the caller must hold on to it. Both rename within the output folder
 * and refuse to overwrite, leaving the session under one name or the other.
 */
#include "doclayer/src/pipeline/previous_session.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/log.hpp"
#include "base/src/utf8.hpp"

namespace varno::doclayer {
namespace fs = std::filesystem;

namespace {

// Names tried after the plain one before the move is given up.
constexpr int max_numbered_names = 100;

// Follows symbolic links, and a failed `stat` of any cause counts as no folder.
bool is_folder(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A clock set before 1970 gives 0 instead of wrapping to a huge number.
std::uint64_t unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace

[[nodiscard]] std::expected<std::optional<fs::path>, std::string> keep_previous_session(const fs::path &output,
                                                                                        const base::LogSink &log) {
  auto pages = output / ".varno_pages";
  if (!is_folder(pages)) {
    return std::nullopt;
  }
  // The session file alone decides whether the folder is worth keeping. A failed deletion is
  // ignored and still reported as nothing kept.
  if (!is_file(pages / "_session.json")) {
    std::error_code ignored;
    fs::remove_all(pages, ignored);
    return std::nullopt;
  }
  auto base = fmt::format(".varno_pages_onceki_{}", unix_seconds());
  int last_error = 0;
  // The first round tries the plain name, later ones add "_2" up to "_100".
  for (int n = 1; n <= max_numbered_names; ++n) {
    auto target = output / (n == 1 ? base : fmt::format("{}_{}", base, n));
    // A plain rename would replace an empty folder of that name; this never replaces anything.
    if (::renameat2(AT_FDCWD, pages.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      log(fmt::format("[BİLGİ] Önceki oturum korundu: {} (silmek isterseniz elle kaldırabilirsiniz)",
                      base::path_text(target)));
      return target;
    }
    // `errno` is saved at once, before another call can overwrite it.
    last_error = errno;
    // Only a taken name is worth another try; an error such as missing permission would meet the
    // next name too.
    if (last_error != EEXIST && last_error != ENOTEMPTY) {
      break;
    }
  }
  auto error = base::system_error_text(last_error);
  log(fmt::format("[HATA] Önceki oturum taşınamadı ({}) → oturum yerinde bırakıldı, iş durduruldu", error));
  return std::unexpected(fmt::format("önceki oturum korunamadı: {}", error));
}

// Deletes whatever `.varno_pages` holds now, so it may be called only after the earlier session
// was moved to `kept`.
bool give_back_previous_session(const fs::path &output, const fs::path &kept, const base::LogSink &log) {
  const auto pages = output / ".varno_pages";
  std::error_code ec;
  fs::remove_all(pages, ec);
  // The rename refuses an existing target, so the folder must be gone first; one that never
  // existed sets no error and passes.
  if (!ec && ::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, pages.c_str(), RENAME_NOREPLACE) == 0) {
    log(fmt::format("[İPTAL] Önceki oturum yerine geri kondu: {}", base::path_text(pages)));
    return true;
  }
  // `ec` is set when the deletion failed and the rename was not tried; otherwise the reason is the
  // rename's `errno`.
  const int error = ec ? ec.value() : errno;
  log(fmt::format("[UYARI] Önceki oturum yerine geri konamadı ({}); {} klasöründe duruyor",
                  base::system_error_text(error), base::path_text(kept)));
  return false;
}

} // namespace varno::doclayer
