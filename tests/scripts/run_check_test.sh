#!/usr/bin/env bash
# The checks `make run` makes before it builds: each case runs scripts/run (--check, or the whole
# script with a cmake that records being called) in a clean environment and compares the status
# and what it wrote.
set -uo pipefail
run_script="$1"
# The checks pass only for root; as anyone else every case would stop at the first one.
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: needs root"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "$*" >> "%s/cmake.log"\nexit 1\n' "$tmp" > "$tmp/bin/cmake"
chmod 755 "$tmp/bin/cmake"
failures=0

# expect NAME STATUS PATTERN [env assignments...] -- ARGS...: PATTERN is a grep -E expression
# the combined output must match, or "^$" for none.
expect() {
  local name="$1" want="$2" pattern="$3"
  shift 3
  local envs=()
  while [[ "$1" != "--" ]]; do envs+=("$1"); shift; done
  shift
  local out status
  out="$(env -i PATH="$tmp/bin:/usr/sbin:/usr/bin:/sbin:/bin" "${envs[@]}" "$@" 2>&1)"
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

range='desktop user id from 1000 to 65533'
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
  echo "FAIL cmake ran before the check stopped the script: $(cat "$tmp/cmake.log")"
  failures=$((failures + 1))
fi
# And with the checks passed it goes on to the build (the recording cmake fails it).
expect "with the checks passed the build starts" 1 "" \
  VANTORELL_DEMO_BUILD_DIR="$tmp/run" DISPLAY=:9 -- "$run_script"
grep -q -- "-G Ninja" "$tmp/cmake.log" 2>/dev/null || { echo "FAIL the build did not start"; failures=$((failures + 1)); }

exit $((failures > 0))
