#!/usr/bin/env bash
# Runs one window scenario in a network namespace of its own (so port 8756 is private to it), on a virtual display
# with a session bus. Where namespaces are not allowed, the scenario runs without one (CTest then serialises the
# scenarios on a resource lock).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
inner=(xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 "$here/window_test.py" "$@")
if [ "${VARNO_WINDOW_TEST_NETNS:-1}" = 1 ] && unshare --net true 2>/dev/null; then
  exec unshare --net bash -c 'ip link set lo up && exec "$@"' -- "${inner[@]}" --private-network
fi
exec "${inner[@]}"
