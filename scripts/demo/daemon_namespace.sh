#!/usr/bin/env bash
# The demo daemon's own world, run through `ip netns exec` in the daemon's network namespace:
# a mount namespace that takes nothing from the machine's after this point, a system bus of its
# own with systemd-resolved on it, then the daemon in the foreground. Its tunnel, routes, DNS
# settings and firewall stay in this namespace; only its socket is reached from outside.
#
#   daemon_namespace.sh RUN_DIR LOG_DIR DAEMON SIGNING_KEYS_FILE
#
# The socket's owner comes from the environment (VANTORELL_TUNNELD_GROUP or
# VANTORELL_TUNNELD_ALLOWED_UID). Ends the daemon on SIGTERM, SIGINT or SIGHUP, then resolved and the
# bus.
set -euo pipefail
run=$1 logs=$2 daemon=$3 keys=$4

# Nothing mounted here reaches the machine, and nothing mounted there later reaches here (the
# socket directory that make run binds at the default path for the client).
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /run/systemd 2>/dev/null ||
  { mkdir -p /run/systemd && mount -t tmpfs -o mode=0755 tmpfs /run/systemd; }
# The daemon keeps the files of private tunnels under /run/vantorell: its own, not the machine's.
mkdir -p /run/vantorell
mount -t tmpfs -o mode=0755 tmpfs /run/vantorell
ip link set lo up

bus=$run/daemon-bus
mkdir -p "$bus"
cat >"$bus/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOF
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus/system_bus_socket"
dbus-daemon --config-file="$bus/bus.conf" --nofork --nopidfile >>"$logs/daemon-bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [[ -S $bus/system_bus_socket ]] && break; sleep 0.05; done

resolved=/usr/lib/systemd/systemd-resolved
[[ -x $resolved ]] || resolved=/lib/systemd/systemd-resolved
"$resolved" >>"$logs/resolved.log" 2>&1 &
resolved_pid=$!
for _ in $(seq 100); do
  SYSTEMD_COLORS=0 resolvectl status >/dev/null 2>&1 && break
  sleep 0.05
done

daemon_pid=""
# Ctrl+C reaches the daemon, resolved and the bus as well: whichever ended already, the rest is
# ended, and neither a hang-up nor a second signal stops it.
finish() {
  set +e
  trap '' TERM INT HUP
  if [[ -n $daemon_pid ]]; then
    kill -TERM "$daemon_pid" 2>/dev/null
    wait "$daemon_pid" 2>/dev/null
  fi
  kill -TERM "$resolved_pid" "$bus_pid" 2>/dev/null
  wait 2>/dev/null
  exit 0
}
trap finish TERM INT HUP

VANTORELL_RUNTIME_SIGNING_KEYS=$(cat "$keys") \
  VANTORELL_TUNNELD_SOCKET="$run/socket/tunneld.sock" \
  VANTORELL_TUNNELD_STATE_DIR="$run/daemon-state" \
  "$daemon" >>"$logs/daemon.log" 2>&1 &
daemon_pid=$!
wait "$daemon_pid" || true
daemon_pid=""
finish
