#!/usr/bin/env bash
# The soak with places that do not answer: many report cycles of the real
# agent code in one process (tests/soak/soak.cpp), on a fixture where one
# site, one log directory and one database directory are FUSE mounts on
# which no operation answers (tests/fuse/stall_fs.py, held), and so is the
# backup cache (in a mount namespace of the soak's
# own with a tmpfs over /root). Each of the four places is given up on
# once, by the first reading that meets it (the website sizes for the
# site, which the site listing then leaves out without a wait of its own;
# the log sizes; the database directories; the backup cache size), after
# a limit of one second without progress (60 s in the agent); every later
# cycle leaves it out at once.
# The descriptors, threads, child processes (the four held in the kernel)
# and resident memory must be the same at the end as after the warm-up;
# then the mounts answer, and the held children must end and be reaped,
# and the places be read again.
#
#   tests/soak/stall_soak.sh [--cycles N] [--binary PATH]   (default 1000)
#
# Needs root, /dev/fuse and python3-fusepy (status 77 without). About a
# minute.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
source "$here/../../scripts/lib/receiver.sh"
source "$here/../../scripts/lib/readings.sh"
source "$here/../../scripts/lib/processes.sh"
source "$here/../../scripts/lib/stall_fs.sh"

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--cycles N] [--binary PATH]" >&2
  exit 2
}
cycles=1000 binary=""
while (($#)); do
  case $1 in
    --cycles)
      cycles=${2:-}
      [[ $cycles =~ ^[0-9]+$ ]] || usage "--cycles takes a whole number, not '$cycles'"
      shift ;;
    --binary)
      binary=${2:-}
      [[ -x $binary ]] || usage "--binary takes a program, not '$binary'"
      shift ;;
    *) usage "unknown argument '$1'" ;;
  esac
  shift
done
if [[ $(id -u) != 0 || ! -w /dev/fuse ]] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
  echo "SKIP: needs root, /dev/fuse and python3-fusepy"
  exit 77
fi
if [[ -z $binary ]]; then
  (cd "$root" && cmake --preset debug >/dev/null &&
    cmake --build --preset debug --target soak >/dev/null)
  binary="$root/build/debug/soak"
fi

work=$(mktemp -d)
f=$work/fixture
held=("$f/sites/nfs.example" "$f/logs/nfs.example" "$f/mysql/nfs")
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  rm -f "$work/hold"
  local mount
  for mount in "${held[@]}"; do umount -l "$mount" 2>/dev/null || true; done
  stop_processes
  # The backup cache's daemon, left to init in the soak's namespace.
  pkill -f "stall_fs.py $backup_cache --hold $work/hold" || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$f/sites/alpha/public" "$f/logs/alpha" "$f/mysql/shop" "$work/bin" "${held[@]}"
echo x >"$f/sites/alpha/public/index.html"
echo x >"$f/logs/alpha/nginx-access.log"
echo x >"$f/mysql/shop/items.ibd"
touch "$work/hold"
for mount in "${held[@]}"; do
  start_stall_fs "$mount" "$work/hold" "$work/fuse.out" ||
    { echo "stall_soak.sh: no mount at $mount" >&2; exit 1; }
  pids+=("$stall_fs")
done
# Every service running and a fixed version, as in soak.sh.
printf '#!/bin/sh\necho "   Active: active (running) since today"\n' >"$work/bin/service"
printf '#!/bin/sh\nprintf 9.9.9\n' >"$work/bin/bash"
chmod 755 "$work/bin/"*
ln -s "$(command -v du)" "$work/bin/du"

start_receiver "$work/receiver.log" || { echo "stall_soak.sh: no receiver" >&2; exit 1; }
pids+=("$receiver")

status=0
# The backup cache's mount is made in the soak's own namespace, by a daemon
# started there and left to init (so that it is no child of the soak's).
# shellcheck disable=SC2016 # the namespace's shell expands these
unshare --mount bash -c '
  source "$1" && mount -t tmpfs tmpfs /root && mkdir -p "$2" &&
    start_stall_fs "$2" "$3/hold" "$3/cache-fuse.out" detached || exit 1
  PATH=$3/bin
  shift 3
  exec "$@"' bash "$here/../../scripts/lib/stall_fs.sh" "$backup_cache" "$work" \
  "$binary" --url "http://127.0.0.1:$port/api/metrics" --fixture "$f" \
  --cycles "$cycles" --period-ms 10 --stall-limit-ms 1000 --release "$work/hold" \
  2>"$work/agent.log" || status=$?

received=$(grep -c '^--- request ' "$work/receiver.log" || true)
expected=$((cycles + 5 + 3))
gave_up=$(grep -c ' Gave up on the ' "$work/agent.log" || true)
again=$(grep -c ' Reading the .* again: ' "$work/agent.log" || true)
echo "stall_soak: receiver took $received reports (expected $expected)"
echo "stall_soak: given up on $gave_up times (expected 4), read again $again times (expected 4)"
((received == expected && gave_up == 4 && again == 4)) || status=1
last=$(awk '/^--- request /{body=""} {body=body $0 "\n"} END{printf "%s", body}' \
  "$work/receiver.log")
for part in '"nfs.example":{"size":36576}' '"logs":{"alpha":' '"database_directories":{"nfs":' \
  '"backups_cache_size":{"total":36}'; do
  [[ $last == *"$part"* ]] || { echo "stall_soak: the last report lacks $part"; status=1; }
done
if ((status != 0)); then grep -v ' Still waiting on the ' "$work/agent.log" | head -n 30; fi
echo "stall_soak: $([[ $status == 0 ]] && echo ok || echo "FAILED ($status)")"
exit "$status"
