# shellcheck shell=bash
# Step 0 of packaging/test-hosting-server.sh, sourced by it: the
# platform's apt repository on the hosting server. Uses the script's
# in_container, quietly, check/ok/fail and key_fingerprints, and its
# globals here, release, deb, version, arch, work, root, repo_port and
# leader. make_repositories sets served (the served tree, which the
# rollout publishes into) and keyring_deb (the keyring package the
# repository first serves); repository_phase sets repo_server (the pid of
# its HTTP server, which the script's cleanup ends).
: "${here?}" "${release?}" "${deb?}" "${version?}" "${arch?}" "${work?}" "${root?}" \
  "${repo_port?}" \
  "${leader?}"


# use_repository NAME: the deb822 entry an operator writes, for that copy.
use_repository() {
  cat >"$root/etc/apt/sources.list.d/quorvane.sources" <<EOF
Types: deb
URIs: http://127.0.0.1:$repo_port/$1
Suites: $release
Components: main
Signed-By: /usr/share/keyrings/quorvane-archive-keyring.gpg
EOF
}
package_absent() { ! in_container dpkg-query -W -f='${Status}' quorvane 2>/dev/null |
  grep -q 'install ok'; }
installed_version() { in_container dpkg-query -W -f='${Version}' "${1:-quorvane}" \
  2>/dev/null || true; }
# refused NAME WHAT: apt-get update refuses that copy, and nothing of it is
# installed (what was installed stays as it was).
refused() {
  local status=0 before
  before=$(installed_version)
  use_repository "$1"
  in_container apt-get update >"$work/apt-$1.log" 2>&1 || status=$?
  echo "apt-get update of the repository $2 (exit status $status):"
  grep -E '^(E|W|Err):|signature|NO_PUBKEY|Hash Sum|Hashes of|not signed' "$work/apt-$1.log" \
    | sed 's/^/  /'
  check "apt-get update refuses the repository $2" test "$status" != 0
  in_container apt-get install -y quorvane >"$work/apt-$1-install.log" 2>&1 || true
  if [[ -z $before ]]; then
    check "and nothing is installed from it" package_absent
  else
    check "and nothing is installed from it (quorvane $before stays)" test \
      "$(installed_version)" = "$before"
  fi
}
# publish_into NAME OPTION... [-- DEB...]: publish-repo.sh into the served
# copy NAME, for the server's release; its summary line kept in
# publish.log and shown.
publish_into() {
  local name=$1 options=()
  shift
  while (($#)) && [[ $1 != -- ]]; do options+=("$1"); shift; done
  (($#)) && shift
  "$here/publish-repo.sh" "${options[@]}" --release "$release" "$served/$name" "$@" \
    >>"$work/publish.log"
  tail -n 1 "$work/publish.log"
}
# copy_repository NAME COPY: a plain copy of the served repository NAME,
# beside it.
copy_repository() {
  mkdir "$served/$2"
  cp -a "$served/$1/." "$served/$2/"
}
# keyring_holds KEY...: the keyring file on the server holds exactly the
# keys of those key files.
keyring_holds() {
  [[ $(key_fingerprints "$root/usr/share/keyrings/quorvane-archive-keyring.gpg") == \
    "$(key_fingerprints "$@")" ]]
}

# make_repositories: the package published with a throwaway key (made here,
# never in the served tree), and the two copies apt must refuse, in the
# container's /srv/quorvane; the keyring in place as an operator puts it.
make_repositories() {
  served=$root/srv/quorvane
  mkdir -m 700 "$work/keys"
  "$here/publish-repo.sh" --new-key "$work/keys/archive.key" >/dev/null
  publish_into repo --key "$work/keys/archive.key" -- "$deb"
  # The keyring package the repository serves now (the pool's file goes
  # with a later generation).
  cp "$(find "$served/repo/pool" -name 'quorvane-archive-keyring_*.deb')" "$work/"
  # shellcheck disable=SC2034 # the script's global, read by step 4
  keyring_deb=$(echo "$work"/quorvane-archive-keyring_*.deb)
  "$here/publish-repo.sh" --new-key "$work/keys/other.key" >/dev/null
  copy_repository repo other-key
  publish_into other-key --key "$work/keys/other.key"
  copy_repository repo tampered
  index=$served/tampered/dists/$release/main/binary-$arch/Packages
  # As a substituted package would need: its SHA256 changed, the file's size
  # kept.
  sed -i "s/^SHA256: .*/SHA256: $(sha256sum </dev/null | cut -d' ' -f1)/" "$index"
  gzip -9nc "$index" >"$index.gz"
  # What an operator puts in place: the repository's keyring.
  install -m 644 "$served/repo/quorvane-archive-keyring.gpg" "$root/usr/share/keyrings/"
}

# repository_phase (step 0): the repository served on the container's
# loopback; the two bad copies refused by apt-get update, nothing installed
# from them; the real one used as an operator does, and the package
# installed from it.
repository_phase() {
  echo "== the platform's repository, http://127.0.0.1:$repo_port/ in the container"
  nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    python3 -m http.server --bind 127.0.0.1 --directory /srv/quorvane "$repo_port" \
    </dev/null >"$work/repo-server.log" 2>&1 &
  # shellcheck disable=SC2034 # the script's global, which its cleanup ends
  repo_server=$!
  # Up before apt asks: apt-get update only warns about a server it cannot reach.
  local repo_up=
  for _ in $(seq 100); do
    if in_container bash -c "exec 3<>/dev/tcp/127.0.0.1/$repo_port" 2>/dev/null; then \
      repo_up=1; break; fi
    sleep 0.2
  done
  if [[ -z $repo_up ]]; then
    cat "$work/repo-server.log"
    echo "the repository's server did not start"
    exit 1
  fi
  refused other-key "re-signed with another key"
  refused tampered "whose Packages changed after signing"
  use_repository repo
  check "apt-get update of the repository" quietly in_container apt-get update
  cat "$work/apt.log"
  check "apt-get install quorvane" quietly in_container apt-get install -y quorvane
  grep -E '^(Get:|Setting up quorvane)' "$work/apt.log"
  check "quorvane $version is installed from http://127.0.0.1:$repo_port/repo" \
    test "$(installed_version)" = "$version"
  check "quorvane-archive-keyring 1.1 came with it" test \
    "$(installed_version quorvane-archive-keyring)" = 1.1
  check "which now owns the keyring the operator put in place" \
    test "$(in_container dpkg-query -S /usr/share/keyrings/quorvane-archive-keyring.gpg)" = \
    "quorvane-archive-keyring: /usr/share/keyrings/quorvane-archive-keyring.gpg"
}

