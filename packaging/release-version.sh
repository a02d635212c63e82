#!/usr/bin/env bash
# Makes TREE (a copy of the source tree) the build for one Debian release:
# a debian/changelog entry for VERSION+debNNu1 on top (+deb12u1 for
# bookworm, +deb13u1 for trixie), so that the two releases' builds of one
# version are told apart in one repository pool. project() keeps the
# version without the suffix; CMake's check allows exactly this suffix.
# The entry is dated one second after the one below it (a new entry needs a
# newer date), never by the clock: the date is the build's
# SOURCE_DATE_EPOCH, and a build made later must be byte-identical.
# Usage: packaging/release-version.sh TREE RELEASE
set -euo pipefail
tree=$1 release=$2
case $release in
  bookworm) suffix=+deb12u1 ;;
  trixie) suffix=+deb13u1 ;;
  *) echo "unknown release '$release' (bookworm or trixie)" >&2; exit 2 ;;
esac
cd "$tree"
version=$(dpkg-parsechangelog -S Version)
date=$(LC_ALL=C date -u -R -d "@$(($(dpkg-parsechangelog -S Timestamp) + 1))")
{ printf 'quorvane (%s) %s; urgency=medium\n\n  * Build for %s.\n\n' "$version$suffix" "$release" "$release"
  printf ' -- Quorvane developers <developers@quorvane.invalid>  %s\n\n' "$date"
  cat debian/changelog; } >debian/changelog.new
mv debian/changelog.new debian/changelog
