#!/usr/bin/env bash
# Checks a built vantorell .deb without installing it: control fields, files, the systemd unit,
# the desktop entry, that the client finds every library it needs, and lintian; and that it
# holds no development secret: neither the test-login secret of the build it was made from nor
# anything of the demo that `make run` keeps in this or a neighbouring build directory.
# Usage: check_package.sh <contents|lintian> <package directory>
#        check_package.sh secrets <package directory> <build directory>
set -uo pipefail
# What dpkg-deb, the loader and lintian say is parsed below: in English, whatever the user reads.
export LC_ALL=C

what=$1
deb=$(ls "$2"/vantorell_*.deb 2>/dev/null | head -n 1)
if [[ -z "$deb" ]]; then
  echo "no vantorell_*.deb in $2" >&2
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

check_contents() {
  local info contents root
  info=$(dpkg-deb --info "$deb") || { fail "dpkg-deb --info failed"; return; }
  contents=$(dpkg-deb --contents "$deb") || { fail "dpkg-deb --contents failed"; return; }
  echo "$info"
  echo "$contents"

  # Metadata as the client's updater reads it: Package and Maintainer name the publisher.
  local fields
  fields=$(dpkg-deb -f "$deb" Package Maintainer)
  [[ "$(dpkg-deb -f "$deb" Package)" == vantorell ]] || fail "Package is not vantorell"
  grep -qi vantorell <<<"$(dpkg-deb -f "$deb" Maintainer)" || fail "Maintainer does not name Vantorell: $fields"
  [[ "$(dpkg-deb -f "$deb" Architecture)" == "$(dpkg --print-architecture)" ]] || fail "Architecture"
  # Dependencies computed from the shared libraries, plus the tools the scripts call.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for dep in libc6 libgtk-3-0 libsodium23 libsecret-1-0 passwd init-system-helpers nftables \
             iproute2 wireguard-tools procps systemd-resolved systemd adwaita-icon-theme libcurl4; do
    grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
  done
  [[ "$(dpkg-deb -f "$deb" Recommends)" == wireguard-go ]] || fail "Recommends is not wireguard-go"
  for script in postinst prerm postrm; do
    grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$info" ||
      fail "control member $script missing or not executable"
  done

  root=$(mktemp -d)
  trap 'rm -rf "$root"' RETURN
  dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x failed"; return; }

  local daemon=$root/usr/lib/vantorell/sbin/vantorell-tunneld
  local client=$root/usr/lib/vantorell/bin/vantorell_client
  [[ -x "$daemon" ]] || fail "daemon missing: /usr/lib/vantorell/sbin/vantorell-tunneld"
  [[ -x "$client" ]] || fail "client missing: /usr/lib/vantorell/bin/vantorell_client"
  for lib in libvantorell_engine.so libclientcore.so libvantorell_app_links_plugin.so \
             libvantorell_secure_storage_plugin.so libvantorell_window_manager_plugin.so; do
    [[ -f "$root/usr/lib/vantorell/bin/lib/$lib" ]] || fail "lib/$lib missing beside the client"
  done
  [[ "$(readlink "$root/usr/bin/vantorell_client")" == ../lib/vantorell/bin/vantorell_client ]] ||
    fail "/usr/bin/vantorell_client does not link to the client"
  [[ -f "$root/usr/share/doc/vantorell/copyright" ]] || fail "copyright missing"
  # The root install step of updates: root's, 0755, as pkexec starts it.
  grep -qE '^-rwxr-xr-x root/root .* \./usr/lib/vantorell/sbin/vantorell-update-install$' \
    <<<"$contents" || fail "install step missing or not root 0755: /usr/lib/vantorell/sbin/vantorell-update-install"

  # Every library the client and its lib/ need resolves inside the package or on the system.
  # The client is started through /usr/bin's link with the loader in listing mode, as the
  # desktop starts it, so $ORIGIN is what the kernel gives a program started through a link.
  local missing
  missing=$({
    LD_TRACE_LOADED_OBJECTS=1 "$root/usr/bin/vantorell_client"
    for f in "$root"/usr/lib/vantorell/bin/lib/*.so; do ldd "$f"; done
  } | grep "not found")
  [[ -z "$missing" ]] || fail "unresolved libraries: $missing"

  # The unit: started at boot, restarted on failure, starting the packaged daemon, and every
  # environment variable the daemon reads documented with its default.
  local unit=$root/lib/systemd/system/vantorell-tunneld.service
  if [[ ! -f "$unit" ]]; then
    fail "unit missing: /lib/systemd/system/vantorell-tunneld.service"
  else
    grep -qx "ExecStart=/usr/lib/vantorell/sbin/vantorell-tunneld" "$unit" || fail "ExecStart"
    grep -qx "Restart=on-failure" "$unit" || fail "Restart=on-failure"
    grep -qx "WantedBy=multi-user.target" "$unit" || fail "WantedBy"
    for var in "VANTORELL_TUNNELD_SOCKET=/run/vantorell/tunneld.sock" \
               "VANTORELL_TUNNELD_STATE_DIR=/var/lib/vantorell" \
               "VANTORELL_TUNNELD_GROUP=vantorell" VANTORELL_TUNNELD_ALLOWED_UID= \
               VANTORELL_RUNTIME_SIGNING_KEYS= VANTORELL_LINUX_XRAY_BIN= \
               VANTORELL_LINUX_AWG_BIN= VANTORELL_LINUX_WG_BIN=; do
      grep -qx "#Environment=$var" "$unit" || fail "unit does not document $var"
    done
    ! grep -q '^Environment=' "$unit" || fail "unit sets a variable instead of documenting it"
    # Verified as a copy that starts the extracted daemon, since nothing is installed here.
    local verify_dir verify
    verify_dir=$(mktemp -d)
    sed "s|^ExecStart=|ExecStart=$root|" "$unit" >"$verify_dir/vantorell-tunneld.service"
    verify=$(systemd-analyze verify "$verify_dir/vantorell-tunneld.service" 2>&1) ||
      fail "systemd-analyze verify: $verify"
    # The confinement, as systemd scores it: at most 2.5 ("OK").
    local security score
    security=$(systemd-analyze security --offline=true --no-pager \
      "$verify_dir/vantorell-tunneld.service" 2>&1)
    score=$(sed -n 's/.*Overall exposure level for vantorell-tunneld.service: \([0-9.]*\).*/\1/p' \
      <<<"$security")
    echo "unit exposure: ${score:-none}"
    if [[ -z "$score" ]]; then
      fail "systemd-analyze security gave no score: $security"
    elif ! awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }'; then
      echo "$security"
      fail "unit exposure $score is above 2.5"
    fi
    rm -rf "$verify_dir"
  fi

  # The desktop entry: valid, handles vantorell:// links, starts the client with the link, and
  # names an icon the package ships.
  local entry=$root/usr/share/applications/com.vantorell.client.desktop
  if [[ ! -f "$entry" ]]; then
    fail "desktop entry missing"
  else
    desktop-file-validate "$entry" || fail "desktop-file-validate"
    grep -qx "MimeType=x-scheme-handler/vantorell;" "$entry" || fail "MimeType"
    grep -qx "Exec=/usr/bin/vantorell_client %u" "$entry" || fail "Exec does not pass the link"
    local icon
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "icon $icon not shipped"
  fi
}

check_lintian() {
  local out
  # Errors only fail the check; warnings are printed for the reader.
  out=$(lintian --no-tag-display-limit --display-level ">=warning" "$deb" 2>&1)
  echo "$out"
  if grep -q '^E: ' <<<"$out"; then
    fail "lintian reports errors"
  fi
}

check_secrets() {
  local build=$1 root builds=()
  root=$(mktemp -d)
  trap 'rm -rf "$root"' RETURN
  dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x failed"; return; }
  builds+=("$build")
  # The build directories beside this one (make run's build/run) and inside them (the demo e2e
  # test's client): each may hold demo material or a build carrying a secret.
  for dir in "$(dirname "$build")"/*/ "$(dirname "$build")"/*/*/; do
    dir=${dir%/}
    [[ -f "$dir/CMakeCache.txt" && "$(realpath "$dir")" != "$(realpath "$build")" ]] &&
      builds+=("$dir")
  done
  python3 "$(dirname "$0")/dev_secrets.py" "$root" "${builds[@]}" ||
    fail "the package holds development secrets"
}

case "$what" in
  contents) check_contents ;;
  lintian) check_lintian ;;
  secrets) check_secrets "$3" ;;
  *) echo "unknown check $what" >&2; exit 2 ;;
esac

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all $what checks passed"
