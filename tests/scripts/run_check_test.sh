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
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir "$tmp/bin"
# A cmake that records its call; the configure call also runs the client's build-settings check
# on the settings make run gives it, as the real configure does first; then it fails the build.
cat >"$tmp/bin/cmake" <<SCRIPT
#!/bin/bash
echo "\$*" >>"$tmp/cmake.log"
if [[ " \$* " == *" -S "* ]]; then
  settings=()
  for arg in "\$@"; do [[ \$arg == -D* ]] && settings+=("\$arg"); done
  if "$real_cmake" "\${settings[@]}" -P "$source_dir/client/src/core/config/build_settings.cmake" \
    >>"$tmp/settings.log" 2>&1; then
    echo "settings accepted" >>"$tmp/settings.log"
  fi
fi
exit 1
SCRIPT
chmod 755 "$tmp/bin/cmake"
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# expect NAME STATUS PATTERN [env assignments...] -- ARGS...: PATTERN is a grep -E expression
# the combined output must match, or "^$" for none.
expect() {
  local name="[$language] $1" want="$2" pattern="$3"
  shift 3
  local envs=()
  while [[ "$1" != "--" ]]; do envs+=("$1"); shift; done
  shift
  local out status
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

# The Russian half must really be Russian, or it tests nothing.
if [[ "$(LANG=C.UTF-8 LANGUAGE=ru stat -c %F "$tmp")" == directory ]]; then
  fail "stat does not answer in Russian under LANGUAGE=ru (coreutils' translations missing?)"
fi

range='desktop user id from 1000 to 65533'
for language in en ru; do
  rm -rf "$tmp/run" "$tmp/cmake.log" "$tmp/settings.log"
  expect "not root" 1 "need root" \
    DISPLAY=:9 -- setpriv --reuid=65534 --regid=65534 --clear-groups "$run_script" --check
  expect "no display" 1 "no graphical display" -- "$run_script" --check
  expect "sudo from a system account" 1 "$range" \
    SUDO_UID=999 SUDO_USER=sys DISPLAY=:9 -- "$run_script" --check
  expect "sudo from beyond the desktop range" 1 "$range" \
    SUDO_UID=65534 SUDO_USER=nobody DISPLAY=:9 -- "$run_script" --check
  expect "sudo from a desktop account" 0 "^$" \
    SUDO_UID=1000 SUDO_USER=someone DISPLAY=:9 -- "$run_script" --check
  expect "root on a bare machine" 0 "^$" DISPLAY=:9 -- "$run_script" --check

  # The whole script stops on the same check before it configures or builds anything.
  expect "make run stops before building" 1 "no graphical display" \
    VANTORELL_DEMO_BUILD_DIR="$tmp/run" -- "$run_script"
  if [[ -e "$tmp/cmake.log" ]]; then
    fail "[$language] cmake ran before the check stopped the script: $(cat "$tmp/cmake.log")"
  fi
  # And with the checks passed it goes on to the build (the recording cmake fails it), whose
  # configure step takes the test-login secret make run made for the build directory.
  expect "with the checks passed the build starts" 1 "" \
    VANTORELL_DEMO_BUILD_DIR="$tmp/run" DISPLAY=:9 -- "$run_script"
  grep -q -- "-G Ninja" "$tmp/cmake.log" 2>/dev/null || fail "[$language] the build did not start"
  grep -qx "settings accepted" "$tmp/settings.log" 2>/dev/null ||
    fail "[$language] the build's settings check refused make run's settings: $(cat "$tmp/settings.log" 2>/dev/null)"
done

exit $((failures > 0))
