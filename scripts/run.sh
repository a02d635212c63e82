#!/usr/bin/env bash
# Installs what is needed, builds the agent and runs it against a report
# receiver on loopback, with DEBUG on: the first report arrives about 30
# seconds after start, then one every 30 seconds. Ctrl-C stops both.
#
# The agent reads its configuration from the fixed path
# /home/tavik/agent/config, so it runs in a private mount namespace with a
# tmpfs over /home holding a demo configuration and two demo sites; the
# machine's own /home is neither read nor changed. Run as root on Debian.
#
#   scripts/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0" >&2
  exit 2
}
(($# == 0)) || usage "no arguments"
cd "$(dirname "$0")/.."
source "$here/../scripts/lib/receiver.sh"
source "$here/../scripts/lib/agent.sh"

scripts/install-deps.sh run
cmake --preset release
cmake --build --preset release --target quorvane
agent=$PWD/build/release/quorvane

work=$(mktemp -d)
receiver=
agent_pid=
cleanup() {
  for pid in $agent_pid $receiver; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The receiver prints every request it gets: request line, headers, body.
start_receiver "$work/receiver.out" || { echo "the receiver did not start" >&2; exit 1; }
tail -n +2 -f "$work/receiver.out" --pid="$receiver" &

cat >"$work/config" <<EOF
API_URL=http://127.0.0.1:$port/api/metrics
AGENT_TOKEN=demo-token
DEBUG=true
# No database server is needed for the demo; set these to false to measure
# a local MySQL server (DB_USERNAME, DB_PASSWORD) and the Kopia cache.
SKIP_DATABASES=true
SKIP_BACKUPS_CACHE_SIZE=true
EOF

echo "receiver on 127.0.0.1:$port; agent starting, first report in about 30 s (Ctrl-C stops)"
# The two demo sites and a log, beside the configuration.
"${in_agent_namespace[@]}" "$work/config" sh -c '
  mkdir -p /home/tavik/logs/blog.example /home/tavik/sites/blog.example/public/uploads \
    /home/tavik/sites/shop.example/public || exit 1
  head -c 200000 /dev/zero >/home/tavik/sites/shop.example/public/index.html
  head -c 4096 /dev/zero >/home/tavik/logs/blog.example/nginx-access.log
  exec "$1"' sh "$agent" </dev/null &
agent_pid=$!
wait "$agent_pid"
