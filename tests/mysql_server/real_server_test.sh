#!/usr/bin/env bash
# The built agent against a real MySQL server (Debian's development suite,
# tests/mysql_server/make_root.sh), one agent per case, all started
# together so that their cycles run side by side, each with its own
# receiver and log, in the server's network namespace:
#   full       caching_sha2_password: its first login a full authentication
#              (the password RSA-encrypted with the server's key), the next
#              one the fast path; every schema the server answers, with the
#              server's digits; the schema of views only left out with one
#              "Failed to retrieve database results." line per cycle
#   sha256     an account using sha256_password
#   wrong      a wrong password     } the query-failure line and "mysql":{}
#   anonymous  no user name         }
#   chars      a password with "@", ":", "/" and a space
#   limited    an account that may read one schema: only what it sees
# Each report's sizes must equal the server's answer to the same query for
# the same account, asked as the report arrives. Then, in the next cycles:
# after 400,000 rows (about 120 MB) go into a schema the size stays old under the
# server's default information_schema_stats_expiry; with the guide's
# setting (SET PERSIST information_schema_stats_expiry = 0) the next report
# is within a tenth of what du says of the schema's directory; and with the
# server frozen and then killed while the agents log in, the cycle ends
# and the next report still arrives.
#
# Which path each login took is read off the wire (auth_watch.py).
#
# Usage: tests/mysql_server/real_server_test.sh [--root ROOT] AGENT
#   --root ROOT  a root make_root.sh made (made here, in about a minute,
#                when not given); its data directory is changed
#   AGENT        the agent's binary (the release build)
# Needs root and, without --root, Debian's archive. About 3 minutes.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--root ROOT] AGENT" >&2
  exit 2
}
root=
if [[ ${1:-} == --root ]]; then
  (($# >= 2)) || usage "--root takes a directory"
  root=$(realpath "$2")
  shift 2
fi
(($# == 1)) || usage "one agent after the option"
[[ -x $1 ]] || usage "$1 is no program"
agent=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/mysql_server.sh"
# The end-to-end tests' set-up ($work, $pids) and checks (fail), the receiver's, the
# readings' and the agent's helpers; the server goes first at exit.
source "$here/../../scripts/lib/e2e_harness.sh" "$agent"
source "$here/../../scripts/lib/checks.sh"
source "$here/../../scripts/lib/receiver.sh"
source "$here/../../scripts/lib/readings.sh"
source "$here/../../scripts/lib/agent.sh"
trap 'server_cleanup; cleanup' EXIT
trap 'exit 130' INT TERM
stop() { echo "real_server_test.sh: $*" >&2; exit 1; }

readonly views_line='Failed to retrieve database results.'
readonly failure_line='Failed to query the MYSQL server! skipping Databases task'
readonly cases=(full sha256 wrong anonymous chars limited)
declare -A user=([full]=qv_full [sha256]=qv_sha256 [wrong]=qv_wrong [anonymous]=""
  [chars]=qv_chars [limited]=qv_limited)
declare -A password=([full]=Full-pass-1 [sha256]=Sha256-pass-1 [wrong]=not-the-password
  [anonymous]="" [chars]='p@ss:w/rd with space' [limited]=Limited-pass-1)

make_server() {
  if [[ -z $root ]]; then
    root=$work/root
    "$here/make_root.sh" "$root" || stop "the MySQL server's root could not be made"
  fi
  [[ -x $root/usr/sbin/mysqld ]] || stop "$root holds no mysqld"
  server_netns "qv-mysql-$$" || stop "the network namespace could not be made"
  server_start "$root" || stop "the MySQL server did not start (log: $root.server.log)"
  server_sql <"$here/fixtures.sql" || stop "the schemas and accounts could not be made"
  echo "server: $(server_sql -N -e 'SELECT VERSION()'), pid $server_pid," \
    "uid $(stat -c %u "/proc/$server_pid")"
}

# config CASE: the agent's configuration for a case: schema sizes and the
# database directories only, no DEBUG.
config() {
  echo "API_URL=http://127.0.0.1:$(receiver_port "$work/$1.receiver")/api/metrics"
  echo "DATABASE_DIRECTORY=$root/var/lib/mysql/"
  if [[ -n ${user[$1]} ]]; then
    echo "DB_USERNAME=${user[$1]}"
    echo "DB_PASSWORD='${password[$1]}'"
  fi
  skip_all_readings DATABASES
}

start_agents() {
  start_in_netns python3 "$here/auth_watch.py" >"$work/logins" 2>&1
  local c
  for c in "${cases[@]}"; do
    start_in_netns python3 "$receiver_program" --dump "$work/$c.requests" >"$work/$c.receiver" 2>&1
  done
  for c in "${cases[@]}"; do
    config "$c" >"$work/$c.config" || stop "the receiver of $c did not start"
  done
  # Each agent reads its own configuration at the fixed path, in a mount
  # namespace of its own.
  for c in "${cases[@]}"; do
    start_in_netns "${in_agent_namespace[@]}" "$work/$c.config" "$agent" </dev/null \
      >"$work/$c.log" 2>&1
  done
  started=$SECONDS
}

# wait_reports N: waits until every agent has sent its report N (at most
# 50 s past the cycle's tick), then a second more for the logs.
wait_reports() {
  local c
  for c in "${cases[@]}"; do
    wait_report_in "$work/$c.requests" "$1" $((started + 30 * $1 + 50 - SECONDS)) ||
      stop "agent $c sent no report $1 within $((SECONDS - started)) s: $(cat "$work/$c.log")"
  done
  sleep 1
}

# answer CASE: what the server answers to the agent's query for the case's
# account, as sizes.py prints it.
answer() {
  in_netns chroot "$root" mysql --no-defaults -h 127.0.0.1 -P 3306 -u "${user[$1]}" \
    --password="${password[$1]}" -N -B -e "$agent_query" 2>"$work/answer.err" |
      "$here/sizes.py" answer ||
    stop "the server did not answer $1's query: $(cat "$work/answer.err")"
}
reported() { "$here/sizes.py" report "$work/$1.requests/$2.body"; }
reported_size() {
  python3 -c 'import json, sys
print(json.load(open(sys.argv[1]))["mysql"].get(sys.argv[2], {}).get("size", ""))' \
    "$work/$1.requests/$2.body" "$3"
}

# log_since CASE: sets lines to the log lines written since log_since last
# ran for the case (all of them the first time), date and time cut off.
declare -A log_seen=()
log_since() {
  local from=$(( ${log_seen[$1]:-0} + 1 ))
  log_seen[$1]=$(wc -l <"$work/$1.log")
  lines=$(sed -n "${from},${log_seen[$1]}p" "$work/$1.log" |
    sed -E 's/^[0-9]{4}\/[0-9]{2}\/[0-9]{2} [0-9:]{8} //')
}

# logins USER: the login lines of that user seen so far.
logins() { awk -v u="$1" '$2 == u { $1 = $2 = ""; sub(/^ +/, ""); print }' "$work/logins"; }

check_first_cycle() {
  local c expected
  for c in "${cases[@]}"; do
    echo "$c: report 1 \"mysql\": $(reported "$c" 1)"
  done
  for c in full sha256 chars limited; do
    expected=$(answer "$c")
    [[ $(reported "$c" 1) == "$expected" ]] ||
      fail "$c: reported $(reported "$c" 1), the server answers $expected"
  done
  for c in wrong anonymous; do
    [[ $(reported "$c" 1) == '{}' ]] || fail "$c: reported $(reported "$c" 1), not {}"
  done
  [[ $(reported full 1) == *'"shop":'* && $(reported full 1) == *'"blog":'* &&
    $(reported full 1) != *views_only* ]] || fail "full: not every schema but the one of views"
  [[ $(reported limited 1) == *'"shop":'* && $(reported limited 1) != *blog* ]] ||
    fail "limited: not only the schema it may read"
  for c in "${cases[@]}"; do
    log_since "$c"
    echo "$c: log of cycle 1: ${lines:-nothing}"
    case $c in
      full | sha256 | chars) [[ $lines == "$views_line" ]] || fail "$c's log: $lines" ;;
      limited) [[ -z $lines ]] || fail "$c's log: $lines" ;;
      wrong | anonymous) [[ $lines == "$failure_line" ]] || fail "$c's log: $lines" ;;
    esac
  done
  echo "logins of cycle 1:"
  sed 's/^/  /' "$work/logins"
  [[ $(logins qv_full | head -1) == "full key-request key ok" ]] ||
    fail "qv_full's first login was no full authentication through the server's key:" \
      "$(logins qv_full | head -1)"
  [[ $(logins qv_sha256 | head -1) == "switch:sha256_password key-request key ok" ]] ||
    fail "qv_sha256's login: $(logins qv_sha256 | head -1)"
  [[ $(logins "''" | head -1) == *error ]] ||
    fail "the empty user's login: $(logins "''" | head -1)"
}

bulk_insert() {
  local from=$SECONDS
  server_sql -e "SET SESSION cte_max_recursion_depth = 400000;
    INSERT INTO bulk.rows (payload)
      WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000)
      SELECT REPEAT('x', 255) FROM n;" || stop "the bulk insert failed"
  echo "bulk: 400,000 rows inserted in $((SECONDS - from)) s;" \
    "on disk $(du -s -B1 "$root/var/lib/mysql/bulk" | cut -f1) bytes"
}

check_second_cycle() {
  local first second
  first=$(reported_size full 1 bulk) second=$(reported_size full 2 bulk)
  echo "bulk, stale (information_schema_stats_expiry" \
    "$(server_sql -N -e 'SELECT @@information_schema_stats_expiry')): report 1 $first," \
    "report 2 $second, du $(du -s -B1 "$root/var/lib/mysql/bulk" | cut -f1)"
  [[ -n $second && $second == "$first" ]] ||
    fail "bulk's size changed under the default expiry: $first, then $second"
  [[ $(reported full 2) == "$(answer full)" ]] ||
    fail "full: report 2 differs from the server's answer"
  echo "qv_full's logins: $(logins qv_full | tr '\n' ';')"
  [[ $(logins qv_full | sed -n 2p) == "fast ok" ]] ||
    fail "qv_full's second login was not the fast path: $(logins qv_full | sed -n 2p)"
}

use_the_guides_setting() {
  server_sql -e 'SET PERSIST information_schema_stats_expiry = 0' || stop "SET PERSIST failed"
}

check_third_cycle() {
  local fresh on_disk
  fresh=$(reported_size full 3 bulk)
  on_disk=$(du -s -B1 "$root/var/lib/mysql/bulk" | cut -f1)
  echo "bulk, fresh (information_schema_stats_expiry 0): report 3 $fresh, du $on_disk"
  (( fresh * 10 >= on_disk * 9 && fresh * 10 <= on_disk * 11 )) ||
    fail "bulk's size $fresh is not within a tenth of du's $on_disk"
  [[ $(reported full 3) == "$(answer full)" ]] ||
    fail "full: report 3 differs from the server's answer"
  local c
  for c in "${cases[@]}"; do log_since "$c"; done
}

# stop_server_mid_cycle: freezes the server before the next cycle, waits
# until the agents' connections wait on it, then kills it.
stop_server_mid_cycle() {
  kill -STOP "$server_pid"
  local waiting=0
  for _ in $(seq 400); do
    waiting=$(in_netns ss -Htn state established '( dport = :3306 )' | wc -l)
    ((waiting >= ${#cases[@]})) && break
    sleep 0.1
  done
  echo "server frozen; $waiting agents waiting for its greeting; killing it"
  sleep 2
  server_kill
}

check_without_server() {
  local c
  for c in "${cases[@]}"; do
    [[ $(reported "$c" "$1") == '{}' ]] || fail "$c: report $1 holds $(reported "$c" "$1")"
    log_since "$c"
    local after
    after=$(report_gap "$work/$c.requests" "$1")
    echo "$c: report $1 after $after s, \"mysql\": $(reported "$c" "$1"), log: $lines"
    [[ $(grep -cvx -e "$failure_line" -e \
      '\[mysql\] connection broken while reading the server.s reply: .*' <<<"$lines") == 0 &&
      $(grep -cx -e "$failure_line" <<<"$lines") == 1 ]] ||
        fail "$c's log without the server: $lines"
  done
}

make_server
start_agents
wait_reports 1
check_first_cycle
bulk_insert
wait_reports 2
check_second_cycle
use_the_guides_setting
wait_reports 3
check_third_cycle
stop_server_mid_cycle
wait_reports 4
check_without_server 4
wait_reports 5
check_without_server 5

((failed)) && exit 1
echo "mysql server: all checks passed in $SECONDS s"
