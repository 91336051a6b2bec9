// `Varno`: the desktop application. Everything is in the library; the test build differs only in its options.
// The environment is read here, at start, and nowhere else.
#include <cstdlib>

#include "gui/app/src/settings.hpp"
#include "gui/app/src/shell/app.hpp"

int main() {
  varno::desktop::read_desktop_environment(varno::desktop::desktop_settings());
  varno::desktop::AppOptions options;
#ifdef VARNO_TEST_BUILD
  // The test build runs beside stub neighbours with an empty development folder and a control socket.
  varno::desktop::desktop_settings().development_root = VARNO_TEST_DEVELOPMENT_ROOT;
  options.entry_path = "/varno-test/index.html";
  if (const char *page = std::getenv("VARNO_TEST_PAGE"))
    options.entry_path = page;
  if (const char *control = std::getenv("VARNO_TEST_CONTROL"))
    options.control_socket = control;
  if (const char *folder = std::getenv("VARNO_TEST_PICK_FOLDER"))
    options.picked_folder = folder;
#endif
  return varno::desktop::run_app(options);
}
