#ifdef __linux__
#include <malloc.h>
#endif

#include <optional>
#include <string>
#include <utility>

#include "base/src/env.hpp"
#include "doclayer/src/bin/varno_docsvc/server.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/settings/settings.hpp"

int main() {
  // Page images and the planes made from them (megabytes each) are kept by the allocator and used again for the next
  // page: taken from the system and given back each time, every one of them is faulted in and zero-filled by the
  // kernel anew, a quarter of the service's processor time in a folder's analysis. Set before any thread starts:
  // one arena for all threads, so that a buffer one page thread frees serves the next page on any other (with an
  // arena per thread, each kept a page's worth of its own, more than twice the memory and no faster); up to 32 MiB
  // (the largest threshold the allocator takes, more than a 300 dpi A4 page's colour raster) a buffer comes from the
  // heap, and the heap gives back its free top only past that much.
#ifdef __linux__
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
  // The environment is read here, once, before any thread starts; the library works with what is installed.
  varno::doclayer::Settings settings = varno::doclayer::settings_from_environment();
  settings.environment = varno::doclayer::process_environment();
  varno::doclayer::install_settings(std::move(settings));
  // Test-only switch for the tests that drive this program from outside: `VARNO_TEST_ISINMA_MS` makes the
  // warm-up hold the engine slot that long instead of warming.
  const std::optional<std::string> test_hold = varno::base::env_text("VARNO_TEST_ISINMA_MS");
  return varno::docsvc::run_service(varno::docsvc::warm_up_options(varno::doclayer::current_settings(), test_hold));
}
