#!/usr/bin/env bash
# Runs the demo client as the user it runs for, on that user's display and accessibility bus,
# with a vault of its own: a gnome-keyring-daemon for the run in a temporary home, unlocked and
# nothing kept, on a session bus of its own. So the user's own keyring, running or not, is never
# written to, and the demo's private WireGuard server is put into that throwaway vault as the
# selected server, so that one press on connect brings the demo tunnel up.
#
#   client_session.sh RUN_DIR CLIENT VAULT_TOOL PRIVATE_SERVER_CONF CLIENT_LOG
#
# Says what it does on standard output; the client's own output goes to CLIENT_LOG. Exits with
# the client's status.
set -uo pipefail
run=$1 client=$2 vault=$3 private_conf=$4 log=$5

# What this script started, ended by make run (SIGTERM), Ctrl+C, a hang-up or with the window:
# the client, then the keyring and the bus of the run.
client_pid="" keyring_pid="" bus_pid=""
finish() {
  # Each may have ended by itself (Ctrl+C reaches them too); a hang-up stops nothing here.
  trap '' TERM INT HUP
  local pid
  for pid in "$client_pid" "$keyring_pid" "$bus_pid"; do
    if [[ -n $pid ]]; then
      kill -TERM "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
}
trap 'finish; exit 143' TERM INT HUP

# What the client keeps of the user's session on the bus of its own: the accessibility bus (a
# screen reader finds the client where it finds every other program) and the Wayland display,
# named by its full path before the runtime directory changes.
if [[ -z ${AT_SPI_BUS_ADDRESS:-} && -n ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  a11y=$(timeout 10 dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' \n')
  if [[ -n $a11y ]]; then export AT_SPI_BUS_ADDRESS=$a11y; fi
fi
if [[ -n ${WAYLAND_DISPLAY:-} && $WAYLAND_DISPLAY != /* && -n ${XDG_RUNTIME_DIR:-} ]]; then
  export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
fi

home=$(mktemp -d "$run/home.XXXXXX")
for sub in data config cache runtime; do mkdir -m 700 "$home/$sub"; done
dbus-daemon --session --nofork --nopidfile --address="unix:path=$home/runtime/bus" \
  >"$home/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [[ -S $home/runtime/bus ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$home/runtime/bus
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
export XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime

secret_service_answers() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}

gnome-keyring-daemon --foreground --unlock --components=secrets \
  <<<"$(head -c 18 /dev/urandom | base64)" >"$home/keyring.log" 2>&1 &
keyring_pid=$!
for _ in $(seq 100); do secret_service_answers && break; sleep 0.05; done
if ! secret_service_answers; then
  echo "make run: gnome-keyring-daemon did not start; the client has no vault" >&2
  finish
  exit 1
fi
echo "make run: the client has a vault of its own for this run (gnome-keyring-daemon in a temporary home on a bus of its own, unlocked, nothing kept; your keyring is not touched)${AT_SPI_BUS_ADDRESS:+, on your accessibility bus}"
if "$vault" select-private-server "$private_conf" "Demo WireGuard server" >>"$log" 2>&1; then
  echo "make run: the demo's private WireGuard server is selected in the client's throwaway vault"
fi

"$client" >>"$log" 2>&1 &
client_pid=$!
wait "$client_pid"
status=$?
client_pid=""
finish
exit "$status"
