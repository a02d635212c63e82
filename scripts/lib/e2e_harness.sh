# shellcheck shell=bash
# The end-to-end tests' shared set-up, sourced by each tests/e2e/*_test.sh
# (and by the real MySQL server's test) with the agent as the first
# argument:
#   agent   the built binary under test (the test's first argument);
#   work    a temporary directory, removed at exit;
#   pids    the processes a test starts, each ended at exit (processes.sh);
#   journal_log NAME  makes $work/NAME.log and prints the JOURNAL_STREAM
#           that names it, for an agent whose standard error goes there
#           (2>>"$work/NAME.log"), as the journal's stream is named.
# The proxy variables are cleared: the tests talk to loopback only. A test
# sources what else it uses of this folder itself (checks.sh for fail and
# failed, receiver.sh, readings.sh, agent.sh), so that shellcheck, which
# follows one level of sourcing, checks its names.
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
# shellcheck disable=SC2034 # for the test
agent=$(realpath "$1")
work=$(mktemp -d)
cleanup() {
  stop_processes
  rm -rf "$work"
}
trap cleanup EXIT

journal_log() {
  : >"$work/$1.log"
  stat -c '%d:%i' "$work/$1.log"
}

unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
