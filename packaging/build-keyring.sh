#!/usr/bin/env bash
# Builds the package quorvane-archive-keyring: the keys that sign the
# platform's apt repository, and the next ones, in
# /usr/share/keyrings/quorvane-archive-keyring.gpg, the file that the
# sources entry of every server names in Signed-By:. The agent depends on
# it, so servers learn a new key through their upgrades.
# Usage: packaging/build-keyring.sh VERSION OUTDIR KEYFILE...|--throwaway
#   KEYFILE      a secret or public key file, armoured or not: only the
#                public keys are taken, each once, in the order of their
#                fingerprints
#   --throwaway  a key made here and forgotten: the package that satisfies
#                the agent's dependency where it is installed from a file
#                (the tests and benchmarks)
# Prints the path of OUTDIR/quorvane-archive-keyring_VERSION_all.deb. The
# same keys and version always make the same bytes (fixed times, owners
# and order). Exits 2 on a usage error and 1 on any other.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/keys.sh"

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 VERSION OUTDIR KEYFILE...|--throwaway" >&2
  exit 2
}
die() { echo "build-keyring.sh: $*" >&2; exit 1; }
(($# >= 3)) || usage "a version, a directory and at least one key file (or --throwaway)"
version=$1 outdir=$2
shift 2
[[ $version =~ ^[0-9][A-Za-z0-9.+~-]*$ ]] || usage "not a version: '$version'"
[[ -d $outdir ]] || die "no directory $outdir"
throwaway=
if [[ $* == --throwaway ]]; then throwaway=1; set --; fi
for f in "$@"; do [[ -f $f && -r $f ]] || die "cannot read $f"; done

work=$(mktemp -d)
trap 'gpg_stop "$work/gnupg"; rm -rf "$work"' EXIT
mkdir -m 700 "$work/gnupg"
# gpg in a home of its own: a secret key given here never leaves it.
export GNUPGHOME=$work/gnupg
for f in "$@"; do
  gpg_quiet --import "$f" 2>/dev/null || die "no key in $f"
done
if [[ -n $throwaway ]]; then
  gpg_quiet --pinentry-mode loopback --passphrase '' --quick-gen-key \
    "throwaway <throwaway@quorvane.invalid>" ed25519 sign 1d
fi
gpg_quiet --export >"$work/all-keys.gpg"
mapfile -t keys < <(key_fingerprints "$work/all-keys.gpg")
((${#keys[@]})) || die "no key in $*"

stage=$work/package
doc=$stage/usr/share/doc/quorvane-archive-keyring
install -d "$stage/DEBIAN" "$stage/usr/share/keyrings" "$doc"
gpg_quiet --export "${keys[@]}" >"$stage/usr/share/keyrings/quorvane-archive-keyring.gpg"
printf '%s\n' "The keys of the Quorvane archive and the next ones, by fingerprint:" \
  "${keys[@]}" >"$doc/keys"
printf '%s\n' "The OpenPGP keys of the Quorvane archive, as the archive publishes them." \
  "Copyright (C) 2026 Quorvane developers" >"$doc/copyright"
printf '%s\n' "quorvane-archive-keyring ($version) unstable; urgency=medium" "" \
  "  * The keys: ${keys[*]}" "" \
  " -- Quorvane developers <developers@quorvane.invalid>  Thu, 01 Jan 2026 00:00:00 +0000" |
  gzip -9n >"$doc/changelog.gz"
printf '%s\n' "Package: quorvane-archive-keyring" "Version: $version" "Architecture: all" \
  "Maintainer: Quorvane developers <developers@quorvane.invalid>" "Section: misc" \
  "Priority: optional" "Multi-Arch: foreign" \
  "Description: OpenPGP keys of the Quorvane apt repository" \
  " The keys that sign the repository of the Quorvane monitoring agent, and" \
  " the ones that will sign it next, in the keyring its sources entry names." \
  >"$stage/DEBIAN/control"
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
chmod -R u=rwX,go=rX "$stage"
find "$stage" -exec touch -h -d @1767225600 {} +
SOURCE_DATE_EPOCH=1767225600 dpkg-deb --root-owner-group -Zxz --build "$stage" "$outdir" >/dev/null
echo "$outdir/quorvane-archive-keyring_${version}_all.deb"
