#!/usr/bin/env bash
# The soak test in one command: many report cycles of the real agent code
# in one process, against the loopback receiver of tests/e2e, on a fixture
# tree, with fake service and bash programs first on PATH (every service
# running, a fixed package version) and the real du (its backup-cache run
# pointed at the fixture cache). The schema sizes come from the MariaDB
# test server on 127.0.0.1:3306 (scripts/mariadb-test-server.sh) when it
# runs. Every tenth cycle runs with every fault at once (programs killed,
# report server refusing, wrong database password, missing trees), so the
# failure paths are soaked too.
#
#   tests/soak/soak.sh                  3000 cycles, debug build
#   tests/soak/soak.sh --cycles N       N cycles
#   tests/soak/soak.sh --valgrind       300 cycles (or --cycles N) under
#                                       valgrind memcheck: no error, no leak
#   tests/soak/soak.sh --binary PATH    a built soak executable (CTest)
#
# Fails when the descriptors or child processes at the end differ from the
# start, the resident memory grew by more than 2 MiB, the receiver missed a
# report, the agent logged anything but the faults' own lines, or valgrind
# found an error or a leak.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--cycles N] [--valgrind] [--binary PATH]" >&2
  exit 2
}
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$here/../../scripts/lib/receiver.sh"
source "$here/../../scripts/lib/readings.sh"

cycles=""
valgrind=0
binary=""
while (($#)); do
  case "$1" in
    --cycles)
      [[ ${2:-} =~ ^[0-9]+$ ]] || usage "--cycles takes a whole number, not '${2:-}'"
      cycles=$2; shift ;;
    --valgrind) valgrind=1 ;;
    --binary) [[ -x ${2:-} ]] || usage "--binary takes a program, not '${2:-}'"; binary=$2; shift ;;
    *) usage "unknown option $1" ;;
  esac
  shift
done
[[ -n $cycles ]] || cycles=$((valgrind ? 300 : 3000))

if [[ -z $binary ]]; then
  (cd "$root" && cmake --preset debug >/dev/null &&
    cmake --build --preset debug --target soak >/dev/null)
  binary="$root/build/debug/soak"
fi

work="$(mktemp -d)"
receiver=""
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  # The receiver ends by the signal, so its status is not ours (set -e).
  if [[ -n $receiver ]]; then
    kill "$receiver" 2>/dev/null || true
    wait "$receiver" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The fixture: two sites, their logs, two database directories, a cache.
f="$work/fixture"
mkdir -p "$f/sites/alpha/public/img" "$f/sites/beta" "$f/logs/alpha" "$f/logs/beta" \
  "$f/mysql/shop" "$f/mysql/blog" "$f/kopia/p0" "$work/bin"
echo '<p>hello</p>' >"$f/sites/alpha/index.html"
head -c 3000 /dev/zero >"$f/sites/alpha/public/img/logo.png"
head -c 5000 /dev/zero >"$f/logs/alpha/nginx-access.log"
echo boom >"$f/logs/alpha/apache-error.log"
echo oops >"$f/logs/beta/nginx-error.log"
head -c 1000 /dev/zero >"$f/mysql/shop/items.ibd"
head -c 700 /dev/zero >"$f/mysql/blog/posts.ibd"
head -c 9000 /dev/zero >"$f/kopia/p0/blob"

real_du="$(command -v du)"
cat >"$work/bin/du" <<SH
#!/bin/sh
[ "\$1 \$2" = "-s $backup_cache/" ] && set -- -s '$f/kopia/'
exec $real_du "\$@"
SH
printf '#!/bin/sh\necho "* $1.service"\necho "   Active: active (running) since today"\n' \
  >"$work/bin/service"
printf '#!/bin/sh\nprintf 9.9.9\n' >"$work/bin/bash"
chmod 755 "$work/bin/"*
# The programs of the faulty cycles end by a signal, or are not there.
mkdir -p "$work/killed" "$work/none"
for name in du service bash; do
  printf '#!/bin/sh\nkill -9 $$\n' >"$work/killed/$name"
done
chmod 755 "$work/killed/"*
fault_every=10
fault_url="http://127.0.0.1:1/api/metrics"

start_receiver "$work/receiver.log" || { echo "soak.sh: the receiver did not start" >&2; exit 1; }

# The schema sizes need the test server, whose fixture holds a schema of
# views only: its size is NULL, logged every cycle. Without the server every
# cycle logs the query failure instead. Either is the one line allowed.
allowed='^[0-9/]* [0-9:]* Failed to retrieve database results\.$'
if ! (exec 3<>/dev/tcp/127.0.0.1/3306) 2>/dev/null; then
  echo "soak.sh: no MariaDB server on 127.0.0.1:3306: the schema sizes will fail every cycle"
  allowed='^[0-9/]* [0-9:]* Failed to query the MYSQL server! skipping Databases task$'
fi

run=("$binary" --url "http://127.0.0.1:$port/api/metrics" --fixture "$f" --cycles "$cycles"
     --period-ms 10 --db-user quorvane_test --db-password 'q:u@o/rvane-7'
     --fault-every "$fault_every" --fault-path "$work/killed,$work/none" --fault-url "$fault_url")
faults=$((cycles / fault_every))
# The lines of one faulty cycle, ten in all.
why='(signal: killed|exec: "(du|service|bash)": executable file not found in \$PATH)$'
fault_lines="Error getting (nginx|apache2|mysql) service status: $why"
fault_lines+="|Could not get Agent version: $why"
fault_lines+="|Error getting website sizes: $why"
fault_lines+='|Failed to query the MYSQL server! skipping Databases task$'
fault_lines+='|Problems Scanning Logs Directories!$|Could not get the logs directory$'
fault_lines+="|Error running du command on $backup_cache/: $why"
fault_lines+="|Issue sending request: Post \"$fault_url\": "
if ((valgrind)); then
  valgrind_bin="$(command -v valgrind)" ||
    { echo "soak.sh: valgrind is not installed" >&2; exit 1; }
  # shellcheck disable=SC2054 # the commas are valgrind's
  run=("$valgrind_bin" --tool=memcheck --leak-check=full \
    --show-leak-kinds=definite,indirect,possible
       --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99
       --log-file="$work/valgrind.log" "${run[@]}" --rss-limit-kb 0)
fi

status=0
PATH="$work/bin" "${run[@]}" 2>"$work/agent.log" || status=$?

received="$(grep -c '^--- request ' "$work/receiver.log" || true)"
expected=$((cycles + 5 - faults))
fault_logged="$(grep -cE "^[0-9/]* [0-9:]* ($fault_lines)" "$work/agent.log" || true)"
other="$(grep -vE "^[0-9/]* [0-9:]* ($fault_lines)" "$work/agent.log" |
  grep -cv "$allowed" || true)"
echo "soak: receiver took $received reports (expected $expected)"
echo "soak: fault lines $fault_logged (expected $((faults * 10))), other lines $other"
if ((other > 0)); then
  grep -vE "^[0-9/]* [0-9:]* ($fault_lines)" "$work/agent.log" | grep -v "$allowed" | head -n 20
  status=1
fi
((received == expected && fault_logged == faults * 10)) || status=1
# The last report carries every reading of the fixture.
last="$(awk '/^--- request /{body=""} {body=body $0 "\n"} END{printf "%s", body}' \
  "$work/receiver.log")"
for part in '"services":{"nginx":true,"apache":true,"mysql":true}' '"agent-version":"9.9.9"' \
            '"directories":{"alpha":{"size":' '"logs":{"alpha":{"apache-error.log":' \
            '"database_directories":{"blog":{"size":' '"autocomplete":{"folders":[{"path":'; do
  if [[ $last != *"$part"* ]]; then
    echo "soak: the last report lacks $part"
    status=1
  fi
done
if [[ $last == *'"backups_cache_size":{"total":0}'* ]]; then
  echo "soak: the last report has no backup cache size"
  status=1
fi
if ((valgrind)); then
  grep -E -e 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable' \
    -e 'in use at exit' \
    "$work/valgrind.log" | sed 's/^==[0-9]*== */valgrind: /'
  if ((status == 99)); then tail -n 60 "$work/valgrind.log"; fi
fi
echo "soak: $([[ $status == 0 ]] && echo ok || echo "FAILED ($status)")"
exit "$status"
