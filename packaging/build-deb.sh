#!/usr/bin/env bash
# Builds the Debian package from a copy of a source tree: the one recipe of
# every build the scripts make (the package check, the reproducibility
# check, the container build, the hosting-server test's upgrade build and
# the big-host benchmark), so that builds meant to be alike are made alike.
#
#   packaging/build-deb.sh [--release R] [--version V] [--nocheck] [--jobs N] SRC OUTDIR
#
# Copies SRC to OUTDIR/quorvane (packaging/copy-tree.sh), gives the copy release R's version suffix
# (a changelog entry VERSION+debNNu1 on top) and, with --version, version V (a changelog entry
# and project()'s version, the two places that must agree), runs
# dpkg-buildpackage there (parallel=N, default the number of CPUs; no debug
# symbol package; --nocheck builds neither the unit tests nor runs them) and
# prints the .deb's path. The transcript is OUTDIR/build.log; on a failure
# its last 40 lines are shown and the exit status is 1. The caller's umask,
# locale and time zone pass through to the build.
#
# Each changelog entry is dated one second after the one below it, never by
# the clock: the top entry's date is the build's SOURCE_DATE_EPOCH, and a
# build made later must be byte-identical.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--release R] [--version V] [--nocheck] [--jobs N] SRC OUTDIR" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/releases.sh"
release='' version='' nocheck=0 jobs=$(nproc)
while (($#)); do
  case $1 in
    --release)
      release_known "${2:-}" || usage "unknown release '${2:-}' (${known_releases[*]})"
      release=$2; shift 2 ;;
    --version)
      [[ ${2:-} =~ ^[0-9][0-9A-Za-z.+~-]*$ ]] || usage "not a version: '${2:-}'"
      version=$2; shift 2 ;;
    --nocheck) nocheck=1; shift ;;
    --jobs)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage "--jobs takes a whole number, not '${2:-}'"
      jobs=$2; shift 2 ;;
    -*) usage "unknown option $1" ;;
    *) break ;;
  esac
done
(($# == 2)) || usage "two arguments after the options, SRC and OUTDIR"
src=$1 out=$2
[[ -f $src/debian/changelog ]] || { echo "build-deb.sh: $src is no source tree" >&2; exit 2; }
tree=$out/quorvane
[[ ! -e $tree ]] || { echo "build-deb.sh: $tree exists already" >&2; exit 2; }
mkdir -p "$out"
log=$out/build.log

# add_changelog_entry VERSION DISTRIBUTION TEXT: a new top entry of the
# copy's changelog.
add_changelog_entry() {
  local date
  date=$(LC_ALL=C date -u -R -d \
    "@$(($(dpkg-parsechangelog -l "$tree/debian/changelog" -S Timestamp) + 1))")
  { printf 'quorvane (%s) %s; urgency=medium\n\n  * %s\n\n' "$1" "$2" "$3"
    printf ' -- Quorvane developers <developers@quorvane.invalid>  %s\n\n' "$date"
    cat "$tree/debian/changelog"; } >"$tree/debian/changelog.new"
  mv "$tree/debian/changelog.new" "$tree/debian/changelog"
}

"$here/copy-tree.sh" "$src" "$tree"
if [[ -n $release ]]; then
  add_changelog_entry \
    "$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)$(release_suffix "$release")" \
    "$release" "Build for $release."
fi
if [[ -n $version ]]; then
  add_changelog_entry "$version" \
    "$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Distribution)" \
    "Upgrade test build."
  sed -i "s/^project(quorvane VERSION [0-9.]*/project(quorvane VERSION ${version%%+*}/" \
    "$tree/CMakeLists.txt"
fi

options="parallel=$jobs noddebs"
((nocheck)) && options+=" nocheck"
if ! (cd "$tree" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "build-deb.sh: the package did not build in $tree (transcript: $log)" >&2
  exit 1
fi
built=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
ls "$out/quorvane_${built}_$(dpkg-architecture -q DEB_HOST_ARCH).deb"
