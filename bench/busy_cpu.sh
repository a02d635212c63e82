#!/usr/bin/env bash
# What the agent takes from a server whose processors are saturated, and
# how far apart its reports come then, for two builds side by side in one
# run. Run as root on Debian:
#
#   bench/busy_cpu.sh --before DEB --after DEB [--sizes "N..."] [--cpus LIST]
#                     [--window S] [--quiet S] [--cold S]
#
# Per tree size (default 1000000 files; CMS-shaped, bench/cms_sites.py,
# built once in /var/tmp/quorvane-big-host-trees as bench/big_host.sh
# builds them), a Debian 12 container (scripts/lib/container.sh) on two
# CPUs (--cpus, default 0,1) with the tree bound read-only, every reading
# on but the databases, reports to a receiver on its loopback, and a
# neighbour: a CPU-bound service at the default priority with two
# processes in one session, as a web server's workers are, that keeps both
# CPUs busy. Where the kernel groups processes by session (autogroup), the
# machine's setting is kept (and printed). For each package in turn
# (before, then after), installed with its unit as shipped and the agent
# restarted on the tree, the neighbour stopped:
#   1. without load, its first four reports: the largest gap between the
#      last three (warm);
#   2. with the neighbour started, once the agent has reported twice under
#      load (its pace settled): a --quiet window (default 60 s) with the
#      agent stopped (SIGSTOP), a --window (default 600 s) with it running,
#      another quiet window. The neighbour's CPU time per second with the
#      agent running against stopped is its loss; the largest gap between
#      reports in the running window (counting from the last one before
#      it, and to its end) is the gap under load;
#   3. cold, still under load: the kernel's caches dropped as a report
#      arrives (the whole machine's: run nothing else beside it), the gap
#      to the next one, whose walk reads every inode from the disks; at
#      most --cold seconds (default 900), printed as ">S" past them.
# Trees larger than 10^6 files get a drop-in raising the unit's memory
# ceilings to MemoryHigh=60% and MemoryMax=70% (both packages alike), as
# quorvane(8) tells an operator to: below that, the kernel trims the
# inode cache and every walk reads the disks again.
# Prints one table per size, kept with the figures in
# /var/tmp/quorvane-busy-cpu-results/SIZE. About 45 minutes per size with
# the tree built, and up to twice --cold seconds more; needs the two CPUs
# and the disks to itself, and Debian's archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."
source scripts/lib/container.sh
source scripts/lib/receiver.sh
source scripts/lib/agent.sh
source scripts/lib/caches.sh

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 --before DEB --after DEB [--sizes \"N...\"] [--cpus LIST] [--window S]" \
    "[--quiet S] [--cold S]" >&2
  exit 2
}
before='' after='' sizes=1000000 cpus=0,1 window=600 quiet=60 cold=900
while (($#)); do
  (($# >= 2)) || usage "$1 takes a value"
  case $1 in
    --before | --after) [[ -f $2 ]] || usage "no such package: $2" ;;&
    --window | --quiet | --cold)
      [[ $2 =~ ^[1-9][0-9]*$ ]] || usage "$1 takes a whole number, not '$2'"
      ;;&
    --before) before=$(realpath "$2") ;;
    --after) after=$(realpath "$2") ;;
    --sizes) sizes=$2 ;;
    --cpus) cpus=$2 ;;
    --window) window=$2 ;;
    --quiet) quiet=$2 ;;
    --cold) cold=$2 ;;
    *) usage "unknown argument '$1'" ;;
  esac
  shift 2
done
[[ -n $before && -n $after ]] || usage "both packages are needed"
(($(id -u) == 0)) || { echo "bench/busy_cpu.sh: run as root (container)" >&2; exit 1; }
taskset -cp "$cpus" $$ >/dev/null ||
  { echo "bench/busy_cpu.sh: --cpus $cpus: not a CPU list here" >&2; exit 2; }

scripts/install-deps.sh container
trees=/var/tmp/quorvane-big-host-trees
results_root=/var/tmp/quorvane-busy-cpu-results
work=$(mktemp -d /var/tmp/quorvane-busy-cpu.XXXXXX)
chmod 755 "$work"
root=$work/root
# The globals the steps share: the options; trees, results_root, work and
# root (the container's root); leader and nspawn (the container:
# boot_container), receiver (its pid), reports (the receiver's dump).
leader='' nspawn='' receiver='' reports=$work/reports
cleanup() {
  [[ -z $receiver ]] || kill "$receiver" 2>/dev/null || true
  stop_container
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# tree SIZE: the tree of that size, built once.
tree() {
  [[ -d $trees/sites-$1 ]] && return 0
  echo "== a tree of $1 files"
  mkdir -p "$trees"
  rm -rf "$trees/sites-$1.partial"
  python3 bench/cms_sites.py "$1" "$trees/sites-$1.partial"
  mv "$trees/sites-$1.partial" "$trees/sites-$1"
}

# boot SIZE: the container root (both packages' dependencies, the
# neighbour, the configuration on that tree), booted; the receiver.
boot() {
  echo "== bookworm container root"
  make_server_root bookworm "$root" "$work/mmdebstrap.log" \
    "$(package_depends "$before"),$(package_depends "$after")" || exit 1
  put_package "$before" "$root"
  mv "$root/var/tmp/quorvane.deb" "$root/var/tmp/before.deb"
  cp "$after" "$root/var/tmp/after.deb"
  cat >"$root/etc/systemd/system/neighbour.service" <<'UNIT'
[Unit]
Description=A CPU-bound customer service of two processes in one session
[Service]
ExecStart=/bin/sh -c '(while :; do :; done) & while :; do :; done'
UNIT
  # Every service of the container on the chosen CPUs: its systemd sets
  # its own affinity to all of them at boot unless told.
  mkdir -p "$root/etc/systemd/system.conf.d"
  printf '[Manager]\nCPUAffinity=%s\n' "$cpus" >"$root/etc/systemd/system.conf.d/cpus.conf"
  if (($1 > 1000000)); then
    mkdir -p "$root/etc/systemd/system/quorvane.service.d"
    printf '[Service]\nMemoryHigh=60%%\nMemoryMax=70%%\n' \
      >"$root/etc/systemd/system/quorvane.service.d/memory.conf"
  fi
  mkdir -p "$root/srv/trees"
  write_agent_config "$root" <<EOF
API_URL=http://127.0.0.1:8099/api/metrics
AGENT_TOKEN=busy-cpu-token
SITES_DIRECTORY=/srv/trees/sites-$1/
SKIP_DATABASES=true
EOF
  echo "== boot"
  boot_container "$root" "qvbusy$$" "$work/console.log" --bind-ro="$trees:/srv/trees" || exit 1
  echo "container is $(container_state)"
  in_container dpkg -i /var/tmp/quorvane-archive-keyring_1.0_all.deb >/dev/null
  mkdir -p "$reports"
  start_receiver --in "$leader" "$work/receiver.log" --port 8099 --dump "$reports" || exit 1
}

# arrivals: the reports' arrival times, in seconds, in order.
arrivals() {
  local n
  for ((n = 1; n <= $(reports_in "$reports"); n++)); do stat -c %.3Y "$reports/$n.head"; done
}
# wait_for N LIMIT: until N reports have arrived, LIMIT seconds at most.
wait_for() {
  wait_report_in "$reports" "$1" "$2" || { echo "no report $1 within $2 s" >&2; return 1; }
}
# neighbour_usec: the neighbour's CPU time so far, in microseconds: its
# two processes' as this machine sees them (their cgroup is shared
# between containers where the machine mounts both cgroup versions).
neighbour_usec() {
  local pid ticks=0 stat
  for pid in $(pgrep --ns "$leader" --nslist pid -f 'while :; do :; done'); do
    read -ra stat <"/proc/$pid/stat"
    ticks=$((ticks + stat[13] + stat[14]))
  done
  echo $((ticks * 1000000 / $(getconf CLK_TCK)))
}
now() { echo "$EPOCHREALTIME"; }
# agent_pids: the agent's processes, as this machine sees them: the
# container's quorvane and every process below it.
agent_pids() {
  local queue pid
  mapfile -t queue < <(pgrep --ns "$leader" --nslist pid -x quorvane)
  while ((${#queue[@]})); do
    pid=${queue[0]} queue=("${queue[@]:1}")
    echo "$pid"
    mapfile -t -O "${#queue[@]}" queue < <(pgrep -P "$pid")
  done
}
# signal_agent SIGNAL: the signal sent to every process of the agent's
# (systemctl kill fails in a container on this machine's cgroups).
signal_agent() {
  local pids
  mapfile -t pids < <(agent_pids)
  ((${#pids[@]})) || { echo "bench/busy_cpu.sh: no agent to signal" >&2; return 1; }
  kill -s "$1" "${pids[@]}"
}
# quiet_window: the neighbour's CPU per second with the agent stopped.
quiet_window() {
  local u0 t0
  signal_agent STOP
  u0=$(neighbour_usec) t0=$(now)
  sleep "$quiet"
  echo "$(neighbour_usec) $u0 $(now) $t0" | awk '{ printf "%.0f\n", ($1 - $2) / ($3 - $4) }'
  signal_agent CONT
}

# cold_gap: the seconds from a report, as which the kernel's caches are
# dropped, to the next one; ">S" when none came within --cold seconds.
cold_gap() {
  local n t0
  n=$(reports_in "$reports")
  wait_for $((n + 1)) 1800 >/dev/null
  drop_caches
  t0=$(arrivals | tail -1)
  if wait_report_in "$reports" $((n + 2)) "$cold"; then
    arrivals | tail -1 | awk -v t0="$t0" '{ printf "%.0f\n", $1 - t0 }'
  else
    echo ">$cold"
  fi
}

# way NAME SIZE: that package installed and measured; one line of figures
# in $results/NAME.
way() {
  local name=$1 first start end u0 u1 q1 q2 gap_idle gap_busy reports_busy
  echo "== $name"
  in_container systemctl stop neighbour quorvane 2>/dev/null || true
  in_container dpkg -i "/var/tmp/$name.deb" >"$work/dpkg-$name.log" 2>&1 ||
    { cat "$work/dpkg-$name.log"; exit 1; }
  in_container systemctl daemon-reload
  in_container systemctl restart quorvane
  first=$(($(reports_in "$reports") + 1))
  wait_for $((first + 3)) 1800
  gap_idle=$(arrivals | tail -3 | awk 'NR > 1 { g = $1 - p; if (g > m) m = g } { p = $1 }
    END { printf "%.0f\n", m }')
  echo "  without load: largest warm gap $gap_idle s"
  in_container systemctl start neighbour
  q1=$(quiet_window)
  echo "  the neighbour alone: $q1 us of CPU a second"
  first=$(reports_in "$reports")
  wait_for $((first + 2)) 1800
  echo "  settled under load: $(in_container systemctl show -P StatusText quorvane)"
  u0=$(neighbour_usec) start=$(now)
  sleep "$window"
  u1=$(neighbour_usec) end=$(now)
  q2=$(quiet_window)
  read -r gap_busy reports_busy < <(arrivals | awk -v s="$start" -v e="$end" '
    $1 < s { last = $1 } $1 >= s && $1 <= e { g = $1 - last; if (g > m) m = g; last = $1; n++ }
    END { if (e - last > m) m = e - last; printf "%.0f %d\n", m, n }')
  echo "  under load: largest gap $gap_busy s"
  gap_cold=$(cold_gap)
  echo "  cold under load: gap $gap_cold s"
  echo "$name $gap_idle $q1 $q2 $(((u1 - u0) / window)) $gap_busy $reports_busy $gap_cold" |
    tee "$results/$name"
  in_container journalctl -u quorvane -o short-iso --since "-$((window + 1200))s" \
    >"$results/journal-$name.txt" 2>&1 || true
}

for size in $sizes; do
  tree "$size"
  results=$results_root/$size
  rm -rf "$results" && mkdir -p "$results"
  boot "$size"
  echo "autogroup $(cat /proc/sys/kernel/sched_autogroup_enabled 2>/dev/null || echo none)," \
    "cpus $cpus, $size files" | tee "$results/setting"
  way before "$size"
  way after "$size"
  python3 - "$results" <<'EOF' | tee "$results/table.txt"
import sys
sys.path.insert(0, "bench")
from table import print_table
results = sys.argv[1]
rows = [("package", "gap without load s", "neighbour's loss", "largest gap under load s",
         "reports in the window", "cold gap under load s")]
for name in ("before", "after"):
    _, idle, q1, q2, running, gap, n, cold = open(f"{results}/{name}").read().split()
    stopped = (float(q1) + float(q2)) / 2
    rows.append((name, idle, f"{100 * (1 - float(running) / stopped):.1f} %", gap, n, cold))
print(open(f"{results}/setting").read().strip())
print_table(rows, align=True)
EOF
  stop_container
  kill "$receiver" 2>/dev/null || true
  receiver=''
  rm -rf "$root" "$reports"
done
