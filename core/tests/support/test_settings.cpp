#include "core/tests/support/test_settings.hpp"

#include "base/src/env.hpp"
#include "base/src/text.hpp"

namespace varno::core::testing {

ClientSettings test_settings_from_environment() {
  ClientSettings settings;
  if (auto value = base::env_text("VARNO_TEST_UPDATE_DOMAIN"))
    settings.allowed_domain = *value;
  if (auto value = base::env_text("VARNO_TEST_UPDATE_MANIFEST_URL"))
    settings.manifest_url = *value;
  if (auto value = base::env_text("VARNO_TEST_UPDATE_PUBKEY"))
    settings.update_public_key = base::trim_bytes(*value, base::ascii_white_space);
  if (auto value = base::env_text("VARNO_TEST_CA_FILE"))
    settings.ca_file = *value;
  if (auto value = base::env_text("VARNO_TEST_RESOLVE")) {
    std::string entry;
    for (char c : *value + ",") {
      if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
        if (!entry.empty())
          settings.resolve.push_back(entry);
        entry.clear();
      } else {
        entry.push_back(c);
      }
    }
  }
  return settings;
}

} // namespace varno::core::testing
