#!/usr/bin/env bash
# The checks `make run` makes before it builds: each case runs scripts/run (--check, or the whole
# script with a cmake that records being called) in a clean environment and compares the status
# and what it wrote. Every case runs in English and in Russian: what the script and the build's
# configure step read from the tools they call must not depend on the user's language.
set -uo pipefail
run_script="$1"
# The checks pass only for root; as anyone else every case would stop at the first one.
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: needs root"
  exit 77
fi
source_dir="$(cd "$(dirname "$run_script")/.." && pwd)"
real_cmake="$(command -v cmake)"
tmp="$(mktemp -d)"
chmod 755 "$tmp"
mkdir "$tmp/bin"
calls=$tmp/calls # where the recording tools write, as whoever runs them
mkdir -m 1777 "$calls"
# A cmake that records its call. Its configure step runs the client's build-settings check on
# the settings make run gives it, as the real configure does first. Its build prints 30 steps as
# ninja does, a tenth of a second apart, and fails on the last. A ninja that lists 30 commands for
# the whole build.
cat >"$tmp/bin/cmake" <<SCRIPT
#!/bin/bash
echo "\$*" >>"$calls/cmake.log"
id -u >>"$calls/uids"
if [[ " \$* " == *" -S "* ]]; then
  settings=()
  for arg in "\$@"; do [[ \$arg == -D* ]] && settings+=("\$arg"); done
  "$real_cmake" "\${settings[@]}" -P "$source_dir/client/src/core/config/build_settings.cmake" \
    >>"$calls/settings.log" 2>&1 || exit 1
  echo "settings accepted" >>"$calls/settings.log"
  exit 0
fi
for ((i = 1; i <= 30; i++)); do
  sleep 0.1
  echo "[\$i/30] Building CXX object step\$i.cpp.o"
done
printf 'FAILED: step30.cpp.o\nstep30.cpp:1:1: error: demo failure\n'
exit 1
SCRIPT
chmod 755 "$tmp/bin/cmake"
printf '#!/bin/sh\nfor i in $(seq 30); do echo "c++ -c step$i.cpp"; done\n' >"$tmp/bin/ninja"
chmod 755 "$tmp/bin/ninja"
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# expect NAME STATUS PATTERN [env assignments...] -- ARGS...: PATTERN is a grep -E expression
# the combined output must match, or "^$" for none. The output stays in $out.
expect() {
  local name="[$language] $1" want="$2" pattern="$3"
  shift 3
  local envs=()
  while [[ "$1" != "--" ]]; do envs+=("$1"); shift; done
  shift
  local status
  out="$(env -i PATH="$tmp/bin:/usr/sbin:/usr/bin:/sbin:/bin" LANG=C.UTF-8 LANGUAGE="$language" \
    "${envs[@]}" "$@" 2>&1)"
  status=$?
  local matched=1
  if [[ "$pattern" == "^$" ]]; then
    [[ -z "$out" ]] || matched=0
  else
    grep -Eq -- "$pattern" <<<"$out" || matched=0
  fi
  if [[ "$status" != "$want" || $matched -eq 0 ]]; then
    echo "FAIL $name: status $status (want $want), output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# A desktop user behind sudo, seen only in this test's mount namespace (ctest starts it in one of
# its own): bound copies of /etc/passwd and /etc/group, a home, and a /run of its own for the
# user's runtime directory.
mount --make-rprivate /
mount -t tmpfs -o mode=0755 tmpfs /run
# No display server of another test may answer on :9: the checks ask whether the display lets
# the user in without a cookie.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
free_id() {
  local id
  for ((id = 1000; id <= 65533; id++)); do
    getent passwd "$id" >/dev/null || getent group "$id" >/dev/null || { echo "$id"; return; }
  done
}
desk_uid=$(free_id)
desk=vantorell-check
home=$tmp/home
mkdir -m 700 "$home"
chown "$desk_uid:$desk_uid" "$home"
cp /etc/passwd "$tmp/passwd"
cp /etc/group "$tmp/group"
echo "$desk:x:$desk_uid:$desk_uid::$home:/bin/bash" >>"$tmp/passwd"
echo "$desk:x:$desk_uid:" >>"$tmp/group"
mount --bind "$tmp/passwd" /etc/passwd
mount --bind "$tmp/group" /etc/group
runtime=/run/user/$desk_uid
mkdir -p "$runtime"
chown "$desk_uid:$desk_uid" "$runtime"
as_desk=(setpriv --reuid="$desk_uid" --regid="$desk_uid" --clear-groups)
cookie=$(mcookie)
session_pid=""
# desktop COOKIE_IN: where the display's cookie is (home: ~/.Xauthority; session: a file only
# the environment of the user's session names, as Xwayland's; nowhere) and whether the session
# has a Wayland display (wayland).
desktop() {
  rm -f "$home/.Xauthority" "$runtime/xwayland-auth" "$runtime/wayland-0"
  if [[ -n $session_pid ]]; then kill "$session_pid" 2>/dev/null; wait "$session_pid" 2>/dev/null; fi
  session_pid=""
  case $1 in
    home) "${as_desk[@]}" xauth -q -f "$home/.Xauthority" add :9 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null ;;
    session)
      "${as_desk[@]}" xauth -q -f "$runtime/xwayland-auth" add :9 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
      "${as_desk[@]}" env -i XAUTHORITY="$runtime/xwayland-auth" DISPLAY=:9 sleep 300 &
      session_pid=$!
      ;;
    wayland)
      "${as_desk[@]}" /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); time.sleep(300)' \
        "$runtime/wayland-0" &
      session_pid=$!
      for _ in $(seq 50); do [[ -S $runtime/wayland-0 ]] && break; sleep 0.1; done
      ;;
  esac
}
trap 'desktop none; umount /etc/passwd /etc/group; rm -rf "$tmp"' EXIT

# The Russian half must really be Russian, or it tests nothing.
if [[ "$(LANG=C.UTF-8 LANGUAGE=ru stat -c %F "$tmp")" == directory ]]; then
  fail "stat does not answer in Russian under LANGUAGE=ru (coreutils' translations missing?)"
fi

range='desktop user id from 1000 to 65533'
for language in en ru; do
  rm -rf "$tmp/run" "$calls"/*
  expect "not root" 1 "need root" \
    DISPLAY=:9 -- setpriv --reuid=65534 --regid=65534 --clear-groups "$run_script" --check
  expect "no display" 1 "no graphical display" -- "$run_script" --check
  expect "sudo from a system account" 1 "$range" \
    SUDO_UID=999 SUDO_USER=sys DISPLAY=:9 -- "$run_script" --check
  expect "sudo from beyond the desktop range" 1 "$range" \
    SUDO_UID=65534 SUDO_USER=nobody DISPLAY=:9 -- "$run_script" --check
  # The display's cookie, wherever the user's desktop keeps it; or in one line what to do.
  sudo_desk=(SUDO_UID="$desk_uid" SUDO_USER="$desk" DISPLAY=:9)
  desktop home
  expect "sudo from a desktop account, the cookie in ~/.Xauthority" 0 "^$" \
    "${sudo_desk[@]}" -- "$run_script" --check
  desktop session
  expect "sudo from a Wayland session, Xwayland's cookie named in the session's environment" 0 "^$" \
    "${sudo_desk[@]}" -- "$run_script" --check
  desktop none
  rm -f "$tmp/kept-auth"
  xauth -q -f "$tmp/kept-auth" add :9 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
  expect "sudo keeping XAUTHORITY" 0 "^$" \
    "${sudo_desk[@]}" XAUTHORITY="$tmp/kept-auth" -- "$run_script" --check
  desktop wayland
  expect "sudo from a Wayland session, its Wayland display found" 0 "^$" \
    "${sudo_desk[@]}" -- "$run_script" --check
  desktop none
  expect "sudo where no file holds the display's cookie" 1 \
    "^make run: the display :9 takes a cookie .*sudo --preserve-env=XAUTHORITY,WAYLAND_DISPLAY make run" \
    "${sudo_desk[@]}" -- "$run_script" --check
  lines=$(wc -l <<<"$out")
  ((lines == 1)) || fail "[$language] the missing cookie is said in one line, not $lines: $out"
  expect "root on a bare machine" 0 "^$" DISPLAY=:9 -- "$run_script" --check

  # The whole script stops on the same check before it configures or builds anything.
  expect "make run stops before building" 1 "no graphical display" \
    VANTORELL_DEMO_BUILD_DIR="$tmp/run" -- "$run_script"
  if [[ -e "$calls/cmake.log" ]]; then
    fail "[$language] cmake ran before the check stopped the script: $(cat "$calls/cmake.log")"
  fi
  # And with the checks passed it goes on to the build, whose configure step takes the
  # test-login secret make run made for the build directory. Where its output is no terminal,
  # it says at the start how long the first build takes here, then one progress line per interval
  # (a second here): far fewer lines than steps, never an updating one; and on the failure
  # where to read it, with its first error.
  estimate="building the demo for the first time: 30 steps, about [a0-9]+ minutes? on this machine's $(nproc) cores"
  expect "with the checks passed the build starts" 1 "$estimate" \
    VANTORELL_DEMO_BUILD_DIR="$tmp/run" VANTORELL_DEMO_PROGRESS_SECONDS=1 DISPLAY=:9 -- "$run_script"
  grep -q -- "-G Ninja" "$calls/cmake.log" 2>/dev/null || fail "[$language] the build did not start"
  grep -qx "settings accepted" "$calls/settings.log" 2>/dev/null ||
    fail "[$language] the build's settings check refused make run's settings: $(cat "$calls/settings.log" 2>/dev/null)"
  progress=$(grep -cE '^make run: building: \[[0-9]+/30\] steps done$' <<<"$out")
  if ((progress < 1 || progress > 10)) || [[ $out == *$'\r'* ]]; then
    fail "[$language] without a terminal: $progress progress lines for 30 steps over 3 s (want 1 to 10, whole lines): $out"
  fi
  grep -q "the build failed: see $tmp/run/logs/build.log" <<<"$out" && grep -q "error: demo failure" <<<"$out" ||
    fail "[$language] the failed build says where its log is and its first error: $out"
  [[ $(grep -c '^\[[0-9]*/30\]' "$tmp/run/logs/build.log" 2>/dev/null) == 30 ]] ||
    fail "[$language] the build's whole output is in its log"
  # On a terminal: one line that the count keeps updating, no progress lines of their own.
  rm -rf "$tmp/run"
  term=$(env -i PATH="$tmp/bin:/usr/sbin:/usr/bin:/sbin:/bin" LANG=C.UTF-8 LANGUAGE="$language" \
    TERM=xterm VANTORELL_DEMO_BUILD_DIR="$tmp/run" DISPLAY=:9 \
    script -qec "$run_script" /dev/null 2>&1)
  if [[ $term != *$'\r'*"make run: building [30/30] Building CXX object step30.cpp.o"* ]] ||
    grep -q "steps done" <<<"$term" || [[ $(grep -c '\[1/30\]' <<<"$term") != 1 ]]; then
    fail "[$language] on a terminal the build's count updates one line: $(cat -v <<<"$term")"
  else
    echo "ok   [$language] on a terminal the build's count updates one line"
  fi
done

# sudo make run in the desktop user's own checkout, where an earlier sudo make run left build/run
# as root's: it gives the directory back, builds as the user, and leaves nothing of root's there.
language=en
checkout=$tmp/checkout
mkdir -p "$checkout/build/run"
cp -r "$source_dir/scripts" "$checkout/"
touch "$checkout/build/run/left-by-root"
chown -R "$desk_uid:$desk_uid" "$checkout"
chown 0:0 "$checkout/build" "$checkout/build/run" "$checkout/build/run/left-by-root"
rm -rf "${calls:?}"/*
desktop home
expect "sudo make run in the user's checkout gives its build back" 1 \
  "gave build/run back to $desk \(an earlier sudo make run built it as root\)" \
  SUDO_UID="$desk_uid" SUDO_USER="$desk" DISPLAY=:9 -- "$checkout/scripts/run"
uids=$(sort -u "$calls/uids" 2>/dev/null | tr '\n' ' ')
[[ $uids == "$desk_uid " ]] || fail "the build runs as the user $desk_uid alone, not as ${uids:-nobody}"
grep -qx "settings accepted" "$calls/settings.log" 2>/dev/null ||
  fail "the user's build takes the secret made for it: $(cat "$calls/settings.log" 2>/dev/null)"
left=$(find "$checkout" -user 0)
[[ -z $left ]] || fail "root still owns in the user's checkout: $left"
[[ -f $checkout/build/run/demo/test_login_secret && -s $checkout/build/run/logs/build.log ]] ||
  fail "the build directory holds the demo's material and the build's log"

exit $((failures > 0))
