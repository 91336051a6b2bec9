#pragma once

// What the environment chooses for the document service, read once when a program starts and installed as the
// library's settings value; the library reads no environment variable of its own. Every field left as it is
// (nothing, false, true for learning) gives what an unset variable gives.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varno::doclayer {

struct Settings {
  // `VARNO_PORT` as given; the service applies its port rule.
  std::optional<std::string> port;
  // `VARNO_TOKEN`: the loopback token; nothing turns the token checks off.
  std::optional<std::string> token;
  // `VARNO_DATA`: the installation's data folder (the engine's models, the learning store beneath it).
  std::optional<std::string> data;
  // `VARNO_DATA_DIR`: the learning folder itself.
  std::optional<std::string> data_dir;
  // `VARNO_LEARN`: learning is on unless the variable is exactly "0".
  bool learn = true;
  // `VARNO_CANNED`: a JSON file of canned OCR replies that stands in for the engine.
  std::optional<std::string> canned;
  // `VARNO_NO_WARMUP`: any value turns the start-up warm-up off.
  bool no_warmup = false;
  // `VARNO_PDFIUM`: the PDFium library to load, as given (bytes, not checked as text).
  std::optional<std::string> pdfium;
  // `VARNO_ORT`: the ONNX Runtime library for the layout model.
  std::optional<std::string> ort;
  // `VARNO_LAYOUT_MODEL`: the layout model file.
  std::optional<std::string> layout_model;
  // `VARNO_LAYOUT_GPU`: "0", "false", "off" or "cpu" keep the layout model on the CPU.
  std::optional<std::string> layout_gpu;
  // `VARNO_CODE_FORMATS`: the comma list of code formats looked for on pages.
  std::optional<std::string> code_formats;
  // `VARNO_ANALYZE_WORKERS`: the analysis's page workers, 1 to 4.
  std::optional<std::string> analyze_workers;
  // `VARNO_IMGDBG`: any value (even one that is not text) logs each embedded PDF image's decode.
  bool image_debug = false;
  // `VARNO_TEXT_FONT`: the font file of typeset text PDFs, as given (bytes, not checked as text).
  std::optional<std::string> text_font;
  // The per-user folders the learning store falls back to: `LOCALAPPDATA`, `XDG_DATA_HOME`, `HOME`.
  std::optional<std::string> local_app_data;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  // `TMPDIR`: where the process's private temporary folder is made, as given (bytes, not checked as text).
  std::optional<std::string> tmpdir;
  // The whole environment the program was started with ("NAME=value" entries in their order), which the engine's
  // processes start from. Not one of the variables chosen above: the program's `main` puts it here from
  // `process_environment`, so without it a child starts from nothing of ours.
  std::vector<std::string> environment;

  bool operator==(const Settings &) const = default;
};

// The process environment read into a settings value. A value that is not valid UTF-8 counts as unset, except
// where a field says the bytes are taken as given.
Settings settings_from_environment();

// This process's environment as "NAME=value" entries, in their order and byte for byte.
std::vector<std::string> process_environment();

// The folder under which the process's private temporary folder is made: `TMPDIR` when it is set and not empty,
// else /tmp.
std::filesystem::path temp_root(const Settings &settings);

// What the program installed at start, else the defaults. Read by the programs' `main`s and the service's routes,
// which hand the value down; the library takes it as an argument.
const Settings &current_settings();
// Installs the settings for the rest of the process. Called by a program's `main` before any thread starts.
void install_settings(Settings settings);

// Test seam: installs the given settings for one scope and puts back what was installed before. Tests change
// settings only while no library thread runs.
class ScopedSettings {
public:
  explicit ScopedSettings(Settings settings);
  ScopedSettings(const ScopedSettings &) = delete;
  ScopedSettings &operator=(const ScopedSettings &) = delete;
  ~ScopedSettings();

private:
  Settings previous_;
};

} // namespace varno::doclayer
