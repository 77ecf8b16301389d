#!/usr/bin/env bash
# Installs the built vantorell .deb into a copy of the fresh Debian root (debian_root.sh) through
# chroot and checks what the maintainer scripts and the files did there: that what the package
# declares brings every program the daemon runs, the group, the enabled unit and the client;
# then removes and purges it.
# Needs root and Debian's mirror, and takes minutes: runs only with
# VANTORELL_PACKAGE_INSTALL_TEST=1, otherwise reports itself skipped (exit 77).
# Usage: install_test.sh <package directory> <Debian root directory>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/root_test_common.sh"

require_root_test "install test" "run it" "install test needs root (chroot)"
# The root, an overlay on the shared root, and its /proc live in the test's own mount namespace.
take_package_and_root "$@"

work=$(mktemp -d /var/tmp/vantorell-install-test.XXXXXX)
root=$work/root
trap 'umount -R "$work" 2>/dev/null || true; rmdir "$work"' EXIT
# Its changes are kept in memory: they never fill this machine's disk, and go with the namespace.
mount -t tmpfs -o size=4G,mode=0755 "vantorell-$$" "$work"
mkdir "$root" "$work/changes" "$work/overlay"
mount -t overlay overlay -o "lowerdir=$2/root,upperdir=$work/changes,workdir=$work/overlay" "$root"
cp "$deb" "$root/tmp/vantorell.deb"

# The environment is cleared so that no sudo user of this machine leaks into the root's
# maintainer scripts.
cat >"$root/tmp/inside.sh" <<'INSIDE'
set -eu
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What the package declares, and nothing else, comes from the mirror (the first of each choice);
# the package itself goes in through dpkg -i. The programs the daemon runs come with its
# Depends, wireguard-go (for a kernel without WireGuard) with its Recommends.
declared() {
  dpkg-deb -f /tmp/vantorell.deb "$1" | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/ //g'
}
# Each program there, and from a package the field names (a program the base system happens
# to have would otherwise hide a missing declaration).
have_programs() {
  field=$1
  shift
  names=$(declared "$field")
  for program in "$@"; do
    command -v "$program" >/dev/null || { fail "$program missing after installing the $field"; continue; }
    # By its name: dpkg knows /bin/ip where the merged /usr finds /usr/bin/ip.
    owner=$(dpkg -S "bin/$program" 2>/dev/null |
      awk -F': ' -v p="$program" '$2 ~ ("/s?bin/" p "$") {print $1; exit}')
    echo "$names" | grep -qx "$owner" || fail "$program comes from ${owner:-no package}, which the $field do not name"
  done
}
export DEBIAN_FRONTEND=noninteractive
depends=$(declared Depends)
recommends=$(declared Recommends)
[ -n "$recommends" ] || fail "the package recommends nothing"
# Fetched together first: systemd-resolved takes over this root's name resolution as it
# installs.
apt-get install -y -qq --no-install-recommends --download-only $depends $recommends >/dev/null
apt-get install -y -qq --no-install-recommends --no-download $depends >/dev/null
have_programs Depends nft ip wg wg-quick resolvectl sysctl loginctl
apt-get install -y -qq --no-install-recommends --no-download $recommends >/dev/null
have_programs Recommends wireguard-go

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

mount -t proc proc "$root/proc"
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$root" sh /tmp/inside.sh
