#!/usr/bin/env bash
# The database client's bounds, measured on the built agent (release
# preset) against bench/mysql_peer.py listening on 127.0.0.1:3306. Run as
# root on Debian:
#
#   bench/mysql_bounds.sh [--debug]
#
# Everything runs in a private network namespace (its own loopback, so the
# peer can take port 3306 whatever listens there on the machine) and a
# private mount namespace (a tmpfs over /home holds the configuration, as
# scripts/run.sh does). For each peer mode it starts a report receiver, the
# peer and the agent, and prints the seconds from the agent's start to the
# first report, the agent's VmHWM at that moment, the number of schemas in
# that report and the agent's "[mysql] " lines (DEBUG off, as installed;
# --debug turns it on, and the report is also logged in pieces, a second
# copy of it):
#   normal      three rows at once (the usual footprint, for comparison)
#   drip-login  the login's verdict one byte every 2 s
#   drip-rows   the rows one byte every 2 s after the first
#   stream      rows as fast as the agent takes them, for 20 s
#   nobody      a normal peer run as uid 65534: also whether a login packet
#               reached it
# Every process it starts is stopped by its id; the temporary directory goes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$(dirname "$0")/.."
src=$PWD

# (--inside: the script's own run again inside the namespaces.)
usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--debug]" >&2
  exit 2
}
debug=false
if [[ ${1:-} == --debug ]]; then debug=true; shift; fi
[[ $# -eq 0 || ($# -eq 1 && $1 == --inside) ]] || usage "unknown argument '$1'"
if [[ ${1:-} != --inside ]]; then
  (( $(id -u) == 0 )) || { echo "bench/mysql_bounds.sh: run as root (namespaces)" >&2; exit 1; }
  cmake --preset release >/dev/null
  cmake --build --preset release --target quorvane >/dev/null
  again=(--inside)
  [[ $debug == true ]] && again=(--debug --inside)
  exec unshare --net --mount "$0" "${again[@]}"
fi

source "$here/../scripts/lib/receiver.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/processes.sh"
agent=$src/build/release/quorvane
ip link set lo up
mount -t tmpfs tmpfs /home
mkdir -p /home/tavik/sites/shop.example /home/tavik/logs
work=$(mktemp -d /tmp/quorvane-mysql-bounds-XXXXXX)
chmod 755 "$work"
trap 'stop_processes; rm -rf "$work"' EXIT

# run_case NAME MODE [USER]: one agent run against one peer.
run_case() {
  local name=$1 mode=$2 user=${3:-root} dir=$work/$1
  mkdir -p "$dir/dump"
  local port
  start_receiver "$dir/receiver.out" --dump "$dir/dump" || exit 1
  pids+=("$receiver")
  setpriv --reuid="$user" --regid="$user" --clear-groups \
    /usr/bin/python3 "$src/bench/mysql_peer.py" "$mode" >"$dir/peer.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q listening "$dir/peer.out" 2>/dev/null && break; sleep 0.1; done
  write_agent_config "" <<CONFIG
API_URL=http://127.0.0.1:$port/api/metrics
AGENT_TOKEN=bench-token
DEBUG=$debug
DB_USERNAME=bench
DB_PASSWORD=bench-password
SITES_DIRECTORY=/home/tavik/sites/
LOGS_DIRECTORY=/home/tavik/logs/
SKIP_BACKUPS_CACHE_SIZE=true
CONFIG
  local start agent_pid
  start=$(date +%s.%N)
  "$agent" >"$dir/agent.out" 2>&1 </dev/null &
  agent_pid=$!
  pids+=("$agent_pid")
  for _ in $(seq 1500); do [[ -e $dir/dump/1.head ]] && break; sleep 0.1; done
  local end hwm schemas
  end=$(date +%s.%N)
  hwm=$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$agent_pid/status")
  schemas=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["mysql"]))' \
    "$dir/dump/1.body" 2>/dev/null || echo "no report")
  printf '%-11s first report after %6.1f s   VmHWM %-10s schemas %s\n' \
    "$name" "$(echo "$end - $start" | bc)" "$hwm" "$schemas"
  grep -F '[mysql] ' "$dir/agent.out" | sed 's/^/    agent: /' || true
  if [[ $name == nobody ]]; then
    if grep -q 'login packet received' "$dir/peer.out"; then
      echo "    peer: a login packet arrived"
    else
      echo "    peer: no login packet arrived"
    fi
  fi
  stop_processes
}

run_case normal normal
run_case drip-login drip-login
run_case drip-rows drip-rows
run_case stream stream
run_case nobody normal 65534
