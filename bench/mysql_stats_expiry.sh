#!/usr/bin/env bash
# What the agent's one query costs a real MySQL server (Debian's
# development suite, tests/mysql_server/) with 300 schemas of 8 tables,
# under information_schema_stats_expiry at the server's default (86400)
# and at 0, the setting the guide gives for sizes that are not a day old.
# Run as root on Debian:
#
#   bench/mysql_stats_expiry.sh [--root ROOT] [--runs N]
#     --root ROOT  a root made by tests/mysql_server/make_root.sh (its data
#                  directory is changed); made here when not given
#     --runs N     queries per setting (default 30)
#
# Each query goes through the socket as root, one connection each, as the
# agent makes one connection per cycle. Printed per setting: the query's
# median and largest time as the client sees it, and the server's CPU
# time per query (mysqld's utime + stime over the runs, from /proc). The
# "first" row is the default's first query after the tables were made,
# the one that fills the server's cache of statistics. About 3 minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--root ROOT] [--runs N]" >&2
  exit 2
}
root='' runs=30
while (($#)); do
  case $1 in
    --root) (($# >= 2)) || usage "--root takes a directory"; root=$(realpath "$2"); shift 2 ;;
    --runs)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage "--runs takes a whole number, not '${2:-}'"
      runs=$2; shift 2 ;;
    *) usage "unknown argument '$1'" ;;
  esac
done
(( $(id -u) == 0 )) || { echo "bench/mysql_stats_expiry.sh: run as root" >&2; exit 1; }
src=$(cd "$(dirname "$0")/.." && pwd)
source "$here/../scripts/lib/mysql_server.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/schemas.sh"
source "$here/../scripts/lib/processes.sh"

work=$(mktemp -d /var/tmp/quorvane-stats-expiry.XXXXXX)
cleanup() { server_cleanup; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ -z $root ]]; then
  root=$work/root
  "$src/tests/mysql_server/make_root.sh" "$root"
fi
server_netns "qv-expiry-$$"
server_start "$root"
echo "server: $(server_sql -N -e 'SELECT VERSION()')"

from=$SECONDS
cms_schemas 300 | server_sql
echo "300 schemas of 8 tables made in $((SECONDS - from)) s"

server_cpu_ticks() { cpu_ticks "$server_pid"; }

# measure LABEL EXPIRY N: runs the query N times at that expiry and
# prints the row.
measure() {
  local label=$1 expiry=$2 n=$3 before after start times=()
  server_sql -e "SET GLOBAL information_schema_stats_expiry = $expiry"
  before=$(server_cpu_ticks)
  for _ in $(seq "$n"); do
    start=$(date +%s%N)
    server_sql -N -B -e "$agent_query" >/dev/null
    times+=($(( ($(date +%s%N) - start) / 1000 )))
  done
  after=$(server_cpu_ticks)
  printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" -v n="$n" \
    -v cpu="$(( (after - before) * 1000 / $(getconf CLK_TCK) ))" '
    { t[NR] = $1 }
    END { printf "%-22s %5d %12.1f %12.1f %18.1f\n", label, n, t[int((NR + 1) / 2)] / 1000,
          t[NR] / 1000, cpu / n }'
}

printf '%-22s %5s %12s %12s %18s\n' setting runs "median ms" "largest ms" "server CPU ms/run"
measure "86400, first" 86400 1
measure "86400 (default)" 86400 "$runs"
measure "0" 0 "$runs"
measure "86400 (default)" 86400 "$runs"
