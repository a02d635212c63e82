#!/usr/bin/env bash
# The installed agent's cost on a large hosting server, alone and beside a
# customer workload that keeps both cores busy. Run as root on Debian:
#
#   bench/big_host.sh [--deb DEB] [--release RELEASE] [--sizes "N..."]
#                     [--seconds S] [--rounds R] [--try "SETTING..."]
#                     [--autogroup "on off"] [--cpus LIST] [--no-neighbour]
#                     [--hold]
#
# Boots Debian with systemd in a container (scripts/lib/container.sh, as
# the hosting-server test does): the package installed
# from DEB (default: built here from a copy of the tree, nocheck) with its
# unit's own settings, nginx, and MariaDB holding 300 schemas of 8 tables
# with an account for the agent. The sites are CMS-shaped trees of each
# size in --sizes (default 10^4, 10^5 and 10^6 files; bench/cms_sites.py),
# built once in /var/tmp/quorvane-big-host-trees and bound read-only into
# the container; logs for 300 sites and a backup cache beside them. Every
# reading is on; reports go to a receiver on the container's loopback;
# bench/host_sampler.py follows the agent from the host.
#
# 1. Per size: the agent restarted on that tree, the host's caches dropped
#    (sync; drop_caches) before its first cycle, then cycles 1 (cold) and
#    2-3 (warm); then 10^6 again with no priority and no ceiling (the
#    "no_priority" drop-in below, the unit's settings before it had
#    them), warm.
# 2. Beside the neighbour, the largest tree: nginx serving small files to
#    wrk (2 threads, 32 connections, both at the default priority), which
#    keeps both cores busy. Per way (no_priority; the unit as
#    installed, or --try's settings in a drop-in), each with the kernel's
#    grouping of processes by session (autogroup) on, as Debian 13's
#    kernel boots, and off, as Debian 12's does (--autogroup to choose),
#    the agent in its rhythm, then --rounds rounds (default 5) of two 30-s
#    runs of the neighbour, one with the agent running and one with all
#    its processes stopped (SIGSTOP): the neighbour's requests per second
#    and p99 latency with the agent against without it, the machine's
#    drift falling on both. Then the installed way again, with autogroup
#    as the machine has it, --seconds (default 360) without a pause: the
#    worst gap between reports and the longest walk.
# The bench, the container and everything in it run on two CPUs (--cpus,
# default 0,1; taskset's list), so that the neighbour keeps them busy on a
# machine with more, as on a 2-core server.
# bench/host_table.py prints both tables, kept with the figures in
# /var/tmp/quorvane-big-host-results. --hold stops after the set-up and
# waits (for trying things in the container) until its hold file goes.
# About 55 minutes with the trees built (40 with --sizes 1000000); needs
# a quiet machine (nothing else on the chosen CPUs), 2 GiB on /var/tmp for
# the trees' inodes and Debian's archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$(dirname "$0")/.."
src=$PWD
source "$here/../scripts/lib/releases.sh"
source "$here/../scripts/lib/container.sh"
source "$here/../scripts/lib/receiver.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/caches.sh"
source "$here/../scripts/lib/readings.sh"
source "$here/../scripts/lib/schemas.sh"

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--deb DEB] [--release RELEASE] [--sizes \"N...\"] [--seconds S]" \
    "[--rounds R] [--try \"SETTING...\"] [--autogroup \"on off\"] [--cpus LIST]" \
    "[--no-neighbour] [--hold]" >&2
  exit 2
}
deb='' release=bookworm sizes="10000 100000 1000000" seconds=360 rounds=5 round=30 try='' \
  with_neighbour=1 hold=''
autogroups="on off" cpus=0,1
while (($#)); do
  case $1 in
    --no-neighbour | --hold) ;;
    --*) (($# >= 2)) || usage "$1 takes a value" ;;
  esac
  case $1 in
    --deb) [[ -f $2 ]] || usage "no such package: $2"; deb=$(realpath "$2"); shift ;;
    --release)
      release_known "$2" || usage "unknown release '$2' (${known_releases[*]})"
      release=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --seconds | --rounds)
      [[ $2 =~ ^[1-9][0-9]*$ ]] || usage "$1 takes a whole number, not '$2'" ;;&
    --seconds) seconds=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --try) try=$2; shift ;;
    --autogroup) autogroups=$2; shift ;;
    --cpus) cpus=$2; shift ;;
    --no-neighbour) with_neighbour= ;;
    --hold) hold=1 ;;
    *) usage "unknown argument '$1'" ;;
  esac
  shift
done
(($(id -u) == 0)) || { echo "bench/big_host.sh: run as root (container, caches)" >&2; exit 1; }
taskset -cp "$cpus" $$ >/dev/null ||
  { echo "bench/big_host.sh: --cpus $cpus: not a CPU list here" >&2; exit 2; }
web=$(release_nginx "$release") || exit 2
largest=$(tr ' ' '\n' <<<"$sizes" | sort -n | tail -1)

scripts/install-deps.sh container
work=$(mktemp -d /var/tmp/quorvane-big-host.XXXXXX)
chmod 755 "$work"
root=$work/root
# The globals the steps share, each set here or by the one step named:
#   the options (deb, release, sizes, seconds, rounds, round, try,
#   with_neighbour, hold, autogroups, cpus; deb set by package_step when
#   not given), web and largest (the release's nginx package, the largest
#   tree size), work and root (the work directory and the container's root
#   in it), autogroup (the machine's own setting, put back at the end),
#   trees (the trees' directory: trees_step), leader and nspawn (the
#   container: boot_step), receiver and sampler (their pids:
#   watchers_step), dropins, chosen, settings and phases (the unit's
#   drop-ins, the way chosen, its settings as the unit shows them: cycles,
#   and the phases' file, which keep_results reads).
trees='' leader='' nspawn='' receiver='' sampler=''
# Where the kernel groups processes by session (autogroup), it shares the
# CPU between the sessions' groups first, and systemd starts every service
# in a session of its own: Nice= then acts on the other services only
# through the session's autogroup nice, which the agent sets at start.
# Each way below runs with the grouping on and off; the machine's own
# setting is put back for the rest and at the end.
autogroup=$(cat /proc/sys/kernel/sched_autogroup_enabled 2>/dev/null || true)
for mode in $autogroups; do
  case $mode in
    on | off) [[ -n $autogroup ]] ||
      { echo "bench/big_host.sh: this kernel has no autogroups" >&2; exit 1; } ;;
    *) echo "bench/big_host.sh: --autogroup takes on and off" >&2; exit 2 ;;
  esac
done
cleanup() {
  local pid
  [[ -z $autogroup ]] || echo "$autogroup" >/proc/sys/kernel/sched_autogroup_enabled
  for pid in $receiver $sampler; do kill "$pid" 2>/dev/null || true; done
  stop_container
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# write_config SIZE: every reading on, the sites of that size.
write_config() {
  write_agent_config "$root" <<EOF
API_URL=http://127.0.0.1:8099/api/metrics
AGENT_TOKEN=big-host-token
DB_USERNAME=quorvane
DB_PASSWORD=big-host-password
SITES_DIRECTORY=/srv/trees/sites-$1/
EOF
}

# The set-up steps, in the order they run, then the two phases of the
# header.

# package_step: the package, built here when --deb was not given; sets deb.
package_step() {
  if [[ -z $deb ]]; then
    echo "== the package, built from a copy of the tree"
    scripts/install-deps.sh package
    deb=$(packaging/build-deb.sh --release "$release" --nocheck "$src" "$work/build")
  fi
  echo "package: $deb"
}

# trees_step: the trees of --sizes, each built once in $trees (set here).
trees_step() {
  trees=/var/tmp/quorvane-big-host-trees
  mkdir -p "$trees"
  for n in $sizes; do
    [[ -d $trees/sites-$n ]] && continue
    echo "== a tree of $n files"
    rm -rf "$trees/sites-$n.partial"
    python3 bench/cms_sites.py "$n" "$trees/sites-$n.partial"
    mv "$trees/sites-$n.partial" "$trees/sites-$n"
  done
}

# root_step: the container's root: the servers, the package and its keyring,
# the neighbour's site, the logs, the backup cache and the configuration.
root_step() {
  echo "== $release container root"
  make_server_root "$release" "$root" "$work/mmdebstrap.log" \
    "mariadb-server,$web,wrk,$(package_depends "$deb")" || exit 1
  put_package "$deb" "$root"
  # The neighbour: small static files on 127.0.0.1:8081.
  mkdir -p "$root/srv/www"
  for i in $(seq -w 0 63); do head -c 2048 /dev/urandom | base64 >"$root/srv/www/page-$i.html"; done
  cat >"$root/etc/nginx/sites-enabled/neighbour" <<'EOF'
server {
    listen 127.0.0.1:8081;
    root /srv/www;
    access_log off;
}
EOF
  # Logs of 300 sites and a backup cache, as a hosting server has them.
  for i in $(seq -w 0 299); do
    mkdir -p "$root/home/tavik/logs/site$i.example"
    for log in nginx-access.log nginx-error.log apache-access.log apache-error.log; do
      truncate -s $((RANDOM * 100)) "$root/home/tavik/logs/site$i.example/$log"
    done
  done
  mkdir -p "$root$backup_cache/blobs"
  for i in $(seq 200); do truncate -s 4M "$root$backup_cache/blobs/blob$i"; done
  mkdir -p "$root/srv/trees"
  write_config "$largest"
}

# boot_step: the container booted (sets leader), the schemas loaded, the
# package installed.
boot_step() {
  echo "== boot"
  boot_container "$root" qvbig$$ "$work/console.log" --bind-ro="$trees:/srv/trees" || exit 1
  echo "container is $(container_state)"
  {
    echo "CREATE USER quorvane@localhost IDENTIFIED BY 'big-host-password';"
    echo "GRANT SELECT ON *.* TO quorvane@localhost;"
    cms_schemas 300
  } >"$root/root/schemas.sql"
  in_container bash -c 'mysql </root/schemas.sql'
  in_container dpkg -i /var/tmp/quorvane-archive-keyring_1.0_all.deb /var/tmp/quorvane.deb \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
  echo "installed $(in_container dpkg-query -W -f='${Version}' quorvane)"
}

# watchers_step: the receiver and the sampler; sets receiver and sampler.
watchers_step() {
  mkdir -p "$work/reports"
  start_receiver --in "$leader" "$work/receiver.log" --port 8099 --dump "$work/reports" || exit 1
  python3 bench/host_sampler.py "$leader" "$work/reports" "$work/rows.jsonl" 2>"$work/sampler.log" &
  sampler=$!
}

dropins=$root/etc/systemd/system/quorvane.service.d
# use_settings WAY: the unit as installed ("installed"), with --try's
# settings on top ("try"), or with no priority and no ceiling
# ("no_priority", the unit's settings before it had them).
use_settings() {
  mkdir -p "$dropins"
  rm -f "$dropins"/*.conf
  case $1 in
    no_priority)
      cat >"$dropins/no_priority.conf" <<'EOF'
[Service]
Nice=0
CPUSchedulingPolicy=other
IOSchedulingClass=best-effort
IOSchedulingPriority=4
CPUWeight=
IOWeight=
MemoryHigh=infinity
MemoryMax=infinity
TasksMax=infinity
EOF
      ;;
    try) printf '[Service]\n%s\n' "$(tr ' ' '\n' <<<"$try")" >"$dropins/try.conf" ;;
  esac
  in_container systemctl daemon-reload
}
reports() { reports_in "$work/reports"; }
# wait_reports N LIMIT: waits until N reports have arrived, LIMIT seconds
# at most.
wait_reports() { wait_report_in "$work/reports" "$1" "$2" ||
  { echo "no report $1 within $2 s" >&2; return 1; }; }
chosen=installed settings=
[[ -n $try ]] && chosen=try
phases=$work/phases
# cycles SIZE SETTINGS COUNT: the agent restarted on that tree with those
# settings, caches dropped before its first cycle, COUNT cycles.
cycles() {
  local first
  write_config "$1"
  use_settings "$2"
  in_container systemctl restart quorvane
  drop_caches
  first=$(($(reports) + 1))
  wait_reports $((first + $3 - 1)) $((600 * $3)) || return 1
  echo "cycles $1 $2 $first $((first + $3 - 1))" >>"$phases"
  echo "  $1 files, $2 settings: reports $first-$((first + $3 - 1))"
  if [[ $2 == "$chosen" ]]; then
    settings=$(in_container systemctl show quorvane -p Nice -p CPUSchedulingPolicy \
      -p IOSchedulingClass -p IOSchedulingPriority -p CPUWeight -p IOWeight -p MemoryHigh \
      -p MemoryMax -p TasksMax | tr '\n' ' ')
  fi
}

# cost_phase (1. of the header): each size's cycles, cold then warm, with
# the chosen settings; the largest again with no priority.
cost_phase() {
  local n
  echo "== cycles per tree size (cold, then warm)"
  for n in $sizes; do cycles "$n" "$chosen" 3; done
  cycles "$largest" no_priority 3
}

# neighbour SECONDS: wrk against nginx for that long, at the default
# priority, in the container; prints wrk's output.
neighbour() {
  timeout $(($1 + 60)) nsenter -t "$leader" -a env -i PATH=/usr/bin:/bin \
    wrk -t2 -c32 -d"${1}s" --latency http://127.0.0.1:8081/page-07.html </dev/null
}
# set_autogroup on|off: the kernel's grouping by session. The kernel
# decides a process's group when it starts or moves, so nginx and the
# agent are restarted under the new setting (wrk and du start anew).
set_autogroup() {
  local value=0
  [[ $1 == on ]] && value=1
  echo "$value" >/proc/sys/kernel/sched_autogroup_enabled
  in_container systemctl restart nginx
}
# way SETTINGS AUTOGROUP: the agent with those settings on the largest
# tree, autogroup on or off, in its rhythm with a warm cache, then the
# neighbour in rounds of two runs of $round s each: one with the agent
# running, one with it stopped (all its processes held by SIGSTOP: no CPU,
# no I/O), so that the machine's drift from minute to minute falls on both
# alike.
way() {
  local k name=$1/autogroup-$2 file=$work/wrk-$1-autogroup-$2
  set_autogroup "$2"
  write_config "$largest"
  use_settings "$1"
  in_container systemctl restart quorvane
  wait_reports $(($(reports) + 1)) 600
  echo "  $name: $(in_container sh -c 'cat /proc/$(systemctl show -P MainPID quorvane)/autogroup')"
  for k in $(seq "$rounds"); do
    neighbour "$round" >"$file-running-$k.txt"
    in_container systemctl kill -s SIGSTOP quorvane
    neighbour "$round" >"$file-stopped-$k.txt"
    in_container systemctl kill -s SIGCONT quorvane
    echo "round $name $k $file-running-$k.txt $file-stopped-$k.txt" >>"$phases"
  done
  echo "  $name: $rounds rounds"
}
# steady SETTINGS SECONDS: the neighbour for that long without a pause,
# beside the agent with those settings, for the gaps between reports and
# the walks' lengths.
steady() {
  local start
  use_settings "$1"
  in_container systemctl restart quorvane
  wait_reports $(($(reports) + 1)) 600
  start=$(date +%s.%N)
  neighbour "$2" >"$work/wrk-$1-steady.txt"
  echo "steady $1 $start $(date +%s.%N) $work/wrk-$1-steady.txt" >>"$phases"
  echo "  $1, ${2} s without a pause: $(grep -E 'Requests/sec' "$work/wrk-$1-steady.txt")"
}
# neighbour_phase (2. of the header): each way with autogroup on and off,
# in rounds beside the neighbour; then the chosen way without a pause,
# with autogroup as the machine has it.
neighbour_phase() {
  local mode
  echo "== beside the neighbour, $largest files: $rounds rounds of 2 x $round s per way"
  for mode in $autogroups; do
    way no_priority "$mode"
    way "$chosen" "$mode"
  done
  echo "$autogroup" >/proc/sys/kernel/sched_autogroup_enabled
  in_container systemctl restart nginx
  steady "$chosen" "$seconds"
}

# keep_results: the samples, the phases and wrk's outputs kept, and both
# tables printed.
keep_results() {
  local results=/var/tmp/quorvane-big-host-results
  rm -rf "$results" && mkdir -p "$results"
  cp "$work/rows.jsonl" "$phases" "$work"/wrk-*.txt "$results/" 2>/dev/null || true
  sed -i "s|$work/|$results/|" "$results/phases"
  python3 bench/host_table.py "$results/rows.jsonl" "$results/phases" --settings "$settings" |
    tee "$results/table.txt"
  echo "(kept in $results)"
}

package_step
trees_step
root_step
boot_step
watchers_step
if [[ -n $hold ]]; then
  echo "held: leader $leader, root $root; rm $work/hold to end"
  touch "$work/hold"
  while [[ -e $work/hold ]]; do sleep 5; done
  exit 0
fi
cost_phase
if [[ -n $with_neighbour ]]; then neighbour_phase; fi
keep_results
