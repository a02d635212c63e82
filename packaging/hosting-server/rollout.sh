# shellcheck shell=bash
# Step 5 of packaging/test-hosting-server.sh, sourced by it: a release
# reaching the server in stages while the repository's key rotates,
# through unattended-upgrade alone. Uses the script's in_container, quietly,
# check/ok/fail and machine_id (apt_here.sh), repository.sh's helpers, the script's globals here,
# release, version, new_version, new_deb, work, root, repo_port and served,
# and the keys in $work/keys (archive.key, which signs the repository the
# server uses, is A here). upgrade_phase calls these in this order.
: "${here?}" "${release?}" "${version?}" "${new_version?}" "${new_deb?}" "${work?}" "${root?}" \
  "${repo_port?}" "${served?}"
#
#   rollout_hold      publishes the newer build at 0 % with --key A
#                     --next-key B: unattended-upgrades would take it
#                     without the guide's Phase-Policy line; with it, not
#                     installed, and the keyring learns B
#   share_table       the share of 200 machine ids at 10, 50 and 100 %
#                     (phase-share.sh, on a copy of the repository)
#   rollout_both      --key B --key A: both sign, nothing to install
#   rollout_widen     --key B --phase 100 (A retired): the newer build and
#                     the keyring without A installed
#   retired_refused   an index signed by A alone is refused
#   audit_update      apt --audit update says nothing of the repository
#                     (Debian 13's apt)

# unattended STEP: the timers' work, as in the upgrade before: apt-daily's
# list update, then apt-daily-upgrade's unattended-upgrade; its output
# shown.
unattended() {
  check "$1: apt-get update" quietly in_container apt-get update
  check "$1: unattended-upgrade -v" quietly in_container unattended-upgrade -v
  sed 's/^/  /' "$work/apt.log"
}

rollout_hold() {
  echo "== $new_version published at 0 % (--key A --next-key B): unattended-upgrades holds it back"
  "$here/publish-repo.sh" --new-key "$work/keys/b.key" >/dev/null
  publish_into repo --key "$work/keys/archive.key" --next-key "$work/keys/b.key" --phase \
    0 -- "$new_deb"
  check "apt-get update" quietly in_container apt-get update
  # apt puts about one machine in 101 inside even 0 % (its draw for a
  # machine is 0 to 100): such a server would take the build, as apt
  # rules, so the test makes this one another server, through the
  # setting that stands for the machine id.
  if in_container apt-get -s upgrade | grep -q "^Inst quorvane "; then
    local id
    for i in $(seq 100); do
      id=$(machine_id "server $i")
      in_container apt-get -o APT::Machine-ID="$id" -s upgrade | grep -q "^Inst quorvane " || break
    done
    echo "this server's machine id draws 0, inside 0 %; it takes APT::Machine-ID $id instead"
    echo "APT::Machine-ID \"$id\";" >"$root/etc/apt/apt.conf.d/52quorvane-test-machine-id"
  fi
  # unattended-upgrades as shipped does not honour the phase: without the
  # guide's Phase-Policy line it would take the build.
  local conf=$root/etc/apt/apt.conf.d/51quorvane-unattended-upgrades
  cp "$conf" "$work/unattended.conf"
  grep -v Phase-Policy "$work/unattended.conf" >"$conf"
  in_container unattended-upgrade --dry-run -v >"$work/dry-run.log" 2>&1 || true
  cp "$work/unattended.conf" "$conf"
  echo "without the Phase-Policy line:" \
    "$(grep -E '^Packages that will be upgraded:' "$work/dry-run.log" || echo 'nothing to upgrade')"
  check "without the Phase-Policy line, unattended-upgrade --dry-run would take quorvane at 0 %" \
    grep -Eq '^Packages that will be upgraded:.* quorvane( |$)' "$work/dry-run.log"
  unattended "0 %"
  check "quorvane $version stays installed" test "$(installed_version)" = "$version"
  check "quorvane-archive-keyring 1.2 is installed (the keyring package is never phased)" \
    test "$(installed_version quorvane-archive-keyring)" = 1.2
  check "the keyring holds A and B" keyring_holds "$work/keys/archive.key" "$work/keys/b.key"
}

share_table() {
  echo "== the share of 200 machine ids, apt-get -s upgrade with $version installed"
  copy_repository repo share
  install -m 644 "$new_deb" "$root/var/tmp/newer.deb"
  local p
  for p in 10 50 100; do
    publish_into share --key "$work/keys/archive.key" --next-key "$work/keys/b.key" --phase \
      "$p" >/dev/null
    in_container /usr/local/lib/quorvane-test/packaging/phase-share.sh --ids "/var/tmp/in-$p" \
      /srv/quorvane/share "$release" /var/tmp/newer.deb "$version" | tee "$work/share-$p"
  done
  count() { sed -n 's/^[0-9]*: \([0-9]*\) of 200$/\1/p' "$work/share-$1"; }
  echo "share: 10 % $(count 10) of 200, 50 % $(count 50) of 200, 100 % $(count 100) of 200"
  check "at 10 %, between 5 and 40 of 200" test "$(count 10)" -ge 5 -a "$(count 10)" -le 40
  check "at 50 %, between 70 and 130 of 200" test "$(count 50)" -ge 70 -a "$(count 50)" -le 130
  check "at 100 %, all 200" test "$(count 100)" = 200
  check "no machine inside at 10 % is outside at 50 %" \
    test -z "$(comm -23 "$root/var/tmp/in-10" "$root/var/tmp/in-50")"
  check "nor any inside at 50 % outside at 100 %" test -z \
    "$(comm -23 "$root/var/tmp/in-50" "$root/var/tmp/in-100")"
}

rollout_both() {
  echo "== signed by B and A (--key B --key A), still at 0 %"
  publish_into repo --key "$work/keys/b.key" --key "$work/keys/archive.key"
  unattended "B and A"
  check "quorvane $version stays installed" test "$(installed_version)" = "$version"
  check "quorvane-archive-keyring stays 1.2" test \
    "$(installed_version quorvane-archive-keyring)" = 1.2
}

rollout_widen() {
  echo "== signed by B alone (A retired), widened to 100 % without a new build"
  publish_into repo --key "$work/keys/b.key" --phase 100
  unattended "B, 100 %"
  check "quorvane $new_version is installed" test "$(installed_version)" = "$new_version"
  check "quorvane-archive-keyring 1.3 is installed" test \
    "$(installed_version quorvane-archive-keyring)" = 1.3
  check "the keyring holds B alone" keyring_holds "$work/keys/b.key"
}

retired_refused() {
  echo "== after A's retirement"
  copy_repository repo retired
  publish_into retired --key "$work/keys/archive.key" >/dev/null
  refused retired "signed by A alone, after A's retirement"
  use_repository repo
  check "the repository signed by B is taken again" quietly in_container apt-get update
}

audit_update() {
  echo "== apt --audit update (apt $(in_container dpkg-query -W -f='${Version}' apt))"
  # Without the lists it has, so that apt fetches and verifies the index
  # again rather than finding it unchanged.
  in_container find /var/lib/apt/lists -maxdepth 1 -type f -delete
  in_container apt --audit update >"$work/audit.log" 2>&1 || true
  sed 's/^/  /' "$work/audit.log"
  check "apt --audit update reports nothing about the repository" \
    bash -c '! grep -E "^(Audit|W|E|N|Notice|Warning|Error):" "$1" | grep -q "127.0.0.1:$2"' _ \
      "$work/audit.log" "$repo_port"
  check "nor anything else" bash -c '! grep -Eq "^(Audit|W|E|Notice|Warning|Error):" "$1"' _ \
    "$work/audit.log"
}
