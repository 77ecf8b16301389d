#!/usr/bin/env bash
# The configure-time refusals of the client's build settings, run through the settings check in
# script mode: what each flavor refuses, and how the test-login secret file is read.
# Usage: build_settings_test.sh <cmake> <build_settings.cmake>
set -uo pipefail

cmake=$1
check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fixtures: a good secret file, the same open to others, a link to the good one, an empty one,
# one of two lines.
printf '  demo-secret-42 \n' >"$work/secret"
chmod 600 "$work/secret"
printf 'demo-secret-42\n' >"$work/open"
chmod 640 "$work/open"
ln -s "$work/secret" "$work/link"
: >"$work/empty"
chmod 600 "$work/empty"
printf 'first\nsecond\n' >"$work/two_lines"
chmod 600 "$work/two_lines"
mkdir "$work/dir"
mkfifo "$work/pipe"
chmod 600 "$work/pipe"

dev="-DVANTORELL_FLAVOR=dev -DAPI_BASE_URL=http://127.0.0.1:18480/v1"
prod="-DVANTORELL_FLAVOR=prod -DAPI_BASE_URL=https://vantorell.app/v1 -DWEB_BASE_URL=https://vantorell.app"

# name | settings | expected outcome: "ok:<resolved secret>" or "fail:<text in the message>"
cases=(
  "dev build reads the trimmed secret|$dev -DVANTORELL_AUTO_DEV_LOGIN=true -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/secret|ok:demo-secret-42"
  "dev build without a secret|$dev|ok:"
  "secret given directly|$dev -DVANTORELL_TEST_LOGIN_SECRET=direct|ok:direct"
  "file open to group|$dev -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/open|fail:is open to group or others (mode 640)"
  "file is a link|$dev -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/link|fail:is a link"
  "file missing|$dev -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/none|fail:does not exist"
  "file is a directory|$dev -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/dir|fail:is not a regular file"
  "file is a named pipe|$dev -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/pipe|fail:is not a regular file"
  "file empty|$dev -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/empty|fail:is empty"
  "secret of two lines|$dev -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/two_lines|fail:one line of printable ASCII"
  "secret and file both|$dev -DVANTORELL_TEST_LOGIN_SECRET=x -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/secret|fail:not both"
  "staging may use plain http|-DVANTORELL_FLAVOR=staging -DAPI_BASE_URL=http://127.0.0.1:18480/v1|ok:"
  "clean production build|$prod|ok:"
  "production with the secret file|$prod -DVANTORELL_TEST_LOGIN_SECRET_FILE=$work/secret|fail:must not carry VANTORELL_TEST_LOGIN_SECRET_FILE"
  "production with a secret|$prod -DVANTORELL_TEST_LOGIN_SECRET=x|fail:must not carry VANTORELL_TEST_LOGIN_SECRET"
  "production with the automatic sign-in|$prod -DVANTORELL_AUTO_DEV_LOGIN=' True '|fail:must not enable VANTORELL_AUTO_DEV_LOGIN"
  "Prod with blanks is production|-DVANTORELL_FLAVOR=' Prod ' -DAPI_BASE_URL=https://vantorell.app/v1 -DWEB_BASE_URL=https://vantorell.app -DVANTORELL_TEST_LOGIN_DEVICE=d|fail:must not carry VANTORELL_TEST_LOGIN_DEVICE"
  "production with the demo service|$prod -DAPI_BASE_URL=http://127.0.0.1:18480/v1|fail:must use https for API_BASE_URL"
  "production with a plain-http web site|$prod -DWEB_BASE_URL=http://vantorell.app|fail:must use https for WEB_BASE_URL"
  "production with a developer code|$prod -DVANTORELL_DEV_LOGIN_CODE=code|fail:must not carry VANTORELL_DEV_LOGIN_CODE"
  "production with a test CA|$prod -DVANTORELL_TEST_CA_FILE=/tmp/ca.pem|fail:must not carry VANTORELL_TEST_CA_FILE"
)

failures=0
# Every case in English and in Russian: the tools the check calls answer in the user's language.
# The Russian half must really be Russian, or it tests nothing.
if [[ "$(LANG=C.UTF-8 LANGUAGE=ru LC_ALL='' stat -c %F "$work/dir")" == directory ]]; then
  echo "FAIL: stat does not answer in Russian under LANGUAGE=ru (coreutils' translations missing?)"
  failures=$((failures + 1))
fi
for language in en ru; do
for entry in "${cases[@]}"; do
  IFS='|' read -r name settings want <<<"$entry"
  name="$name ($language)"
  rm -f "$work/result"
  eval "args=($settings)"
  out=$(LANG=C.UTF-8 LANGUAGE=$language LC_ALL='' "$cmake" "${args[@]}" -DRESULT_FILE="$work/result" -P "$check" 2>&1)
  rc=$?
  # CMake wraps its messages; compare them as one line.
  out=$(tr -s ' \n' '  ' <<<"$out")
  case "$want" in
    ok:*)
      if ((rc != 0)); then
        echo "FAIL [$name]: refused: $out"
        failures=$((failures + 1))
      elif [[ "$(cat "$work/result")" != "${want#ok:}" ]]; then
        echo "FAIL [$name]: secret '$(cat "$work/result")', want '${want#ok:}'"
        failures=$((failures + 1))
      fi
      ;;
    fail:*)
      if ((rc == 0)); then
        echo "FAIL [$name]: accepted"
        failures=$((failures + 1))
      elif ! grep -qF -- "${want#fail:}" <<<"$out"; then
        echo "FAIL [$name]: message lacks '${want#fail:}': $out"
        failures=$((failures + 1))
      elif [[ -e "$work/result" ]]; then
        echo "FAIL [$name]: refused but wrote a result"
        failures=$((failures + 1))
      fi
      ;;
  esac
done
done

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all ${#cases[@]} cases passed in both languages"
