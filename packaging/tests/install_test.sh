#!/usr/bin/env bash
# Installs the built vantorell .deb into a throwaway Debian root (debootstrap + chroot) and
# checks what the maintainer scripts and the files did there; then removes and purges it.
# Needs root and Debian's mirror, and takes minutes: runs only with
# VANTORELL_PACKAGE_INSTALL_TEST=1, otherwise reports itself skipped (exit 77).
# Usage: install_test.sh <package directory>
set -euo pipefail

if [[ "${VANTORELL_PACKAGE_INSTALL_TEST:-}" != 1 ]]; then
  echo "install test skipped: set VANTORELL_PACKAGE_INSTALL_TEST=1 to run it"
  exit 77
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "install test needs root (debootstrap and chroot)" >&2
  exit 1
fi

deb=$(ls "$1"/vantorell_*.deb | head -n 1)
suite=${VANTORELL_DEBIAN_SUITE:-bookworm}
mirror=${VANTORELL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

work=$(mktemp -d /var/tmp/vantorell-install-test.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root

debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 || {
  tail -n 30 "$work/debootstrap.log" >&2
  exit 1
}
cp "$deb" "$root/tmp/vantorell.deb"

# Everything inside the root runs in a private mount namespace, so /proc is mounted there only
# and goes away with the namespace; the environment is cleared so that no sudo user of this
# machine leaks into the root's maintainer scripts.
cat >"$root/tmp/inside.sh" <<'INSIDE'
set -eu
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The dependencies come from the mirror; the package itself goes in through dpkg -i.
deps=$(dpkg-deb -f /tmp/vantorell.deb Depends | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/ //g')
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $deps >/dev/null

# A desktop account that installs through sudo joins the group.
useradd --uid 1000 --create-home desk
SUDO_USER=desk dpkg -i /tmp/vantorell.deb

getent group vantorell >/dev/null || fail "group vantorell was not created"
gid=$(getent group vantorell | cut -d: -f3)
[ "${gid:-1000}" -lt 1000 ] || fail "group vantorell is not a system group (gid $gid)"
id -nG desk | tr ' ' '\n' | grep -qx vantorell || fail "the installing user did not join vantorell"

unit=/lib/systemd/system/vantorell-tunneld.service
[ -f "$unit" ] || fail "unit missing"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -x "$exec_start" ] || fail "ExecStart $exec_start is not an installed program"
[ -L /etc/systemd/system/multi-user.target.wants/vantorell-tunneld.service ] ||
  fail "service not enabled"

entry=/usr/share/applications/com.vantorell.client.desktop
[ -f "$entry" ] || fail "desktop entry missing"
exec_cmd=$(sed -n 's/^Exec=//p' "$entry" | cut -d' ' -f1)
[ -x "$exec_cmd" ] || fail "Exec $exec_cmd is not an installed program"
# Started through the link in listing mode, as the desktop starts it (ldd would take the
# link's own directory as $ORIGIN, which the kernel never does).
unresolved=$(LD_TRACE_LOADED_OBJECTS=1 "$exec_cmd" | grep "not found" || true)
[ -z "$unresolved" ] || fail "client libraries unresolved: $unresolved"

# A second install (upgrade to the same version) keeps the group and the membership.
dpkg -i /tmp/vantorell.deb
id -nG desk | tr ' ' '\n' | grep -qx vantorell || fail "reinstall dropped the membership"

dpkg -r vantorell
[ ! -e "$exec_start" ] || fail "daemon left after removal"
getent group vantorell >/dev/null || fail "removal deleted the group"
dpkg -P vantorell
[ ! -e /etc/systemd/system/multi-user.target.wants/vantorell-tunneld.service ] ||
  fail "purge left the service enabled"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install checks passed"
INSIDE

unshare --mount --propagation private sh -c '
  mount -t proc proc "$1/proc"
  exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$1" sh /tmp/inside.sh
' sh "$root"
