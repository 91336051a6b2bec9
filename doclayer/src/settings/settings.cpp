/*
 * Turns environment variables into a settings value and keeps the one value installed for the
 * process. A program reads the environment, installs the result, and later callers get a reference
 * to it. No lock guards that value, so installing or swapping it must not overlap with reads on
 * other threads.
 */
#include "doclayer/src/settings/settings.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/src/env.hpp"

extern char **environ;

namespace varno::doclayer {

namespace {

// Keeps a variable set to empty text apart from an unset one.
std::optional<std::string> raw_env(const char *name) {
  const char *value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

Settings &installed() {
  static Settings settings;
  return settings;
}

} // namespace

Settings settings_from_environment() {
  Settings s;
  s.port = base::env_text("VARNO_PORT");
  s.token = base::env_text("VARNO_TOKEN");
  s.data = base::env_text("VARNO_DATA");
  s.data_dir = base::env_text("VARNO_DATA_DIR");
  const auto learn = raw_env("VARNO_LEARN");
  // Unset, empty and "false" all leave learning on; only "0" turns it off.
  s.learn = !learn || *learn != "0";
  s.canned = base::env_text("VARNO_CANNED");
  s.no_warmup = base::env_text("VARNO_NO_WARMUP").has_value();
  s.pdfium = raw_env("VARNO_PDFIUM");
  s.ort = base::env_text("VARNO_ORT");
  s.layout_model = base::env_text("VARNO_LAYOUT_MODEL");
  s.layout_gpu = base::env_text("VARNO_LAYOUT_GPU");
  s.code_formats = base::env_text("VARNO_CODE_FORMATS");
  s.analyze_workers = base::env_text("VARNO_ANALYZE_WORKERS");
  s.image_debug = raw_env("VARNO_IMGDBG").has_value();
  s.text_font = raw_env("VARNO_TEXT_FONT");
  s.local_app_data = base::env_text("LOCALAPPDATA");
  s.xdg_data_home = base::env_text("XDG_DATA_HOME");
  s.home = base::env_text("HOME");
  s.tmpdir = raw_env("TMPDIR");
  return s;
}

std::vector<std::string> process_environment() {
  std::vector<std::string> entries;
  // The array ends with a null pointer, and `environ` itself can be null.
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return entries;
}

std::filesystem::path temp_root(const Settings &settings) {
  if (settings.tmpdir && !settings.tmpdir->empty())
    return *settings.tmpdir;
  return "/tmp";
}

// The reference is to the installed object itself, so a later install changes what its holder
// sees.
const Settings &current_settings() { return installed(); }

void install_settings(Settings settings) { installed() = std::move(settings); }

// The exchange saves the old value while putting in the new one; nested scopes restore correctly
// because they end in reverse order.
ScopedSettings::ScopedSettings(Settings settings) : previous_(std::exchange(installed(), std::move(settings))) {}

ScopedSettings::~ScopedSettings() { installed() = std::move(previous_); }

} // namespace varno::doclayer
