#!/usr/bin/env bash
# Runs the demo client as the user it runs for, on that user's display and session bus. Its vault
# needs a secret service on the session bus: when none answers, a gnome-keyring-daemon is started
# for the run in a temporary home (unlocked, nothing kept; a private session bus too when there is
# none), and the demo's private WireGuard server is put into that throwaway vault as the selected
# server, so that one press on connect brings the demo tunnel up.
#
#   client_session.sh RUN_DIR CLIENT VAULT_TOOL PRIVATE_SERVER_CONF CLIENT_LOG
#
# Says what it does on standard output; the client's own output goes to CLIENT_LOG. Exits with
# the client's status.
set -uo pipefail
run=$1 client=$2 vault=$3 private_conf=$4 log=$5

secret_service_answers() {
  [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] &&
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}

if ! secret_service_answers; then
  if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} && -z ${VANTORELL_DEMO_PRIVATE_BUS:-} ]]; then
    # No session bus at all (a bare machine): one for the client's run.
    export VANTORELL_DEMO_PRIVATE_BUS=1
    exec dbus-run-session -- "$0" "$@"
  fi
  home=$(mktemp -d "$run/home.XXXXXX")
  for sub in data config cache runtime; do mkdir -m 700 "$home/$sub"; done
  export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
  export XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    <<<"$(head -c 18 /dev/urandom | base64)" >"$home/keyring.log" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 100); do secret_service_answers && break; sleep 0.05; done
  if ! secret_service_answers; then
    echo "make run: gnome-keyring-daemon did not start; the client has no vault" >&2
    exit 1
  fi
  echo "make run: no secret service answered on the session bus: started gnome-keyring-daemon for this run in a temporary home (unlocked, nothing kept)"
  if "$vault" select-private-server "$private_conf" "Demo WireGuard server" >>"$log" 2>&1; then
    echo "make run: the demo's private WireGuard server is selected in the client's throwaway vault"
  fi
fi

# Ended by make run (SIGTERM) or with the window: the client, then the keyring of the run.
client_pid=""
keyring_pid=${keyring_pid:-}
finish() {
  # Both may have ended by themselves (Ctrl+C reaches them too); a hang-up stops nothing here.
  trap '' TERM INT HUP
  if [[ -n $client_pid ]]; then kill -TERM "$client_pid" 2>/dev/null; fi
  if [[ -n $keyring_pid ]]; then kill -TERM "$keyring_pid" 2>/dev/null; fi
  wait
}
trap 'finish; exit 143' TERM INT HUP
"$client" >>"$log" 2>&1 &
client_pid=$!
wait "$client_pid"
status=$?
client_pid=""
finish
exit "$status"
