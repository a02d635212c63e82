#!/usr/bin/env bash
# End-to-end run of the built agent as systemd runs it: bash notify_test.sh
# <path-to-quorvane>. A datagram socket stands in for the service manager's
# (NOTIFY_SOCKET, an abstract name), and JOURNAL_STREAM names the file that
# takes the agent's standard error, as the journal's stream would be named.
#   - an agent with a configuration (CPU reading and DEBUG on, the report to
#     a receiver answering 401): READY=1 with the start-up status, then after
#     the first cycle the delivery status and WATCHDOG=1; every log line
#     carries its journal priority;
#   - an agent without a configuration: its start-up status says defaults,
#     its failure line is an error;
#   - the agent given an argument: one line, status 2, no datagram.
# About 35 s.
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

start_receiver "$work/receiver.out" --status "401 Unauthorized" --dump "$work/requests" ||
  { echo "FAIL: no receiver" >&2; exit 1; }
pids+=("$receiver")

# listen NAME OUTPUT: a notification socket, bound before this returns.
listen() {
  python3 "$here/notify_listener.py" "$1" "$2" >"$2.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q bound "$2.out" && return 0; sleep 0.1; done
  echo "FAIL: the notification socket was not bound" >&2
  exit 1
}
configured_socket="@quorvane-e2e-$$-configured"
bare_socket="@quorvane-e2e-$$-bare"
listen "$configured_socket" "$work/configured.notify"
listen "$bare_socket" "$work/bare.notify"

cat >"$work/config" <<EOF2
API_URL=http://127.0.0.1:$port/api/metrics
DEBUG=true
$(skip_all_readings CPU)
EOF2

# run NAME SOCKET [CONFIG]: the agent with standard error on NAME.log, which
# JOURNAL_STREAM names.
run() {
  NOTIFY_SOCKET=$2 JOURNAL_STREAM=$(journal_log "$1") "${in_agent_namespace[@]}" "${3:-}" \
    "$agent" </dev/null 2>>"$work/$1.log" &
  pids+=($!)
}
run configured "$configured_socket" "$work/config"
run bare "$bare_socket"

# An argument: refused at once, and the service manager hears nothing.
refused_status=0
refused=$(NOTIFY_SOCKET=$bare_socket "$agent" --version 2>&1 >/dev/null) || refused_status=$?
[[ $refused_status == 2 ]] || fail "--version exited with $refused_status, not 2"
[[ $refused =~ \
  ^quorvane\ [0-9.]+\ takes\ no\ arguments\;\ its\ settings\ are\ in\ ${agent_config}$ ]] ||
  fail "--version said: $refused"

# The first cycle: 30 s after start, plus the 5-s processor window.
for _ in $(seq 600); do
  (($(wc -l <"$work/configured.notify") >= 2)) && break
  sleep 0.1
done
clock='[0-9]{2}:[0-9]{2}:[0-9]{2}'
# Every status names the build that runs: "quorvane VERSION; ".
version=$(awk '{ print $2 }' <<<"$refused")
named="quorvane\ ${version//./\\.}\;\ "
mapfile -t configured <"$work/configured.notify"
mapfile -t bare <"$work/bare.notify"
# The start-up status with a configuration and without one, literally.
read_from="configuration read from $agent_config; first report at "
defaults="configuration read (defaults: $agent_config could not be read); first report at "
[[ ${configured[0]:-} =~ ^\"READY=1\\nSTATUS=${named}"$read_from"$clock\\n\"$ ]] ||
  fail "configured agent's first notification: ${configured[0]:-none}"
[[ ${configured[1]:-} =~ \
  ^\"STATUS=${named}last\ report\ $clock:\ answered\ 401\ Unauthorized\\nWATCHDOG=1\\n\"$ ]] ||
  fail "configured agent's notification after the cycle: ${configured[1]:-none}"
[[ ${bare[0]:-} =~ ^\"READY=1\\nSTATUS=${named}"$defaults"$clock\\n\"$ ]] ||
  fail "bare agent's first notification: ${bare[0]:-none}"
((${#bare[@]} == 1)) || fail \
  "the bare agent sent ${#bare[@]} notifications before its first cycle (the refused one included)"

# Each log line with its priority ahead of the time stamp.
stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
for _ in $(seq 50); do
  grep -q 'Platform HTTP response code was' "$work/configured.log" && break
  sleep 0.1
done
mapfile -t lines <"$work/configured.log"
if ! { ((${#lines[@]} == 3)) &&
  [[ ${lines[0]} =~ ^\<7\>${stamp}Running\ CPU\ check\.\.\.$ ]] &&
  [[ ${lines[1]} =~ ^\<6\>${stamp}\{\"cpu\":\{\"usage\": ]] &&
  [[ ${lines[2]} =~ \
    ^\<6\>${stamp}Platform\ HTTP\ response\ code\ was:\ 401\ Unauthorized$ ]]; }; then
  fail "configured agent's journal lines:$(printf '\n'; cat "$work/configured.log")"
fi
missing="Failed to read quorvane config file: open $agent_config: no such file or directory"
grep -qE "^<3>${stamp}$missing$" "$work/bare.log" ||
  fail "bare agent's log: $(cat "$work/bare.log")"

if ((failed)); then exit 1; fi
echo "e2e: all checks passed"
