#!/usr/bin/env bash
# The platform's repository as its publisher sees it, on this machine
# (packaging/publish-repo.sh, with small packages made here). The steps,
# in the order they run:
#   1. --new-key's keys: self-signatures by SHA-512, an end three years on;
#   2. bad input (a share outside 0-100, an unknown release, a missing or
#      unreadable key file, a key file without a secret key, a key that
#      ends within 30 days) is refused with one line and the exit status
#      2 for usage, 1 otherwise, and the served repository's files are
#      exactly as before; a key that ends within a year is warned about;
#   3. the keyring package: 1.1 with the first key, the same bytes when
#      the keys are the same, a new version for each new set of keys
#      along the rotation (--key A --next-key B; --key B --key A; --key B),
#      public keys only, and the index signed by exactly the --key keys;
#   4. the phases: the given build's, widened without a build, kept by a
#      run without --phase, and the keyring never phased; a publish's index
#      dated a later second than the one it replaces, even when that one
#      is dated ahead (web servers compare Last-Modified to the second);
#   5. a publish killed at any moment (25 tries, 0.08 to 2 s after start)
#      leaves an index that apt-get update takes, either the old
#      repository or the new one, and the next publish works.
# Usage: packaging/test-publish-repo.sh
# Needs root (reprepro and gnupg are installed when missing); about a minute.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0" >&2
  exit 2
}
(($# == 0)) || usage "no arguments"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/checks.sh"
source "$here/../scripts/lib/apt_here.sh"
source "$here/../scripts/lib/keys.sh"
"$here/../scripts/install-deps.sh" repository

work=$(mktemp -d)
chmod 755 "$work" # apt reads the repository and its lists as _apt
trap 'gpg_stop "$work/gnupg"; rm -rf "$work"' EXIT
publish=$here/publish-repo.sh
repo=$work/repo
mkdir -m 700 "$work/keys" "$work/gnupg"

# package NAME VERSION: a small package of that name and version, in $work.
package() {
  local stage=$work/stage-$1-$2
  mkdir -p "$stage/DEBIAN"
  printf '%s\n' "Package: $1" "Version: $2" "Architecture: all" "Section: admin" \
    "Priority: optional" \
    "Maintainer: Quorvane developers <developers@quorvane.invalid>" \
      "Description: a package to publish" \
    >"$stage/DEBIAN/control"
  dpkg-deb --root-owner-group --build "$stage" "$work/${1}_${2}_all.deb" >/dev/null
  echo "$work/${1}_${2}_all.deb"
}
# tree_of DIR: every file of the repository served from DIR, with its
# checksum: what a reader of it sees.
tree_of() { (cd "$1/" && find -L . -type f -print0 | sort -z | xargs -0 sha256sum); }
# field RELEASE PACKAGE FIELD: the field of the package in the index.
field() {
  sed -n "/^Package: $2\$/,/^\$/s/^$3: //p" "$repo/dists/$1/main/binary-amd64/Packages" | head -1
}
# signers RELEASE: the fingerprints of the keys whose signatures on the
# release's InRelease are good, sorted.
signers() {
  gpg_quiet --homedir "$work/gnupg" --status-fd 1 --verify "$repo/dists/$1/InRelease" 2>/dev/null |
    awk '$2 == "VALIDSIG" { print $3 }' | sort | paste -sd' ' -
}
# keyring_keys: the keys in the keyring package the bookworm index names.
keyring_keys() {
  local deb
  deb=$repo/$(field bookworm quorvane-archive-keyring Filename)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/keyrings/quorvane-archive-keyring.gpg |
    key_fingerprints | paste -sd' ' -
}

# soon AGE: a key that ends after AGE (10d), made with gpg itself, in
# $work/keys/ends-AGE.key.
soon() {
  local home=$work/soon-$1
  mkdir -m 700 "$home"
  gpg_quiet --homedir "$home" --pinentry-mode loopback --passphrase '' \
    --quick-gen-key "soon $1 <soon@quorvane.invalid>" ed25519 sign "$1"
  gpg_quiet --homedir "$home" --armor --export-secret-keys >"$work/keys/ends-$1.key"
  gpg_stop "$home"
}

# keys_step (1): sets a and b, the fingerprints of --new-key's keys A and
# B, ab (both, sorted), and v1, v2 and v3, three builds of the package;
# the repository first published with A and v1.
keys_step() {
  echo "== keys"
  "$publish" --new-key "$work/keys/a.key" >/dev/null
  "$publish" --new-key "$work/keys/b.key" >/dev/null
  a=$(key_fingerprints "$work/keys/a.key") b=$(key_fingerprints "$work/keys/b.key")
  ab=$(printf '%s\n' "$a" "$b" | sort | paste -sd' ' -)
  gpg_quiet --homedir "$work/gnupg" --import "$work/keys/a.key" "$work/keys/b.key" 2>/dev/null
  # A public key alone, and keys that end soon, made with gpg itself.
  gpg_quiet --homedir "$work/gnupg" --armor --export "$a" >"$work/keys/a.public"
  soon 10d
  soon 200d
  check "--new-key's self-signatures are SHA-512 (digest algo 10)" \
    bash -c '! gpg --batch --list-packets "$1" 2>/dev/null |
      grep -E "^:signature packet|digest algo" | grep -o "digest algo [0-9]*" |
      grep -vqx "digest algo 10"' _ "$work/keys/a.key"
  ends=$(gpg_quiet --with-colons --show-keys "$work/keys/a.key" 2>/dev/null |
    awk -F: '/^(pub|sec):/ { print $7; exit }')
  days=$(((ends - $(date +%s)) / 86400))
  check "--new-key's key ends in about three years ($days days)" test "$days" -ge 1090 -a \
    "$days" -le 1097

  v1=$(package quorvane 1.0+deb12u1) v2=$(package quorvane 1.1+deb12u1) v3=$(package \
    quorvane 1.2+deb12u1)
  "$publish" --key "$work/keys/a.key" --release bookworm "$repo" "$v1" >/dev/null
}

# refused STATUS WHAT ARGUMENT...: publish-repo.sh exits with STATUS,
# printing one line, and the served files did not change (from $before
# and $link_before, which bad_input_step sets).
refused() {
  local want=$1 what=$2 status=0
  shift 2
  "$publish" "$@" >"$work/out" 2>"$work/err" || status=$?
  echo "  $what: exit $status: $(cat "$work/err")"
  check "$what: exit status $want" test "$status" = "$want"
  check "$what: one line" test "$(wc -l <"$work/err")" = 1
  check "$what: the repository's files are unchanged" test "$(tree_of "$repo")" = "$before" -a \
    "$(readlink "$repo")" = "$link_before"
}

# bad_input_step (2).
bad_input_step() {
  echo "== bad input: one line, the exit status, the repository as before"
  before=$(tree_of "$repo")
  link_before=$(readlink "$repo")
  mkdir "$work/keys/a-directory"
  printf 'not a key\n' >"$work/keys/garbage"
  refused 2 "--phase 101" --key "$work/keys/a.key" --phase 101 --release bookworm "$repo" "$v2"
  refused 2 "--phase -5" --key "$work/keys/a.key" --phase -5 --release bookworm "$repo" "$v2"
  refused 2 "--phase ten" --key "$work/keys/a.key" --phase ten --release bookworm "$repo" "$v2"
  refused 2 "an unknown release" --key "$work/keys/a.key" --release sid "$repo" "$v2"
  refused 2 "no --key" --release bookworm "$repo" "$v2"
  refused 1 "a missing key file" --key "$work/keys/none.key" --release bookworm "$repo" "$v2"
  refused 1 "an unreadable key file (a directory)" --key "$work/keys/a-directory" --release \
    bookworm "$repo" "$v2"
  refused 1 "a key file without a secret key" --key "$work/keys/a.public" --release \
    bookworm "$repo" "$v2"
  refused 1 "a file that holds no key" --key "$work/keys/a.key" --next-key "$work/keys/garbage" \
    --release bookworm "$repo" "$v2"
  refused 1 "a missing package" --key "$work/keys/a.key" --release bookworm "$repo" "$work/none.deb"
  refused 1 "a key that ends in 10 days" --key "$work/keys/ends-10d.key" --release \
    bookworm "$repo" "$v2"
  check "the refusal names the rotation's steps" grep -q -- \
    '--next-key NEW, then --key NEW --key .*, then --key NEW' "$work/err"
  status=0
  "$publish" --key "$work/keys/a.key" --key "$work/keys/ends-200d.key" --release bookworm \
    "$work/warned" "$v1" \
    >/dev/null 2>"$work/err" || status=$?
  echo "  a key that ends in 200 days: exit $status: $(cat "$work/err")"
  # Made to end 200 days on: 199 or 200 whole days ahead by the publish's
  # clock (200 was seen once, in a run where the first of many had 199).
  local warned='^publish-repo.sh: warning: the key in .* ends in (19[0-9]|200) days'
  check "a key that ends within a year: published, with a warning" \
    test "$status" = 0 -a "$(grep -cE "$warned" "$work/err")" = 1
}

# rotation ARGS... EXPECTED_VERSION EXPECTED_KEYRING EXPECTED_SIGNERS
rotation() {
  local n=$(($# - 3))
  local version=${*:n+1:1} keys=${*:n+2:1} signed=${*:n+3:1}
  "$publish" "${@:1:n}" --release bookworm "$repo" >/dev/null
  echo "  ${*:1:n}: keyring $(field bookworm quorvane-archive-keyring Version): $(keyring_keys);" \
    "signed by $(signers bookworm)"
  check "keyring $version holds $keys" test \
    "$(field bookworm quorvane-archive-keyring Version) $(keyring_keys)" = "$version $keys"
  check "signed by $signed" test "$(signers bookworm)" = "$signed"
}
# no_secret_key DEB: the keyring package's file holds public keys and no
# secret one.
no_secret_key() {
  local packets
  packets=$(dpkg-deb --fsys-tarfile "$1" |
    tar -xO ./usr/share/keyrings/quorvane-archive-keyring.gpg |
    gpg --batch --list-packets 2>/dev/null)
  grep -q "^:public key packet" <<<"$packets" && ! grep -q "^:secret" <<<"$packets"
}
# keyring_step (3).
keyring_step() {
  echo "== the keyring package along a rotation"
  check "the first keyring is 1.1 and holds A" test \
    "$(field bookworm quorvane-archive-keyring Version) $(keyring_keys)" = "1.1 $a"
  check "the index is signed by A" test "$(signers bookworm)" = "$a"
  check "the trixie index too, with the keyring" \
    test "$(field trixie quorvane-archive-keyring Version) $(signers trixie)" = "1.1 $a"
  first=$repo/$(field bookworm quorvane-archive-keyring Filename)
  cp "$first" "$work/keyring-first.deb"
  "$here/build-keyring.sh" 1.1 "$work" "$work/keys/a.public" >/dev/null
  check "the same key makes the same bytes (built again from A's public part)" \
    cmp -s "$work/keyring-first.deb" "$work/quorvane-archive-keyring_1.1_all.deb"
  rotation --key "$work/keys/a.key" --next-key "$work/keys/b.key" 1.2 "$ab" "$a"
  rotation --key "$work/keys/b.key" --key "$work/keys/a.key" 1.2 "$ab" "$ab"
  rotation --key "$work/keys/b.key" 1.3 "$b" "$b"
  check "the keyring package holds no secret key" \
    no_secret_key "$repo/$(field bookworm quorvane-archive-keyring Filename)"
  check "the exported keyring is the package's" \
    bash -c 'dpkg-deb --fsys-tarfile "$1" |
      tar -xO ./usr/share/keyrings/quorvane-archive-keyring.gpg | cmp -s - "$2"' \
    _ "$repo/$(field bookworm quorvane-archive-keyring Filename)" \
      "$repo/quorvane-archive-keyring.gpg"
}

# phases_step (4).
phases_step() {
  echo "== phases"
  "$publish" --key "$work/keys/b.key" --phase 10 --release bookworm "$repo" "$v2" >/dev/null
  check "the build published at 10 %" test \
    "$(field bookworm quorvane Version) $(field bookworm quorvane Phased-Update-Percentage)" = \
    "1.1+deb12u1 10"
  "$publish" --key "$work/keys/b.key" --phase 50 --release bookworm "$repo" >/dev/null
  check "widened to 50 % without a build" test \
    "$(field bookworm quorvane Version) $(field bookworm quorvane Phased-Update-Percentage)" = \
    "1.1+deb12u1 50"
  "$publish" --key "$work/keys/b.key" --release bookworm "$repo" >/dev/null
  check "a run without --phase keeps 50 %" test \
    "$(field bookworm quorvane Phased-Update-Percentage)" = 50
  check "the keyring is never phased" test -z \
    "$(field bookworm quorvane-archive-keyring Phased-Update-Percentage)"
  check "the other release's phase is its own" test -z \
    "$(field trixie quorvane Phased-Update-Percentage)"
  # Two publishes in one second: the served index dated 3 s on, which a
  # publish without the wait would not pass.
  local index before
  index=$repo/dists/bookworm/InRelease
  touch -d "@$(($(date +%s) + 3))" "$repo"/dists/*/InRelease
  before=$(stat -c %Y "$index")
  "$publish" --key "$work/keys/b.key" --phase 60 --release bookworm "$repo" >/dev/null
  check "the next index is dated a later second than the served one" \
    test "$(stat -c %Y "$index")" -gt "$before"
}

# apt_takes: apt-get update takes the repository as served.
apt_takes() {
  rm -rf "$work/apt"
  apt_here "$work/apt" "deb [signed-by=$work/keyring.gpg] file://$repo bookworm main"
  "${apt_here[@]}" update >"$work/apt.log" 2>&1 && ! grep -q '^[WE]:' "$work/apt.log" &&
    "${apt_here[@]}" -s install quorvane >>"$work/apt.log" 2>&1
}
# agents_of_killed: the gpg-agents that the killed runs leave (their
# temporary files are in $work/killed) ended.
agents_of_killed() {
  find "$work/killed" -name 'S.gpg-agent' -printf '%h\n' | while read -r home; do
    gpg_stop "$home"
  done
}
# killed_step (5).
killed_step() {
  local kills=0 old_seen=0 new_seen=0 taken=0 try old deb pid
  echo "== a publish killed at any moment"
  cp "$repo/quorvane-archive-keyring.gpg" "$work/keyring.gpg"
  mkdir "$work/killed"
  for try in $(seq 1 25); do
    old=$(tree_of "$repo")
    # Each try a new build, so that every file of the index changes.
    deb=$(package quorvane "1.1.$try+deb12u1")
    TMPDIR=$work/killed setsid "$publish" --key "$work/keys/b.key" --key "$work/keys/a.key" \
      --release bookworm \
      "$repo" "$deb" >/dev/null 2>&1 &
    pid=$!
    # 0.08 s later each try, up to 2 s: a publish takes one to three.
    sleep "$(printf '%d.%02d' $((try * 8 / 100)) $((try * 8 % 100)))"
    # (Counted when the publish itself was still running.)
    if kill -0 "$pid" 2>/dev/null; then kills=$((kills + 1)); fi
    kill -KILL -- -"$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [[ $(tree_of "$repo") == "$old" ]]; then old_seen=$((old_seen + 1)); else \
      new_seen=$((new_seen + 1)); fi
    if apt_takes; then taken=$((taken + 1)); else cat "$work/apt.log"; fi
  done
  agents_of_killed
  echo "  25 publishes killed after 0.08 to 2 s ($kills of them before they ended):" \
    "$old_seen left the old repository, $new_seen had swapped in the new one;" \
    "apt-get update took $taken"
  check "apt-get update took the repository after every kill" test "$taken" = 25
  check "some kills came before the swap" test "$old_seen" -gt 0
  check "the next publish works" "$publish" --key "$work/keys/b.key" --release bookworm "$repo" \
    "$v3" >/dev/null
  check "and serves it" test "$(field bookworm quorvane Version)" = 1.2+deb12u1
  check "one generation is left" test \
    "$(find "$repo.generations" -mindepth 1 -maxdepth 1 -type d | wc -l)" = 1
}

keys_step
bad_input_step
keyring_step
phases_step
killed_step
echo "publish-repo: $passed passed, $failed failed"
((failed == 0))
