#!/usr/bin/env bash
# Builds the Debian package from the tree inside a fresh root of a Debian
# release, so that the package for that release is made by its own
# compiler and libraries, with that release's version suffix
# (packaging/release-version.sh): mmdebstrap makes the root (the build
# essentials and the package's build dependencies from debian/control, the
# unit tests' included), then systemd-nspawn, with no network but loopback, runs
# dpkg-buildpackage there (warnings are errors, as in every build of the
# tree), which also builds the tests with the package's flags and runs the
# ones that need no server (CTest label "unit"). The .deb is left in
# OUTDIR; so is build.log, the whole transcript.
# Usage: packaging/build-in-container.sh [--upgrade] RELEASE OUTDIR
#   RELEASE    a Debian release known to the archive: bookworm, trixie
#   --upgrade  also builds the upgrade test build (the last number of the
#              version one higher, packaging/next-version.sh and
#              packaging/bump-version.sh) into
#              OUTDIR/upgrade/, for the hosting-server test's upgrade step
# Needs root and Debian's archive; takes several minutes.
set -euo pipefail

upgrade=0
if [[ ${1:-} == --upgrade ]]; then upgrade=1; shift; fi
if (($# != 2)); then
  echo "usage: $0 [--upgrade] RELEASE OUTDIR" >&2
  exit 2
fi
release=$1
mkdir -p "$2"
out=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
started=$SECONDS

"$src/scripts/install-deps.sh" container

work=$(mktemp -d /var/tmp/quorvane-build.XXXXXX)
root=$work/root
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

log=$out/build.log
: >"$log"
# say TEXT: a line on the terminal and in the transcript.
say() { echo "$*" | tee -a "$log"; }

say "== $release root (mmdebstrap) with the build dependencies"
tree=$work/quorvane
"$here/copy-tree.sh" "$src" "$tree"
# This release's build: its own version suffix (+deb13u1 on trixie).
"$here/release-version.sh" "$tree" "$release"
# The same Debian mirror as the host's apt, when one is configured.
mirror=($(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  awk '/^URIs:/ { print $2; exit } /^deb / { print $2; exit }' || true))
# buildd brings build-essential and apt; apt-get build-dep reads the
# Build-Depends of debian/control from the copy of the tree, the unit
# tests' (GoogleTest, python3, openssl) among them; the https tests also
# want the usual certificate store.
test_packages=ca-certificates
if ! mmdebstrap --variant=buildd --include="$test_packages" \
  --customize-hook='mkdir -p "$1/build/quorvane"' \
  --customize-hook="sync-in $tree /build/quorvane" \
  --customize-hook='mkdir -p "$1/build/upgrade/quorvane"' \
  --customize-hook="sync-in $tree /build/upgrade/quorvane" \
  --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y /build/quorvane' \
  "$release" "$root" "${mirror[@]}" >>"$log" 2>&1; then
  tail -n 30 "$log"
  say "the $release root could not be made"
  exit 1
fi
say "root ready after $((SECONDS - started)) s"

say "== dpkg-buildpackage, the unit tests (systemd-nspawn, loopback only)"
jobs=$(nproc)
if ((jobs > 2)); then jobs=2; fi
# --as-pid2: a small init reaps the test's orphaned children.
if ! systemd-nspawn -q -D "$root" -M "qvbuild$$" --register=no --keep-unit --private-network --as-pid2 --console=pipe \
  --chdir=/build/quorvane --setenv=LC_ALL=C.UTF-8 --setenv=JOBS="$jobs" --setenv=DPKG_COLORS=never \
  --setenv=UPGRADE="$upgrade" \
  bash -euo pipefail -c '
    echo "g++: $(g++ --version | head -n 1)"
    echo "OpenSSL: $(openssl version)"
    echo "libcurl: $(dpkg-query -W -f="\${Version}" libcurl4-openssl-dev)"
    # The package build runs the unit tests itself (debian/rules).
    DEB_BUILD_OPTIONS="parallel=$JOBS noddebs" dpkg-buildpackage -us -uc -b
    if ((UPGRADE)); then
      newer=$(packaging/next-version.sh "$(dpkg-parsechangelog -S Version)")
      echo "== the upgrade test build $newer"
      packaging/bump-version.sh /build/upgrade/quorvane "$newer"
      (cd /build/upgrade/quorvane && DEB_BUILD_OPTIONS="parallel=$JOBS noddebs nocheck" dpkg-buildpackage -us -uc -b)
    fi
  ' </dev/null >>"$log" 2>&1; then
  tail -n 60 "$log"
  say "the build or the unit tests failed in $release; the transcript is $log"
  exit 1
fi

# Every compiler warning is an error already; this catches any that a
# tool of the build printed without stopping it.
warnings=$(grep -cE '^[^ ]+:[0-9]+:[0-9]+: warning:' "$log" || true)
if ((warnings > 0)); then
  grep -E '^[^ ]+:[0-9]+:[0-9]+: warning:' "$log"
  say "$warnings compiler warnings in $release"
  exit 1
fi
cp "$root"/build/quorvane_*.deb "$out/"
if ((upgrade)); then
  mkdir -p "$out/upgrade"
  cp "$root"/build/upgrade/quorvane_*.deb "$out/upgrade/"
fi
grep -E '^(g\+\+|OpenSSL|libcurl): |tests passed|tests failed' "$log" || true
say "built $(cd "$out" && ls quorvane_*.deb) in $release after $((SECONDS - started)) s, no compiler warning"
