#include <malloc.h>

#include <optional>
#include <string>
#include <utility>

#include "base/src/env.hpp"
#include "doclayer/src/bin/varno_docsvc/server.hpp"
#include "doclayer/src/bin/varno_docsvc/warmup.hpp"
#include "doclayer/src/settings/settings.hpp"

int main() {
  // The environment is read here, once, before any thread starts; the library works with what is installed.
  varno::doclayer::Settings settings = varno::doclayer::settings_from_environment();
  settings.environment = varno::doclayer::process_environment();
  varno::doclayer::install_settings(std::move(settings));
  // Page images (megabytes each) are taken from the system and given back as soon as they are freed. Left to the
  // allocator's own threshold, they would come from the arenas of the many page threads, which keep what the
  // largest pages of a job needed for as long as the service runs.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Test-only switch for the tests that drive this program from outside: `VARNO_TEST_ISINMA_MS` makes the
  // warm-up hold the engine slot that long instead of warming.
  const std::optional<std::string> test_hold = varno::base::env_text("VARNO_TEST_ISINMA_MS");
  return varno::docsvc::run_service(varno::docsvc::warm_up_options(varno::doclayer::current_settings(), test_hold));
}
