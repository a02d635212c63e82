#!/usr/bin/env bash
# End-to-end run of the built agent beside a mount that stops answering:
# bash stall_test.sh <path-to-quorvane>. A site of the sites directory is a
# FUSE mount (tests/fuse/stall_fs.py) on which no operation answers, as a
# stale NFS mount; the agent reads the sites (du and its own listing) and
# the logs, and reports as systemd runs it (NOTIFY_SOCKET).
#   - the first report leaves within one cycle and one stall limit, with
#     the other site's size and listing, the held site's listing entry and
#     the logs; the website sizes give up on the held site once, in one
#     line naming the place and the child, which the kernel keeps (state
#     D), and the listing after them does not wait on it;
#   - the next reports come every cycle, the held site left out at once,
#     and the status line names it;
#   - once the mount answers, the children end and are reaped, the place is
#     read again and the report holds both sites.
# Needs root, /dev/fuse and python3-fusepy (skipped, status 77, without).
# About four minutes.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 AGENT" >&2
  exit 2
}
(($# == 1)) || usage "one argument, the agent"
[[ -x $1 ]] || usage "$1 is no program"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/e2e_harness.sh"
source "$here/../../scripts/lib/checks.sh"
source "$here/../../scripts/lib/receiver.sh"
source "$here/../../scripts/lib/readings.sh"
source "$here/../../scripts/lib/agent.sh"
source "$here/../../scripts/lib/stall_fs.sh"

if [[ $(id -u) != 0 || ! -w /dev/fuse ]] || ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null; then
  echo "SKIP: needs root, /dev/fuse and python3-fusepy"
  exit 77
fi

sites=$work/sites
mkdir -p "$sites/ok.example/public" "$sites/nfs.example" "$work/logs/ok.example" "$work/requests"
echo x >"$sites/ok.example/public/index.html"
echo x >"$work/logs/ok.example/nginx-access.log"
hold=$work/hold
touch "$hold"
fuse=''
# cleanup_fuse: lets every waiting child go, then detaches the mount.
# shellcheck disable=SC2317 # called by the EXIT trap
cleanup_fuse() {
  rm -f "$hold"
  umount -l "$sites/nfs.example" 2>/dev/null || true
  kill "$fuse" 2>/dev/null || true
  cleanup
}
trap cleanup_fuse EXIT
start_stall_fs "$sites/nfs.example" "$hold" "$work/fuse.out" ||
  { echo "FAIL: no FUSE mount" >&2; exit 1; }
fuse=$stall_fs

start_receiver "$work/receiver.out" --dump "$work/requests" ||
  { echo "FAIL: no receiver" >&2; exit 1; }
pids+=("$receiver")
socket="@quorvane-e2e-$$-stall"
python3 "$here/notify_listener.py" "$socket" "$work/notify" >"$work/notify.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q bound "$work/notify.out" && break; sleep 0.1; done

cat >"$work/config" <<EOF2
API_URL=http://127.0.0.1:$port/api/metrics
SITES_DIRECTORY=$sites/
LOGS_DIRECTORY=$work/logs
$(skip_all_readings WEBSITES AUTO_DIR LOGS)
EOF2
log=$work/agent.log
started=$SECONDS
NOTIFY_SOCKET=$socket "${in_agent_namespace[@]}" "$work/config" "$agent" </dev/null 2>"$log" &
pids+=($!)
agent_pid=$!

# The first report: a tick (30 s), then a minute for the website sizes,
# which the listing does not wait again.
wait_report_in "$work/requests" 1 $((stall_first_report_wait + 30)) ||
  fail "no report within $((stall_first_report_wait + 30)) s of the start"
first=$((SECONDS - started))
((first <= stall_first_report_within + 30)) || fail "the first report came $first s after the start"
# checks_kept_beside N: report N holds the other site's size and listing,
# the held site's listing entry alone, and the logs.
checks_kept_beside() {
  local body part
  body=$(cat "$work/requests/$1.body" 2>/dev/null || true)
  for part in '"directories":{"ok.example":{"size":' "\"path\":\"$sites/ok.example/public\"" \
    "{\"path\":\"$sites/nfs.example\",\"isEmpty\":false}" '"logs":{"ok.example":'; do
    [[ $body == *"$part"* ]] || fail "report $1 lacks $part: $body"
  done
  [[ $body != *'"nfs.example":{"size"'* && $body != *"$sites/nfs.example/"* ]] ||
    fail "report $1 holds what the held site could not give: $body"
}
checks_kept_beside 1
gave_up="Gave up on the website sizes in $sites/ after $stall_given_up_after without progress:"
gave_up+=" du \\(pid [0-9]+\\) waited in $sites/nfs.example.*; it has not ended when killed$"
grep -qE "$gave_up" "$log" || fail "no give-up line for the website sizes naming the held site"
! grep -q 'Gave up on the site listing' "$log" || fail "the listing waited on the held site too"
# children_in STATE: how many children of the agent are in that state.
children_in() { ps -e -o stat=,ppid= |
  awk -v p="$agent_pid" -v s="^$1" '$2 == p && $1 ~ s' | wc -l; }
held=$(children_in D)
((held >= 1)) || fail "no child of the agent held in D state ($held)"

# The next reports, on time, the two readings left out at once.
wait_report_in "$work/requests" 3 "$stall_next_report_wait" ||
  fail "the third report did not come within $stall_next_report_wait s"
gap=$(report_gap "$work/requests" 3)
((gap <= stall_next_report_gap)) || fail "reports 2 and 3 came $gap s apart"
checks_kept_beside 3
# The status line followed the first cycle as it went: the reading that ran
# past a report's period, then the one given up on, with its mount.
grep -q '; reading the website sizes since [0-9:]*' "$work/notify" ||
  fail "the status line never named the website sizes as they ran"
grep -q "waiting on the website sizes since [0-9:]* ($sites/nfs.example; mount: fuse" \
  "$work/notify" || fail "the status line never named the held mount: $(cat "$work/notify")"
grep -q 'waiting on the website sizes since [0-9:]* ' "$work/notify" ||
  fail "the status line does not name the waiting reading: $(tail -n 1 "$work/notify")"
(($(grep -c '^[0-9/: ]*Gave up on the website sizes' "$log") == 1)) ||
  fail "given up on more than once"

# The mount answers: the held children end and are reaped, the place is
# read again.
rm -f "$hold"
n=$(reports_in "$work/requests")
wait_report_in "$work/requests" $((n + 2)) "$stall_next_report_wait" ||
  fail "no report after the mount answered"
grep -q "Reading the website sizes again: $sites/nfs.example answers" "$log" ||
  fail "not read again"
body=$(cat "$work/requests/$((n + 2)).body" 2>/dev/null || true)
[[ $body == *'"nfs.example":{"size":36576}'* && $body == *'"ok.example":{"size":'* ]] ||
  fail "the report after the mount answered lacks the sites: $body"
left=$(children_in '')
((left == 0)) || fail \
  "$left children of the agent left: $(ps -o pid=,stat=,args= --ppid "$agent_pid")"
echo "first report after $first s; reports 2 and 3 $gap s apart; children left: $left"
if ((failed)); then
  echo "--- agent log"; cat "$log"
fi
exit "$failed"
