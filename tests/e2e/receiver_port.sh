# shellcheck shell=bash
# Sourced by the scripts that start receiver.py in the background: the
# end-to-end tests, the hosting-server test, the real MySQL server's test
# and the benchmarks.
#   receiver_port OUTPUT_FILE   prints the port the receiver announced in
#                               its output, waiting up to ten seconds for
#                               it; fails when none came
#   reports_in DIR              how many requests receiver.py --dump DIR
#                               has stored
#   wait_report_in DIR N SECONDS  waits until request N is stored in DIR,
#                               SECONDS at most; fails when it is not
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
