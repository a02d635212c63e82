#!/usr/bin/env bash
# What a file system that stops answering costs the reports, place by place.
# Run as root on Debian 12, with /dev/fuse:
#
#   bench/stall_places.sh [--seconds S] [--binary AGENT]
#
# For each place the agent reads, one agent (every reading on, DEBUG off)
# runs S seconds (default 330) in a mount namespace of its own, posting to
# a receiver of its own, with a FUSE mount on which no operation answers
# (tests/fuse/stall_fs.py, held) at that place: one site's mount root
# (two sites beside it), a directory two and five levels into a site, one
# log directory (another beside it), one database directory (two beside
# it), the home directory that holds both the sites and the logs, the
# backup cache (a tmpfs over /root in the namespace, the cache's mount on
# it); and one agent with no hang, the baseline. All run at once. Prints
# per place the reports received, when the first came after the start,
# the largest gap between two after it, the agent's children held in the
# kernel at the end (state D), its lines that say what it gave up on, and
# what the last report kept beside the hang: the sites with a size, the
# sites listed below their own entry, the log and database directories.
# Then the mounts answer again: the children left after ten more seconds
# (the backup cache's case counts its FUSE daemon, which the namespace's
# shell left to the agent when it became it).
# AGENT defaults to the release build of the tree (built when missing).
# About S + 60 seconds.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--seconds S] [--binary AGENT]" >&2
  exit 2
}
seconds=330 agent=''
while (($#)); do
  case $1 in
    --seconds)
      seconds=${2:-}
      [[ $seconds =~ ^[0-9]+$ ]] || usage "--seconds takes a whole number, not '$seconds'"
      shift ;;
    --binary)
      agent=${2:-}
      [[ -x $agent ]] || usage "--binary takes a program, not '$agent'"
      shift ;;
    *) usage "unknown argument '$1'" ;;
  esac
  shift
done
if (($(id -u) != 0)) || [[ ! -w /dev/fuse ]]; then
  echo "$0: needs root and /dev/fuse" >&2
  exit 1
fi

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/receiver.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/readings.sh"
source "$here/../scripts/lib/processes.sh"
source "$here/../scripts/lib/stall_fs.sh"
cd "$here/.."
src=$PWD
scripts/install-deps.sh build
if [[ -z $agent ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quorvane >/dev/null
  agent=$src/build/release/quorvane
fi
agent=$(realpath "$agent")

work=$(mktemp -d /var/tmp/quorvane-stall-places.XXXXXX)
cleanup() {
  # By name: a walk of $work would meet the mounts that do not answer.
  rm -f "$work"/*/hold
  stop_processes
  # The backup cache's daemon, left in the agent's namespace.
  pkill -f "stall_fs.py $backup_cache --hold $work/backup-cache/hold" || true
  grep ' fuse ' /proc/self/mountinfo | awk '{ print $5 }' | grep "^$work/" |
    xargs -r -n 1 umount -l 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# place CASE: the directory of CASE that the FUSE mount covers ("" for the
# baseline; the backup cache's is mounted inside the namespace).
place() {
  local c=$work/$1
  case $1 in
    site-root) echo "$c/sites/nfs.example" ;;
    site-level-2) echo "$c/sites/nfs.example/public" ;;
    site-level-5) echo "$c/sites/nfs.example/public/wp-content/uploads/2024" ;;
    log-directory) echo "$c/logs/nfs.example" ;;
    database-directory) echo "$c/mysql/nfs" ;;
    home) echo "$c/home" ;;
    backup-cache) echo "$backup_cache" ;;
    baseline) echo "" ;;
  esac
}
cases=(site-root site-level-2 site-level-5 log-directory database-directory home backup-cache
  baseline)

# start CASE: its tree, receiver, mount and agent.
start() {
  local c=$work/$1 mount port
  mkdir -p "$c/logs/shop.example" "$c/logs/nfs.example" "$c/mysql/shop" "$c/mysql/blog" \
    "$c/mysql/nfs" "$c/requests" "$c/home"
  for site in shop.example blog.example nfs.example; do
    mkdir -p "$c/sites/$site/public/wp-content/uploads/2024"
    echo x >"$c/sites/$site/public/index.php"
  done
  echo x >"$c/logs/shop.example/nginx-access.log"
  echo x >"$c/mysql/blog/t.ibd"
  echo x >"$c/mysql/shop/t.ibd"
  touch "$c/hold"
  start_receiver "$c/receiver.out" --dump "$c/requests" || exit 1
  pids+=("$receiver")
  local sites=$c/sites/ logs=$c/logs/
  # The home's mount holds both (the file system's own tree: site-a,
  # site-b).
  [[ $1 == home ]] && sites=$c/home/site-a/ logs=$c/home/site-b
  cat >"$c/config" <<CONFIG
API_URL=http://127.0.0.1:$port/api/metrics
SITES_DIRECTORY=$sites
LOGS_DIRECTORY=$logs
DATABASE_DIRECTORY=$c/mysql/
CONFIG
  mount=$(place "$1")
  if [[ -n $mount && $1 != backup-cache ]]; then
    # FUSE mounts on an empty directory only.
    rm -rf "$mount" && mkdir -p "$mount"
    # Mounted before the agent's namespace is made, which copies the mounts.
    start_stall_fs "$mount" "$c/hold" "$c/fuse.out" || exit 1
    pids+=("$stall_fs")
  fi
  # shellcheck disable=SC2016 # the namespace's own shell expands these
  "${in_agent_namespace[@]}" "$c/config" bash -c '
    source "$4" && mount -t tmpfs tmpfs /root && mkdir -p "$5" || exit 1
    if [[ $3 == backup-cache ]]; then start_stall_fs "$5" "$1/hold" "$1/fuse.out" || exit 1; fi
    exec "$2"' bash "$c" "$agent" "$1" "$here/../scripts/lib/stall_fs.sh" "$backup_cache" \
    </dev/null 2>"$c/agent.log" &
  pids+=($!)
  echo $! >"$c/agent.pid"
}

echo "== $((${#cases[@]})) agents for $seconds s, each with a place that does not answer"
started=$(date +%s)
for c in "${cases[@]}"; do start "$c"; done
sleep "$seconds"

# kept REPORT: what the report holds beside the hang, one cell: the sites
# with a size, the sites listed below their own entry, the log and the
# database directories.
kept() {
  python3 - "$1" <<'PY'
import json, sys
try:
    r = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    print("no report"); sys.exit()
def names(d): return ",".join(sorted(d)) if isinstance(d, dict) else "null"
listed = sorted({f["path"].split("/sites/")[1].split("/")[0]
                 for f in (r.get("autocomplete") or {}).get("folders") or []
                 if "/sites/" in f["path"] and "/" in f["path"].split("/sites/")[1]})
print(f"sizes {names(r.get('directories'))}; listed {','.join(listed) or '-'}; "
      f"logs {names(r.get('logs'))}; databases {names(r.get('database_directories'))}")
PY
}

echo "| place | reports | first after, s | largest gap after it, s | held children (D)" \
  "| given up on | the last report beside the hang |"
echo "|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  dir=$work/$c pid=$(cat "$work/$c/agent.pid")
  mapfile -t times < <(find "$dir/requests" -name '*.head' -printf '%T@\n' | sort -n | cut -d. -f1)
  first=- gap=-
  if ((${#times[@]})); then
    first=$((times[0] - started)) gap=0
    for ((i = 1; i < ${#times[@]}; i++)); do
      ((times[i] - times[i - 1] > gap)) && gap=$((times[i] - times[i - 1]))
    done
  fi
  held=$(ps -e -o stat=,ppid= | awk -v p="$pid" '$2 == p && $1 ~ /^D/' | wc -l)
  gave=$(grep -oE 'Gave up on the [a-z0-9 ]+ (in|after) ' "$dir/agent.log" |
    sed -E 's/^Gave up on the //; s/ (in|after) $//' |
    sort | uniq -c | awk '{ $1 = $1 "x"; print }' | paste -sd, - || true)
  last=$(find "$dir/requests" -name '*.body' | sort -V | tail -n 1)
  echo "| $c | ${#times[@]} | $first | $gap | $held | ${gave:-none} | $(kept "$last") |"
done
echo
echo "== the mounts answer again"
rm -f "$work"/*/hold
sleep 10
for c in "${cases[@]}"; do
  pid=$(cat "$work/$c/agent.pid")
  echo "$c: $(ps -o pid= --ppid "$pid" | wc -l) children left;" \
    "last line: $(tail -n 1 "$work/$c/agent.log" | cut -c21-)"
done
