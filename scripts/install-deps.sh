#!/usr/bin/env bash
# The one place that installs packages on this machine, from Debian's
# archive. Every script that needs a host package calls it with the group
# it needs; the README's two commands call it first, with everything they
# need, before anything starts in the background, so no two apt runs of
# theirs overlap. (Packages inside the containers are the containers' own
# business: packaging/ lists them where the roots are made.)
#
#   scripts/install-deps.sh GROUP...   install what the groups need
#   scripts/install-deps.sh --list GROUP...   print their packages
#
# Groups:
#   run        build and run the agent (scripts/run.sh)
#   build      build the agent and its tests, run the tests
#   format     the format and script checks (scripts/check-format.sh)
#   fuzz       the libFuzzer targets (scripts/fuzz.sh)
#   mariadb    the MariaDB test server (scripts/mariadb-test-server.sh)
#   package    build and check the Debian package (scripts/test-package.sh)
#   container  build and boot Debian roots (packaging/*)
#   repository keep and sign the apt repository (packaging/publish-repo.sh)
#   vm         boot Debian's own kernels in QEMU (bench/debian_kernels.sh;
#              a benchmark, not in test)
#   test       every group above: all of scripts/test.sh
#
# Nothing runs apt when every package is installed already. Otherwise one
# apt-get update and one apt-get install, each waiting for apt's lock
# rather than failing at once, and serialised with any other run of this
# script. Exits non-zero, with a line naming each package, when a package
# is unknown or still not installed afterwards.
set -euo pipefail

group_packages() {
  case $1 in
    run) echo build-essential cmake libcurl4-openssl-dev libssl-dev python3 util-linux ;;
    build)
      group_packages run
      # openssl makes the https tests' certificate; iproute2 (ss) and procps
      # are read by the end-to-end tests; python3-fusepy serves the file
      # system that stops answering (tests/fuse/stall_fs.py).
      echo libgtest-dev libgmock-dev libbenchmark-dev openssl iproute2 procps python3-fusepy
      ;;
    format) echo clang-format shellcheck ;;
    fuzz) echo clang libclang-rt-dev make cmake ;;
    mariadb) echo mariadb-server mariadb-client ;;
    package)
      group_packages build
      echo debhelper dpkg-dev lintian systemd man-db
      ;;
    container) echo mmdebstrap systemd-container python3 ;;
    repository) echo reprepro gnupg ;;
    vm) group_packages container; echo qemu-system-x86 qemu-utils e2fsprogs gnupg ;;
    test) for g in build format fuzz mariadb package container repository; do \
      group_packages "$g"; done ;;
    *) usage "unknown group '$1'" ;;
  esac
}

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--list] GROUP..." >&2
  exit 2
}
list=0
if [[ ${1:-} == --list ]]; then list=1; shift; fi
(($#)) || usage "no group given"

packages=()
for group in "$@"; do
  words=$(group_packages "$group") || exit 2
  for p in $words; do
    [[ " ${packages[*]} " == *" $p "* ]] || packages+=("$p")
  done
done
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# missing: the packages of the list that dpkg does not hold installed.
missing() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

mapfile -t absent < <(missing)
((${#absent[@]})) || exit 0

# One install at a time, whoever calls; apt itself waits for its own lock
# too (dpkg's, held by an unattended upgrade for example) for ten minutes.
exec {lock}>/run/lock/quorvane-install-deps.lock
flock "$lock"
mapfile -t absent < <(missing)
((${#absent[@]})) || exit 0

echo "install-deps.sh: installing ${absent[*]}"
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
if ! "${apt[@]}" update -qq; then
  echo "install-deps.sh: apt-get update failed; could not install: ${absent[*]}" >&2
  exit 1
fi
if ! "${apt[@]}" install -y -qq --no-install-recommends "${absent[@]}" >/dev/null; then
  echo "install-deps.sh: apt-get install failed; could not install: ${absent[*]}" >&2
  exit 1
fi
mapfile -t absent < <(missing)
if ((${#absent[@]})); then
  echo "install-deps.sh: still not installed: ${absent[*]}" >&2
  exit 1
fi
