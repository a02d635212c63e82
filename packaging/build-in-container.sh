#!/usr/bin/env bash
# Builds the Debian package from the tree inside a fresh root of a Debian
# release, so that the package for that release is made by its own
# compiler and libraries, with that release's version suffix:
# mmdebstrap makes the root (the build essentials and the package's build
# dependencies from debian/control, the unit tests' included), then
# systemd-nspawn, with no network but loopback, runs packaging/build-deb.sh
# there, the recipe of every build (warnings are errors, as in every build
# of the tree), which also builds the tests with the package's flags and
# runs the ones that need no server (CTest label "unit"). The .deb is left
# in OUTDIR; so is build.log, the whole transcript.
# Usage: packaging/build-in-container.sh [--upgrade | --check-root] RELEASE OUTDIR
#   RELEASE       a Debian release known to the archive: bookworm, trixie
#   --upgrade     also builds the upgrade test build (the last number of the
#                 version one higher, packaging/next-version.sh) into
#                 OUTDIR/upgrade/, for the hosting-server test's upgrade step
#   --check-root  makes the root and checks what the build needs of it
#                 (localhost resolves in the container), then stops: the
#                 test command's guard for a release it does not build in
#                 a container
# Needs root and Debian's archive; takes about 4 minutes (2 cores) for
# bookworm, 4 for trixie, 1 with --check-root.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--upgrade | --check-root] RELEASE OUTDIR" >&2
  exit 2
}
upgrade=0 check_root=0
case ${1:-} in
  --upgrade) upgrade=1; shift ;;
  --check-root) check_root=1; shift ;;
esac
(($# == 2)) || usage "two arguments after the option, RELEASE and OUTDIR"
release=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/releases.sh"
release_known "$release" || { release_suffix "$release"; exit 2; }
mkdir -p "$2"
out=$(realpath "$2")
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
# The same Debian mirror as the host's apt, when one is configured.
mapfile -t mirror < <(debian_mirror)
# buildd brings build-essential and apt; apt-get build-dep reads the
# Build-Depends of debian/control from the copy of the tree, the unit
# tests' (GoogleTest, python3, openssl) among them; the https tests also
# want the usual certificate store.
test_packages=ca-certificates
if ! mmdebstrap --variant=buildd --include="$test_packages" \
  --customize-hook='mkdir -p "$1/build/src"' \
  --customize-hook="sync-in $tree /build/src" \
  --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive \
    apt-get build-dep -y /build/src' \
  "$release" "$root" "${mirror[@]}" >>"$log" 2>&1; then
  tail -n 30 "$log"
  say "the $release root could not be made"
  exit 1
fi
# The tests reach their loopback servers as localhost.
write_etc_hosts "$root"
if ! systemd-nspawn -q -D "$root" -M "qvcheck$$" --register=no --keep-unit --private-network \
  --console=pipe getent hosts localhost </dev/null >>"$log" 2>&1; then
  say "localhost does not resolve in the $release root, which the unit tests need"
  exit 1
fi
say "root ready after $((SECONDS - started)) s, localhost resolves"
((check_root)) && exit 0

say "== dpkg-buildpackage, the unit tests (systemd-nspawn, loopback only)"
jobs=$(nproc)
if ((jobs > 2)); then jobs=2; fi
# --as-pid2: a small init reaps the test's orphaned children.
if ! systemd-nspawn -q -D "$root" -M "qvbuild$$" --register=no --keep-unit --private-network \
  --as-pid2 --console=pipe \
  --chdir=/build/src --setenv=LC_ALL=C.UTF-8 --setenv=JOBS="$jobs" --setenv=DPKG_COLORS=never \
  --setenv=UPGRADE="$upgrade" --setenv=RELEASE="$release" \
  bash -euo pipefail -c '
    echo "g++: $(g++ --version | head -n 1)"
    echo "OpenSSL: $(openssl version)"
    echo "libcurl: $(dpkg-query -W -f="\${Version}" libcurl4-openssl-dev)"
    # The package build runs the unit tests itself (debian/rules).
    status=0
    packaging/build-deb.sh --release "$RELEASE" --jobs "$JOBS" /build/src /build || status=$?
    cat /build/build.log
    ((status == 0))
    if ((UPGRADE)); then
      newer=$(dpkg-parsechangelog -l /build/quorvane/debian/changelog -S Version)
      newer=$(packaging/next-version.sh "$newer")
      echo "== the upgrade test build $newer"
      packaging/build-deb.sh --release "$RELEASE" --version "$newer" --nocheck --jobs "$JOBS" \
        /build/src /build/upgrade || { cat /build/upgrade/build.log; exit 1; }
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
say "built $(cd "$out" && ls quorvane_*.deb) in $release after $((SECONDS - started)) s," \
  "no compiler warning"
