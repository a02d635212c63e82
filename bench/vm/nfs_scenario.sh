#!/usr/bin/env bash
# Runs inside a booted Debian VM (bench/nfs_stalls.sh puts it there as a
# service): one way a real NFS server fails under a site, and what the
# installed agent does meanwhile. The VM exports /srv/nfs (a site's tree)
# and /srv/nfs2 to loopback with nfs-kernel-server and mounts them back
# under /home/tavik/sites/nfs.example, beside plain.example on local disk;
# a receiver on loopback takes the reports. After the first report the
# server fails for HANG seconds, then comes back. Every line it prints
# starts with "QV "; the host reads them from the serial console. Powers
# the VM off at the end.
#
# Usage: nfs_scenario.sh SCENARIO HANG   (SCENARIO cmdline: the kernel
# command line's qv.scenario=NAME)
#   hard-stopped      hard mount, nfs-server stopped (connection refused)
#   hard-mid-walk     the same, stopped while du walks the site
#   hard-dropped-600  hard mount (timeo=600, the default), packets dropped
#   hard-dropped-100  hard mount with timeo=100, packets dropped
#   nested            a second hard mount two levels into the site (NFSv3
#                     from 127.0.0.2, so that it has a connection of its
#                     own: NFSv4 would share the first one's), its packets
#                     dropped
#   soft              soft mount (timeo=50,retrans=2), nfs-server stopped
# Not -e: a step that fails still prints what it has, and the VM still
# powers off.
set -uo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 SCENARIO HANG" >&2
  exit 2
}
(($# == 2)) || usage "two arguments"
[[ $2 =~ ^[1-9][0-9]*$ ]] || usage "HANG takes a whole number of seconds, not '$2'"
scenario=$1 hang=$2
if [[ $scenario == cmdline ]]; then
  scenario=$(sed -n 's/.*qv\.scenario=\([^ ]*\).*/\1/p' /proc/cmdline)
fi
case $scenario in
  hard-stopped | hard-mid-walk | nested) options=hard ;;
  hard-dropped-600) options=hard,timeo=600 ;;
  hard-dropped-100) options=hard,timeo=100 ;;
  soft) options=soft,timeo=50,retrans=2 ;;
  *) usage "unknown scenario '$scenario'" ;;
esac

say() { echo "QV $*"; }
sites=/home/tavik/sites
site=$sites/nfs.example
reports=/run/qv-reports
now() { date +%s; }
reports_in() { find "$reports" -name '*.head' | wc -l; }
# arrivals: the epoch second each report arrived, in order.
arrivals() { find "$reports" -name '*.head' -printf '%T@\n' | sort -n | cut -d. -f1; }
status_text() { systemctl show -P StatusText quorvane; }

fail_server() {
  case $scenario in
    hard-stopped | hard-mid-walk | soft) systemctl stop nfs-server ;;
    hard-dropped-*)
      nft add table inet qv
      nft add chain inet qv out '{ type filter hook output priority 0; }'
      nft add rule inet qv out tcp dport 2049 drop
      nft add rule inet qv out tcp sport 2049 drop
      ;;
    nested)
      nft add table inet qv
      nft add chain inet qv out '{ type filter hook output priority 0; }'
      nft add rule inet qv out ip daddr 127.0.0.2 tcp dport 2049 drop
      nft add rule inet qv out ip saddr 127.0.0.2 tcp sport 2049 drop
      ;;
  esac
}
restore_server() {
  case $scenario in
    hard-stopped | hard-mid-walk | soft) systemctl start nfs-server ;;
    *) nft delete table inet qv ;;
  esac
}

# The exports and the mounts, then the agent started anew over them.
set_up() {
  mkdir -p "$reports" "$site"
  systemctl start nfs-server
  mount -t nfs -o "vers=4.2,$options" 127.0.0.1:/srv/nfs "$site" || say "error mount $site"
  if [[ $scenario == nested ]]; then
    mount -t nfs -o vers=3,hard 127.0.0.2:/srv/nfs2 "$site/wp/media" ||
      say "error mount $site/wp/media"
  fi
  findmnt -t nfs4 -o TARGET,SOURCE,OPTIONS -n | sed 's/^/QV mount /'
  python3 /usr/local/lib/qv/receiver.py --port 8090 --dump "$reports" >/run/qv-receiver.log 2>&1 &
  sleep 1
  systemctl restart quorvane
}

# The agent's processes and where each waits.
processes() {
  local pid
  while read -r pid; do
    say "process $(ps -o pid=,stat=,wchan:32=,etimes=,args= -p "$pid")"
  done </sys/fs/cgroup/system.slice/quorvane.service/cgroup.procs
}

set_up
say scenario "$scenario" options "$options" hang "$hang"
for _ in $(seq 120); do (($(reports_in) >= 1)) && break; sleep 1; done
say reports_before "$(reports_in)"
if [[ $scenario == hard-mid-walk ]]; then
  # Until a du of the agent's is walking.
  for _ in $(seq 120); do pgrep -x du >/dev/null && break; sleep 0.2; done
  say du_running "$(pgrep -x du | head -1)"
fi
before=$(reports_in)
start=$(now)
journal_since=$(date '+%Y-%m-%d %H:%M:%S')
fail_server
say failed_at "$start"
last_status=''
while (($(now) - start < hang)); do
  text=$(status_text)
  if [[ $text != "$last_status" ]]; then
    say "status +$(($(now) - start))s $text"
    last_status=$text
  fi
  sleep 2
done
say reports_during "$(($(reports_in) - before))"
arrivals | awk -v s="$start" -v e="$((start + hang))" '$1 > s && $1 <= e { print }' >/run/qv-during
first=$(head -1 /run/qv-during)
say first_report_after "${first:+$((first - start))}"
say largest_gap "$( (echo "$start"; cat /run/qv-during; echo $((start + hang))) |
  awk 'NR > 1 { d = $1 - p; if (d > m) m = d } { p = $1 } END { print m }')"
n=$(reports_in)
say last_directories "$(grep -o '"directories":[^}]*}[^}]*}' "$reports/$n.body" 2>/dev/null |
  head -c 600)"
say last_autocomplete_nfs "$(grep -o '"path":"[^"]*nfs.example[^"]*","isEmpty":[a-z]*' \
  "$reports/$n.body" 2>/dev/null | head -5 | tr '\n' ' ')"
processes
journalctl -u quorvane -o cat --since "$journal_since" -p warning | head -20 | sed 's/^/QV log /'

restore_server
back=$(now)
after=$(reports_in)
for _ in $(seq 300); do (($(reports_in) >= after + 2)) && break; sleep 1; done
first_back=$(arrivals | awk -v s="$back" '$1 > s { print; exit }')
say first_report_after_restore "${first_back:+$((first_back - back))}"
say status_after "$(status_text)"
n=$(reports_in)
say directories_after "$(grep -o '"directories":[^}]*}[^}]*}' "$reports/$n.body" 2>/dev/null |
  head -c 600)"
journalctl -u quorvane -o cat --since "@$back" -p warning | head -10 | sed 's/^/QV log-after /'
processes
say end
systemctl poweroff
