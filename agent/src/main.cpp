// varno-agent: the per-user background program (update notifications, tray icon, usage reports). Its environment
// is read here, at start: the download and usage-report variables; the test build (build/tests/varno-agent) alone
// also takes its update host, key and certificates from it.
#include <string>
#include <vector>

#include "agent/src/startup.hpp"
#include "core/src/net/multipart.hpp"
#include "core/src/telemetry/telemetry.hpp"

#ifdef VARNO_TEST_HOOKS
#include "core/tests/support/test_settings.hpp"
#endif

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv, argv + argc);
  varno::agent::AgentOptions options;
#ifdef VARNO_TEST_HOOKS
  options.client = varno::core::testing::test_settings_from_environment();
#endif
  varno::core::read_download_settings(options.client);
  options.telemetry = varno::core::telemetry_settings_from_environment(options.client);
  options.release_feed_url = VARNO_RELEASE_FEED_URL;
  return varno::agent::agent_main(args, options);
}
