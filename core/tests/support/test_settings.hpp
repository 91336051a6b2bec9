// Settings of test runs taken from the environment, for test programs only (a shipped program never reads them).
#pragma once

#include "core/src/security/settings.hpp"

namespace varno::core::testing {

// The build's settings with what the environment gives: VARNO_TEST_UPDATE_DOMAIN, VARNO_TEST_UPDATE_MANIFEST_URL,
// VARNO_TEST_UPDATE_PUBKEY, VARNO_TEST_CA_FILE and VARNO_TEST_RESOLVE (entries "host:port:127.0.0.1" separated by
// commas or white space). Unset variables keep the build's values.
ClientSettings test_settings_from_environment();

} // namespace varno::core::testing
