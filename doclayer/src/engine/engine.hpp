// Where the OCR engine lives, where its caches go, and which options each kind of recognition passes it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/log.hpp"
#include "doclayer/src/imaging/deskew.hpp"

namespace varno::doclayer {

struct Settings;

// The OCR engine installation as the service sees it.
struct EnginePaths {
  std::filesystem::path root;     // the folder that holds build/varno_ocr
  std::filesystem::path exe;      // root/build/varno_ocr
  std::filesystem::path data_dir; // VARNO_DATA, else root/tests: TensorRT caches and the daemon's error log
};

// One argument list for varno_ocr.
using EngineProfile = std::vector<std::string>;

// Number of lines of a dictionary file: line feeds, plus one for a last line without one. 0 when the file
// cannot be read or is not valid UTF-8.
std::size_t count_dictionary_lines(const std::filesystem::path &file);

// Resolution against a known root (or none) and a VARNO_DATA value (or none); seeds the caches.
[[nodiscard]] std::expected<EnginePaths, std::string>
resolve_engine_paths_at(const std::optional<std::filesystem::path> &root, const std::optional<std::string> &varno_data,
                        const base::LogSink &log);
// Resolution for this process: root from the executable, VARNO_DATA from the settings.
[[nodiscard]] std::expected<EnginePaths, std::string> resolve_engine_paths(const Settings &settings,
                                                                           const base::LogSink &log);

// Keeps the first successful resolution; a failure is not kept, so the next call looks again.
class EngineLocator {
public:
  using Resolver = std::function<std::expected<EnginePaths, std::string>()>;
  [[nodiscard]] std::expected<EnginePaths, std::string> locate(const Resolver &resolve);

private:
  std::mutex mutex_;
  std::optional<EnginePaths> found_;
};

// The process's engine installation, kept by one process-wide EngineLocator; the seeding lines of the resolution
// that finds it go to `log`.
[[nodiscard]] std::expected<EnginePaths, std::string> locate_engine(const Settings &settings, const base::LogSink &log);

// Copies prebuilt engines from root/trt_seed into empty caches (and missing EPContext models into built ones).
void seed_trt_caches(const EnginePaths &paths, const base::LogSink &log);

EngineProfile base_engine_args(const EnginePaths &paths);
EngineProfile page_engine_args(const EnginePaths &paths);
EngineProfile strip_engine_args(const EnginePaths &paths);

// Joins search-path items with ':' leaving out empty ones (an empty item would mean the working folder).
std::string join_search_path(const std::vector<std::string> &items);
// PATH for an engine process: the GPU runtime folders, then the inherited value.
std::string engine_path_env_with(const EnginePaths &paths, const std::optional<std::string> &inherited_path);
// LD_LIBRARY_PATH for an engine process: the GPU runtime folders, then the inherited value.
std::string engine_library_path_env(const EnginePaths &paths, const std::optional<std::string> &inherited);

bool dir_has_engine_file(const std::filesystem::path &folder);

inline constexpr std::string_view kTrtColdNotice =
    "[MOTOR] TensorRT önbelleği boş → ilk sayfada motor DERLENECEK. Bu adım ekran kartınıza göre birkaç dakika "
    "sürebilir ve bu sırada ilerleme görünmez (uygulama donmuş DEĞİLDİR). Sonraki belgeler hızlı işlenir.";

// The notice for given paths, with the GPU verdict already known: silent without a usable card.
std::optional<std::string> trt_cache_cold_notice_for(const EnginePaths &paths, bool gpu_usable);
// The cache seeding it does first tells `log`.
std::optional<std::string> trt_cache_cold_notice(const Settings &settings, const base::LogSink &log);

// A hold on the process's private temporary folder (mode 0700, under `temp_root`; removed when the last hold ends).
// The engine's scratch files live inside it, so no other user can plant or read them.
[[nodiscard]] std::expected<TempFolderHold, std::string> engine_temp_dir(const std::filesystem::path &temp_root);

} // namespace varno::doclayer
