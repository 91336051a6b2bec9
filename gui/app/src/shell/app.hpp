// The window shell of `Varno`: GTK 3 with a WebKitGTK view, the front-end served from the compiled-in assets on
// the secure scheme varno://, the bridge, the single-instance guard, the close question and the start-up workers.
#pragma once

#include <optional>
#include <string>

namespace varno::desktop {

struct AppOptions {
  // The page the window opens (a path of the asset table).
  std::string entry_path = "/index.html";
  // Test build only: the control socket (empty: none).
  std::string control_socket;
  // Test build only, with a control socket: the folder the folder picker answers without asking (empty text:
  // the user cancelled).
  std::optional<std::string> picked_folder;
};

// The application record: the one window and its settings.
struct AppContext {
  std::string identifier = "com.tavik.varno";
  std::string product_name = "Varno";
  std::string version;
  std::string description = "Varno — yerel adli OCR";
  std::string window_label = "main";
  std::string window_title = "Varno OCR";
  int width = 1320;
  int height = 860;
  int min_width = 1040;
  int min_height = 700;
  std::string entry_uri;
};

AppContext build_app_context(const AppOptions &options);

// Builds and runs the application; returns the exit status when the event loop ends.
int run_app(const AppOptions &options);

// Ends the process at once with code 0 (standard error flushed first): every orderly end goes through here.
[[noreturn]] void exit_application();

} // namespace varno::desktop
