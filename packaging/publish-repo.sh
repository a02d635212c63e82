#!/usr/bin/env bash
# The platform's apt repository: reprepro keeps it (pool, Packages, Release)
# for bookworm and trixie and signs each release's Release through gpg
# (InRelease and Release.gpg) with every signing key given; the public
# keyring an operator puts in /usr/share/keyrings/ is exported next to it,
# holding the signing keys and the next ones.
# Usage:
#   packaging/publish-repo.sh --new-key SECRET
#       makes a signing key and writes its secret part to the file SECRET
#       (mode 600, no passphrase: keep the file safe)
#   packaging/publish-repo.sh --key SECRET [--key SECRET...] [--next-key FILE...]
#                             [--phase PERCENT] --release RELEASE OUTDIR [DEB...]
#       adds the .debs to RELEASE (bookworm or trixie) of the repository in
#       OUTDIR, made on the first run, and signs it with each key given:
#       OUTDIR/dists/RELEASE/InRelease and OUTDIR/quorvane-archive-keyring.gpg.
#       A newer version of a package replaces the older one in that release;
#       with no DEB, the release is only signed again.
#       --next-key FILE  a key put in the keyring without signing with it
#                        (a secret or a public key file: only its public
#                        part is used), for the next rotation
#       --phase PERCENT  the share of the servers (0-100) that upgrade to
#                        the release's packages (apt's
#                        Phased-Update-Percentage); a later run with a higher
#                        share widens it, without a new build; without
#                        --phase, all of them
# Each release carries its own build, told apart in the one pool by the
# version's suffix (+deb12u1, +deb13u1: packaging/hosting-server/releases.sh).
# A secret key is only ever in its file and a private temporary gpg home.
# Exits 2 on a usage error and 1 on any other, before the repository is
# changed.
set -euo pipefail

usage() {
  echo "usage: $0 --new-key SECRET | --key SECRET [--key SECRET...] [--next-key FILE...] [--phase PERCENT] --release RELEASE OUTDIR [DEB...]" >&2
  exit 2
}
die() { echo "publish-repo.sh: $*" >&2; exit 1; }

# The releases the repository serves; the Origin and Label that apt and
# unattended-upgrades' Origins-Pattern see.
source "$(dirname "$0")/hosting-server/releases.sh"
releases=("${known_releases[@]}")
origin=Quorvane
uid="Quorvane archive signing key <archive@quorvane.invalid>"
key_lifetime=3y
# A signing key this close to its end is refused, and one within a year
# warned about.
refuse_days=30 warn_days=365

# The arguments, checked before anything is installed or made.
mode='' keys=() next_keys=() phase='' release='' outdir=''
if [[ ${1:-} == --new-key ]]; then
  (($# == 2)) || usage
  mode=new-key secret=$2
  # A repository's key is replaced only on purpose: servers trust it.
  [[ ! -e $secret ]] || die "$secret exists; not replaced"
else
  mode=publish
  while (($#)); do
    case $1 in
      --key) (($# >= 2)) || usage; keys+=("$2"); shift 2 ;;
      --next-key) (($# >= 2)) || usage; next_keys+=("$2"); shift 2 ;;
      --phase)
        [[ ${2:-} =~ ^(100|[1-9]?[0-9])$ ]] || { echo "publish-repo.sh: --phase takes 0 to 100, not '${2:-}'" >&2; usage; }
        phase=$2
        shift 2
        ;;
      --release) (($# >= 2)) || usage; release=$2; shift 2 ;;
      -*) usage ;;
      *) break ;;
    esac
  done
  if (($# < 1)) || ((${#keys[@]} == 0)) || [[ -z $release ]]; then usage; fi
  outdir=$1
  shift
  release_known "$release" || { echo "unknown release '$release' (${releases[*]})" >&2; exit 2; }
  for f in "${keys[@]}" "${next_keys[@]}" "$@"; do
    [[ -f $f && -r $f ]] || die "cannot read $f"
  done
fi

"$(dirname "$0")/../scripts/install-deps.sh" repository

gnupghome=$(mktemp -d)
trap 'gpgconf --homedir "$gnupghome" --kill all 2>/dev/null || true; rm -rf "$gnupghome"' EXIT
export GNUPGHOME=$gnupghome
# gpg without questions or a terminal, in the private home above.
gpg_quiet() { gpg --batch --quiet --no-tty "$@"; }
# fingerprints_in FILE: the primary keys' fingerprints of a key file.
fingerprints_in() { gpg_quiet --with-colons --import-options show-only --import "$1" 2>/dev/null | awk -F: '/^(pub|sec):/ { p = 1 } p && /^fpr:/ { print $10; p = 0 }'; }

if [[ $mode == new-key ]]; then
  # Three years: the warning below starts a year before the end, which
  # leaves a year to ship the next key (--next-key) before it signs, as
  # servers learn keys only through their upgrades. Self-signatures by
  # SHA-512, which Debian 13's verifier takes (it refuses SHA-1 bindings).
  gpg_quiet --pinentry-mode loopback --passphrase '' --cert-digest-algo SHA512 \
    --quick-gen-key "$uid" ed25519 sign "$key_lifetime"
  (umask 077 && gpg_quiet --armor --export-secret-keys >"$secret.new") && mv "$secret.new" "$secret"
  echo "signing key $(gpg_quiet --with-colons --list-keys | awk -F: '/^fpr:/ { print $10; exit }') in $secret"
  exit 0
fi

# check_expiry FINGERPRINT FILE: refuses a signing key that ends within
# refuse_days, warns about one within warn_days, naming the rotation.
check_expiry() {
  local expires days
  expires=$(gpg_quiet --with-colons --list-keys "$1" | awk -F: '/^pub:/ { print $7; exit }')
  [[ -n $expires ]] || return 0
  days=$(((expires - $(date +%s)) / 86400))
  local steps="rotate: make a key (--new-key NEW), publish with --key $2 --next-key NEW, then --key NEW --key $2, then --key NEW"
  ((days >= refuse_days)) || die "the key in $2 ends in $days days; not signing with it ($steps)"
  ((days >= warn_days)) || echo "publish-repo.sh: warning: the key in $2 ends in $days days; $steps" >&2
}

# Every signing key's secret part, and every key's public part.
signing=() keyring=()
for f in "${keys[@]}"; do
  mapfile -t found < <(fingerprints_in "$f")
  ((${#found[@]})) || die "no key in $f"
  gpg_quiet --import "$f" 2>/dev/null || die "cannot import $f"
  for fpr in "${found[@]}"; do
    gpg_quiet --list-secret-keys "$fpr" >/dev/null 2>&1 || die "no secret key in $f"
    check_expiry "$fpr" "$f"
    signing+=("$fpr") keyring+=("$fpr")
  done
done
for f in "${next_keys[@]}"; do
  mapfile -t found < <(fingerprints_in "$f")
  ((${#found[@]})) || die "no key in $f"
  # Only the public part: the file goes into a home of its own, and only
  # its public keys come over.
  aside=$(mktemp -d -p "$gnupghome")
  GNUPGHOME=$aside gpg_quiet --import "$f" 2>/dev/null || die "cannot import $f"
  GNUPGHOME=$aside gpg_quiet --export "${found[@]}" | gpg_quiet --import 2>/dev/null ||
    die "cannot import $f"
  gpgconf --homedir "$aside" --kill all 2>/dev/null || true
  keyring+=("${found[@]}")
done

# The keys of the keyring, each once, in one order whatever the options'.
mapfile -t keyring < <(printf '%s\n' "${keyring[@]}" | sort -u)

# keyring_deb DIR: builds the package quorvane-archive-keyring, holding
# /usr/share/keyrings/quorvane-archive-keyring.gpg (the keyring's keys),
# into DIR and prints its path. Its version is 1.N: N goes up by one
# whenever the set of keys differs from the last one published (a retired
# key's set too: conf/keyring-versions keeps each published set), and the
# same keys always make the same bytes (fixed times, owners and order).
keyring_deb() {
  local state=$outdir/conf/keyring-versions set n stage
  set=$(IFS=,; echo "${keyring[*]}")
  touch "$state"
  n=$(awk -v s="$set" 'END { if ($2 == s) print $1 }' "$state")
  if [[ -z $n ]]; then
    n=$(($(awk 'END { print $1 + 0 }' "$state") + 1))
    echo "$n $set" >>"$state"
  fi
  stage=$gnupghome/keyring-package
  rm -rf "$stage"
  install -d "$stage/DEBIAN" "$stage/usr/share/keyrings" "$stage/usr/share/doc/quorvane-archive-keyring"
  gpg_quiet --export "${keyring[@]}" >"$stage/usr/share/keyrings/quorvane-archive-keyring.gpg"
  chmod 644 "$stage/usr/share/keyrings/quorvane-archive-keyring.gpg"
  printf '%s\n' "The keys of the Quorvane archive, and the next ones:" "${keyring[@]}" \
    >"$stage/usr/share/doc/quorvane-archive-keyring/keys"
  printf '%s\n' "Package: quorvane-archive-keyring" "Version: 1.$n" "Architecture: all" \
    "Maintainer: Quorvane developers <developers@quorvane.invalid>" "Section: misc" \
    "Priority: optional" "Multi-Arch: foreign" \
    "Description: OpenPGP keys of the Quorvane apt repository" \
    " The keys that sign the repository of the Quorvane monitoring agent, and" \
    " the ones that will sign it next, in the keyring its sources entry names." \
    >"$stage/DEBIAN/control"
  find "$stage" -exec touch -h -d @1767225600 {} +
  SOURCE_DATE_EPOCH=1767225600 dpkg-deb --root-owner-group -Zxz --build "$stage" "$1" >/dev/null
  echo "$1/quorvane-archive-keyring_1.${n}_all.deb"
}

# reprepro's own configuration: what it writes for each release, the keys
# it signs with (a re-run with other keys signs again with those), and the
# overrides that carry a release's phase.
mkdir -p "$outdir/conf"
for r in "${releases[@]}"; do
  printf '%s\n' "Origin: $origin" "Label: $origin" "Codename: $r" \
    "Architectures: amd64 arm64" "Components: main" \
    "Description: the Quorvane monitoring agent for Debian ($r)" \
    "DebOverride: override.$r" "SignWith: ${signing[*]}" ""
  touch "$outdir/conf/override.$r"
done >"$outdir/conf/distributions"

for deb in "$@"; do
  reprepro --silent -b "$outdir" includedeb "$release" "$deb"
done
# The keyring package goes into every release: servers of each learn the
# keys from it, through their upgrades.
keyring_package=$(keyring_deb "$gnupghome")
keyring_version=$(dpkg-deb -f "$keyring_package" Version)
for r in "${releases[@]}"; do
  if ! reprepro -b "$outdir" --list-format '${version}\n' list "$r" quorvane-archive-keyring |
    grep -qxF "$keyring_version"; then
    reprepro --silent -b "$outdir" includedeb "$r" "$keyring_package"
  fi
  [[ $r == "$release" ]] || reprepro --silent -b "$outdir" export "$r"
done
# The phase of every package of the release, as a field of the index: 100
# (everyone) without --phase, since reprepro keeps a field it once added.
mapfile -t packages < <(reprepro -b "$outdir" --list-format '${package}\n' list "$release" | sort -u)
for p in "${packages[@]}"; do
  echo "$p Phased-Update-Percentage ${phase:-100}"
done >"$outdir/conf/override.$release"
reprepro --silent -b "$outdir" reoverride "$release"
# export signs again even when nothing new came (the keys may have changed).
reprepro --silent -b "$outdir" export "$release"
gpg_quiet --export "${keyring[@]}" >"$outdir/quorvane-archive-keyring.gpg"
reprepro -b "$outdir" list "$release"
echo "phase: ${phase:-100} %; signed by ${signing[*]}; keyring: ${keyring[*]}"
