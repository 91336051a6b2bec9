/*
 * Works out where the engine and its data lie and prepares what its runs need: option profiles,
 * search paths and compiled TensorRT caches. locate_engine resolves the paths once per process
 * through a static EngineLocator; resolving checks the dictionary and then seeds the caches from
 * the installation's trt_seed folder. The profile functions and the search-path builders take the
 * resulting EnginePaths and only compute values from it. The cold notice looks into the same cache
 * folders to tell whether engines still have to be compiled.
 */
#include "doclayer/src/engine/engine.hpp"

#include "base/src/utf8.hpp"
#include "doclayer/src/engine/gpu.hpp"
#include "doclayer/src/engine/root.hpp"
#include "doclayer/src/imaging/deskew.hpp"
#include "doclayer/src/settings/settings.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace varno::doclayer {

using base::path_text;

namespace fs = std::filesystem;

namespace {

// These names appear again as literals in the profile functions and in trt_cache_cold_notice_for.
// A profile with a new cache folder is seeded only if the folder is listed here too.
constexpr const char *kCacheNames[] = {"trt_cache", "trt_cache_detfp32", "trt_cache_strip"};

// symlink_status does not follow links, so a link whose target is missing still counts as existing
// and its name is left alone.
bool exists_no_throw(const fs::path &p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

bool is_dir_no_throw(const fs::path &p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The file "a.engine" matches, but a file named just ".engine" does not: a leading dot starts a
// hidden name, not an extension.
bool has_engine_extension(const fs::path &name) { return name.extension().string() == ".engine"; }

// EPContext models are compiled sessions stored beside the engines; a built cache may lack newer ones.
bool is_epcontext_name(const std::string &name) {
  constexpr std::string_view suffix = "_ctx.onnx";
  return base::is_valid_utf8(name) && name.size() >= suffix.size() && name.ends_with(suffix);
}

// Fills one cache folder from its seed. A target that already holds an engine file only gains the
// EPContext models it lacks; otherwise every regular file directly in the seed is copied. A file
// that cannot be copied is logged and the rest go on, so seeding never stops the engine from being
// resolved.
void seed_one_cache(const fs::path &source, const fs::path &target, const base::LogSink &log) {
  if (!is_dir_no_throw(source) || source == target)
    return;

  bool already_built = false;
  {
    std::error_code ec;
    fs::directory_iterator it(target, ec);
    if (!ec)
      already_built = dir_has_engine_file(target);
  }

  if (already_built) {
    std::size_t copied = 0;
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (!it->is_regular_file(sec))
        continue;
      const std::string name = it->path().filename().string();
      // Files already in a built cache are never replaced, since they may have been compiled on
      // this machine.
      if (!is_epcontext_name(name) || exists_no_throw(target / name))
        continue;
      std::error_code cec;
      fs::copy_file(it->path(), target / name, fs::copy_options::none, cec);
      if (cec) {
        log(fmt::format("[TRT][HATA] EPContext modeli kopyalanamadı ({}): {}", path_text(it->path()), cec.message()));
        continue;
      }
      ++copied;
    }
    if (copied > 0)
      log(fmt::format("[TRT] mevcut önbelleğe {} EPContext modeli eklendi: {}", copied, path_text(target)));
    return;
  }

  std::error_code mec;
  fs::create_directories(target, mec);
  if (mec) {
    log(fmt::format("[TRT][HATA] tohum hedef dizini açılamadı ({}): {} → tohum ATLANDI, ilk OCR soğuk derlenecek",
                    path_text(target), mec.message()));
    return;
  }

  std::size_t copied = 0;
  std::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec))
      continue;
    std::error_code cec;
    // No engine file was found in the target, so leftovers of the same name give way to the seed's
    // copy.
    fs::copy_file(it->path(), target / it->path().filename(), fs::copy_options::overwrite_existing, cec);
    if (cec) {
      log(fmt::format("[TRT][HATA] tohum dosyası kopyalanamadı ({}): {}", path_text(it->path()), cec.message()));
      continue;
    }
    ++copied;
  }
  // Zero also covers the case where every single copy failed, not just an empty seed folder.
  if (copied > 0) {
    log(fmt::format("[TRT] tohum önbelleği kopyalandı ({} dosya): {} → {}", copied, path_text(source),
                    path_text(target)));
  } else {
    log(fmt::format("[TRT][UYARI] tohum önbelleği BOŞ — hiç dosya kopyalanmadı: {} → {}. İlk OCR'da motor sıfırdan "
                    "derlenecek (dakikalarca sürebilir). Paket hatalı olabilir (trt_seed içeriği doğrudan .engine "
                    "dosyaları olmalı).",
                    path_text(source), path_text(target)));
  }
}

EngineProfile with_cache(EngineProfile args, const EnginePaths &paths, const char *cache) {
  args.push_back("--trt-cache");
  args.push_back(path_text(paths.data_dir / cache));
  return args;
}

} // namespace

// Both "a\nb" and "a\nb\n" count as 2 lines. An unreadable file or one that is not valid UTF-8
// counts as 0, which resolve_engine_paths_at then rejects like a short dictionary.
std::size_t count_dictionary_lines(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return 0;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !base::is_valid_utf8(text))
    return 0;
  std::size_t lines = 0;
  for (char c : text)
    if (c == '\n')
      ++lines;
  if (!text.empty() && text.back() != '\n')
    ++lines;
  return lines;
}

[[nodiscard]] std::expected<EnginePaths, std::string>
resolve_engine_paths_at(const std::optional<fs::path> &root, const std::optional<std::string> &varno_data,
                        const base::LogSink &log) {
  if (!root)
    return std::unexpected(std::string("depo kökü bulunamadı (build/varno_ocr)"));
  EnginePaths paths;
  paths.root = *root;
  paths.exe = *root / "build" / "varno_ocr";
  // A data folder that is unset or not valid UTF-8 falls back to the tests folder under the root.
  paths.data_dir = (varno_data && base::is_valid_utf8(*varno_data)) ? fs::path(*varno_data) : *root / "tests";

  const fs::path dict = *root / "models" / "onnx" / "latin_dict.txt";
  const std::size_t lines = count_dictionary_lines(dict);
  if (lines < 100)
    return std::unexpected(
        fmt::format("OCR sözlüğü eksik ya da bozuk ({}; {} satır) — kurulumu onarın", path_text(dict), lines));

  // Seeding comes last, so an installation refused for its dictionary has no cache files written
  // for it.
  seed_trt_caches(paths, log);
  return paths;
}

[[nodiscard]] std::expected<EnginePaths, std::string> resolve_engine_paths(const Settings &settings,
                                                                           const base::LogSink &log) {
  return resolve_engine_paths_at(find_engine_root(), settings.data, log);
}

// The mutex is held while resolving, so callers arriving together wait for one result instead of
// seeding the same folders at once. Only success is remembered: after a failure the next call
// tries again, which lets a repaired installation be found without a restart.
[[nodiscard]] std::expected<EnginePaths, std::string> EngineLocator::locate(const Resolver &resolve) {
  std::lock_guard lock(mutex_);
  if (found_)
    return *found_;
  auto resolved = resolve();
  if (resolved)
    found_ = *resolved;
  return resolved;
}

[[nodiscard]] std::expected<EnginePaths, std::string> locate_engine(const Settings &settings,
                                                                    const base::LogSink &log) {
  // Once the paths are found, the settings and log of later calls have no effect.
  static EngineLocator locator;
  return locator.locate([&settings, &log] { return resolve_engine_paths(settings, log); });
}

void seed_trt_caches(const EnginePaths &paths, const base::LogSink &log) {
  const fs::path seed = paths.root / "trt_seed";
  if (!is_dir_no_throw(seed))
    return;
  for (const char *name : kCacheNames)
    seed_one_cache(seed / name, paths.data_dir / name, log);
}

EngineProfile base_engine_args(const EnginePaths &paths) {
  return with_cache({"--det-limit", "960"}, paths, "trt_cache");
}

EngineProfile page_engine_args(const EnginePaths &paths) {
  return with_cache({"--det-fp32", "--det-limit", "1280"}, paths, "trt_cache_detfp32");
}

EngineProfile strip_engine_args(const EnginePaths &paths) {
  return with_cache({"--fp32", "--det-limit", "2816", "--det-trt-max", "2816", "--det-trt-max-h", "1280",
                     "--trt-workspace-mb", "2048"},
                    paths, "trt_cache_strip");
}

std::string join_search_path(const std::vector<std::string> &items) {
  std::string out;
  for (const auto &item : items) {
    if (item.empty())
      continue;
    if (!out.empty())
      out.push_back(':');
    out += item;
  }
  return out;
}

namespace {
// The GPU runtime folders go first and so win over inherited entries. An inherited value that is
// not valid UTF-8 is dropped as a whole.
std::string prefixed_search_path(const EnginePaths &paths, const std::optional<std::string> &inherited) {
  std::vector<std::string> items;
  for (const auto &dir : gpu_runtime_dirs(paths.root))
    items.push_back(path_text(dir));
  if (inherited && base::is_valid_utf8(*inherited)) {
    // The inherited value may itself hold empty items (a leading, trailing or doubled ':'), each of which
    // would put the engine's working folder on its search path.
    std::size_t start = 0;
    // With "/a::/b" (size 6) start runs 0, 3, 4 and gives "/a", "" and "/b", then becomes 7 and
    // ends the loop. The <= lets a trailing ':' yield its empty item, which join_search_path
    // leaves out.
    while (start <= inherited->size()) {
      std::size_t colon = inherited->find(':', start);
      if (colon == std::string::npos)
        colon = inherited->size();
      items.push_back(inherited->substr(start, colon - start));
      start = colon + 1;
    }
  }
  return join_search_path(items);
}
} // namespace

std::string engine_path_env_with(const EnginePaths &paths, const std::optional<std::string> &inherited_path) {
  return prefixed_search_path(paths, inherited_path);
}

std::string engine_library_path_env(const EnginePaths &paths, const std::optional<std::string> &inherited) {
  return prefixed_search_path(paths, inherited);
}

[[nodiscard]] std::expected<TempFolderHold, std::string> engine_temp_dir(const fs::path &temp_root) {
  return hold_private_temp_folder(temp_root);
}

// Looks only at names directly in the folder and stops at the first match. A missing or unreadable
// folder gives false, so it reads as a cache not yet built.
bool dir_has_engine_file(const fs::path &folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (has_engine_extension(it->path().filename()))
      return true;
  }
  return false;
}

std::optional<std::string> trt_cache_cold_notice_for(const EnginePaths &paths, bool gpu_usable) {
  // Without a usable card no engine is ever compiled, so there is nothing to wait for.
  if (!gpu_usable)
    return std::nullopt;
  // The page and strip caches must both hold an engine for the notice to be left out; the base
  // profile's trt_cache is not considered.
  if (dir_has_engine_file(paths.data_dir / "trt_cache_detfp32") &&
      dir_has_engine_file(paths.data_dir / "trt_cache_strip"))
    return std::nullopt;
  return std::string(kTrtColdNotice);
}

std::optional<std::string> trt_cache_cold_notice(const Settings &settings, const base::LogSink &log) {
  // Goes past the EngineLocator, so each call resolves afresh and seeds the caches first; the
  // notice therefore judges them after seeding. If the engine cannot be resolved there is no
  // notice.
  auto paths = resolve_engine_paths(settings, log);
  if (!paths)
    return std::nullopt;
  GpuProbeSettings quiet;
  // The probe's own lines are swallowed here, as only its verdict is wanted.
  quiet.log = [](const std::string &) {};
  return trt_cache_cold_notice_for(*paths, diagnose_gpu(quiet)["verdict"] != "none");
}

} // namespace varno::doclayer
