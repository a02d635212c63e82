#!/usr/bin/env bash
# The platform's apt repository: reprepro keeps it (pool, Packages, Release)
# for bookworm and trixie and signs each release's Release through gpg
# (InRelease and Release.gpg) with every signing key given. Every release
# carries the package quorvane-archive-keyring (packaging/build-keyring.sh),
# which the agent depends on: the signing keys and the next ones, also
# exported as OUTDIR/quorvane-archive-keyring.gpg for a server's first
# install.
# Usage:
#   packaging/publish-repo.sh --new-key SECRET
#       makes a signing key and writes its secret part to the file SECRET
#       (mode 600, no passphrase: keep the file safe)
#   packaging/publish-repo.sh --key SECRET [--key SECRET...] [--next-key FILE...]
#                             [--phase PERCENT] --release RELEASE OUTDIR [DEB...]
#       adds the .debs to RELEASE (bookworm or trixie) of the repository
#       served from OUTDIR, made on the first run, and signs every release
#       with each key given. A newer version of a package replaces the
#       older one in that release; with no DEB, the releases are only
#       signed again.
#       --key SECRET     a key that signs, and is in the keyring
#       --next-key FILE  a key put in the keyring without signing with it
#                        (a secret or a public key file: only its public
#                        part is used), for the next rotation
#       --phase PERCENT  the share of the servers (0-100) that upgrade to
#                        the given builds (apt's Phased-Update-Percentage);
#                        without a DEB, the new share of every package of
#                        the release but the keyring, which widens (or
#                        holds) a rollout without a new build; without
#                        --phase, the given builds reach every server
#   A key is rotated in three runs, none of them on a server: --key OLD
#   --next-key NEW (servers learn NEW), later --key NEW --key OLD (both
#   sign), then --key NEW (OLD retired).
# OUTDIR is a symbolic link to the repository's current generation, in
# OUTDIR.generations/; a publish makes the next one and swaps the link.
# Each release carries its own build, told apart in the one pool by the
# version's suffix (+deb12u1, +deb13u1: scripts/lib/releases.sh).
# A secret key is only ever in its file and a private temporary gpg home.
# Exits 2 on a usage error and 1 on any other; the repository served is
# then exactly as before.
set -euo pipefail

usage() {
  # One line: a refusal is one line, its reason first.
  echo "${1:+publish-repo.sh: $1; }usage: $0 --new-key SECRET | --key SECRET [--key SECRET...]" \
    "[--next-key FILE...] [--phase PERCENT] --release RELEASE OUTDIR [DEB...]" >&2
  exit 2
}
die() { echo "publish-repo.sh: $*" >&2; exit 1; }

# The releases the repository serves; the Origin and Label that apt and
# unattended-upgrades' Origins-Pattern see.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/releases.sh"
source "$here/../scripts/lib/keys.sh"
releases=("${known_releases[@]}")
origin=Quorvane
uid="Quorvane archive signing key <archive@quorvane.invalid>"
key_lifetime=3y
# A signing key this close to its end is refused, and one within a year
# warned about.
refuse_days=30 warn_days=365
# The longest a publish waits for the second after the served index's.
max_wait_seconds=10

# The arguments, checked before anything is installed or made.
mode='' keys=() next_keys=() phase='' release='' outdir=''
if [[ ${1:-} == --new-key ]]; then
  (($# == 2)) || usage "--new-key takes one file, and nothing follows it"
  mode=new-key secret=$2
  # A repository's key is replaced only on purpose: servers trust it.
  [[ ! -e $secret ]] || die "$secret exists; not replaced"
else
  mode=publish
  while (($#)); do
    case $1 in
      --key) (($# >= 2)) || usage "--key takes a file"; keys+=("$2"); shift 2 ;;
      --next-key) (($# >= 2)) || usage "--next-key takes a file"; next_keys+=("$2"); shift 2 ;;
      --phase)
        [[ ${2:-} =~ ^(100|[1-9]?[0-9])$ ]] || usage "--phase takes 0 to 100, not '${2:-}'"
        phase=$2
        shift 2
        ;;
      --release) (($# >= 2)) || usage "--release takes a release"; release=$2; shift 2 ;;
      -*) usage "unknown option $1" ;;
      *) break ;;
    esac
  done
  ((${#keys[@]})) || usage "no --key"
  [[ -n $release ]] || usage "no --release"
  (($#)) || usage "no OUTDIR"
  outdir=$1
  shift
  release_known "$release" ||
    { echo "publish-repo.sh: unknown release '$release' (${releases[*]})" >&2; exit 2; }
  for f in "${keys[@]}" "${next_keys[@]}" "$@"; do
    [[ -f $f && -r $f ]] || die "cannot read $f"
  done
fi
debs=("$@")

# The steps, in the order they run (the last six for a publish): each
# reads the arguments above and the globals the steps before it name.

# new_key: the signing key made, its secret part written to $secret.
new_key() {
  # Three years: the warning below starts a year before the end, which
  # leaves a year to ship the next key (--next-key) before it signs, as
  # servers learn keys only through their upgrades. Self-signatures by
  # SHA-512, which Debian 13's verifier takes (it refuses SHA-1 bindings).
  gpg_quiet --pinentry-mode loopback --passphrase '' --cert-digest-algo SHA512 \
    --quick-gen-key "$uid" ed25519 sign "$key_lifetime"
  (umask 077 && gpg_quiet --armor --export-secret-keys >"$secret.new") && mv "$secret.new" "$secret"
  local fingerprint
  fingerprint=$(gpg_quiet --with-colons --list-keys | awk -F: '/^fpr:/ { print $10; exit }')
  echo "signing key $fingerprint in $secret"
}

# check_expiry FINGERPRINT FILE: refuses a signing key that ends within
# refuse_days, warns about one within warn_days, naming the rotation.
check_expiry() {
  local expires days
  expires=$(gpg_quiet --with-colons --list-keys "$1" | awk -F: '/^pub:/ { print $7; exit }')
  [[ -n $expires ]] || return 0
  days=$(((expires - $(date +%s)) / 86400))
  local steps="rotate: make a key (--new-key NEW), publish with --key $2 --next-key NEW,"
  steps+=" then --key NEW --key $2, then --key NEW"
  ((days >= refuse_days)) || die "the key in $2 ends in $days days; not signing with it ($steps)"
  ((days >= warn_days)) ||
    echo "publish-repo.sh: warning: the key in $2 ends in $days days; $steps" >&2
}

# read_keys: every signing key's secret part imported, and every key's
# public part; sets signing (the signing keys' fingerprints), keyring (the
# keyring's, each once, in one order whatever the options') and
# keyring_files (the public parts' files for build-keyring.sh).
read_keys() {
  local f fpr found
  signing=() keyring=()
  for f in "${keys[@]}"; do
    mapfile -t found < <(key_fingerprints "$f")
    ((${#found[@]})) || die "no key in $f"
    gpg_quiet --import "$f" 2>/dev/null || die "cannot import $f"
    for fpr in "${found[@]}"; do
      gpg_quiet --list-secret-keys "$fpr" >/dev/null 2>&1 || die "no secret key in $f"
      check_expiry "$fpr" "$f"
      signing+=("$fpr") keyring+=("$fpr")
    done
  done
  # The keyring is built from public parts only: the signing keys' exported
  # here, and the next keys' files (whose secret part, if any, the build
  # leaves out).
  gpg_quiet --export "${signing[@]}" >"$gnupghome/signing-keys.gpg"
  keyring_files=("$gnupghome/signing-keys.gpg")
  for f in "${next_keys[@]}"; do
    mapfile -t found < <(key_fingerprints "$f")
    ((${#found[@]})) || die "no key in $f"
    keyring+=("${found[@]}") keyring_files+=("$f")
  done
  mapfile -t keyring < <(printf '%s\n' "${keyring[@]}" | sort -u)
}

# next_generation: the repository is served from OUTDIR, a symbolic link
# to its current generation in OUTDIR.generations/. A publish works on the
# next generation, a copy (the pool's files as hard links: reprepro never
# rewrites one), and then swaps the link in one rename: a reader sees the
# old repository or the new one, never one half written, and an
# interrupted or failed publish leaves the old one served, unchanged. Sets
# generations, lock (held to the end), current (the served generation, if
# any), number and repo (the next generation's number and directory).
next_generation() {
  outdir=${outdir%/}
  generations=$outdir.generations
  mkdir -p "$generations"
  exec {lock}>"$generations/lock"
  flock -n "$lock" || die "another publish into $outdir is running"
  current=''
  if [[ -e $outdir ]]; then
    current=$(realpath "$outdir")
    [[ -d $current/conf ]] || die "$outdir holds no repository"
  fi
  local last part
  last=$(find "$generations" -mindepth 1 -maxdepth 1 -name '[0-9]*' -printf '%f\n' |
    sort -n | tail -1)
  number=$((${last:-0} + 1))
  repo=$generations/$number
  mkdir "$repo"
  if [[ -n $current ]]; then
    for part in "$current"/*; do
      if [[ ${part##*/} == pool ]]; then cp -al "$part" "$repo/"; else cp -a "$part" "$repo/"; fi
    done
  fi
}
# a_later_second: web servers and apt date an index to the second
# (Last-Modified, If-Modified-Since), so an index written in the same
# second as the one a server last fetched would look unchanged to it until
# the next publish: the next generation's files are written in a later
# second than the served index (a wait of under a second, when publishes
# follow each other). A served index dated well ahead of this clock (the
# clock set back) is not waited for: servers take this publish once the
# clock has passed it.
a_later_second() {
  [[ -n $current ]] || return 0
  local last now
  # (A release with no index yet is left out.)
  last=$({ stat -c %Y "$current"/dists/*/InRelease 2>/dev/null || true; } | sort -n | tail -1)
  [[ -n $last ]] || return 0
  now=$(date +%s)
  if ((last - now > max_wait_seconds)); then
    echo "publish-repo.sh: warning: the served index is dated $((last - now)) s ahead of" \
      "this clock; servers take this publish once the clock has passed it" >&2
    return 0
  fi
  while (($(date +%s) <= last)); do sleep 0.1; done
}
# unfinished: on any exit the next generation goes, unless the link
# already names it (nothing to do before a generation was begun).
unfinished() {
  [[ -n $repo ]] || return 0
  [[ $(readlink "$outdir" 2>/dev/null) == "${generations##*/}/$number" ]] || rm -rf "$repo"
  rm -f "$outdir.link"
}

# configure_and_include: reprepro's own configuration (what it writes for
# each release, the keys it signs with: a re-run with other keys signs
# again with those, and the overrides that carry each package's phase),
# then the given builds.
configure_and_include() {
  local r deb
  mkdir -p "$repo/conf"
  for r in "${releases[@]}"; do
    printf '%s\n' "Origin: $origin" "Label: $origin" "Codename: $r" \
      "Architectures: amd64 arm64" "Components: main" \
      "Description: the Quorvane monitoring agent for Debian ($r)" \
      "DebOverride: override.$r" "SignWith: ${signing[*]}" ""
    touch "$repo/conf/override.$r"
  done >"$repo/conf/distributions"
  for deb in "${debs[@]}"; do
    reprepro --silent -b "$repo" includedeb "$release" "$deb"
  done
}

# include_keyring: the keyring package, into every release: the servers of
# each learn the keys from it through their upgrades, at once (it is never
# phased). Its version is 1.N: N goes up by one whenever the set of keys
# differs from the last one published (a retired key's too:
# conf/keyring-versions keeps each set published). Sets keyring_number (N).
include_keyring() {
  local state=$repo/conf/keyring-versions key_set package r
  key_set=$(IFS=,; echo "${keyring[*]}")
  touch "$state"
  keyring_number=$(awk -v s="$key_set" 'END { if ($2 == s) print $1 }' "$state")
  if [[ -z $keyring_number ]]; then
    keyring_number=$(($(awk 'END { print $1 + 0 }' "$state") + 1))
    echo "$keyring_number $key_set" >>"$state"
  fi
  # (Its gpg-agent does not get the lock's descriptor.)
  package=$("$(dirname "$0")/build-keyring.sh" "1.$keyring_number" "$gnupghome" \
    "${keyring_files[@]}" \
    {lock}>&-)
  for r in "${releases[@]}"; do
    if ! reprepro -b "$repo" --list-format '${version}\n' list "$r" quorvane-archive-keyring |
      grep -qxF "1.$keyring_number"; then
      reprepro --silent -b "$repo" includedeb "$r" "$package"
    fi
  done
  dpkg-deb --fsys-tarfile "$package" |
    tar -xO ./usr/share/keyrings/quorvane-archive-keyring.gpg >"$repo/quorvane-archive-keyring.gpg"
}

# set_phases: the phases, a field of the index (Phased-Update-Percentage):
# the given builds' packages take --phase, or 100 (everyone) without it;
# --phase without a build sets every package of the release but the
# keyring; the others keep theirs. A package once phased keeps a line, as
# reprepro keeps a field once added. Then every release signed again
# (export signs even when nothing new came: the keys may have changed).
set_phases() {
  local -A phase_of=()
  local p field value deb
  while read -r p field value; do
    [[ $field == Phased-Update-Percentage ]] && phase_of[$p]=$value
  done <"$repo/conf/override.$release"
  if ((${#debs[@]})); then
    for deb in "${debs[@]}"; do phase_of[$(dpkg-deb -f "$deb" Package)]=${phase:-100}; done
  elif [[ -n $phase ]]; then
    while read -r p; do
      [[ $p == quorvane-archive-keyring ]] || phase_of[$p]=$phase
    done < <(reprepro -b "$repo" --list-format '${package}\n' list "$release" | sort -u)
  fi
  for p in "${!phase_of[@]}"; do
    echo "$p Phased-Update-Percentage ${phase_of[$p]}"
  done | sort >"$repo/conf/override.$release"
  reprepro --silent -b "$repo" reoverride "$release"
  reprepro --silent -b "$repo" export
}

# swap: a new link renamed over the old one (or, once, over the plain
# directory a repository made before generations is, which moves into
# OUTDIR.generations/ first); then the generations no reader can reach any
# more (all but the new one) go, and the summary is printed.
swap() {
  ln -sfn "${generations##*/}/$number" "$outdir.link"
  if [[ -n $current && ! -L $outdir ]]; then
    mv -T "$outdir" "$generations/$((number - 1))-plain"
  fi
  mv -T "$outdir.link" "$outdir"
  find "$generations" -mindepth 1 -maxdepth 1 ! -name "$number" ! -name lock -exec rm -rf {} +
  reprepro -b "$outdir" list "$release"
  local phases
  phases=$(sed 's/ Phased-Update-Percentage / /; s/$/ %/' "$outdir/conf/override.$release" \
    | paste -sd, -)
  echo "phases: ${phases:-none}; signed by ${signing[*]}; keyring $keyring_number: ${keyring[*]}"
}

"$(dirname "$0")/../scripts/install-deps.sh" repository
gnupghome=$(mktemp -d)
repo=''
# The one exit trap: the unfinished generation, then gpg's home.
trap 'unfinished; gpg_stop "$gnupghome"; rm -rf "$gnupghome"' EXIT
export GNUPGHOME=$gnupghome
if [[ $mode == new-key ]]; then
  new_key
  exit 0
fi
read_keys
next_generation
a_later_second
configure_and_include
include_keyring
set_phases
swap
