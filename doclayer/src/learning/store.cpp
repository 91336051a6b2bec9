/*
 * Finds the folder for the learning data, appends corrections to it as one JSON object per line,
 * and reads them back. Both the append and the load go through `learning_dir`, which creates the
 * folder and may copy in older files before a path is returned. Loading runs from raw bytes to
 * lines to parsed objects, and a line that fails is counted and skipped so that the rest of the
 * history survives. The remaining functions give the time, digest and rounding values used around
 * those records.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/src/env.hpp"
#include "base/src/fd.hpp"
#include "base/src/files.hpp"
#include "base/src/text.hpp"
#include "base/src/utf8.hpp"
#include "doclayer/src/learning/learning.hpp"
#include "doclayer/src/learning/store_io.hpp"
#include "doclayer/src/settings/settings.hpp"

namespace varno::doclayer {

namespace fs = std::filesystem;

namespace {

// Missing folders are made one by one with mode 0700: the store tells what the user reviewed.
void make_private_dirs(const fs::path &dir) {
  // Parents are made first: with only `/a` present, `/a/b/c` makes `/a/b` and then `/a/b/c`. A
  // folder that already exists keeps its mode. The result of `mkdir` is ignored, so a folder that
  // could not be made shows up only when a file in it is opened.
  if (dir.empty()) {
    return;
  }
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    return;
  }
  // The root path is its own parent, so without the second test the recursion would not end there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    make_private_dirs(dir.parent_path());
  }
  ::mkdir(dir.c_str(), 0700);
}

std::optional<fs::path> nonempty_path(const std::optional<std::string> &value) {
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return fs::path(*value);
}

// Without any per-user folder, the store lies below the working folder.
fs::path per_user_learning_dir(const Settings &settings) {
  // The tail is shared by both outcomes, so the fallback is the relative path `Varno/learning`. An
  // empty `home` is passed on as unset.
  const fs::path tail = fs::path("Varno") / "learning";
  const auto root =
      base::user_data_root({settings.local_app_data, settings.xdg_data_home, nonempty_path(settings.home)});
  return root ? *root / tail : tail;
}

// The store of an older per-user folder is carried over once per file; nothing is ever overwritten.
void carry_over(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) {
    return;
  }
  for (const char *name : {"rules.json", "rules_state.json", "corrections.jsonl"}) {
    // `symlink_status` does not follow links, so a link in the old folder is not copied, and in
    // the target folder even a dangling link counts as present and blocks the copy.
    if (!fs::is_regular_file(fs::symlink_status(from / name, ec))) {
      continue;
    }
    if (fs::exists(fs::symlink_status(to / name, ec))) {
      continue;
    }
    // Errors land in `ec` and are not reported; a file that failed to copy is tried again on the
    // next call, as long as the target is still absent.
    fs::copy_file(from / name, to / name, fs::copy_options::none, ec);
  }
}

std::string hex_digest(const EVP_MD *md, std::string_view bytes) {
  // The buffer fits the largest digest OpenSSL has; `length` tells how much was filled, which for
  // SHA-1 is 20 bytes and so 40 hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
  return base::hex_lower(std::span<const unsigned char>(digest, length));
}

} // namespace

bool learning_enabled(const Settings &settings) { return settings.learn; }

// `data_dir` wins and is used exactly as given, with no `learning` subfolder and no carry-over.
// Next comes `data` with `learning` below it, then the per-user folder. The target must exist
// before `carry_over` runs, since that function creates no folders.
fs::path learning_dir(const Settings &settings) {
  if (auto dir = nonempty_path(settings.data_dir)) {
    make_private_dirs(*dir);
    return *dir;
  }
  const fs::path per_user = per_user_learning_dir(settings);
  fs::path chosen = per_user;
  if (auto data = nonempty_path(settings.data)) {
    chosen = *data / "learning";
  }
  make_private_dirs(chosen);
  if (chosen != per_user) {
    carry_over(per_user, chosen);
  }
  return chosen;
}

std::string dump_compact(const nlohmann::json &value) {
  // Indent -1 keeps the value on one line, and line breaks inside strings are escaped, which the
  // line-based history relies on. With `replace`, invalid UTF-8 becomes U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_correction(const std::vector<nlohmann::json> &records, const Settings &settings, const base::LogSink &log) {
  if (records.empty()) {
    return;
  }
  const fs::path path = learning_dir(settings) / "corrections.jsonl";
  // `O_APPEND` puts each write at the current end of the file. Mode 0600 counts only when this
  // call creates it. A failed open drops the records without a message.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    return;
  }
  for (const auto &record : records) {
    // One write per line, so concurrent appends never interleave inside a record.
    (void)base::write_all(fd.get(), dump_compact(record) + "\n", [&] {
      log(fmt::format("[UYARI] öğrenme kaydı yarım yazıldı, kalanı ekleniyor: {}", base::to_valid_utf8(path.native())));
    });
  }
}

std::expected<std::optional<std::string>, std::string> read_store_file(const fs::path &path) {
  const auto failure = [&](int err) {
    return std::unexpected(fmt::format("{}: {}", base::to_valid_utf8(path.native()), base::system_error_text(err)));
  };
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) {
      return std::optional<std::string>();
    }
    return failure(errno);
  }
  auto bytes = base::read_to_end(fd.get());
  if (!bytes) {
    return failure(bytes.error());
  }
  return std::optional<std::string>(std::move(*bytes));
}

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  // The `false` turns exceptions off, so bad text gives a discarded value. The JSON text `null` is
  // valid and returns a filled optional holding null.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

std::expected<std::vector<nlohmann::json>, std::string> load_corrections_checked(const Settings &settings,
                                                                                 const base::LogSink &log) {
  const fs::path path = learning_dir(settings) / "corrections.jsonl";
  auto bytes = read_store_file(path);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  std::vector<nlohmann::json> records;
  if (!*bytes) {
    return records;
  }
  const std::string_view text = **bytes;
  std::size_t skipped = 0;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // A last line without a line break still counts. `start` then lies past the end and stops
      // the loop: `{}` has size 2, so `end` is 2 and `start` becomes 3.
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!base::is_valid_utf8(line)) {
      ++skipped;
      continue;
    }
    const std::string trimmed = base::trim_unicode_space(line);
    // Blank lines are passed over without adding to `skipped`, so they cause no warning.
    if (trimmed.empty()) {
      continue;
    }
    auto value = parse_json_text(trimmed);
    if (!value || !value->is_object()) {
      ++skipped;
      continue;
    }
    records.push_back(std::move(*value));
  }
  if (skipped > 0) {
    log(fmt::format("[UYARI] öğrenme kaydında {} satır okunamadı, atlandı: {}", skipped,
                    base::to_valid_utf8(path.native())));
  }
  return records;
}

std::vector<nlohmann::json> load_corrections(const Settings &settings, const base::LogSink &log) {
  // The error text is dropped here; a caller that must tell an unreadable history from an empty
  // one needs the checked version.
  auto records = load_corrections_checked(settings, log);
  return records ? std::move(*records) : std::vector<nlohmann::json>{};
}

nlohmann::json correction_record(std::string_view act, const std::array<double, 4> &box,
                                 std::optional<std::string_view> from, std::optional<std::string_view> to,
                                 std::optional<std::string_view> rule, bool code) {
  nlohmann::json event = nlohmann::json::object();
  event["act"] = act;
  event["box"] = nlohmann::json::array({box[0], box[1], box[2], box[3]});
  // An empty `from` or `to` is still written, since it differs from an absent one, while an empty
  // `rule` is left out. `code` appears only when true.
  if (from) {
    event["from"] = *from;
  }
  if (to) {
    event["to"] = *to;
  }
  if (rule && !rule->empty()) {
    event["rule"] = *rule;
  }
  if (code) {
    event["code"] = true;
  }
  return event;
}

std::int64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string utc_timestamp_at(std::int64_t seconds) {
  if (seconds < 0) {
    seconds = 0;
  }
  const std::chrono::sys_seconds tp{std::chrono::seconds(seconds)};
  // Splitting at the day start leaves the time of day: 90061 seconds is day 1 plus 3661 seconds,
  // giving `1970-01-02T01:01:01`. The text carries no zone suffix.
  const auto day = std::chrono::floor<std::chrono::days>(tp);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{tp - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::string utc_timestamp() { return utc_timestamp_at(unix_seconds_now()); }

std::string run_id() { return fmt::format("{}-{}", unix_seconds_now(), static_cast<long>(::getpid())); }

// Keeps the first 12 of the 40 hex characters, which is 48 bits of the SHA-1 digest.
std::string doc_digest(std::string_view text) { return hex_digest(EVP_sha1(), text).substr(0, 12); }

std::string sha1_hex(std::string_view text) { return hex_digest(EVP_sha1(), text); }

// Rounds through decimal text: 2.5 with 0 decimals is a tie and gives 2, while 3.5 gives 4. If the
// text does not read back completely, `x` is returned unrounded.
double round_to(double x, int decimals) {
  // fmt rounds the exact binary value, ties to even; reading the text back gives the nearest double.
  const std::string text = fmt::format("{:.{}f}", x, decimals);
  double out = x;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return x;
  }
  return out;
}

} // namespace varno::doclayer
