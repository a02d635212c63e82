# shellcheck shell=bash
# Step 6 of packaging/test-hosting-server.sh, sourced by it: a site of the
# server becomes a FUSE mount that stops answering (tests/fuse/stall_fs.py,
# held), as a stale NFS mount does, under the unit as shipped. Reports go
# on, the Status line names the reading that waits, the service is never
# restarted, and once the mount answers and is gone nothing is left in the
# unit's cgroup but the agent. Uses the caller's helpers (in_container,
# wait_report_in, reports_in, report_gap, check, ok, fail, status_line) and
# the stall figures and program of scripts/lib/stall_fs.sh; needs
# python3-fusepy in the root and /dev/fuse bound into the container.
: "${stall_fs_program?}" "${stall_first_report_within?}" "${stall_first_report_wait?}" \
  "${stall_next_report_wait?}" "${stall_next_report_gap?}" "${stall_given_up_after?}"

# lacks PATTERN: no line of standard input matches PATTERN.
lacks() { ! grep -q "$1"; }

# stalled_mount_phase ROOT REPORTS: the step, on the container's root
# directory ROOT, with the receiver's reports in REPORTS.
stalled_mount_phase() {
  echo "== a site mount that stops answering"
  local root=$1 reports=$2
  local mount=/home/tavik/sites/nfs.example hold=/run/quorvane-stall-hold
  local restarts received first gap procs
  mkdir -p "$root$mount"
  install -m 755 "$stall_fs_program" "$root/usr/local/bin/quorvane-stall-fs"
  in_container touch "$hold"
  in_container systemd-run -q --unit=quorvane-stall-fs /usr/local/bin/quorvane-stall-fs "$mount" \
    --hold "$hold"
  mounted() { in_container grep -q " $mount .* - fuse " /proc/self/mountinfo; }
  for _ in $(seq 100); do mounted && break; sleep 0.1; done
  check "a FUSE mount that does not answer at $mount" mounted
  restarts=$(in_container systemctl show -P NRestarts quorvane)
  received=$(reports_in "$reports")
  local since=$SECONDS
  # One cycle gives up on the held site's size, a minute; the listing and
  # the cycles after leave it out at once.
  if wait_report_in "$reports" $((received + 1)) "$stall_first_report_wait"; then
    first=$((SECONDS - since))
    check "a report within $stall_first_report_within s of the hang ($first s)" \
      test "$first" -le "$stall_first_report_within"
  else
    fail "a report within $stall_first_report_wait s of the hang"
  fi
  wait_report_in "$reports" $((received + 3)) "$stall_next_report_wait" ||
    fail "two more reports within $stall_next_report_wait s"
  gap=$(report_gap "$reports" $((received + 3)))
  check "the next reports come a cycle apart ($gap s)" test "$gap" -le "$stall_next_report_gap"
  local beside=$reports/$((received + 2)).body
  check "the report beside the hang holds shop.example's size and the logs" \
    grep -q '"directories":{.*"shop.example":{"size":[0-9]*}.*"logs":{"' "$beside"
  check "the report beside the hang lists shop.example" \
    grep -q '"path":"/home/tavik/sites/shop.example/public"' "$beside"
  check "the report beside the hang leaves the held site's size out" \
    lacks '"nfs.example":{"size"' <"$beside"
  check "the listing did not wait on the held site again" \
    lacks 'Gave up on the site listing' <<<"$(in_container journalctl -u quorvane -o cat)"
  echo "systemctl status quorvane: $(status_line)"
  check "the Status line names the website sizes as waiting" \
    grep -q "waiting on the website sizes since [0-9:]* " <<<"$(status_line)"
  local given_up='^[0-9/]* [0-9:]* Gave up on the website sizes in /home/tavik/sites/ after '
  given_up+="$stall_given_up_after without progress"
  if in_container journalctl -u quorvane -p warning -o cat | grep -q "$given_up"; then
    ok "the journal holds the give-up at priority warning"
  else
    fail "the journal holds the give-up at priority warning; its lines of giving up:"
    in_container journalctl -u quorvane -o json-pretty --output-fields=PRIORITY,MESSAGE |
      grep -B2 -A2 'Gave up' | head -20
  fi
  check "the service was not restarted (NRestarts $restarts)" \
    test "$(in_container systemctl show -P NRestarts quorvane)" = "$restarts"

  in_container rm -f "$hold"
  received=$(reports_in "$reports")
  wait_report_in "$reports" $((received + 2)) "$stall_next_report_wait" ||
    fail "two reports once the mount answers"
  check "the sizes are read again once it answers" \
    grep -q '"nfs.example":{"size":' "$reports/$((received + 2)).body"
  in_container systemctl stop quorvane-stall-fs
  in_container umount -l "$mount" 2>/dev/null || true
  # The processes in the unit's cgroup, by what /proc says of each.
  procs=$(in_container sh -c 'grep -l "/quorvane.service\$" /proc/[0-9]*/cgroup' \
    2>/dev/null | wc -l)
  check "nothing left in the unit's cgroup but the agent ($procs)" test "$procs" = 1
  rmdir "$root$mount"
}
