# shellcheck shell=bash
# Sourced by the package tests that run as root against Debian's mirror: the opt-in and root
# checks they all make, and the setting up the tests that copy the fresh root share.

# Goes on only with VANTORELL_PACKAGE_INSTALL_TEST=1 (else reports "<what> skipped" and exits
# 77) and as root (else prints the last argument and fails).
# Usage: require_root_test <what> <what it is set for> <why root>
require_root_test() {
  if [[ "${VANTORELL_PACKAGE_INSTALL_TEST:-}" != 1 ]]; then
    echo "$1 skipped: set VANTORELL_PACKAGE_INSTALL_TEST=1 to $2"
    exit 77
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "$3" >&2
    exit 1
  fi
}

# Sets deb to the package in <package directory> and checks that <Debian root directory> holds
# the root debian_root.sh made; then runs the calling script again in a mount namespace of its
# own, so that what it mounts goes away with it whatever becomes of the script.
# Usage: take_package_and_root <package directory> <Debian root directory>
take_package_and_root() {
  # shellcheck disable=SC2034 # the caller reads it
  deb=$(ls "$1"/vantorell_*.deb | head -n 1)
  [[ -d "$2/root" ]] || { echo "no Debian root in $2 (debian_root.sh make)" >&2; exit 1; }
  if [[ -z "${VANTORELL_OWN_MOUNTS:-}" ]]; then
    exec env VANTORELL_OWN_MOUNTS=1 unshare --mount --propagation private -- "$0" "$@"
  fi
}
