# shellcheck shell=bash
# The demo's servers for the catalog's other locations (sourced after common.sh, never run): an
# AmneziaWG server where the AmneziaWG tools are installed, an Xray REALITY server where the Xray
# engine is. Each gets fresh keys per run; its configuration and the members of its location's
# bundles come from the same values, so what the service hands out matches what the server
# expects. Where an engine is missing its location has no server: the demo service lists it as
# unavailable (in maintenance), and one line says which engine brings it and how to add it. The
# demo never runs a stand-in for an engine.
#
#   demo_prepare_locations DIR   decides, writes the servers' files into DIR and says one line
#                                per location; DIR/served lists the engines (awg, reality)
#   demo_start_awg DIR NS LOG    the AmneziaWG server in the namespace NS
#   demo_start_reality DIR NS LOG PIDS
#                                the borrowed TLS site and the REALITY server in NS
#   demo_write_locations DIR     DIR/locations.json (the demo service's servers file) from the
#                                engines DIR/served still lists

AWG_HOW="to add it, install awg and awg-quick (version v3.1.) and amneziawg-go (see README, Engines)"
XRAY_HOW="to add it, put the xray program on PATH or name it in VANTORELL_LINUX_XRAY_BIN (see README, Engines)"

# Why the AmneziaWG server cannot run here (empty when it can): the tools the daemon takes
# (awg-quick, or VANTORELL_LINUX_AWG_BIN, and awg with a version holding "v3.1.") and the
# user-space program the server runs on.
awg_engine_missing() {
  local quick=${VANTORELL_LINUX_AWG_BIN:-} version
  if [[ -n $quick ]]; then
    [[ -x $quick ]] || { echo "VANTORELL_LINUX_AWG_BIN ($quick) is not a program"; return; }
  elif ! command -v awg-quick >/dev/null; then
    echo "awg-quick is not installed"
    return
  fi
  if ! command -v awg >/dev/null; then
    echo "awg is not installed"
    return
  fi
  version=$(timeout 5 awg --version 2>/dev/null | head -n 1 || true)
  if [[ $version != *v3.1.* ]]; then
    echo "awg reports ${version:-no version}, not v3.1."
    return
  fi
  command -v amneziawg-go >/dev/null || echo "amneziawg-go is not installed"
}

# The AmneziaWG quick program the demo uses for its server: the daemon's.
awg_quick_program() { printf '%s\n' "${VANTORELL_LINUX_AWG_BIN:-$(command -v awg-quick)}"; }

# The Xray program, as the daemon finds it; empty when there is none.
xray_program() {
  if [[ -n ${VANTORELL_LINUX_XRAY_BIN:-} ]]; then
    printf '%s\n' "$VANTORELL_LINUX_XRAY_BIN"
  else
    command -v xray || true
  fi
}

xray_engine_missing() {
  local program
  program=$(xray_program)
  if [[ -n ${VANTORELL_LINUX_XRAY_BIN:-} && ! -x $program ]]; then
    echo "VANTORELL_LINUX_XRAY_BIN ($program) is not a program"
  elif [[ -z $program ]]; then
    echo "xray is not installed"
  fi
}

# A random number from 0 to n-1.
random_below() { echo $(($(od -An -N4 -tu4 /dev/urandom | tr -d ' \n') % $1)); }

# A WireGuard-style key (standard base64) in the base64url form without padding Xray takes.
url_key() { tr '+/' '-_' <<<"$1" | tr -d '=\n'; }

# The AmneziaWG server's configuration (DIR/vdemo-awg.conf) and its location's bundle members
# (DIR/awg.location): keys, header protection key and obfuscation values fresh for this run.
demo_awg_configure() {
  local dir=$1 server_key client_key server_public client_public protection i
  server_key=$(wg genkey)
  client_key=$(wg genkey)
  server_public=$(wg pubkey <<<"$server_key")
  client_public=$(wg pubkey <<<"$client_key")
  protection=$(head -c 32 /dev/urandom | base64)
  local s1=$((12 + $(random_below 53))) s2=$((12 + $(random_below 53)))
  local s3=$((12 + $(random_below 53))) s4=$((12 + $(random_below 21)))
  local jc=$((1 + $(random_below 5))) jmin=$((40 + $(random_below 40)))
  local jmax=$((jmin + $(random_below 200)))
  # Four header ranges, one in each quarter of the 32-bit space above the plain message types,
  # so they never overlap.
  local lo=() hi=()
  for i in 0 1 2 3; do
    lo[i]=$((5 + i * 1000000000 + $(random_below 900000000)))
    hi[i]=$((lo[i] + 1 + $(random_below 1000)))
  done
  (
    umask 077
    cat >"$dir/$SERVER_AWG.conf" <<EOF
[Interface]
PrivateKey = $server_key
Address = $AWG_TUNNEL_SERVER_ADDR/24
ListenPort = $AWG_PORT
HeaderProtectionKey = $protection
RandomTrailers = on
DisableCookies = off
ContentPaddingAddition = 0-16
RekeyAfterTime = 120-180
RekeyTimeout = 5-5
RejectAfterTime = 181-200
KeepaliveTimeout = 10-10
MaxHandshakeAttempts = 20-20
Jc = $jc
Jmin = $jmin
Jmax = $jmax
S1 = $s1
S2 = $s2
S3 = $s3
S4 = $s4
H1 = ${lo[0]}-${hi[0]}
H2 = ${lo[1]}-${hi[1]}
H3 = ${lo[2]}-${hi[2]}
H4 = ${lo[3]}-${hi[3]}

[Peer]
PublicKey = $client_public
AllowedIPs = $AWG_TUNNEL_CLIENT_ADDR/32
EOF
    cat >"$dir/awg.location" <<EOF
"$LOCATION_AWG":{"protocol":"amneziawg",
 "server":{"server_id":"$LOCATION_AWG","country_code":"FI","host":"$AWG_ADDR","port":$AWG_PORT},
 "routing":{"mode":"full_tunnel","allowed_ips":["0.0.0.0/0"]},
 "dns":{"servers":["$AWG_TUNNEL_SERVER_ADDR"]},
 "awg":{"private_key":"$client_key","public_key":"$server_public",
  "addresses":["$AWG_TUNNEL_CLIENT_ADDR/32"],"dns":["$AWG_TUNNEL_SERVER_ADDR"],
  "header_protection_key":"$protection","random_trailers":true,"disable_cookies":false,
  "jc":$jc,"jmin":$jmin,"jmax":$jmax,"s1":$s1,"s2":$s2,"s3":$s3,"s4":$s4,
  "h1":[${lo[0]},${hi[0]}],"h2":[${lo[1]},${hi[1]}],"h3":[${lo[2]},${hi[2]}],"h4":[${lo[3]},${hi[3]}],
  "content_padding_addition":[0,16],"rekey_after_time":[120,180],"rekey_timeout":[5,5],
  "reject_after_time":[181,200],"keepalive_timeout":[10,10],"max_handshake_attempts":[20,20],
  "persistent_keepalive":[25,25]}}
EOF
  )
}

# The REALITY server's configuration (DIR/reality.json), the certificate of the site it borrows
# the handshake from (DIR/reality-site.{crt,key}) and its location's bundle members
# (DIR/reality.location): an X25519 key pair, a client id and a short id fresh for this run.
demo_reality_configure() {
  local dir=$1 key public uuid short
  key=$(wg genkey)
  public=$(wg pubkey <<<"$key")
  uuid=$(cat /proc/sys/kernel/random/uuid)
  short=$(openssl rand -hex 8)
  (
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=$REALITY_SERVER_NAME" -addext "subjectAltName=DNS:$REALITY_SERVER_NAME" \
      -keyout "$dir/reality-site.key" -out "$dir/reality-site.crt" 2>/dev/null
    cat >"$dir/reality.json" <<EOF
{
  "log": {"loglevel": "warning"},
  "inbounds": [{
    "listen": "$REALITY_ADDR", "port": $REALITY_PORT, "protocol": "vless",
    "settings": {"clients": [{"id": "$uuid", "flow": "xtls-rprx-vision"}], "decryption": "none"},
    "streamSettings": {
      "network": "tcp", "security": "reality",
      "realitySettings": {"dest": "$REALITY_SITE", "xver": 0,
        "serverNames": ["$REALITY_SERVER_NAME"], "privateKey": "$(url_key "$key")",
        "shortIds": ["$short"]}
    }
  }],
  "outbounds": [{"protocol": "freedom", "tag": "direct"}]
}
EOF
    cat >"$dir/reality.location" <<EOF
"$LOCATION_REALITY":{"protocol":"xray.reality",
 "server":{"server_id":"$LOCATION_REALITY","country_code":"NL","host":"$REALITY_ADDR","port":$REALITY_PORT},
 "routing":{"mode":"full_tunnel"},
 "dns":{"servers":["$REALITY_DNS_ADDR"]},
 "xray":{"uuid":"$uuid","flow":"xtls-rprx-vision","security":"reality",
  "server_name":"$REALITY_SERVER_NAME","public_key":"$(url_key "$public")","short_id":"$short",
  "fingerprint":"chrome"}}
EOF
  )
}

demo_prepare_locations() {
  local dir=$1 missing
  : >"$dir/served"
  missing=$(awg_engine_missing)
  if [[ -z $missing ]]; then
    demo_awg_configure "$dir"
    echo awg >>"$dir/served"
  else
    say "the AmneziaWG location $LOCATION_AWG is listed as unavailable: the AmneziaWG engine brings it ($missing); $AWG_HOW"
  fi
  missing=$(xray_engine_missing)
  if [[ -z $missing ]]; then
    demo_reality_configure "$dir"
    echo reality >>"$dir/served"
  else
    say "the Xray REALITY location $LOCATION_REALITY is listed as unavailable: the Xray engine brings it ($missing); $XRAY_HOW"
  fi
}

# Takes an engine off DIR/served (its server did not start).
demo_drop_served() {
  local dir=$1 engine=$2
  grep -vx "$engine" "$dir/served" >"$dir/served.new" || true
  mv "$dir/served.new" "$dir/served"
}

demo_write_locations() {
  local dir=$1 engine first=1
  (
    umask 077
    {
      printf '{'
      while read -r engine; do
        ((first)) || printf ','
        first=0
        cat "$dir/$engine.location"
      done <"$dir/served"
      printf '}\n'
    } >"$dir/locations.json"
  )
}

# Waits up to 5 s for a listening socket in the namespace (ss filter words in $3...).
wait_listening() {
  local ns=$1 kind=$2
  shift 2
  for _ in $(seq 50); do
    [[ -n $(ip netns exec "$ns" ss -Hl"$kind" "$@" 2>/dev/null) ]] && return 0
    sleep 0.1
  done
  return 1
}

demo_start_awg() {
  local dir=$1 ns=$2 log=$3
  ip netns exec "$ns" ip addr add "$AWG_ADDR/24" dev "$VETH_SERVERS"
  # The user-space program, as for WireGuard: no kernel module is assumed.
  if ! ip netns exec "$ns" env WG_QUICK_USERSPACE_IMPLEMENTATION=amneziawg-go \
    "$(awg_quick_program)" up "$dir/$SERVER_AWG.conf" >>"$log" 2>&1; then
    return 1
  fi
  wait_listening "$ns" un "sport = :$AWG_PORT"
}

demo_start_reality() {
  local dir=$1 ns=$2 log=$3 pids=$4
  ip netns exec "$ns" ip addr add "$REALITY_ADDR/24" dev "$VETH_SERVERS"
  ip netns exec "$ns" ip addr add "$REALITY_DNS_ADDR/32" dev lo
  ip netns exec "$ns" openssl s_server -accept "$REALITY_SITE" -tls1_3 -www -quiet \
    -cert "$dir/reality-site.crt" -key "$dir/reality-site.key" >>"$log" 2>&1 </dev/null &
  process_id $! >>"$pids"
  wait_listening "$ns" tn "sport = :${REALITY_SITE##*:}" || return 1
  ip netns exec "$ns" "$(xray_program)" run -c "$dir/reality.json" >>"$log" 2>&1 </dev/null &
  process_id $! >>"$pids"
  wait_listening "$ns" tn "sport = :$REALITY_PORT"
}
