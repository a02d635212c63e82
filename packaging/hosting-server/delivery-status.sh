# shellcheck shell=bash
# Step 4 of packaging/test-hosting-server.sh, sourced by it: what an
# operator sees of the service. The Status line systemd shows (the agent's
# notifications), the journal's priorities, the refusal of any argument,
# and what a --no-install-recommends install brings. Uses the script's
# in_container, wait_report, write_config, check/ok/fail and start_receiver,
# and its globals version, deb, release, work, port, leader and
# keyring_deb; sets receiver (the receiver started anew) and no_recommends.
# The status helpers (status_version, check_status, check_startup_status)
# and clock serve the other steps too.
: "${version?}" "${deb?}" "${release?}" "${work?}" "${port?}" "${leader?}" "${keyring_deb?}" \
  "${agent_config?}"

# A time of day in the status text, as a regular expression.
readonly clock='[0-9]{2}:[0-9]{2}:[0-9]{2}'

# The agent's status text, as systemd holds it.
status_text() { in_container systemctl show -P StatusText quorvane; }

# The Status line of `systemctl status quorvane`, as an operator reads it.
status_line() {
  in_container systemctl status --no-pager quorvane | grep -m1 '^ *Status:' | sed 's/^ *//' || true
}

# status_version VERSION: the regular expression of the status text's
# first part, which names the running build's version.
status_version() {
  local escaped=${1//./\\.}
  printf 'quorvane %s; ' "${escaped//+/\\+}"
}

# wait_status REGEX SECONDS: waits until the status text matches.
wait_status() {
  local _
  for _ in $(seq "$2"); do
    [[ $(status_text) =~ $1 ]] && return 0
    sleep 1
  done
  return 1
}

# check_status REGEX SECONDS: the status text comes to match; the Status line
# is printed either way.
check_status() {
  check "StatusText matches /$1/" wait_status "$1" "$2"
  echo "systemctl status quorvane: $(status_line)"
}

# Right after `systemctl start` (which, for Type=notify, returns on READY=1).
check_startup_status() {
  check "the unit is Type=notify, NotifyAccess=main, WatchdogUSec=1h" \
    test "$(in_container systemctl show -P Type,NotifyAccess,WatchdogUSec quorvane | paste -sd,)" \
      = "notify,main,1h"
  check_status \
    "^$(status_version "$version")configuration read from $agent_config; first report at $clock\$" 1
}

# receiver_answering STATUS: the report receiver, answering STATUS, counting
# on in $work/reports.
receiver_answering() {
  start_receiver --in "$leader" "$work/receiver.log" --port "$port" --dump \
    "$work/reports" --status "$1"
}
stop_receiver() {
  kill "$receiver" 2>/dev/null || true
  wait "$receiver" 2>/dev/null || true
  receiver=
}
reports_received() { reports_in "$work/reports"; }

# Installs the package with apt and no Recommends on a bare Debian
# (mmdebstrap's apt variant, from the host's mirror; the keyring package
# it depends on from the repository's), in the background;
# check_no_recommends_install looks at what it installed.
start_no_recommends_install() {
  local mirror
  mapfile -t mirror < <(debian_mirror)
  mmdebstrap --variant=apt --aptopt='APT::Install-Recommends "false"' \
    --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount --include="$keyring_deb" \
      --include="$deb" \
    "$release" "$work/no-recommends.tar" "${mirror[@]}" >"$work/no-recommends.log" 2>&1 &
  no_recommends=$!
}
check_no_recommends_install() {
  if ! wait "$no_recommends"; then
    tail -20 "$work/no-recommends.log"
    fail "apt installs the package without Recommends"
    return
  fi
  no_recommends=
  tar -xOf "$work/no-recommends.tar" ./var/lib/dpkg/status >"$work/no-recommends.status"
  rm -f "$work/no-recommends.tar"
  check "--no-install-recommends: quorvane is installed" installed quorvane
  check "--no-install-recommends: ca-certificates came with it" installed ca-certificates
  # libcurl's libpsl5 recommends publicsuffix: absent, so Recommends were off.
  check "--no-install-recommends: no Recommends came (publicsuffix absent)" \
    not_installed publicsuffix
}

# installed PACKAGE: whether dpkg's status in that install says so.
installed() {
  awk -v p="$1" '$0 == "Package: " p { found = 1 } found && /^Status:/ { print; exit }' \
    "$work/no-recommends.status" | grep -qx 'Status: install ok installed'
}
not_installed() { ! installed "$1"; }

# refused_configuration: a configuration that others can write is not
# obeyed: the journal's error line and the Status line name it, its owner
# and its mode; the file is given back mode 600.
refused_configuration() {
  local why="someone other than root can write $agent_config: owner uid 0, mode 0666"
  in_container chmod 666 "$agent_config"
  in_container systemctl restart quorvane
  local want="configuration refused \\(defaults: $why\\); first report at $clock"
  check_status "^$(status_version "$version")$want\$" 5
  sleep 1 # the journal takes the agent's lines a moment after they are written
  check "the journal's error line says why" bash -c 'grep -qx "$1" <<<"$2"' _ \
    "Failed to read quorvane config file: refused: $why" \
    "$(in_container journalctl -o cat -p err \
      _SYSTEMD_INVOCATION_ID="$(in_container systemctl show -P InvocationID quorvane)" |
      sed -E 's#^[0-9/]{10} [0-9:]{8} ##')"
  in_container chmod 600 "$agent_config"
}

# delivery_status_phase (step 4): apache2 stopped (the agent logs it), the
# database account that sees the view-only schema (logged too), DEBUG on
# (progress lines), and a receiver answering 401; then the receiver
# stopped.
delivery_status_phase() {
  echo "== delivery status, journal priorities, arguments refused"
  start_no_recommends_install
  in_container systemctl stop apache2
  write_config quorvane
  refused_configuration
  stop_receiver
  receiver_answering "401 Unauthorized" || return 1
  in_container systemctl restart quorvane
  local invocation before out status_code elapsed
  invocation=$(in_container systemctl show -P InvocationID quorvane)

  # A second agent started by hand with an argument: one line, status 2, at
  # once, and nothing reaches the receiver.
  before=$(reports_received)
  out=$(in_container bash -c 'start=$(date +%s%N); /usr/sbin/quorvane --version; s=$?
    echo "status $s after $(( ($(date +%s%N) - start) / 1000000 )) ms"' 2>&1)
  echo "$out"
  status_code=$(sed -n 's/^status \([0-9]*\) after.*/\1/p' <<<"$out")
  elapsed=$(sed -n 's/^status [0-9]* after \([0-9]*\) ms$/\1/p' <<<"$out")
  check "/usr/sbin/quorvane --version exits with status 2" test "$status_code" = 2
  check "within a second (${elapsed} ms)" test "${elapsed:-9999}" -lt 1000
  check "its one line names the version and the configuration" \
    grep -qx "quorvane $version takes no arguments; its settings are in $agent_config" <<<"$out"
  sleep 2
  check "the receiver saw nothing from it" test "$(reports_received)" = "$before"

  wait_report $((before + 1)) || return 1
  check_status "^$(status_version "$version")last report $clock: answered 401 Unauthorized\$" 20
  sleep 1 # the journal takes the agent's last lines a moment after they are written
  local journal=(journalctl -o cat _SYSTEMD_INVOCATION_ID="$invocation")
  echo "journalctl -p err of the cycle:"
  in_container "${journal[@]}" -p err | sed 's/^/  /'
  local errors expected
  errors=$(in_container "${journal[@]}" -p err |
    sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##')
  expected=$'Error getting apache2 service status: exit status 3\n'
  expected+='Failed to retrieve database results.'
  check "journalctl -p err holds exactly the cycle's two error lines" test "$errors" = "$expected"
  check "progress lines are filed as debug" \
    bash -c 'grep -q "Running CPU check\.\.\.$" <<<"$1" && ! grep -q "check\.\.\.$" <<<"$2"' _ \
    "$(in_container "${journal[@]}" -p debug..debug)" "$(in_container "${journal[@]}" -p info)"
  check "the report and the answer are filed as info" \
    bash -c 'grep -q " {\"cpu\":" <<<"$1" &&
      grep -q "Platform HTTP response code was: 401 Unauthorized$" <<<"$1"' _ \
    "$(in_container "${journal[@]}" -p info..info)"

  # The receiver gone: the next cycle's status says so, with the very reason
  # of its log line.
  stop_receiver
  check_status "^$(status_version "$version")last report $clock: not delivered: " 45
  local reason logged
  reason=$(status_text | sed 's/^quorvane [^;]*; last report [0-9:]*: not delivered: //')
  logged=$(in_container "${journal[@]}" -p err |
    sed -n 's/^.* Issue sending request: //p' | tail -1)
  check "the status gives the log line's reason ($reason)" test -n "$reason" -a \
    "$reason" = "$logged"

  receiver_answering "200 OK" || return 1
  in_container systemctl start apache2
  check_no_recommends_install
}
