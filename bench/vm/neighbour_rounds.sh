#!/usr/bin/env bash
# Runs inside a booted Debian VM (bench/debian_kernels.sh puts it there as
# a service that starts after the agent and the neighbour): prints what the
# kernel does with sessions, then the CPU-bound neighbour's work in rounds
# of three windows, with the agent stopped, as it runs, and with its
# session's autogroup nice put back to 0, as an agent that leaves it alone
# would have it (Nice= alone). Every line it prints starts with "QV ";
# the host reads them from the serial console. Powers the VM off at the end.
# Usage: neighbour_rounds.sh SECONDS ROUNDS
# Not -e: a round whose reading fails still prints what it has, and the VM
# still powers off.
set -uo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 SECONDS ROUNDS" >&2
  exit 2
}
[[ $# -eq 2 && $1 =~ ^[1-9][0-9]*$ && $2 =~ ^[1-9][0-9]*$ ]] || usage "two whole numbers"
seconds=$1 rounds=$2

say() { echo "QV $*"; }
# main_pid UNIT
main_pid() { systemctl show -p MainPID --value "$1"; }
# cpu_ticks PID: user and system time of that process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
agent_cgroup=/sys/fs/cgroup/system.slice/quorvane.service
# agent_usec: CPU time of everything in the agent's unit, in microseconds.
agent_usec() { awk '$1 == "usage_usec" { print $2 }' "$agent_cgroup/cpu.stat"; }
# now_ms: the wall clock in milliseconds.
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
# window ROUND WAY: one window; the neighbour's ticks and the agent's CPU
# time in it, then what the agent asked for: the share of the window
# (in thousandths) in which a du of its was there to run, and the mean
# wall time of the du runs that began and ended inside the window (ms, -1
# when none did) with their number. A du that is there all the time is
# CPU-bound, and the shares are the scheduler's weights; one that ends
# before the next cycle leaves its share to the agent's own demand.
window() {
  local n0 a0 start end t pid comm args samples=0 with_du=0 runs=0 walked=0 seen
  local -A first=() last=()
  n0=$(cpu_ticks "$neighbour") a0=$(agent_usec)
  start=$(now_ms) end=$((start + seconds * 1000))
  while t=$(now_ms) && ((t < end)); do
    seen=0
    while read -r pid; do
      [[ $pid == "$agent" ]] && continue
      read -r comm <"/proc/$pid/comm" 2>/dev/null || continue
      [[ $comm == du ]] || continue
      # The sites' walk (du -b --max-depth=1 DIR), not the backup cache's.
      mapfile -d '' args <"/proc/$pid/cmdline" 2>/dev/null || continue
      [[ ${args[2]:-} == --max-depth=1 ]] || continue
      seen=1
      first[$pid]=${first[$pid]:-$t} last[$pid]=$t
    done <"$agent_cgroup/cgroup.procs"
    samples=$((samples + 1)) with_du=$((with_du + seen))
    sleep 0.25
  done
  for pid in "${!first[@]}"; do
    # Begun and ended within the window: seen neither at its start nor at its end.
    ((first[$pid] - start > 500 && end - last[$pid] > 500)) || continue
    runs=$((runs + 1)) walked=$((walked + last[$pid] - first[$pid]))
  done
  say window "$1" "$2" "$(($(cpu_ticks "$neighbour") - n0))" "$(($(agent_usec) - a0))" \
    "$((samples ? with_du * 1000 / samples : 0))" "$((runs ? walked / runs : -1))" "$runs"
}

# shellcheck disable=SC1091 # the booted machine's file, not the tree's
. /etc/os-release
say release "$VERSION_CODENAME" kernel "$(uname -r)" systemd \
  "$(systemctl --version | awk 'NR == 1 { print $2 }')"
say autogroup_enabled "$(cat /proc/sys/kernel/sched_autogroup_enabled 2>/dev/null || echo none)"
say controllers "$(cat /sys/fs/cgroup/cgroup.subtree_control)"
say system.slice_controllers "$(cat /sys/fs/cgroup/system.slice/cgroup.subtree_control)"
agent=$(main_pid quorvane) neighbour=$(main_pid neighbour)
# The first cycle starts 30 s after the agent; its du keeps walking.
for _ in $(seq 600); do pgrep -x du >/dev/null && break; sleep 1; done
# The highest priority the unit lets the agent lift its walks to
# (LimitNICE=): 20 less the limit.
nice_limit=$(awk '/^Max nice priority/ { print $4 }' "/proc/$agent/limits")
say agent_nice "$(ps -o ni= -p "$agent" | tr -d ' ')" autogroup "$(cat "/proc/$agent/autogroup")" \
  may_lift_to_nice "$((20 - nice_limit))"
say agent_log "$(journalctl -u quorvane -o cat | grep -c autogroup)" autogroup lines
shipped=$(awk '{ print $3 }' "/proc/$agent/autogroup")
for round in $(seq "$rounds"); do
  systemctl kill -s SIGSTOP quorvane
  window "$round" stopped
  systemctl kill -s SIGCONT quorvane
  echo "$shipped" >"/proc/$agent/autogroup"
  window "$round" as_shipped
  echo 0 >"/proc/$agent/autogroup"
  window "$round" session_nice_0
done
echo "$shipped" >"/proc/$agent/autogroup"
say du_running "$(pgrep -xc du)"
say end
systemctl poweroff
