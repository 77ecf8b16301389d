#!/usr/bin/env bash
# The demo end to end, as make run runs it, inside this test's own network and mount namespaces
# (ctest starts it under unshare --net --mount): a /run and a /tmp of its own, so the demo's
# namespaces, its socket binding, its daemon and its display never meet the machine's; a virtual
# display and a session bus; then the test itself (demo_e2e.py). With "sudo", demo_sudo_e2e.sh
# makes the desktop session instead.
#
#   demo_e2e.sh SOURCE_DIR TOOLS_BUILD_DIR CLIENT_BUILD_DIR ARTEFACT_DIR [checks|sudo]
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then
  echo "the demo needs root (network namespaces, the daemon): skipped"
  exit 77
fi
outer=${VANTORELL_TEST_OUTER_NETNS:-}
if [[ -z $outer || "$(stat -L -c %i /proc/self/ns/net)" == "$outer" ]]; then
  echo "run through ctest, which starts this test in a network namespace of its own" >&2
  exit 1
fi
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /run
# A /tmp of its own too: the X display's lock and socket live there, and the display servers of
# tests running beside this one must neither take nor clear them.
mount -t tmpfs -o mode=1777 tmpfs /tmp
ip link set lo up
if [[ ${5:-} == sudo ]]; then
  exec "$(dirname "$0")/demo_sudo_e2e.sh" "$@"
fi
HOME=$(mktemp -d /tmp/vantorell-demo-e2e-home.XXXXXX)
export HOME
trap 'rm -rf "$HOME"' EXIT
mkdir -m 700 "$HOME/runtime"
export XDG_RUNTIME_DIR=$HOME/runtime XDG_CONFIG_HOME=$HOME/config XDG_DATA_HOME=$HOME/data
# make run's own tools answer in Russian (what it reads of their output must not depend on the
# user's language); the client's texts follow LANG.
export XDG_CACHE_HOME=$HOME/cache GDK_BACKEND=x11 LANGUAGE=ru LANG=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS SUDO_UID SUDO_USER NO_AT_BRIDGE WAYLAND_DISPLAY
dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/demo_e2e.py" "$@"
