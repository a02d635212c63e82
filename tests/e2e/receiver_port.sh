# shellcheck shell=bash
# Sourced by the scripts that start receiver.py in the background.
# receiver_port OUTPUT_FILE: prints the port the receiver announced in its
# output, waiting up to ten seconds for it; fails when none came.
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
