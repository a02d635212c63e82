#!/usr/bin/env bash
# Sets everything up and runs every test, as root on a Debian 12 machine.
# The steps, in the order they run:
#   0. every host package any step needs, in one apt run before anything
#      starts in the background (scripts/install-deps.sh); a package that
#      cannot be installed stops the run here, named; then the format check
#      of the tracked sources and scripts (scripts/check-format.sh); then,
#      in the background: the Debian 13 package's build in a container,
#      with the unit tests run there (packaging/build-in-container.sh,
#      mostly waiting on the archive), the Debian 12 container's build root
#      (build-in-container.sh --check-root) and the real MySQL server's root
#      (tests/mysql_server/make_root.sh);
#   1. the MariaDB test server (installed and started when missing);
#   2. the whole suite, built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (leak checking on), run by CTest, end-to-end tests included; then the
#      unit tests again with their temporary directories on a tmpfs, where a
#      directory's size grows with its entries (the Debian package's builds
#      may run them there);
#   3. the Debian 12 container's build root, checked for what that build
#      needs (localhost resolves);
#   4. each libFuzzer target for a bounded time;
#   5. the Debian package: build (with the unit tests, optimised, as the
#      package's build runs them), lintian, install, version reading, removal,
#      and a second build that must be byte-identical
#      (scripts/test-package.sh, packaging/check-reproducible.sh);
#   6. the repository as its publisher sees it: bad input refused with the
#      repository unchanged, the keyring along a key rotation, phases,
#      publishes killed midway (packaging/test-publish-repo.sh);
#   7. the packaged agent against a real MySQL server of Debian's
#      development suite, in a network namespace of its own
#      (tests/mysql_server/real_server_test.sh);
#   8. that package on a Debian 12 hosting server booted in a container,
#      installed from a signed apt repository on its loopback (and two bad
#      copies refused): its report against the server's own tools, the
#      anonymous database account, what an operator sees, a release staged
#      at 0 % then 100 % and a key rotation through unattended-upgrades
#      alone, a mount that stops answering, and the removal
#      (packaging/test-hosting-server.sh);
#   9. the Debian 13 package (step 0's build) on a Debian 13 hosting server,
#      the same test.
#
#   scripts/test.sh
#
# About 40 minutes on 2 cores; needs Debian's archive.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0" >&2
  exit 2
}
(($# == 0)) || usage "no arguments"
cd "$(dirname "$0")/.."

work=$(mktemp -d)
unit_tmp=$(mktemp -d)
# The MySQL server's root (about 700 MB) stays off /tmp.
mysql_work=$(mktemp -d /var/tmp/quorvane-mysql.XXXXXX)
trixie_build='' bookworm_root='' mysql_root=''
cleanup() {
  # The background jobs run in process groups of their own: end all of each.
  local job
  for job in $trixie_build $bookworm_root $mysql_root; do
    kill -- -"$job" 2>/dev/null || true
    wait "$job" 2>/dev/null || true
  done
  rm -rf "$work" "$unit_tmp" "$mysql_work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# set_up (step 0): sets trixie_build, bookworm_root and mysql_root, the
# background jobs' pids, which the later steps wait for.
set_up() {
  scripts/install-deps.sh test
  scripts/check-format.sh
  mkdir "$work/bookworm" "$work/trixie"
  echo "== the Debian 13 package builds in a container, in the background (log: $work/trixie.log)"
  # Niced: the run waits on the sanitizer build and tests first, and needs
  # this package only after the Debian 12 hosting-server test.
  setsid nice -n 10 packaging/build-in-container.sh --upgrade trixie "$work/trixie" \
    >"$work/trixie.log" 2>&1 &
  trixie_build=$!
  echo "== the Debian 12 container's build root is checked in the background" \
    "(log: $work/bookworm-root.log)"
  setsid nice -n 10 packaging/build-in-container.sh --check-root bookworm "$work/bookworm-root" \
    >"$work/bookworm-root.log" 2>&1 &
  bookworm_root=$!
  echo "== the MySQL server's root is made in the background (log: $mysql_work/root.out)"
  setsid nice -n 10 tests/mysql_server/make_root.sh "$mysql_work/root" \
    >"$mysql_work/root.out" 2>&1 &
  mysql_root=$!
}

# sanitizer_suite (steps 1 and 2): the database tests talk to a real
# MariaDB server on 127.0.0.1:3306.
sanitizer_suite() {
  scripts/mariadb-test-server.sh
  cmake --preset asan
  cmake --build --preset asan
  ctest --preset asan
  echo "== the unit tests with their temporary directories on a tmpfs"
  # A tmpfs of its own, named by TMPDIR: one over /tmp would hide a tree
  # cloned there. Its mount point sits in /tmp itself, so that the tests'
  # unprivileged user can reach it.
  unshare --mount --propagation private -- bash -c \
    'mount -t tmpfs -o size=2g,mode=1777 quorvane-tmp "$1" &&
      TMPDIR=$1 ctest --preset asan -L unit' sh "$unit_tmp"
}

# bookworm_build_root (step 3): the result of step 0's check.
bookworm_build_root() {
  echo "== the Debian 12 container's build root"
  local status=0
  wait "$bookworm_root" || status=$?
  bookworm_root=
  cat "$work/bookworm-root.log"
  if ((status != 0)); then
    echo "the Debian 12 container's build root lacks what the build needs"
    exit 1
  fi
}

# package_checks (steps 4 to 6). The package is built once; its check
# keeps the .deb in $work/bookworm for the later steps.
package_checks() {
  scripts/fuzz.sh --ci
  scripts/test-package.sh --keep "$work/bookworm"
  packaging/check-reproducible.sh "$work/bookworm"/quorvane_*.deb
  packaging/test-publish-repo.sh
}

# real_mysql_server (step 7): on step 0's root.
real_mysql_server() {
  echo "== the packaged agent against a real MySQL server"
  local root_made=0
  wait "$mysql_root" && root_made=1
  mysql_root=
  cat "$mysql_work/root.out"
  ((root_made)) || { echo "the MySQL server's root could not be made"; exit 1; }
  dpkg-deb -x "$work"/bookworm/quorvane_*.deb "$work/packaged"
  tests/mysql_server/real_server_test.sh --root "$mysql_work/root" \
    "$work/packaged/usr/sbin/quorvane"
  # Nothing it started outlives it.
  local left
  if left=$(pgrep -f "^$work/packaged/usr/sbin/quorvane"); then
    echo "FAIL: agents of the MySQL server's test still run after it: $(paste -sd' ' - <<<"$left")"
    exit 1
  fi
}

# hosting_servers (steps 8 and 9): Debian 12's with this machine's build,
# then Debian 13's with step 0's.
hosting_servers() {
  packaging/test-hosting-server.sh --release bookworm "$work/bookworm"/quorvane_*.deb
  echo "== the Debian 13 package"
  local status=0
  wait "$trixie_build" || status=$?
  trixie_build=
  cat "$work/trixie.log"
  ((status == 0)) || { echo "the package did not build in the Debian 13 container"; exit 1; }
  packaging/test-hosting-server.sh --release trixie --upgrade \
    "$work/trixie"/upgrade/quorvane_*.deb \
    "$work/trixie"/quorvane_*.deb
}

set_up
sanitizer_suite
bookworm_build_root
package_checks
real_mysql_server
hosting_servers
