#!/usr/bin/env bash
# Runs inside a booted Debian VM (bench/debian_kernels.sh puts it there as
# a service that starts after the agent and the neighbour): prints what the
# kernel does with sessions, then the CPU-bound neighbour's work in rounds
# of three windows, with the agent stopped, as it runs, and with its
# session's autogroup nice put back to 0, as an agent that leaves it alone
# would have it (Nice= alone). Every line it prints starts with "QV ";
# the host reads them from the serial console. Powers the VM off at the end.
# Usage: neighbour_rounds.sh SECONDS ROUNDS
set -uo pipefail
seconds=$1 rounds=$2

say() { echo "QV $*"; }
# main_pid UNIT
main_pid() { systemctl show -p MainPID --value "$1"; }
# cpu_ticks PID: user and system time of that process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# agent_usec: CPU time of everything in the agent's unit, in microseconds.
agent_usec() { awk '$1 == "usage_usec" { print $2 }' /sys/fs/cgroup/system.slice/quorvane.service/cpu.stat; }
# window ROUND WAY: one window; the neighbour's ticks and the agent's CPU
# time in it.
window() {
  local n0 a0
  n0=$(cpu_ticks "$neighbour") a0=$(agent_usec)
  sleep "$seconds"
  say window "$1" "$2" "$(($(cpu_ticks "$neighbour") - n0))" "$(($(agent_usec) - a0))"
}

# shellcheck disable=SC1091 # the booted machine's file, not the tree's
. /etc/os-release
say release "$VERSION_CODENAME" kernel "$(uname -r)" systemd "$(systemctl --version | awk 'NR == 1 { print $2 }')"
say autogroup_enabled "$(cat /proc/sys/kernel/sched_autogroup_enabled 2>/dev/null || echo none)"
say controllers "$(cat /sys/fs/cgroup/cgroup.subtree_control)"
say system.slice_controllers "$(cat /sys/fs/cgroup/system.slice/cgroup.subtree_control)"
agent=$(main_pid quorvane) neighbour=$(main_pid neighbour)
# The first cycle starts 30 s after the agent; its du keeps walking.
for _ in $(seq 600); do pgrep -x du >/dev/null && break; sleep 1; done
say agent_nice "$(ps -o ni= -p "$agent" | tr -d ' ')" autogroup "$(cat "/proc/$agent/autogroup")"
say agent_log "$(journalctl -u quorvane -o cat | grep -c autogroup)" autogroup lines
shipped=$(awk '{ print $3 }' "/proc/$agent/autogroup")
for round in $(seq "$rounds"); do
  systemctl kill -s SIGSTOP quorvane
  window "$round" stopped
  systemctl kill -s SIGCONT quorvane
  echo "$shipped" >"/proc/$agent/autogroup"
  window "$round" after
  echo 0 >"/proc/$agent/autogroup"
  window "$round" before
done
echo "$shipped" >"/proc/$agent/autogroup"
say du_running "$(pgrep -xc du)"
say end
systemctl poweroff
