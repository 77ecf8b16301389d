#!/usr/bin/env bash
# Builds the .deb from the current build's install rules into a clean directory, so the checks
# never read a package left by an earlier run.
# Usage: build_package.sh <CPackConfig.cmake> <output directory>
set -euo pipefail
rm -rf "$2"
mkdir -p "$2"
cpack -G DEB --config "$1" -B "$2"
