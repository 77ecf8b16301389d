#!/usr/bin/env bash
# The demo as sudo make run from a desktop session runs it, started by demo_e2e.sh in this test's
# own network and mount namespaces with a /run of its own. Everything the desktop has is made
# here and seen only here: a desktop user in bound copies of /etc/passwd and /etc/group, a home
# of its own in a temporary directory, its /run/user/UID with its session bus, and a virtual
# display it may use through the cookie in its ~/.Xauthority (not a display open to all). Then
# the test itself (demo_e2e.py sudo) runs as root with the environment sudo leaves: once on that
# desktop without a keyring, once with the user's keyring running on their session bus.
#
#   demo_sudo_e2e.sh SOURCE_DIR TOOLS_BUILD_DIR CLIENT_BUILD_DIR ARTEFACT_DIR sudo
set -euo pipefail
# The machine's users, /etc and /run are never touched: only in the mount namespace ctest
# started it in (VANTORELL_TEST_OUTER_MNTNS names the one it left).
outer=${VANTORELL_TEST_OUTER_MNTNS:-}
if [[ -z $outer || "$(stat -L -c %i /proc/self/ns/mnt)" == "$outer" ]]; then
  echo "run through ctest (demo_e2e.sh ... sudo), which gives it a mount namespace of its own" >&2
  exit 1
fi
artefacts=$4
mkdir -p "$artefacts"

user=vantorell-desk
if getent passwd "$user" >/dev/null; then
  echo "this machine has a user $user already; the test makes its own" >&2
  exit 1
fi
# The first user and group id from 1000 that nobody has; a second one for a caller the
# daemon's socket must refuse.
free_id() {
  local id
  for ((id = $1; id <= 65533; id++)); do
    getent passwd "$id" >/dev/null || getent group "$id" >/dev/null || { echo "$id"; return; }
  done
  return 1
}
uid=$(free_id 1000)
other=$(free_id $((uid + 1)))

tmp=$(mktemp -d /tmp/vantorell-demo-sudo-e2e.XXXXXX)
chmod 755 "$tmp"
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # What the session's bus started (the accessibility bus and registry): found by its mark.
  if [[ -n ${session_mark:-} ]]; then
    for _ in $(seq 50); do
      mapfile -t left < <(grep -lsxzF "VANTORELL_TEST_SESSION_MARK=$session_mark" /proc/[0-9]*/environ |
        cut -d/ -f3)
      ((${#left[@]})) || break
      kill -TERM "${left[@]}" 2>/dev/null || true
      sleep 0.1
    done
  fi
  umount /etc/passwd /etc/group 2>/dev/null || true
  rm -rf "$tmp"
}
trap finish EXIT

home=$tmp/home
mkdir -m 700 "$home"
chown "$uid:$uid" "$home"
cp /etc/passwd "$tmp/passwd"
cp /etc/group "$tmp/group"
echo "$user:x:$uid:$uid:Vantorell desktop user:$home:/bin/bash" >>"$tmp/passwd"
echo "$user:x:$uid:" >>"$tmp/group"
mount --bind "$tmp/passwd" /etc/passwd
mount --bind "$tmp/group" /etc/group
runtime=/run/user/$uid
mkdir -p /run/user
mkdir -m 700 "$runtime"
chown "$uid:$uid" "$runtime"
as_user=(setpriv --reuid="$uid" --regid="$uid" --init-groups)

# The display: the X server takes the cookie from its own file; the user has it in ~/.Xauthority.
cookie=$(mcookie)
touch "$tmp/server.auth"
xauth -q -f "$tmp/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
Xvfb -displayfd 3 -auth "$tmp/server.auth" -screen 0 1280x900x24 -nolisten tcp \
  3>"$tmp/display" >"$artefacts/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ $(cat "$tmp/display") == *[0-9] ]] && break; sleep 0.05; done
display=:$(tr -d '\n' <"$tmp/display")
if [[ $display == : ]]; then
  echo "FAIL: Xvfb did not start (see $artefacts/xvfb.log)"
  exit 1
fi
if env -u XAUTHORITY HOME=/nonexistent xdpyinfo -display "$display" >/dev/null 2>&1; then
  echo "FAIL: the display lets in a client without its cookie"
  exit 1
fi
"${as_user[@]}" env -i HOME="$home" touch "$home/.Xauthority"
"${as_user[@]}" env -i HOME="$home" xauth -q -f "$home/.Xauthority" add "$display" \
  MIT-MAGIC-COOKIE-1 "$cookie"

# The user's session bus where a desktop session has it, started as the user; what it starts
# carries the session's mark.
session_mark=$(mcookie)
"${as_user[@]}" env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
  LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" DISPLAY="$display" \
  VANTORELL_TEST_SESSION_MARK="$session_mark" \
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus" \
  >"$artefacts/session-bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -S $runtime/bus ]] && break; sleep 0.05; done
if [[ ! -S $runtime/bus ]]; then
  echo "FAIL: the user's session bus did not start (see $artefacts/session-bus.log)"
  exit 1
fi

# What sudo leaves: the user behind it and the display; no XAUTHORITY, no session bus address.
# Root's home is one of the test's own, so nothing lands in the machine's. make run's own tools
# answer in Russian: what it reads of their output must not depend on the user's language.
mkdir -m 700 "$tmp/root-home"
make_run() {
  env -i PATH="$PATH" HOME="$tmp/root-home" LANG=C.UTF-8 LANGUAGE=ru TERM="${TERM:-dumb}" \
    DISPLAY="$display" SUDO_USER="$user" SUDO_UID="$uid" SUDO_GID="$uid" \
    SUDO_COMMAND="/usr/bin/make run" VANTORELL_TEST_OTHER_UID="$other" \
    VANTORELL_TEST_SESSION_MARK="$session_mark" "$@" \
    /usr/bin/python3 "$(dirname "$0")/demo_e2e.py" "${args[@]}"
}
args=("$@")
status=0
echo "==== a desktop without a keyring"
make_run || status=$?

# The same desktop with its keyring running and unlocked, as a desktop session has it.
echo "==== a desktop whose keyring answers"
"${as_user[@]}" env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
  LANG=C.UTF-8 XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" \
  VANTORELL_TEST_SESSION_MARK="$session_mark" \
  gnome-keyring-daemon --foreground --unlock --components=secrets \
  <<<"desktop-password" >"$artefacts/user-keyring.log" 2>&1 &
pids+=($!)
answers=0
for _ in $(seq 100); do
  if "${as_user[@]}" env -i DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" dbus-send --session \
    --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'; then
    answers=1
    break
  fi
  sleep 0.1
done
sleep 1 # the keyring writes its login keyring once unlocked
if ((answers)) && [[ -d $home/.local/share/keyrings ]]; then
  make_run VANTORELL_TEST_USER_KEYRING="$home/.local/share/keyrings" || status=$?
else
  echo "FAIL: the user's keyring did not answer on their session bus (see $artefacts/user-keyring.log)"
  status=1
fi
exit "$status"
