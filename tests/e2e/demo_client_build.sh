#!/usr/bin/env bash
# Builds the client the demo e2e test signs in with: a development build at the demo service,
# carrying the test-login secret of its own build directory (made here once, like make run's).
# It lives in a directory of its own inside the test build and is built without the sanitizers:
# only the client, so the test costs one client build, and later runs rebuild what changed.
#
#   demo_client_build.sh SOURCE_DIR CLIENT_BUILD_DIR
set -euo pipefail
source=$1 dir=$2
# shellcheck source=scripts/demo/common.sh
source "$source/scripts/demo/common.sh"
mkdir -p "$dir"
demo_material "$dir"
mapfile -t settings < <(demo_client_settings "$dir")
cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORELL_SANITIZE=OFF \
  "${settings[@]}" >"$dir/configure.log"
cmake --build "$dir" --target "${DEMO_CLIENT_TARGETS[@]}" -j "${VANTORELL_DEMO_BUILD_JOBS:-$(nproc)}"
