#!/usr/bin/env bash
# The installed agent on a small but real hosting server. Boots Debian with
# systemd in a container (mmdebstrap + systemd-nspawn, private network):
# nginx and apache2 serving a site and writing its logs, MariaDB with three
# schemas and two accounts, sites owned by their own user, a backup cache,
# and unattended-upgrades. The package comes from the platform's signed apt
# repository (packaging/publish-repo.sh, a throwaway key), served over HTTP
# on the container's loopback, with every reading on, posting to a receiver
# on that loopback. Then:
#   0. the repository re-signed with another key, and one whose Packages
#      changed after signing, are refused by apt-get update and nothing is
#      installed from them; the real one is added as an operator does (its
#      keyring in /usr/share/keyrings, a deb822 .sources entry with
#      Signed-By:) and apt-get install quorvane installs the package and
#      the keyring package, which takes that file over;
#   1. every program and file the readings use works inside the unit's
#      sandbox, and a lift of the walks' priority to nice 0, no higher (a
#      probe runs with the unit's settings in place of the agent);
#   2. one report of the service, member by member, equals what the
#      container's own tools answer (expected and reported side by side);
#      the agent's session carries the unit's Nice= in its autogroup;
#   3. with apache2 stopped and no database user configured, the report says
#      apache is down and lists what the anonymous account may see;
#   4. what an operator sees (hosting-server/delivery-status.sh): the Status
#      line of systemctl status after start, after a 200, a 401 and with the
#      receiver stopped; journalctl -p err holding exactly a cycle's error
#      lines; /usr/sbin/quorvane --version refused at once; a
#      --no-install-recommends install bringing ca-certificates;
#   5. a newer build published in stages while the repository's key rotates
#      (hosting-server/rollout.sh), with unattended-upgrades alone (allowed
#      that origin by Origins-Pattern and held to the phase by
#      Phase-Policy, run as its timer runs it): at 0 % with --key A
#      --next-key B it stays out and the keyring package learns B; the
#      share of 200 machine ids at 10, 50 and 100 %; signed by B and A,
#      nothing; signed by B alone and widened to 100 %, it is installed
#      with the keyring without A: the service restarts itself, its Status
#      line and its next report show the new version; a copy signed by A
#      alone is then refused; on Debian 13, apt --audit update says nothing
#      of the repository;
#   6. a site becomes a FUSE mount that stops answering, as a stale NFS
#      mount does (hosting-server/stalled-mount.sh): reports go on a cycle
#      apart, the Status line names the reading that waits, NRestarts stays,
#      and once the mount answers nothing but the agent is left in the
#      unit's cgroup;
#   then apt-get remove stops the service and leaves no process.
# Each step is a function, called in this order at the end, after the newer
# build is started, the root made and booted: step 0's in
# hosting-server/repository.sh, 4's in hosting-server/delivery-status.sh,
# 5's in hosting-server/rollout.sh (with the upgrade's own checks below),
# 6's in hosting-server/stalled-mount.sh, the others below. To add a step:
# its function (in a file of hosting-server/ when long, sourced below),
# its line in this header and its call at the end; the globals it reads or
# sets are the ones listed below, named in its contract.
# Usage: packaging/test-hosting-server.sh [--release RELEASE] [--upgrade NEWER_DEB]
# path/to/quorvane_VERSION_ARCH.deb
#   --release RELEASE  the Debian release the server runs: bookworm (the
#                      default) or trixie
#   --upgrade NEWER_DEB  the newer package for step 5 (its version the last
#                      number one higher, packaging/next-version.sh), built
#                      for that release; without it, one is built on this
#                      machine from a copy of the tree
# Needs root, the package's build dependencies (for the newer build) and
# Debian's archive; takes a few minutes. QUORVANE_HOST_KEEP=1 keeps the
# container's files.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--release RELEASE] [--upgrade NEWER_DEB] path/to/quorvane_VERSION_ARCH.deb" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/releases.sh"
release=bookworm upgrade_deb=
while [[ ${1:-} == --* ]]; do
  (($# >= 2)) || usage "$1 takes a value"
  case $1 in
    --release) release_known "$2" || usage "unknown release $2 (${known_releases[*]})"
      release=$2 ;;
    --upgrade) [[ -f $2 ]] || usage "no such package: $2"
      upgrade_deb=$(realpath "$2") ;;
    *) usage "unknown option $1" ;;
  esac
  shift 2
done
(($# == 1)) || usage "one package after the options"
[[ -f $1 ]] || usage "no such package: $1"

# The globals the steps share. Each is set here, before the steps, or by
# the one step named, and read by the steps that name it in their contract.
#   here, src, files     this folder, the tree, the hosting server's files
#   release, deb, version, arch   the server's release and the package
#                        under test
#   new_version          the newer build's version (step 5's)
#   upgrade              the newer build's directory (start_newer_build)
#   new_deb              the newer build's package in it (upgrade_phase)
#   builder              the newer build's pid while it runs (idem)
#   token, password      the agent's token and its database password
#   port, repo_port      the receiver's and the repository's ports, on the
#                        container's loopback
#   work, root, machine  the work directory, the container's root in it
#                        and its machine name
#   leader, nspawn       the container's systemd and systemd-nspawn (boot)
#   served, keyring_deb  the repository's tree in the root, and the keyring
#                        package it first serves (make_repositories)
#   repo_server          its HTTP server's pid (repository_phase)
#   receiver             the receiver's pid (start_watchers; step 4 starts
#                        it anew); sampler, the sampler's
#   no_recommends        the pid of step 4's install without Recommends
#                        while it runs
src=$(dirname "$here")
files=$here/hosting-server
deb=$(realpath "$1")
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
new_version=$("$here/next-version.sh" "$version")
upgrade='' builder='' new_deb=''
token=host-test-token
password='se:cr@t/pw' # as in databases.sql
port=8099
repo_port=8098
leader='' nspawn='' served='' keyring_deb='' repo_server='' receiver='' sampler='' no_recommends=''
started=$SECONDS
source "$here/../scripts/lib/checks.sh"
source "$here/../scripts/lib/readings.sh"
source "$here/../scripts/lib/receiver.sh"
source "$here/../scripts/lib/container.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/keys.sh"
source "$here/../scripts/lib/stall_fs.sh"
source "$here/../scripts/lib/apt_here.sh"

export DEBIAN_FRONTEND=noninteractive
"$src/scripts/install-deps.sh" container repository

work=$(mktemp -d /var/tmp/quorvane-host.XXXXXX)
chmod 755 "$work" # holds the container's /, whose services run as other users
root=$work/root
mkdir -m 755 "$root"
machine=qv$$
# The steps in files of their own; each checks, as it is sourced, that the
# globals it reads are declared.
source "$here/hosting-server/repository.sh"
source "$here/hosting-server/delivery-status.sh"
source "$here/hosting-server/rollout.sh"
source "$here/hosting-server/stalled-mount.sh"
cleanup() {
  local pid
  for pid in $receiver $sampler $repo_server $no_recommends; do kill "$pid" \
    2>/dev/null || true; done
  # The newer build runs in its own process group: end all of it.
  if [[ -n $builder ]]; then kill -- -"$builder" 2>/dev/null || true; fi
  stop_container
  wait 2>/dev/null || true
  if [[ -n ${QUORVANE_HOST_KEEP:-} ]]; then echo "kept $work"; return; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# quietly COMMAND...: its output goes to apt.log, shown when it fails.
quietly() { "$@" >"$work/apt.log" 2>&1 || { tail -20 "$work/apt.log"; return 1; }; }
# write_config [DB_USERNAME]: every reading on, the database login only
# when a user is given.
write_config() {
  {
    echo "API_URL=http://127.0.0.1:$port/api/metrics"
    echo "AGENT_TOKEN=$token"
    if [[ -n ${1:-} ]]; then echo "DB_USERNAME=$1"; echo "DB_PASSWORD=$password"; fi
    echo "DEBUG=true"
    skip_readings false
  } | write_agent_config "$root"
}
# wait_report N: waits for the receiver's Nth report (the first one comes
# one 30-s period after the agent starts, plus the 5-s processor window).
wait_report() {
  wait_report_in "$work/reports" "$1" 100 && return 0
  echo "no report $1 within 100 s; the agent's journal ends:"
  in_container journalctl -u quorvane -o cat | tail -20
  return 1
}
# journal_of_run FILE: the journal lines of the service's current run,
# with their time stamps in seconds.
journal_of_run() {
  in_container journalctl -o short-unix \
    _SYSTEMD_INVOCATION_ID="$(in_container systemctl show -P InvocationID quorvane)" >"$1"
}
# compare N MEMBERS USER [compare.py options]: report N against the container's
# tools, answered by expected.sh as database USER (empty: the anonymous one).
compare() {
  local n=$1 members=$2 user=$3; shift 3
  local out=/var/tmp/expected-$n
  # The readings are bracketed by samples from after their journal stamps,
  # which all lie before now: wait for a sample a second past now, as the
  # report can arrive within the stamps' margin of its last reading.
  local now last
  now=$(date +%s.%N)
  for _ in $(seq 100); do
    last=$(tail -n 1 "$work/samples.jsonl" | sed -n 's/.*"t": \([0-9.]*\)}$/\1/p')
    awk -v l="${last:-0}" -v n="$now" 'BEGIN { exit !(l > n + 1) }' && break
    sleep 0.1
  done
  in_container env MYSQL_PWD="${user:+$password}" quorvane-expected "$out" "$agent_query" "$user"
  echo "report $n ($(wc -c <"$work/reports/$n.body") bytes):"
  cat "$work/reports/$n.body"; echo
  python3 "$files/compare.py" "$work/reports/$n.body" "$root$out" --members "$members" "$@" \
    >"$work/compare-$n.txt" 2>&1 || true
  cat "$work/compare-$n.txt"
  local result
  result=$(sed -n 's/^compare: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' \
    "$work/compare-$n.txt")
  if [[ -z $result ]]; then
    kill -0 "$sampler" 2>/dev/null && echo "(the sampler is running)" ||
      echo "(the sampler has ended)"
    cat "$work/sampler.log"
    fail "compare.py did not finish"
    return
  fi
  passed=$((passed + ${result% *}))
  failed=$((failed + ${result#* }))
}


# The steps, in the order of the header. Each one reads the globals set
# above and the ones its contract names.

# start_newer_build: the newer package for step 5, taken as given or built in
# the background (sets $upgrade, its directory, and $builder, the build's
# pid).
start_newer_build() {
  upgrade=$work/upgrade
  if [[ -n $upgrade_deb ]]; then
    echo "== newer build $new_version: $upgrade_deb"
    [[ $(dpkg-deb -f "$upgrade_deb" Version) == "$new_version" ]] ||
      { echo "$upgrade_deb is not version $new_version" >&2; exit 2; }
    mkdir -p "$upgrade"
    cp "$upgrade_deb" "$upgrade/"
  else
    echo "== newer build $new_version, in the background (from a copy of the tree)"
    setsid "$here/build-deb.sh" --release "$release" --version "$new_version" --nocheck \
      "$src" "$upgrade" \
      >"$work/upgrade-build.log" 2>&1 &
    builder=$!
  fi
}

# make_container_root: the container's root with the servers and the
# package's dependencies.
make_container_root() {
  echo "== $release container root (mmdebstrap) with the servers and the package's dependencies"
  local servers
  servers=mariadb-server,$(release_nginx "$release"),apache2
  # The package's own dependencies come with the rest, as the container has
  # no network: its only apt source is the platform's repository, on its
  # loopback (the archive's entries are removed).
  # python3-fusepy serves step 6's mount that stops answering.
  make_server_root "$release" "$root" "$work/mmdebstrap.log" \
    "apt,unattended-upgrades,python3-fusepy,$servers,$(package_depends "$deb")" || exit 1
  rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
  echo "container root ready after $((SECONDS - started)) s"
}

# add_content: the sites, the probe, expected.sh, the databases, the
# configuration and the probe's drop-in, in the root.
add_content() {
  echo "$machine" >"$root/etc/hostname"
  "$files/content.sh" "$root"
  install -m 755 "$files/probe.sh" "$root/usr/local/bin/quorvane-probe"
  install -m 755 "$files/expected.sh" "$root/usr/local/bin/quorvane-expected"
  # phase-share.sh and the library file it sources, in the tree's layout.
  install -D -m 755 -t "$root/usr/local/lib/quorvane-test/packaging" "$here/phase-share.sh"
  install -D -m 644 -t "$root/usr/local/lib/quorvane-test/scripts/lib" \
    "$src/scripts/lib/apt_here.sh"
  install -m 644 "$files/databases.sql" "$root/root/databases.sql"
  write_config quorvane
  mkdir -p "$root/etc/systemd/system/quorvane.service.d"
  cat >"$root/etc/systemd/system/quorvane.service.d/probe.conf" <<EOF
[Unit]
After=mariadb.service nginx.service apache2.service
[Service]
ExecStart=
ExecStart=/usr/local/bin/quorvane-probe $version
Restart=no
# The probe sends no readiness notification.
Type=exec
EOF
}

# boot: the container started; sets $leader (container.sh).
boot() {
  echo "== boot"
  boot_container "$root" "$machine" "$work/console.log" --bind=/dev/fuse || exit 1
  echo "container is $(container_state)"
  check "nginx, apache2 and mariadb are running" in_container systemctl is-active -q nginx \
    apache2 mariadb
}

# sandbox_phase (step 1): the probe's results, read from the journal; its
# drop-in removed.
sandbox_phase() {
  echo "== readings inside the unit's sandbox"
  for _ in $(seq 60); do
    in_container journalctl -u quorvane -o cat | grep -q '^probe end' && break
    sleep 1
  done
  probe=$(in_container journalctl -u quorvane -o cat | grep '^probe ' || true)
  while read -r _ name result detail; do
    [[ -z $name || $name == end ]] && continue
    if [[ $result == ok ]]; then ok "$name"; else fail "$name: $detail"; fi
  done <<<"$probe"
  if grep -q '^probe end' <<<"$probe"; then
    ok "probe ran to its end"
  else
    fail "probe did not finish"
  fi
  rm -r "$root/etc/systemd/system/quorvane.service.d"
  in_container systemctl daemon-reload
}

# load_data: the schemas loaded, and requests to both web servers so that
# they write the site's logs.
load_data() {
  echo "== the hosting server's data"
  in_container bash -c 'mysql </root/databases.sql' >/dev/null
  # Requests to both servers, so that they write their access and error
  # logs: a page, a file, a missing page, a directory with no index.
  in_container bash -c '
    for port in 80 8080; do
      for path in / /img/logo.png /missing.html /img/; do
        exec 3<>/dev/tcp/127.0.0.1/$port
        printf "GET %s HTTP/1.0\r\nHost: shop.example\r\n\r\n" "$path" >&3
        cat <&3 >/dev/null
        exec 3<&-
      done
    done'
  logs=$root/home/tavik/logs/shop.example
  check "nginx and apache2 wrote the site's logs" test -s "$logs/nginx-access.log" -a -s \
    "$logs/nginx-error.log" \
    -a -s "$logs/apache-access.log" -a -s "$logs/apache-error.log"
}

# start_watchers: the receiver and the sampler of the host's counters; sets
# $receiver and $sampler.
start_watchers() {
  # The receiver (the project's own, run by the host's python3 in the
  # container's network namespace, so each body lands in a file on the host)
  # and the sampler of the host's counters.
  start_receiver --in "$leader" "$work/receiver.log" --port "$port" --dump "$work/reports" || exit 1
  python3 "$files/sampler.py" "$root" "$work/samples.jsonl" >"$work/sampler.log" 2>&1 &
  sampler=$!
}

# report_phase (step 2): the first report of the service, member by member
# against the container's tools; its headers and journal; the agent's
# autogroup.
report_phase() {
  echo "== one report of the installed service, member by member"
  in_container systemctl start quorvane
  check_startup_status
  wait_report 1 || exit 1
  check_status "^$(status_version "$version")last report $clock: answered 200 OK\$" 20
  journal_of_run "$work/journal-1.txt"
  compare 1 all quorvane --journal "$work/journal-1.txt" --samples "$work/samples.jsonl"
  check "the mysql client answered as quorvane@localhost" \
    grep -qx 'quorvane@localhost' "$root/var/tmp/expected-1/current-user.txt"
  check "the report came with X-Agent-Token: $token" grep -qx "X-Agent-Token: $token" \
    "$work/reports/1.head"
  check "the report came as Content-Type: application/json" \
    grep -qx "Content-Type: application/json" "$work/reports/1.head"
  # The one error line expected: the view-only schema's NULL size.
  local failures='Error|Failed|Could not|Problems|Permission denied|Read-only file system'
  failures+='|Operation not permitted'
  errors=$(grep -E "$failures" "$work/journal-1.txt" |
    grep -v 'Failed to retrieve database results\.' || true)
  check "no other error in the agent's journal${errors:+: $errors}" test -z "$errors"
  # This machine's kernel groups processes by session (autogroup), as Debian
  # 13's does: the agent's session, which du shares, carries the unit's Nice=.
  unit_nice=$(in_container systemctl show -P Nice quorvane)
  agent_pid=$(in_container systemctl show -P MainPID quorvane)
  autogroup=$(in_container cat "/proc/$agent_pid/autogroup")
  echo "/proc/$agent_pid/autogroup: $autogroup (the unit's Nice=$unit_nice)"
  check "the agent's session has the unit's nice in its autogroup" test \
    "${autogroup##* nice }" = "$unit_nice"
}

# anonymous_phase (step 3): apache2 stopped and no database user.
anonymous_phase() {
  echo "== apache2 stopped, no database user: the anonymous account"
  in_container systemctl stop apache2
  write_config
  in_container systemctl restart quorvane
  wait_report 2 || exit 1
  compare 2 services,mysql ""
  check "the mysql client answered as the anonymous account (''@localhost)" \
    grep -qx '@localhost' "$root/var/tmp/expected-2/current-user.txt"
}

# upgrade_phase (step 5): the newer build published in stages while the key
# rotates (hosting-server/rollout.sh), installed by unattended-upgrade
# alone once widened to 100 %; the service restarted on it.
upgrade_phase() {
  echo "== $new_version published in stages, the key rotated, unattended-upgrades alone"
  in_container systemctl start apache2
  if [[ -n $upgrade_deb ]]; then
    ok "the newer package was built for $release beforehand"
  elif wait "$builder"; then
    ok "the newer package builds"
  else
    tail -n 30 "$work/upgrade-build.log"
    fail "the newer package builds"
    exit 1
  fi
  builder=
  new_deb=$upgrade/quorvane_${new_version}_${arch}.deb
  # The operator's file that lets unattended-upgrades take the platform's
  # builds, and take them in their phase (README.Debian).
  cat >"$root/etc/apt/apt.conf.d/51quorvane-unattended-upgrades" <<'EOF'
Unattended-Upgrade::Origins-Pattern { "origin=Quorvane,codename=${distro_codename}"; };
APT::Get::Phase-Policy "true";
EOF
  write_config quorvane
  pid_before=$(in_container systemctl show -P MainPID quorvane)
  rollout_hold
  share_table
  rollout_both
  rollout_widen
  sleep 1 # a report the old process was sending lands before the count
  received=$(reports_in "$work/reports")
  pid_after=$(in_container systemctl show -P MainPID quorvane)
  check "the service restarted on its own (MainPID $pid_before -> $pid_after)" \
    test "$pid_after" != 0 -a "$pid_after" != "$pid_before"
  check "the service is active" in_container systemctl is-active -q quorvane
  check_status "^$(status_version "$new_version")configuration read from " 5
  wait_report $((received + 1)) || exit 1
  check "report $((received + 1)) names \"agent-version\":\"$new_version\"" \
    grep -qF "\"agent-version\":\"$new_version\"" "$work/reports/$((received + 1)).body"
  compare $((received + 1)) system,services quorvane
  check_status "^$(status_version "$new_version")last report $clock: answered 200 OK\$" 20
  retired_refused
  if release_apt_audit "$release"; then audit_update; fi
}

# removal_phase: apt-get remove stops the service and leaves no process.
removal_phase() {
  echo "== apt-get remove"
  check "apt-get remove quorvane" quietly in_container apt-get remove -y quorvane
  stopped() { [[ $(in_container systemctl is-active quorvane || true) != active ]]; }
  no_process() { in_container bash -c '! grep -qsx quorvane /proc/[0-9]*/comm'; }
  check "the service is stopped" stopped
  check "no quorvane process is left" no_process
  check "/usr/sbin/quorvane is gone" test ! -e "$root/usr/sbin/quorvane"
}

start_newer_build
make_container_root
make_repositories
add_content
boot
repository_phase
sandbox_phase
load_data
start_watchers
report_phase
anonymous_phase
delivery_status_phase || exit 1
upgrade_phase
stalled_mount_phase "$root" "$work/reports"
removal_phase

echo "the hosting-server test took $((SECONDS - started)) s"
echo "host: $passed passed, $failed failed"
((failed == 0))
