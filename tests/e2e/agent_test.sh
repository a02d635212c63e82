#!/usr/bin/env bash
# End-to-end run of the built agent: bash agent_test.sh <path-to-quorvane>.
#
# The configuration path is fixed, so each agent runs in a private mount
# namespace with a tmpfs over /home. Two agents run side by side for one
# period (about 35 s in all):
#   - one with a configuration that skips every reading, DEBUG on and the
#     report URL of a loopback receiver: its first report must arrive one
#     period after start, with the all-skipped body and both headers, and
#     its log must hold the report and the answer's status, nothing else,
#     and never the token;
#   - one with no configuration file: it logs the failure line once.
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

start_receiver "$work/receiver.out" --dump "$work/requests" ||
  { echo "FAIL: no receiver" >&2; exit 1; }
pids+=("$receiver")

token=e2e-token-5f3a9c
cat >"$work/config" <<EOF
# every reading skipped, so the report is the same on any machine
API_URL=http://127.0.0.1:$port/api/metrics
AGENT_TOKEN=$token
DEBUG=true
$(skip_readings true)
EOF

start=$(date +%s)
"${in_agent_namespace[@]}" "$work/config" "$agent" </dev/null 2>"$work/agent.log" &
pids+=($!)
configured=$!
"${in_agent_namespace[@]}" "" "$agent" </dev/null 2>"$work/noconfig.log" &
pids+=($!)
unconfigured=$!

# The first report: one period after start, plus a short cycle.
for _ in $(seq 600); do
  [[ -e $work/requests/1.head ]] && break
  sleep 0.1
done
arrived=$(date +%s)
[[ -e $work/requests/1.head ]] ||
  { cat "$work/agent.log" >&2; echo "FAIL: no report within 60 s" >&2; exit 1; }
# The status line is logged once the answer is in.
for _ in $(seq 50); do
  grep -q 'Platform HTTP response code was' "$work/agent.log" && break
  sleep 0.1
done

# Nothing is sent right after start-up.
(( arrived - start >= 29 )) ||
  fail "first report after $((arrived - start)) s, before the first tick"
[[ ! -e $work/requests/2.head ]] || fail "more than one report in the first period"

# The all-skipped report, member by member in the report's order.
expected='{"cpu":{"usage":0},"memory":{"total":0,"free":0,"used":0,"used_percentage":0},'
expected+='"disk":{"total":0,"free":0,"used":0,"used_percentage":0},"uptime":{"time":0},'
expected+='"services":{"nginx":false,"apache":false,"mysql":false},'
expected+='"system":{"os":"","kernel":"","agent-version":""},"directories":null,'
expected+='"autocomplete":{"folders":null},"mysql":{},"logs":{},"backups_cache_size":{"total":0},'
expected+='"database_directories":null}'
printf '%s' "$expected" >"$work/expected.body"
cmp -s "$work/expected.body" "$work/requests/1.body" ||
  fail "report body differs: $(cat "$work/requests/1.body")"

head_has() { grep -qxF -- "$1" "$work/requests/1.head" || fail "request lacks \"$1\""; }
head_has "POST /api/metrics HTTP/1.1"
head_has "Host: 127.0.0.1:$port"
head_has "Content-Type: application/json"
head_has "X-Agent-Token: $token"
head_has "Content-Length: ${#expected}"
head_has "Accept-Encoding: gzip"
grep -qE '^User-Agent: quorvane/' "$work/requests/1.head" || fail "no agent User-Agent"
! grep -qi '^Transfer-Encoding' "$work/requests/1.head" || fail "chunked request body"

stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
# With every reading skipped, the log is the report and the status.
sed -E "s#^$stamp##" "$work/agent.log" >"$work/agent.messages"
printf '%s\n%s\n' "$expected" "Platform HTTP response code was: 200 OK" >"$work/expected.log"
cmp -s "$work/expected.log" "$work/agent.messages" ||
  fail "agent log differs:$(printf '\n'; cat "$work/agent.log")"
grep -vqE "^$stamp" "$work/agent.log" && fail "a log line without its time stamp"
grep -qF "$token" "$work/agent.log" "$work/noconfig.log" && fail "the token reached the log"

missing="Failed to read quorvane config file: open $agent_config: no such file or directory"
head -n 1 "$work/noconfig.log" | grep -qE "^$stamp${missing}\$" ||
  fail "no-config agent did not start with the failure line: $(head -n 1 "$work/noconfig.log")"
count=$(grep -cF "$missing" "$work/noconfig.log" || true)
[[ $count == 1 ]] || fail "config failure logged $count times"

kill -0 "$configured" 2>/dev/null || fail "the configured agent ended"
kill -0 "$unconfigured" 2>/dev/null || fail "the agent without configuration ended"

if ((failed)); then exit 1; fi
echo "e2e: all checks passed"
