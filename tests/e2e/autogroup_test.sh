#!/usr/bin/env bash
# End-to-end run of the built agent under the kernel's session groups:
# bash autogroup_test.sh <path-to-quorvane>. Each agent runs at nice 10 for
# a few seconds, as the unit's Nice= starts it:
#   - leading a session of its own, as every service does under systemd:
#     its session's autogroup takes nice 10, and nothing is logged;
#   - the same with /proc hidden, as on a kernel without autogroups: one
#     warning line naming the file, with the journal's warning priority;
#   - in the session of the shell that started it: that session keeps its
#     autogroup nice, and nothing is logged.
# Skipped (status 77 is not used: the test passes) when this kernel has no
# autogroups. About 10 s.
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

if [[ ! -e /proc/self/autogroup ]]; then
  echo "e2e: this kernel has no autogroups; nothing to check"
  exit 0
fi

cat >"$work/config" <<EOF2
API_URL=http://127.0.0.1:9/api/metrics
$(skip_readings true)
EOF2

# run NAME SESSION [PROC]: the agent at nice 10, with standard error on
# NAME.log (named by JOURNAL_STREAM), in a new session when SESSION is
# "own", with an empty /proc when PROC is "hidden"; its pid in NAME.pid.
run() {
  local lead=()
  [[ $2 == own ]] && lead=(setsid)
  JOURNAL_STREAM=$(journal_log "$1") nice -n 10 "${in_agent_namespace[@]}" "$work/config" \
    sh -c 'if [ "$1" = hidden ]; then mount -t tmpfs tmpfs /proc || exit 1; fi; shift; exec "$@"' \
    sh "${3:-}" "${lead[@]}" "$agent" </dev/null 2>>"$work/$1.log" &
  pids+=($!)
  echo $! >"$work/$1.pid"
}
# autogroup_nice PID: the nice value of that process's autogroup.
autogroup_nice() {
  sed -n 's/^\/autogroup-[0-9]* nice \(-\{0,1\}[0-9]*\)$/\1/p' "/proc/$1/autogroup"
}

shell_nice=$(autogroup_nice $$)
run leader own
run hidden own hidden
run shared shared

leader=$(cat "$work/leader.pid") shared=$(cat "$work/shared.pid")
for _ in $(seq 50); do
  [[ $(autogroup_nice "$leader") == 10 ]] && grep -q autogroup "$work/hidden.log" && break
  sleep 0.1
done
sleep 1
[[ $(readlink "/proc/$leader/exe") == "$agent" ]] || fail "the first agent is not pid $leader"
[[ $(autogroup_nice "$leader") == 10 ]] ||
  fail "the session-leading agent's autogroup: $(cat "/proc/$leader/autogroup")"
[[ -s $work/leader.log ]] && fail "the session-leading agent logged: $(cat "$work/leader.log")"

stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
# (A sanitizer build also says, in its own "==PID==" lines, that it could
# not read /proc/self/exe.)
mapfile -t lines < <(grep -Ev '^==[0-9]+==' "$work/hidden.log")
warning="Could not set the autogroup nice of the agent's session to 10:"
warning+=" open /proc/self/autogroup: no such file or directory"
if ! { ((${#lines[@]} == 1)) && [[ ${lines[0]} =~ ^\<4\>${stamp}"$warning"$ ]]; }; then
  fail "the agent without /proc logged:$(printf '\n%s' "${lines[@]}")"
fi
echo "without /proc: ${lines[0]:-nothing}"

kill -0 "$shared" 2>/dev/null || fail "the agent in the shell's session ended"
[[ $(autogroup_nice $$) == "$shell_nice" ]] ||
  fail "the shell's session autogroup went from nice $shell_nice to $(autogroup_nice $$)"
[[ -s $work/shared.log ]] &&
  fail "the agent in the shell's session logged: $(cat "$work/shared.log")"

if ((failed)); then exit 1; fi
echo "e2e: all checks passed"
