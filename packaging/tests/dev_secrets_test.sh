#!/usr/bin/env bash
# The secret search of the package check against small package trees: a demo signing key and a
# test-login secret laid out as `make run` keeps them, and builds that carry a secret; each
# planted in a package tree in some form must be found, and a clean tree must pass.
# Usage: dev_secrets_test.sh <dev_secrets.py>
set -uo pipefail

search=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build=$work/build/run
mkdir -p "$build/demo" "$build/client/generated/client/src/core/config"
openssl genpkey -algorithm ed25519 -out "$build/demo/signing_key.pem" 2>/dev/null || exit 1
seed_hex=$(openssl pkey -in "$build/demo/signing_key.pem" -outform DER | tail -c 32 | xxd -p -c 64)
public=$(openssl pkey -in "$build/demo/signing_key.pem" -pubout -outform DER | tail -c 32 |
  base64 | tr '+/' '-_' | tr -d '=')
printf '{"demo-1":"%s"}\n' "$public" >"$build/demo/signing_keys.json"
printf 'Zq81tBv0QmXk2s9LpRw4\n' >"$build/demo/test_login_secret"
chmod 600 "$build/demo/"*
# The last run's private server, as make run writes it beside its logs.
mkdir -p "$build/logs"
private_key=$(wg genkey 2>/dev/null || head -c 32 /dev/urandom | base64)
printf '[Interface]\nPrivateKey = %s\nAddress = 10.8.0.2/32\n' "$private_key" \
  >"$build/logs/demo-private-server.conf"
printf 'inline constexpr const char* kTestLoginSecret = R"v(bUilt-1n-S3cret)v";\n' \
  >"$build/client/generated/client/src/core/config/build_settings.h"
# The demo e2e test's client: a build inside another build directory, with a secret of its own.
nested=$work/build/asan/demo_client
mkdir -p "$nested/client/generated/client/src/core/config"
printf 'inline constexpr const char* kTestLoginSecret = R"v(dEmo-Cl1ent-S3cret)v";\n' \
  >"$nested/client/generated/client/src/core/config/build_settings.h"

# name # what the package tree gets besides its clean files # want (pass or fail)
cases=(
  "clean package#true#pass"
  "test-login secret file content#printf 'x%sx' Zq81tBv0QmXk2s9LpRw4 >\$tree/lib/libclientcore.so#fail"
  "secret the build carries#printf 'bUilt-1n-S3cret' >>\$tree/lib/libclientcore.so#fail"
  "secret a second build carries#printf 'dEmo-Cl1ent-S3cret' >>\$tree/lib/libclientcore.so#fail"
  "signing key seed as hex#echo $seed_hex >\$tree/etc/key.txt#fail"
  "signing key seed as raw bytes#xxd -r -p <<<$seed_hex >\$tree/etc/key.bin#fail"
  "public key as the daemon's variable carries it#echo VANTORELL_RUNTIME_SIGNING_KEYS=$public >>\$tree/etc/unit#fail"
  "public key as standard base64#printf '%s' $public | tr -- '-_' '+/' >\$tree/etc/key.b64#fail"
  "a demo directory#mkdir \$tree/etc/demo && echo hi >\$tree/etc/demo/readme#fail"
  "the demo's private server key#echo PrivateKey=$private_key >\$tree/etc/wg.conf#fail"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='#' read -r name plant want <<<"$entry"
  tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree/lib" "$tree/etc"
  printf 'ExecStart=/usr/lib/vantorell/sbin/vantorell-tunneld\n' >"$tree/etc/unit"
  head -c 4096 /dev/urandom >"$tree/lib/libclientcore.so"
  eval "$plant"
  out=$(python3 "$search" "$tree" "$build" "$nested" 2>&1)
  rc=$?
  if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -ne 1 ]]; then
    echo "FAIL [$name]: exit $rc, want $want: $out"
    failures=$((failures + 1))
  fi
done

# A tree without the daemon's name shows a search that reads nothing; it must not pass.
rm -rf "$work/empty" && mkdir "$work/empty" && : >"$work/empty/file"
if python3 "$search" "$work/empty" "$build" >/dev/null 2>&1; then
  echo "FAIL [search that finds nothing]: passed"
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all $((${#cases[@]} + 1)) cases passed"
