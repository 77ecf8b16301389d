#!/usr/bin/env bash
# The package under a real systemd: a copy of the fresh Debian root (debian_root.sh) boots in a
# container with a network of its own (systemd-nspawn --boot --private-network; never this
# machine's network), the .deb goes in there with what it declares, and the test checks through
# nsenter what its service does under the unit's confinement: it runs, answers on its socket, a
# private WireGuard profile sent by a desktop user connects against a wireguard-go peer in a
# second network namespace of the container and disconnects clean, a killed daemon comes back
# with the tunnel gone, and a reinstall and a reboot leave it running.
# Needs root and Debian's mirror (before the boot only): runs only with
# VANTORELL_PACKAGE_INSTALL_TEST=1, otherwise reports itself skipped (exit 77).
# Usage: systemd_test.sh <package directory> <Debian root directory>
set -euo pipefail
export LC_ALL=C
source "$(dirname "${BASH_SOURCE[0]}")/root_test_common.sh"

require_root_test "systemd test" "run it" "systemd test needs root (systemd-nspawn and nsenter)"
command -v systemd-nspawn >/dev/null || { echo "systemd-nspawn missing (systemd-container)" >&2; exit 1; }
# The container's root, an overlay on the shared root, lives in the test's own mount namespace.
take_package_and_root "$@"

machine=vantorell-test-$$
work=$(mktemp -d /var/tmp/vantorell-systemd-test.XXXXXX)
root=$work/root
nspawn_pid=""
root_lock=""

stop_container() {
  [[ -n "$nspawn_pid" ]] || return 0
  # nspawn asks the container's systemd to power off on SIGTERM; killed after 30 s.
  kill -TERM "$nspawn_pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=""
}
cleanup() {
  stop_container
  # What nspawn keeps on this machine's /run for the container and its root.
  rm -rf "/run/systemd/nspawn/propagate/$machine"
  [[ -z "$root_lock" ]] || rm -f "$root_lock"
  umount -R "$work" 2>/dev/null || true
  rmdir "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Stops at once when a step later checks depend on fails.
fatal() {
  echo "FAIL: $*" >&2
  echo "--- container console (last lines)" >&2
  tail -n 40 "$work/console.log" >&2 || true
  exit 1
}

# Its changes are kept in memory: they never fill this machine's disk, and go with the namespace.
mount -t tmpfs -o size=4G,mode=0755 "vantorell-$$" "$work"
mkdir "$root" "$work/changes" "$work/overlay"
mount -t overlay overlay -o "lowerdir=$2/root,upperdir=$work/changes,workdir=$work/overlay" "$root"
root_lock=/run/systemd/nspawn/locks/inode-$(stat -c '%d:%i' "$root")
# Beside /tmp, which the container mounts afresh.
cp "$deb" "$root/var/tmp/vantorell.deb"
# The container has no network: what the package declares (its Depends and its Recommends) is
# fetched now, and what the test needs besides: socat, which it talks to the socket with, and
# the login manager's session module, which keeps its desktop user logged in as a desktop does.
recommends=$(dpkg-deb -f "$deb" Recommends | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/ //g')
install_args=(-y -qq --no-install-recommends /var/tmp/vantorell.deb $recommends socat libpam-systemd)
unshare --mount --propagation private sh -c '
  root=$1
  shift
  mount -t proc proc "$root/proc"
  exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
    chroot "$root" apt-get install --download-only "$@"
' sh "$root" "${install_args[@]}" >"$work/download.log" 2>&1 || {
  tail -n 30 "$work/download.log" >&2
  exit 1
}
# apt keeps a copy of the package among the fetched ones, which its install then refuses.
rm -f "$root"/var/cache/apt/archives/vantorell_*.deb
echo "fetched $(ls "$root"/var/cache/apt/archives/*.deb | wc -l) packages for the container"

leader=""
boot() {
  # Told to stop (and so to power the container off) should this script die.
  setpriv --pdeathsig TERM \
    systemd-nspawn --quiet --directory="$root" --machine="$machine" --boot --private-network \
    --register=no --keep-unit --console=read-only >>"$work/console.log" 2>&1 &
  nspawn_pid=$!
  wait_for_boot
}
# The container's init, once it runs, and its boot finished.
wait_for_boot() {
  leader=""
  for _ in $(seq 300); do
    # nspawn's first child sets the container up; the init it starts has a PID namespace of its
    # own.
    leader=$(awk '{print $1}' "/proc/$nspawn_pid/task/$nspawn_pid/children" 2>/dev/null || true)
    [[ -n "$leader" &&
      "$(readlink "/proc/$leader/ns/pid" 2>/dev/null)" != "$(readlink /proc/self/ns/pid)" &&
      "$(cat "/proc/$leader/comm" 2>/dev/null)" == systemd ]] && break
    leader=""
    sleep 0.1
  done
  [[ -n "$leader" ]] || fatal "the container did not start"
  # systemctl answers once the container's manager has set up /run and its socket ("offline" and
  # no bus before that); then it waits for the boot.
  local state=""
  for _ in $(seq 300); do
    state=$(in_container timeout 60 systemctl is-system-running --wait 2>&1) || true
    [[ "$state" == offline || "$state" == *"Failed to connect to bus"* ]] || break
    sleep 0.1
  done
  [[ "$state" == running || "$state" == degraded ]] || fatal "the container's boot ended $state"
  [[ "$state" == running ]] ||
    echo "note: failed units: $(in_container systemctl list-units --failed --no-legend --plain)"
}
in_container() {
  nsenter --target "$leader" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
}
# One request line to the daemon as the desktop user of the group; the reply line.
as_desk() {
  local request
  request=$(python3 -c 'import json, sys; print(json.dumps({"method": sys.argv[1], "params": sys.argv[2]}))' \
    "$1" "${2:-}")
  printf '%s\n' "$request" | in_container setpriv --reuid=desk --regid=desk --init-groups \
    socat -t 60 - UNIX-CONNECT:/run/vantorell/tunneld.sock 2>&1 || true
}
# A member of a reply by its path (keys separated by dots); empty when there is none.
field() {
  python3 -c '
import json, sys
try:
    v = json.loads(sys.argv[1])
    for k in sys.argv[2].split("."):
        v = v[k]
except Exception:
    sys.exit(0)
print(json.dumps(v) if isinstance(v, (dict, list, bool)) or v is None else v)
' "$1" "$2"
}
main_pid() { in_container systemctl show --property=MainPID --value vantorell-tunneld.service; }
# Polls the snapshot for 30 s at most.
wait_for_phase() {
  local want=$1 reply phase="" until=$((SECONDS + 30))
  while ((SECONDS < until)); do
    reply=$(as_desk getSnapshot)
    phase=$(field "$reply" snapshot.phase)
    [[ "$phase" == "$want" ]] && break
    [[ "$phase" == connecting || -z "$phase" ]] || break
    sleep 0.1
  done
  echo "$reply"
}
service_running() {
  [[ "$(in_container systemctl is-active vantorell-tunneld.service)" == active ]] ||
    fail "$1: the service is not active: $(in_container systemctl status --no-pager vantorell-tunneld.service 2>&1 | tail -n 15)"
  [[ "$(in_container systemctl is-enabled vantorell-tunneld.service)" == enabled ]] ||
    fail "$1: the service is not enabled"
}
socket_ready() {
  local reply
  for _ in $(seq 100); do
    in_container test -S /run/vantorell/tunneld.sock && break
    sleep 0.1
  done
  [[ "$(in_container stat -c '%U:%G %a' /run/vantorell/tunneld.sock 2>&1)" == "root:vantorell 660" ]] ||
    fail "$1: socket is $(in_container stat -c '%U:%G %a' /run/vantorell/tunneld.sock 2>&1), not root:vantorell 660"
  reply=$(as_desk getSnapshot)
  [[ "$(field "$reply" ok)" == true && -n "$(field "$reply" snapshot.phase)" ]] ||
    fail "$1: getSnapshot as the desktop user: $reply (logind: $(in_container loginctl show-user desk \
      --property=RuntimePath --property=State 2>&1 | tr '\n' ' '))"
}

boot
echo "container $machine booted"

# A desktop account installs the package through sudo, and stays logged in (lingering).
in_container useradd --uid 1000 --create-home --shell /bin/bash desk
in_container env SUDO_USER=desk DEBIAN_FRONTEND=noninteractive \
  apt-get install "${install_args[@]}" >"$work/install.log" 2>&1 || {
  tail -n 30 "$work/install.log" >&2
  fatal "apt-get install of the package in the container failed"
}
in_container id -nG desk | tr ' ' '\n' | grep -qx vantorell || fail "desk did not join vantorell"
in_container loginctl enable-linger desk
for _ in $(seq 100); do
  [[ -n "$(in_container loginctl show-user desk --property=RuntimePath --value 2>/dev/null)" ]] && break
  sleep 0.1
done

service_running "after the install"
socket_ready "after the install"
[[ "$(field "$(as_desk getSnapshot)" snapshot.phase)" == idle ]] || fail "the first snapshot is not idle"
echo "unit exposure in the container: $(in_container systemd-analyze security --no-pager \
  vantorell-tunneld.service 2>&1 | tail -n 1)"

# The unit's sandbox as the service sees it: the mount namespace of its main process.
pid=$(main_pid)
[[ "$pid" -gt 0 ]] || fatal "the service has no main process"
in_service() { in_container nsenter --target "$pid" --mount -- "$@"; }
in_service touch /etc/vantorell-write-test 2>/dev/null && fail "/etc is writable for the service"
in_service touch /usr/vantorell-write-test 2>/dev/null && fail "/usr is writable for the service"
in_service touch /run/vantorell-write-test 2>/dev/null && fail "/run is writable for the service"
for dir in /var/lib/vantorell /run/vantorell /run/wireguard /run/amneziawg; do
  if in_service touch "$dir/.write-test"; then
    in_service rm -f "$dir/.write-test"
  else
    fail "$dir is not writable for the service"
  fi
done
[[ -z "$(in_service ls -A /home)" ]] || fail "/home is not empty for the service: $(in_service ls -A /home)"
[[ "$(in_service ls /dev/net)" == tun ]] || fail "the service's /dev/net is not the TUN device alone"
in_service test -e /dev/sda -o -e /dev/vda -o -e /dev/mem && fail "the service sees hardware devices"
status=$(in_container cat "/proc/$pid/status")
for cap in CapEff CapPrm CapBnd; do
  # CAP_CHOWN (bit 0) and CAP_NET_ADMIN (bit 12).
  [[ "$(awk -v k="$cap:" '$1 == k {print $2}' <<<"$status")" == 0000000000001001 ]] ||
    fail "$cap of the service is not CAP_CHOWN and CAP_NET_ADMIN: $(grep "^$cap" <<<"$status")"
done
grep -qE '^Seccomp:\s+2$' <<<"$status" || fail "the service runs without a system-call filter"
grep -qE '^NoNewPrivs:\s+1$' <<<"$status" || fail "the service may gain privileges"

# The WireGuard server: wireguard-go in a second network namespace of the container, over a
# veth pair, on 10.8.0.1 behind 192.0.2.2.
server_key=$(in_container wg genkey)
client_key=$(in_container wg genkey)
server_pub=$(printf '%s\n' "$server_key" | in_container wg pubkey)
client_pub=$(printf '%s\n' "$client_key" | in_container wg pubkey)
cat >"$root/root/wg0.conf" <<EOF
[Interface]
PrivateKey = $server_key
Address = 10.8.0.1/24
ListenPort = 51820

[Peer]
PublicKey = $client_pub
AllowedIPs = 10.8.0.2/32
EOF
chmod 600 "$root/root/wg0.conf"
server_up() {
  in_container sh -ec '
    ip link set lo up
    ip netns add server
    ip link add v0 type veth peer name v1
    ip link set v1 netns server
    ip addr add 192.0.2.1/24 dev v0
    ip link set v0 up
    ip -n server addr add 192.0.2.2/24 dev v1
    ip -n server link set v1 up
    ip -n server link set lo up
    ip netns exec server env WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go wg-quick up /root/wg0.conf
  ' >"$work/server.log" 2>&1 || { cat "$work/server.log" >&2; fatal "the WireGuard server did not start"; }
}
server_up

# A private full-tunnel WireGuard profile of the desktop user, behind the session binding.
binding=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=
handoff=$(python3 - "$client_key" "$server_pub" "$binding" <<'EOF'
import json, sys
key, pub, binding = sys.argv[1:]
profile = {
    "schema": "vantorell.private-profile.v1",
    "profile_id": "5d0f3c1e-8a4b-4c2d-9e7f-0a1b2c3d4e5f",
    "name": "Test server",
    "session_id": "sess_systemd.1",
    "protocol": "wireguard",
    "endpoint": {"host": "192.0.2.2", "port": 51820},
    "config": {"private_key": key, "public_key": pub, "addresses": ["10.8.0.2/32"],
               "allowed_ips": ["0.0.0.0/0"], "dns": ["10.8.0.1"], "persistent_keepalive": 25},
}
print(json.dumps({"schema": "vantorell.host-runtime-handoff.v1",
                  "runtime_bundle_json": json.dumps(profile),
                  "native_session_binding": binding}))
EOF
)
connect() {
  local reply
  reply=$(as_desk setNativeSessionBinding "{\"native_session_binding\":\"$binding\"}")
  [[ "$(field "$reply" ok)" == true ]] || fatal "setNativeSessionBinding: $reply"
  reply=$(as_desk connect "$handoff")
  [[ "$(field "$reply" ok)" == true ]] || {
    fail "connect: $reply"
    service_log
    return 1
  }
  reply=$(wait_for_phase connected)
  [[ "$(field "$reply" snapshot.phase)" == connected ]] || {
    fail "the tunnel did not connect: $reply"
    service_log
    return 1
  }
}
service_log() {
  echo "--- the service's processes and journal" >&2
  in_container systemctl status --no-pager vantorell-tunneld.service >&2 || true
  in_container journalctl --no-pager -n 30 -u vantorell-tunneld.service >&2 || true
}
tunnel_gone() {
  in_container ip link show vtn0 >/dev/null 2>&1 && fail "$1: vtn0 is left"
  in_container test -e /run/vantorell/private/wireguard/vtn0.conf &&
    fail "$1: the private runtime file is left"
  in_container test -e /run/wireguard/vtn0.sock && fail "$1: the engine's control socket is left"
  in_container nft list table inet vantorell_killswitch >/dev/null 2>&1 &&
    fail "$1: the kill switch table is left"
  return 0
}

if connect; then
  echo "connected: $(as_desk getSnapshot)"
  in_container ip link show vtn0 >/dev/null || fail "no vtn0 while connected"
  dns=$(in_container resolvectl dns vtn0 2>&1)
  grep -qw 10.8.0.1 <<<"$dns" || fail "resolved has not the tunnel's DNS server on vtn0: $dns"
  domain=$(in_container resolvectl domain vtn0 2>&1)
  grep -q '~\.' <<<"$domain" || fail "resolved does not route every domain to vtn0: $domain"
  in_container nft list table inet vantorell_killswitch >/dev/null ||
    fail "no kill switch table while connected"
  in_container wg show vtn0 latest-handshakes | awk '$2 > 0 {ok = 1} END {exit !ok}' ||
    fail "no handshake with the server"

  reply=$(as_desk disconnect)
  [[ "$(field "$reply" ok)" == true && "$(field "$reply" snapshot.phase)" == idle ]] ||
    fail "disconnect: $reply"
  tunnel_gone "after the disconnect"
  in_container resolvectl dns vtn0 >/dev/null 2>&1 && fail "resolved keeps DNS for vtn0"
fi

# A daemon killed with the tunnel up comes back: its recovery takes the tunnel down.
if connect; then
  before=$(main_pid)
  # Under this machine's cgroup hierarchy systemd may report that it could not signal the
  # unit's other processes; the main process gets the signal all the same.
  in_container systemctl kill --signal=KILL vantorell-tunneld.service ||
    echo "note: systemctl kill reported a failure"
  after=""
  for _ in $(seq 150); do
    after=$(main_pid)
    [[ "$after" -gt 0 && "$after" != "$before" ]] &&
      in_container test -S /run/vantorell/tunneld.sock && break
    sleep 0.1
  done
  [[ "$after" -gt 0 && "$after" != "$before" ]] || fail "the killed daemon was not restarted"
  reply=$(wait_for_phase idle)
  [[ "$(field "$reply" snapshot.phase)" == idle ]] || fail "after the restart the snapshot is not idle: $reply"
  tunnel_gone "after the restart"
  service_running "after the restart"
fi

# An upgrade to the same version and a reboot leave the service running.
in_container env SUDO_USER=desk dpkg -i /var/tmp/vantorell.deb >"$work/reinstall.log" 2>&1 || {
  cat "$work/reinstall.log" >&2
  fail "the second dpkg -i failed"
}
service_running "after the second install"
socket_ready "after the second install"

# nspawn ends with status 133 when its container reboots, and is started again (as its own
# service unit does).
in_container systemctl reboot
for _ in $(seq 600); do
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$nspawn_pid" 2>/dev/null && fatal "the container did not reboot within 60 s"
status=0
wait "$nspawn_pid" || status=$?
nspawn_pid=""
[[ "$status" == 133 ]] || fatal "the container did not reboot (nspawn ended with $status)"
boot
echo "container $machine rebooted"
service_running "after the reboot"
socket_ready "after the reboot"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "systemd checks passed"
