#!/usr/bin/env bash
# Checks the Debian package end to end, as root on a Debian machine. The
# steps, in the order they run: builds it with dpkg-buildpackage from a
# copy of the tree (the work tree stays clean; the build also builds and
# runs the unit tests) with this release's version suffix (+deb12u1 on
# Debian 12); checks that configuring fails when debian/changelog
# disagrees with project(); checks its contents and manual page; runs
# lintian on it and on the keyring package; installs both with apt and
# checks the version that apt and the agent's own version pipeline
# report; runs the installed agent for one report; refuses an argument;
# verifies and measures the systemd unit; then removes and purges it and
# checks what is left.
# Usage: scripts/test-package.sh [--keep DIR]
#   --keep DIR  also copy the built .deb to DIR (for the container test)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--keep DIR]" >&2
  exit 2
}
src=$(cd "$(dirname "$0")/.." && pwd)
keep=
if (($#)); then
  [[ $# -eq 2 && $1 == --keep ]] || usage "the one option is --keep DIR"
  [[ -d $2 ]] || usage "no directory $2"
  keep=$(realpath "$2")
fi
# The unit may not grow more exposed than this (systemd-analyze security).
# 0.2 of it is setpriority, which the filter lets through for the walks'
# lift where the kernel does not group processes by session (Debian 12);
# LimitNICE=+0 keeps that lift at nice 0.
max_exposure=${QUORVANE_MAX_EXPOSURE:-2.0}
source "$here/../scripts/lib/checks.sh"
source "$here/../scripts/lib/readings.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/releases.sh"

work=$(mktemp -d)
cleanup() {
  local p
  for p in quorvane ${keyring_installed:+quorvane-archive-keyring}; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed'; then
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "$p" \
        >/dev/null 2>&1 || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The steps share: apt (the host apt-get that waits for its lock), deb,
# tree, version and arch (the built package, its unpacked tree, its
# version and architecture: build_package), contents (its file list:
# contents_step), keyring_deb (lintian_step) and keyring_installed (set
# when this run installed the keyring package: install_step, read at
# exit).

# install_build_dependencies: sets apt.
install_build_dependencies() {
  echo "== build dependencies"
  "$src/scripts/install-deps.sh" package repository
  export DEBIAN_FRONTEND=noninteractive
  # The package's own install and removal on this machine wait for apt's
  # lock as every host apt run does, rather than failing at once.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
}

# build_package: sets deb, tree, version and arch; the .deb copied to
# --keep's DIR.
build_package() {
  echo "== dpkg-buildpackage, from a copy of the tree (packaging/build-deb.sh)"
  # This machine's release's build (+deb12u1 on Debian 12).
  release=$(host_release)
  if deb=$("$src/packaging/build-deb.sh" --release "$release" "$src" "$work"); then
    ok "package builds"
  else
    fail "package builds"
    exit 1
  fi
  tree=$work/quorvane
  version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
  arch=$(dpkg-architecture -q DEB_HOST_ARCH)
  echo "package version $version, architecture $arch"
  check "$(basename "$deb") exists" test -f "$deb"
  local ran
  ran=$(grep -m1 -o '[0-9]*% tests passed.*' "$work/build.log" || echo none)
  check "the package build ran the unit tests: $ran" grep -q '100% tests passed' "$work/build.log"
  if [[ -n $keep ]]; then cp "$deb" "$keep/"; fi
}

# version_mismatch_step: configuring fails when debian/changelog disagrees.
version_mismatch_step() {
  echo "== one version: configuring fails when debian/changelog disagrees"
  mismatch=$work/mismatch
  mkdir "$mismatch"
  # The copy without the build's own directories.
  (cd "$tree" && tar --exclude='./obj-*' --exclude=./debian/.debhelper --exclude=./debian/quorvane \
    -cf - .) | tar -xf - -C "$mismatch"
  sed -i "1s/(${version})/(${version}.99)/" "$mismatch/debian/changelog"
  if out=$(cmake -S "$mismatch" -B "$mismatch/build" -DQUORVANE_TESTS=OFF 2>&1); then
    fail "configure with a changelog at ${version}.99 succeeded"
  else
    # CMake wraps its message: joined into one line first.
    check "configure names both versions" grep -q \
      "'${version}.99' but project() is at ${version%%+*}:" \
      <<<"$(tr -s '[:space:]' ' ' <<<"$out")"
  fi
  rm -rf "$mismatch"
}

# contents_step: sets contents.
contents_step() {
  echo "== contents"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for path in ./usr/sbin/quorvane ./lib/systemd/system/quorvane.service \
              ./usr/share/doc/quorvane/examples/config.example ./usr/share/quorvane/config.example \
              ./usr/share/doc/quorvane/README.Debian ./usr/share/man/man8/quorvane.8.gz; do
    check "ships $path" grep -qxF "$path" <<<"$contents"
  done
  check "ships no /usr/bin/quorvane" bash -c '! grep -qxF ./usr/bin/quorvane <<<"$1"' _ "$contents"
  check "the operator's guide, not the developers' README" \
    bash -c '! grep -qxF ./usr/share/doc/quorvane/README.md <<<"$1"' _ "$contents"
  for dependency in ca-certificates quorvane-archive-keyring; do
    check "Depends names $dependency" \
      bash -c 'dpkg-deb -f "$1" Depends | tr "," "\n" | grep -qx " *$2 *"' _ "$deb" "$dependency"
  done
  unit_text=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/quorvane.service)
  for line in Type=notify NotifyAccess=main WatchdogSec=1h ExecStart=/usr/sbin/quorvane; do
    check "the unit sets $line" grep -qxF "$line" <<<"$unit_text"
  done
}

# manual_page_step.
manual_page_step() {
  echo "== manual page"
  # man itself, with groff's warnings on: any warning is printed and fails.
  man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$tree/debian/quorvane.8" \
    2>&1 >/dev/null)
  local what="man --warnings -l debian/quorvane.8 renders without a warning"
  check "$what${man_warnings:+: $man_warnings}" test -z "$man_warnings"
  check "ships nothing under /home" bash -c '! grep -q "^\./home" <<<"$1"' _ "$contents"
  check "has no conffiles" bash -c \
    '! dpkg-deb --ctrl-tarfile "$1" | tar -t | grep -qx "./conffiles"' _ "$deb"
}

# lintian_step: the package, then the keyring package; sets keyring_deb.
lintian_step() {
  echo "== lintian"
  if lintian --fail-on error,warning --display-info \
    "$work"/quorvane_"${version}"_"${arch}".changes; then
    ok "lintian: no error, no warning"
  else
    fail "lintian reported errors or warnings"
  fi

  echo "== the keyring package"
  # What the repository builds from its keys, here from a throwaway one: the
  # agent depends on it.
  keyring_deb=$("$src/packaging/build-keyring.sh" 1.0 "$work" --throwaway)
  if lintian --fail-on error,warning --display-info "$keyring_deb"; then
    ok "lintian: the keyring package, no error, no warning"
  else
    fail "lintian reported errors or warnings for the keyring package"
  fi
}

# install_step: both packages, and the version apt and the agent's
# pipeline report; sets keyring_installed.
install_step() {
  echo "== install"
  dpkg-query -W -f='${Status}' quorvane-archive-keyring 2>/dev/null | grep -q 'install ok' ||
    keyring_installed=1
  if "${apt[@]}" install -y -qq "$keyring_deb" "$deb" >"$work/install.log" 2>&1; then
    ok "apt-get install ./$(basename "$keyring_deb") ./$(basename "$deb")"
  else
    cat "$work/install.log"
    fail "apt-get install"
    exit 1
  fi
  check "apt-cache policy shows $version installed" \
    bash -c 'apt-cache policy quorvane | grep -qx "  Installed: $1"' _ "$version"

  # The exact command the agent runs for its "agent-version" reading.
  pipeline="apt-cache policy quorvane | grep Installed | awk '{print \$2}' | tr -d '
  '"
  reported=$(bash -c "$pipeline")
  check "the agent's version pipeline prints exactly '$version' (got '$reported')" test \
    "$reported" = "$version"
}

# installed_report_step.
installed_report_step() {

  # The installed agent's own report: with DEBUG on it logs the report, and
  # the first one goes out one period (30 s) after start. Only the system
  # reading is taken; the upload goes to a closed loopback port.
  echo "== installed agent's report"
  # In a private mount namespace with a tmpfs over /home, so the machine's own
  # /home/tavik is neither read nor changed.
  agent_log=$work/agent.log
  # Every reading off but the system's, which carries the version.
  printf '%s\n' API_URL=http://127.0.0.1:9/api/metrics DEBUG=true "$(skip_all_readings SYSTEM)" \
    >"$work/config"
  "${in_agent_namespace[@]}" "$work/config" timeout 60 /usr/sbin/quorvane </dev/null >/dev/null \
    2>"$agent_log" &
  agent=$!
  for _ in $(seq 60); do
    grep -q '"agent-version"' "$agent_log" && break
    kill -0 "$agent" 2>/dev/null || break
    sleep 1
  done
  kill "$agent" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  check "the agent reports \"agent-version\":\"$version\"" grep -qF \
    "\"agent-version\":\"$version\"" "$agent_log"
}

# arguments_step.
arguments_step() {
  echo "== any argument is refused"
  # One line naming the version and the configuration, status 2, at once.
  refused_status=0
  refused=$(timeout 5 /usr/sbin/quorvane --version 2>&1 >/dev/null </dev/null) || refused_status=$?
  echo "$refused (exit status $refused_status)"
  check "/usr/sbin/quorvane --version exits with status 2" test "$refused_status" = 2
  check "and says why in one line" test "$refused" = \
    "quorvane $version takes no arguments; its settings are in $agent_config"
}

# unit_step.
unit_step() {
  echo "== systemd unit"
  unit=/lib/systemd/system/quorvane.service
  # verify also looks up the Documentation= man page.
  check "systemd-analyze verify accepts $unit" systemd-analyze verify "$unit"
  check "the unit is enabled for multi-user.target" \
    test -L /etc/systemd/system/multi-user.target.wants/quorvane.service
  systemd-analyze security --offline=true "$unit" >"$work/security.txt" 2>&1 || true
  grep -E '^→ Overall exposure level' "$work/security.txt" || cat "$work/security.txt"
  threshold=$(awk -v m="$max_exposure" 'BEGIN { printf "%d", m * 10 + 0.5 }')
  check "exposure no higher than $max_exposure" \
    bash -c 'systemd-analyze security --offline=true --threshold="$1" "$2" >/dev/null 2>&1' _ \
      "$threshold" "$unit"
}

# Paths named after the package in the places packages and their
# maintainer scripts put files (MySQL test data may carry the name too, so
# the whole disk is not searched).
package_names() {
  local roots=(/etc /usr/bin /usr/sbin /usr/share/doc /usr/share/man /lib/systemd
               /usr/lib/systemd /var/lib/systemd /var/lib/dpkg/info)
  # (The keyring package's own files stay: it is a package of its own.)
  find "${roots[@]}" -name '*quorvane*' 2>/dev/null | { grep -v quorvane-archive-keyring ||
    true; } | sort -u
}

# remove_step: every shipped file gone, only the configuration left.
remove_step() {
  shipped=$(dpkg-query -L quorvane | while read -r f; do [[ -d $f ]] || echo "$f"; done)

  echo "== remove"
  "${apt[@]}" remove -y -qq quorvane >/dev/null
  gone=$(while read -r f; do if [[ -e $f || -L $f ]]; then echo "$f"; fi; done <<<"$shipped")
  check "every shipped file is gone${gone:+ except: $gone}" test -z "$gone"
  check "only the configuration is left (dpkg state config-files)" \
    bash -c '[[ $(dpkg-query -W -f="\${db:Status-Abbrev}" quorvane) == "rc " ]]'
  leftover=$(package_names |
    grep -v -e '^/etc/systemd/system/' -e '^/var/lib/systemd/deb-systemd-helper-' \
    -e '^/var/lib/dpkg/info/quorvane\.' || true)
  check "nothing else left after remove${leftover:+: $leftover}" test -z "$leftover"
}

# purge_step: nothing left.
purge_step() {
  echo "== purge"
  "${apt[@]}" purge -y -qq quorvane >/dev/null
  leftover=$(package_names)
  check "nothing left after purge${leftover:+: $leftover}" test -z "$leftover"
  check "dpkg no longer knows quorvane" \
    bash -c '! dpkg-query -W -f="\${db:Status-Abbrev}" quorvane 2>/dev/null | grep -q "^[a-z]"'
  [[ -z ${keyring_installed:-} ]] || "${apt[@]}" purge -y -qq quorvane-archive-keyring >/dev/null

}
install_build_dependencies
build_package
version_mismatch_step
contents_step
manual_page_step
lintian_step
install_step
installed_report_step
arguments_step
unit_step
remove_step
purge_step
echo "$passed passed, $failed failed"
((failed == 0))
