#!/usr/bin/env bash
# The fresh Debian system the package tests install into, made once per test run and copied by
# each test that changes it: debootstrap's minimal base with systemd, so that it also boots in
# a container, and apt's package lists already read from the mirror.
# Needs root and Debian's mirror, and takes minutes: runs only with
# VANTORELL_PACKAGE_INSTALL_TEST=1, otherwise reports itself skipped (exit 77).
# Usage: debian_root.sh make <directory>
#        debian_root.sh remove <directory>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/root_test_common.sh"

require_root_test "Debian root" "make it" "the Debian root needs root (debootstrap and chroot)"

what=$1
dir=$2
suite=${VANTORELL_DEBIAN_SUITE:-bookworm}
mirror=${VANTORELL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

case "$what" in
  make)
    rm -rf --one-file-system "$dir"
    mkdir -p "$dir"
    if ! debootstrap --variant=minbase --include=systemd,dbus "$suite" "$dir/root" "$mirror" \
      >"$dir/debootstrap.log" 2>&1; then
      tail -n 30 "$dir/debootstrap.log" >&2
      rm -rf --one-file-system "$dir"
      exit 1
    fi
    # The lists, once, for every copy, and no packages kept; a private mount namespace keeps /proc
    # inside it.
    unshare --mount --propagation private sh -c '
      mount -t proc proc "$1/proc"
      exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$1" sh -c "apt-get update -qq && apt-get clean"
    ' sh "$dir/root"
    echo "Debian $suite root ready in $dir/root"
    ;;
  remove)
    rm -rf --one-file-system "$dir"
    ;;
  *)
    echo "unknown step $what" >&2
    exit 2
    ;;
esac
