# shellcheck shell=bash
# Shared by scripts/run and the demo's helpers (sourced, never run): the names the demo gives to
# what it makes, its material in the build directory, and the clean-up of a run, also of one
# that was killed.

DEMO_PORT=18480
DEMO_URL="http://127.0.0.1:$DEMO_PORT/v1"
NS_SERVERS=vantorell-demo-servers
NS_DAEMON=vantorell-demo-daemon
VETH_DAEMON=vdemo-daemon   # in the daemon's namespace
VETH_SERVERS=vdemo-servers # in the servers' namespace
# The WireGuard server's interface: wireguard-go keeps its control socket under /run/wireguard,
# which every network namespace shares, so a name nobody else uses.
SERVER_WG=vdemo-wg
DAEMON_ADDR=192.0.2.1
SERVER_ADDR=192.0.2.2
TUNNEL_SERVER_ADDR=10.8.0.1
TUNNEL_CLIENT_ADDR=10.8.0.2
DEMO_NAME=demo.vantorell.test # the name the demo's name server answers behind the tunnel
# The catalog's other locations, each served on an address of its own when its engine is
# installed (scripts/demo/servers.sh). The AmneziaWG server needs a port of its own as well:
# wireguard-go listens on every address of the namespace.
LOCATION_AWG=demo-fi-amneziawg
LOCATION_REALITY=demo-nl-reality
SERVER_AWG=vdemo-awg # amneziawg-go keeps its control socket under /run/amneziawg, shared too
AWG_ADDR=192.0.2.3
AWG_PORT=51821
AWG_TUNNEL_SERVER_ADDR=10.8.1.1
AWG_TUNNEL_CLIENT_ADDR=10.8.1.2
REALITY_ADDR=192.0.2.4
REALITY_PORT=443
REALITY_DNS_ADDR=10.8.2.1       # the name server behind the REALITY server
REALITY_SITE=127.0.0.1:8443     # the TLS 1.3 site whose handshake the REALITY server borrows
REALITY_SERVER_NAME=$DEMO_NAME
SOCKET_DIR=/run/vantorell     # the client always calls the daemon there
RUN_PREFIX=/run/vantorell-demo.
DEMO_CLIENT_TARGETS=(vantorell_client)
DEMO_TOOL_TARGETS=(vantorell-tunneld vantorell-fake-control-plane vantorell-demo-vault)

say() { printf 'make run: %s\n' "$*" || true; }
complain() { printf 'make run: %s\n' "$*" >&2 || true; }

# The demo's key and test-login secret, made once per build directory and never anywhere else:
# <build>/demo/signing_key.pem, signing_keys.json (its public half as the daemon takes it) and
# test_login_secret, all mode 600 in a directory of mode 700.
demo_material() {
  local dir=$1/demo
  mkdir -p "$dir"
  chmod 700 "$dir"
  (
    umask 077
    if [[ ! -s $dir/signing_key.pem ]]; then
      openssl genpkey -algorithm ed25519 -out "$dir/signing_key.pem" 2>/dev/null
      rm -f "$dir/signing_keys.json"
    fi
    if [[ ! -s $dir/signing_keys.json ]]; then
      local public
      public=$(openssl pkey -in "$dir/signing_key.pem" -pubout -outform DER | tail -c 32 |
        base64 | tr '+/' '-_' | tr -d '=\n')
      printf '{"vantorell-demo":"%s"}\n' "$public" >"$dir/signing_keys.json"
    fi
    if [[ ! -s $dir/test_login_secret ]]; then
      head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n' >"$dir/test_login_secret"
    fi
  )
  chmod 600 "$dir/signing_key.pem" "$dir/signing_keys.json" "$dir/test_login_secret"
}

# The settings of the client build the demo signs in with: a development build at the demo
# service, with the automatic developer sign-in and this build directory's secret.
demo_client_settings() {
  local build=$1
  printf '%s\n' \
    -DVANTORELL_FLAVOR=dev \
    "-DAPI_BASE_URL=$DEMO_URL" \
    -DWEB_BASE_URL=http://127.0.0.1:$DEMO_PORT \
    "-DVANTORELL_TEST_LOGIN_SECRET_FILE=$(realpath "$build")/demo/test_login_secret" \
    -DVANTORELL_TEST_LOGIN_EXTERNAL_REF=demo-user \
    -DVANTORELL_TEST_LOGIN_DEVICE=demo-desktop \
    -DVANTORELL_TEST_LOGIN_FIXTURE=demo \
    -DVANTORELL_AUTO_DEV_LOGIN=true
}

# How long a step of the demo's build takes on one core, on average over a first build (a
# Release build of the client, the daemon, the demo service and its vault tool, without a
# compiler cache: its 429 steps, 342 of them compiles of 1 to 21 s each, about 8 s on average);
# from which make run says how long a first build takes on this machine.
BUILD_STEP_CORE_SECONDS=8

# The steps of a whole build of the targets in dir (what a first build does), or nothing when
# that cannot be told. (A dry run cannot tell what is left: the project's globs make ninja
# regenerate itself first.)
build_steps() {
  local dir=$1
  shift
  ninja -C "$dir" -t commands "$@" 2>/dev/null | wc -l || true
}

# "about N minutes" for steps build steps on this machine's cores.
build_duration() {
  local steps=$1 cores minutes
  cores=$(nproc)
  minutes=$(((steps * BUILD_STEP_CORE_SECONDS / cores + 59) / 60))
  if ((minutes <= 1)); then echo "about a minute"; else echo "about $minutes minutes"; fi
}

# Shows the progress of the build whose output comes on standard input, and keeps all of it in
# the file log: on a terminal one line that ninja's [n/N] count keeps updating, elsewhere (a log,
# a pipe) a line every VANTORELL_DEMO_PROGRESS_SECONDS (30) while it builds.
build_progress() {
  local log=$1 every=${VANTORELL_DEMO_PROGRESS_SECONDS:-30} line="" count="" last=$SECONDS
  local width=80 terminal=0 status
  if [[ -t 1 ]]; then
    terminal=1
    width=$(tput cols 2>/dev/null || echo 80)
  fi
  : >"$log"
  while true; do
    IFS= read -r -t 1 part && status=0 || status=$?
    line+=$part
    if ((status == 0)); then
      printf '%s\n' "$line" >>"$log"
      if [[ $line =~ ^\[([0-9]+/[0-9]+)\]\ (.*)$ ]]; then
        count=${BASH_REMATCH[1]}
        if ((terminal)); then
          local shown="make run: building [$count] ${BASH_REMATCH[2]}"
          printf '\r\033[K%s' "${shown:0:width-1}" || true
        fi
      fi
      line=""
    elif ((status <= 128)); then
      [[ -n $line ]] && printf '%s\n' "$line" >>"$log"
      break
    fi
    if ((!terminal && SECONDS - last >= every)) && [[ -n $count ]]; then
      say "building: [$count] steps done"
      last=$SECONDS
    fi
  done
  if ((terminal)) && [[ -n $count ]]; then printf '\r\033[K' || true; fi
  return 0
}

# The start time of a live process (none for one that ended, a zombie included); its fields
# are read after the program's name, which may hold spaces.
start_time() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -ra fields <<<"${stat##*) }"
  [[ ${fields[0]} != Z ]] && printf '%s\n' "${fields[19]}"
  return 0
}

# "pid start-time" of a process, so that a pid the system gave to another process since is
# never signalled.
process_id() { printf '%s %s\n' "$1" "$(start_time "$1")"; }

# True while pid is still the process that started at start (its recorded start time).
same_process() { [[ -n $1 && -n $2 && "$(start_time "$1")" == "$2" ]]; }

# The clean-up runs while the processes it ends may end by themselves at the same moment (Ctrl+C
# reaches the whole process group): a signal to a process that is gone already is no failure,
# and no step of it may stop the clean-up.

# Ends the processes recorded in a run directory's pids file (those still the same processes).
end_recorded() {
  local file=$1/pids pid start alive
  [[ -f $file ]] || return 0
  while read -r pid start; do
    if same_process "$pid" "$start"; then kill -TERM "$pid" 2>/dev/null || true; fi
  done <"$file"
  # The daemon takes its tunnel down before it ends.
  for _ in $(seq 150); do
    alive=0
    while read -r pid start; do
      if same_process "$pid" "$start"; then alive=1; fi
    done <"$file"
    ((alive)) || return 0
    sleep 0.1
  done
  while read -r pid start; do
    if same_process "$pid" "$start"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done <"$file"
  return 0
}

# Ends every process of a demo namespace and removes it; its links go with it.
remove_namespace() {
  local ns=$1 pids
  ip netns list 2>/dev/null | grep -qw "^$ns" || return 0
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  if [[ -n $pids ]]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 50); do
      [[ -z $(ip netns pids "$ns" 2>/dev/null || true) ]] && break
      sleep 0.1
    done
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    # shellcheck disable=SC2086
    if [[ -n $pids ]]; then kill -KILL $pids 2>/dev/null || true; fi
  fi
  ip netns del "$ns" 2>/dev/null || true
  return 0
}

# The socket directory bound at the default path for a run, when it is one of the demo's.
unbind_socket_dir() {
  local source
  source=$(findmnt -n -o SOURCE "$SOCKET_DIR" 2>/dev/null | sed -n 's/.*\[\(.*\)\]$/\1/p' || true)
  if [[ $source == *vantorell-demo.* ]]; then
    umount "$SOCKET_DIR" 2>/dev/null || umount -l "$SOCKET_DIR" 2>/dev/null || true
  fi
  return 0
}

# Everything of one run: its processes, namespaces, the bound socket directory and its
# temporary directory.
clean_run() {
  local run=$1
  if [[ -n $run && -d $run ]]; then end_recorded "$run"; fi
  remove_namespace "$NS_DAEMON"
  remove_namespace "$NS_SERVERS"
  # The link pair goes with its namespaces, unless the run stopped before it moved them there.
  local link
  for link in "$VETH_DAEMON" "$VETH_SERVERS"; do
    if ip link show "$link" >/dev/null 2>&1; then ip link del "$link" 2>/dev/null || true; fi
  done
  unbind_socket_dir
  if [[ -n $run && -f $run/made-dirs ]]; then
    local dir
    while read -r dir; do
      rm -f "$dir/$SERVER_WG.sock" "$dir/$SERVER_AWG.sock"
      rmdir "$dir" 2>/dev/null || true
    done <"$run/made-dirs"
  fi
  if [[ -n $run && $run == "$RUN_PREFIX"* ]]; then rm -rf "$run" 2>/dev/null || true; fi
  return 0
}

# What a killed run left: its namespaces, its socket directory binding, its processes and
# temporary directories. Prints one line when there was something.
clean_stale() {
  local found=0 run
  ip netns list 2>/dev/null | grep -Eqw "^($NS_DAEMON|$NS_SERVERS)" && found=1
  ip link show "$VETH_DAEMON" >/dev/null 2>&1 && found=1
  for run in "$RUN_PREFIX"*; do
    [[ -d $run ]] || continue
    local owner
    owner=$(cat "$run/owner" 2>/dev/null || true)
    # A run still going on belongs to someone else's make run.
    if [[ -n $owner ]] && same_process "${owner%% *}" "${owner#* }"; then
      continue
    fi
    found=1
    clean_run "$run"
  done
  if ((found)); then
    say "cleared what an earlier, killed run left behind"
    clean_run ""
  fi
}

# True when a killed run left something the next run clears.
stale_present() {
  local run owner
  ip netns list 2>/dev/null | grep -Eqw "^($NS_DAEMON|$NS_SERVERS)" && return 0
  ip link show "$VETH_DAEMON" >/dev/null 2>&1 && return 0
  for run in "$RUN_PREFIX"*; do
    [[ -d $run ]] || continue
    owner=$(cat "$run/owner" 2>/dev/null || true)
    [[ -n $owner ]] && same_process "${owner%% *}" "${owner#* }" || return 0
  done
  return 1
}

# True when a run of make run is going on now.
demo_running() {
  local run owner
  for run in "$RUN_PREFIX"*; do
    owner=$(cat "$run/owner" 2>/dev/null || true)
    if [[ -n $owner ]] && same_process "${owner%% *}" "${owner#* }"; then return 0; fi
  done
  return 1
}
