/*
 * Fills the default settings: domain, key and manifest address come from build macros, pause and
 * clock use real time, and fields not listed keep their declared defaults.
 */
#include "core/src/security/settings.hpp"

#include <thread>

namespace varno::core {

ClientSettings::ClientSettings()
    : allowed_domain(VARNO_UPDATE_DOMAIN), update_public_key(VARNO_UPDATE_PUBKEY),
      manifest_url(VARNO_UPDATE_MANIFEST_URL),
      pause([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      clock([] { return std::chrono::system_clock::now(); }), machine_id_files{"/etc/machine-id",
                                                                               "/var/lib/dbus/machine-id"} {}

} // namespace varno::core
