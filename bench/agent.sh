#!/usr/bin/env bash
# The agent's footprint and cost per cycle, side by side with two peers from
# Debian (prometheus-node-exporter and collectd, default configurations),
# printed as one table. Run as root on Debian 12:
#
#   bench/agent.sh [--quick]
#
# What it does: installs what is missing (build tools, the peers, strace);
# builds the release preset with the benchmarks; builds fixture trees in a
# temporary directory (bench/fixtures.py: 40 sites, ~12,000 files, logs, a
# data directory of ~30,000 entries, a backup cache); brings up the local
# MariaDB test server (scripts/mariadb-test-server.sh) for the schema
# reading; starts a report receiver on loopback, the two peers by hand on
# loopback, and the agent itself in a private mount namespace (a tmpfs over
# /home holds its configuration, one over /root its backup cache), every
# reading on, with the environment the installed service gives it (the
# Environment= lines of debian/quorvane.service, read from the unit file);
# samples all three after every cycle (bench/side_by_side.py).
# Then 100 cycles back to back in process, in the same environment, for
# growth and the cost of each reading (bench/cycles.cpp), the data-directory
# walk against du -sb (bench/walk.cpp) and the three-level listing against
# find (bench/listing.cpp). bench/table.py prints the table. Every process it
# starts is stopped by its id at the end; the temporary directory goes.
#
# --quick: 3 sampled cycles instead of 6 and 30 cycles in process instead
# of 100 (about 4 minutes instead of 7, on a built tree).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$(dirname "$0")/.."
source "$here/../scripts/lib/receiver.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/readings.sh"
source "$here/../scripts/lib/processes.sh"
src=$PWD

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--quick]" >&2
  exit 2
}
cycles=6 growth=100
case $# in
  0) ;;
  1) [[ $1 == --quick ]] || usage "unknown argument '$1'"; cycles=3 growth=30 ;;
  *) usage "at most one argument, --quick" ;;
esac
(( $(id -u) == 0 )) || { echo "bench/agent.sh: run as root (mount namespace, peers)" >&2; exit 1; }

# --- what it needs ---------------------------------------------------------
scripts/install-deps.sh build
need=()
for p in prometheus-node-exporter collectd strace curl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
  # The packages' scripts must not start the daemons: without an init
  # system they would fail, with one they would run outside our control.
  policy=/usr/sbin/policy-rc.d own_policy=
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && own_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
  [[ -z $own_policy ]] || rm -f "$policy"
fi

echo "== building the release preset with the benchmarks" >&2
cmake --preset release -DQUORVANE_BENCH=ON >/dev/null
targets=(quorvane bench_cycles bench_walk)
[[ -f bench/listing.cpp ]] && targets+=(bench_listing)
cmake --build --preset release --target "${targets[@]}" >/dev/null
bin=$src/build/release

work=$(mktemp -d /tmp/quorvane-bench-agent-XXXXXX)
cleanup() {
  stop_processes
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== fixtures in $work" >&2
python3 bench/fixtures.py "$work" | tee "$work/fixtures.txt" >&2

db_user='' db_password=''
if scripts/mariadb-test-server.sh >/dev/null 2>&1; then
  db_user=quorvane_test db_password='q:u@o/rvane-7'
else
  echo "the MariaDB test server did not come up: the schema reading will log its failure" >&2
fi

start_receiver "$work/receiver.out" --dump "$work/dump" ||
  { echo "the receiver did not start" >&2; exit 1; }
pids+=("$receiver")

# A host name, not an address: the agent resolves it every cycle, as it
# would the report server's.
cat >"$work/config" <<EOF
API_URL=http://localhost:$port/api/metrics
AGENT_TOKEN=bench-token
SITES_DIRECTORY=$work/sites/
LOGS_DIRECTORY=$work/logs/
DATABASE_DIRECTORY=$work/data/
DB_USERNAME=$db_user
DB_PASSWORD='$db_password'
DEBUG=false
EOF

# The service's environment, from the unit itself so that the two cannot
# drift apart: without it the agent would do start-up work the installed
# one skips, and its allocator would keep what the installed one gives back.
unit=debian/quorvane.service
mapfile -d '' -t unit_env < <(python3 - "$unit" <<'PY'
import shlex, sys
for line in open(sys.argv[1]):
    if line.startswith("Environment="):
        for word in shlex.split(line[len("Environment="):]):
            sys.stdout.write(word + "\0")
PY
)
((${#unit_env[@]})) || { echo "bench/agent.sh: no Environment= settings in $unit" >&2; exit 1; }
echo "${unit_env[*]}" >"$work/environment.txt"
echo "== the agent's environment, as in $unit: ${unit_env[*]}" >&2

# A command after this runs in a private mount namespace where the
# agent's configuration is the bench configuration and the backup cache
# the fixture cache; unshare and sh exec it, so that $! of
# "${in_namespace[@]}" PROGRAM & is the program's own id.
in_namespace=("${in_agent_namespace[@]}" "$work/config" sh -c '
    mount -t tmpfs tmpfs /root && mkdir -p "$2" && mount --bind "$1/kopia" "$2" || exit 1
    shift 2; exec "$@"' sh "$work" "$backup_cache")
# The agent's own programs run there as the service runs them; env execs
# the program, so $! stays its id.
as_service=("${in_namespace[@]}" env "${unit_env[@]}")

# --- side by side ----------------------------------------------------------
exporter_port=$(python3 -c \
  'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
  >"$work/exporter.log" 2>&1 &
exporter=$!; pids+=("$exporter")
collectd -f -C /etc/collectd/collectd.conf >"$work/collectd.log" 2>&1 &
collector=$!; pids+=("$collector")

echo "== agent and peers side by side, $cycles cycles of 30 s" >&2
launch=$(date +%s.%N)
"${as_service[@]}" "$bin/quorvane" </dev/null 2>"$work/agent.log" &
agent=$!; pids+=("$agent")
python3 bench/side_by_side.py --agent "$agent" --launch "$launch" --dump "$work/dump" \
  --cycles "$cycles" --peer "node_exporter=$exporter" --peer "collectd=$collector" \
  --scrape "http://127.0.0.1:$exporter_port/metrics" >"$work/side.txt"
python3 bench/smaps.py "$agent" 8 >"$work/smaps.txt"
for pid in "$agent" "$exporter" "$collector"; do kill "$pid"; done

# --- growth and cost per reading, in process ------------------------------
echo "== $growth cycles back to back in process" >&2
"${as_service[@]}" "$bin/bench_cycles" "$work/config" "$growth" </dev/null \
  >"$work/cycles.txt" 2>"$work/cycles.log"

# --- the tree walks against their reference tools -------------------------
echo "== data-directory walk against du -sb" >&2
"$bin/bench_walk" --benchmark_color=false >"$work/walk.txt" 2>&1
if [[ -x $bin/bench_listing ]]; then
  echo "== three-level listing against find" >&2
  "$bin/bench_listing" >"$work/listing.txt" 2>&1
fi

python3 bench/table.py "$work"
