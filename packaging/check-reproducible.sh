#!/usr/bin/env bash
# Checks that the package is reproducible: builds the tree again on this
# machine, as DEB was built (same commit, this release's version suffix,
# the same recipe: packaging/build-deb.sh), but in another and deeper
# directory, later, with umask 0002, another
# locale (C against C.UTF-8, whichever the caller does not use) and the
# time zone UTC+14, and compares the two .debs byte for byte (cmp). On a
# difference, diffoscope explains it when it is installed, else the
# members that differ are listed. The unit tests are not run again
# (DEB_BUILD_OPTIONS=nocheck): they do not change what is shipped.
# Usage: packaging/check-reproducible.sh DEB
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 DEB" >&2
  exit 2
}
(($# == 1)) || usage "one argument, the .deb"
[[ -f $1 ]] || usage "no such package: $1"
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
source "$here/../scripts/lib/releases.sh"
release=$(host_release)
"$src/scripts/install-deps.sh" package

work=$(mktemp -d /var/tmp/quorvane-rebuild.XXXXXX)
trap 'rm -rf "$work"' EXIT
out=$work/another/build/directory
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)$(release_suffix "$release")
[[ $version == "$(dpkg-deb -f "$deb" Version)" ]] ||
  { echo "$deb is not version $version, the tree's build for $release" >&2; exit 2; }

case ${LC_ALL:-${LANG:-}} in
  C.UTF-8 | C.utf8) locale=C ;;
  *) locale=C.UTF-8 ;;
esac
echo "== the second build: $out/quorvane, umask 0002, LC_ALL=$locale, TZ=UTC+14," \
  "$(date -u +%H:%M:%S) UTC"
if ! again=$(umask 0002 && LC_ALL=$locale LANG=$locale TZ=QRV-14 \
  "$here/build-deb.sh" --release "$release" --nocheck "$src" "$out"); then
  echo "the second build failed"
  exit 1
fi
sha256sum "$deb" "$again" | sed "s#$work/##"
if cmp "$deb" "$again"; then
  echo "reproducible: the two builds of $version are byte-identical"
  exit 0
fi
echo "NOT reproducible: the two builds of $version differ"
if command -v diffoscope >/dev/null; then
  diffoscope --text - "$deb" "$again" | head -n 200 || true
else
  # Without diffoscope: which shipped files differ (their md5sums).
  diff <(dpkg-deb -I "$deb" md5sums) <(dpkg-deb -I "$again" md5sums) || true
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") || true
fi
exit 1
