#!/usr/bin/env bash
# The platform's apt repository: reprepro keeps it (pool, Packages, Release)
# for bookworm and trixie and signs each release's Release with the
# archive key through gpg (InRelease and Release.gpg); the public keyring
# an operator puts in /usr/share/keyrings/ is exported next to it.
# Usage:
#   packaging/publish-repo.sh --new-key SECRET
#       makes a signing key and writes its secret part to the file SECRET
#       (mode 600, no passphrase: keep the file safe)
#   packaging/publish-repo.sh --key SECRET --release RELEASE OUTDIR DEB...
#       adds the .debs to RELEASE (bookworm or trixie) of the repository in
#       OUTDIR, made on the first run, and signs it with the key in SECRET:
#       OUTDIR/dists/RELEASE/InRelease and OUTDIR/quorvane-archive-keyring.gpg.
#       A newer version of a package replaces the older one in that release;
#       with no DEB, the release is only signed again.
# Each release carries its own build, told apart in the one pool by the
# version's suffix (+deb12u1, +deb13u1: packaging/hosting-server/releases.sh).
# The secret key is only ever in SECRET and a private temporary gpg home.
set -euo pipefail

usage() {
  echo "usage: $0 --new-key SECRET | --key SECRET --release RELEASE OUTDIR DEB..." >&2
  exit 2
}

# The releases the repository serves; the Origin and Label that apt and
# unattended-upgrades' Origins-Pattern see.
source "$(dirname "$0")/hosting-server/releases.sh"
releases=("${known_releases[@]}")
origin=Quorvane
uid="Quorvane archive signing key <archive@quorvane.invalid>"

# The arguments, checked before anything is installed or made.
case ${1:-} in
  --new-key)
    (($# == 2)) || usage
    mode=new-key secret=$2
    # A repository's key is replaced only on purpose: servers trust it alone.
    [[ ! -e $secret ]] || { echo "$secret exists; not replaced" >&2; exit 1; }
    ;;
  --key)
    if (($# < 5)) || [[ $3 != --release ]]; then usage; fi
    mode=publish secret=$2 release=$4 outdir=$5
    shift 5
    release_known "$release" || { echo "unknown release '$release' (${releases[*]})" >&2; exit 2; }
    [[ -r $secret ]] || { echo "cannot read the key file $secret" >&2; exit 1; }
    ;;
  *) usage ;;
esac

"$(dirname "$0")/../scripts/install-deps.sh" repository

gnupghome=$(mktemp -d)
trap 'gpgconf --homedir "$gnupghome" --kill all 2>/dev/null || true; rm -rf "$gnupghome"' EXIT
export GNUPGHOME=$gnupghome
# gpg without questions or a terminal, in the private home above.
gpg_quiet() { gpg --batch --quiet --no-tty "$@"; }

if [[ $mode == new-key ]]; then
  gpg_quiet --pinentry-mode loopback --passphrase '' --quick-gen-key "$uid" ed25519 sign never
  (umask 077 && gpg_quiet --armor --export-secret-keys >"$secret.new") && mv "$secret.new" "$secret"
  echo "signing key $(gpg_quiet --with-colons --list-keys | awk -F: '/^fpr:/ { print $10; exit }') in $secret"
  exit 0
fi

gpg_quiet --import "$secret" 2>/dev/null
fingerprint=$(gpg_quiet --with-colons --list-secret-keys | awk -F: '/^fpr:/ { print $10; exit }')
[[ -n $fingerprint ]] || { echo "no secret key in $secret" >&2; exit 1; }

# reprepro's own configuration: what it writes for each release, and the
# key it signs with (a re-run with another key re-signs with that one).
mkdir -p "$outdir/conf"
for r in "${releases[@]}"; do
  printf '%s\n' "Origin: $origin" "Label: $origin" "Codename: $r" \
    "Architectures: amd64 arm64" "Components: main" \
    "Description: the Quorvane monitoring agent for Debian ($r)" \
    "SignWith: $fingerprint" ""
done >"$outdir/conf/distributions"

for deb in "$@"; do
  reprepro --silent -b "$outdir" includedeb "$release" "$deb"
done
# export signs again even when nothing new came (the key may have changed).
reprepro --silent -b "$outdir" export "$release"
gpg_quiet --export "$fingerprint" >"$outdir/quorvane-archive-keyring.gpg"
reprepro -b "$outdir" list "$release"
