# shellcheck shell=bash
# The report receiver (tests/e2e/receiver.py) in the background, for the
# end-to-end tests, the hosting-server test, the real MySQL server's test,
# scripts/run.sh and the benchmarks.
#
#   start_receiver [--in PID] OUTPUT [RECEIVER_OPTION...]
#                               starts receiver.py with those options (in
#                               the network namespace of process PID with
#                               --in: a container's), its output in OUTPUT,
#                               and waits for the port it announces; sets
#                               receiver (its pid) and port; fails, showing
#                               OUTPUT, when none came
#   receiver_port OUTPUT_FILE   prints the port the receiver announced in
#                               its output, waiting up to ten seconds for
#                               it; fails when none came
#   reports_in DIR              how many requests receiver.py --dump DIR
#                               has stored
#   wait_report_in DIR N SECONDS  waits until request N is stored in DIR,
#                               SECONDS at most; fails when it is not
#   report_gap DIR N            the seconds between the arrivals of
#                               requests N-1 and N in DIR

receiver_program=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/receiver.py")
readonly receiver_program

start_receiver() {
  local in=()
  if [[ $1 == --in ]]; then
    in=(nsenter -t "$2" -n)
    shift 2
  fi
  local output=$1
  shift
  "${in[@]}" python3 "$receiver_program" "$@" >"$output" 2>&1 &
  # shellcheck disable=SC2034 # for the caller, which ends it
  receiver=$!
  port=$(receiver_port "$output") || { cat "$output" >&2; return 1; }
}

receiver_port() {
  local port
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on //p' "$1")
    if [[ -n $port ]]; then
      echo "$port"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

reports_in() { find "$1" -maxdepth 1 -name '*.head' | wc -l; }

wait_report_in() {
  local deadline=$((SECONDS + $3))
  until [[ -e $1/$2.head ]]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

report_gap() { echo $(($(stat -c %Y "$1/$2.head") - $(stat -c %Y "$1/$(($2 - 1)).head"))); }
