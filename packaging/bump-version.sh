#!/usr/bin/env bash
# Makes TREE (a copy of the source tree) the upgrade test build of version
# NEW_VERSION: a debian/changelog entry on top and the same version, less a
# release suffix (+deb12u1), in project(), the two places that must agree.
# Usage: packaging/bump-version.sh TREE NEW_VERSION
set -euo pipefail
tree=$1 new_version=$2
cd "$tree"
{ printf 'quorvane (%s) %s; urgency=medium\n\n  * Upgrade test build.\n\n' "$new_version" \
    "$(dpkg-parsechangelog -S Distribution)"
  printf ' -- Quorvane developers <developers@quorvane.invalid>  %s\n\n' "$(date -R)"
  cat debian/changelog; } >debian/changelog.new
mv debian/changelog.new debian/changelog
sed -i "s/^project(quorvane VERSION [0-9.]*/project(quorvane VERSION ${new_version%%+*}/" CMakeLists.txt
