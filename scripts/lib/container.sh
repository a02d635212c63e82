# shellcheck shell=bash
# Sourced by the scripts that boot a Debian hosting server in a container
# (packaging/test-hosting-server.sh, bench/big_host.sh), and by the one
# that boots Debian roots in QEMU (bench/debian_kernels.sh).
#
#   package_depends DEB        the package's Depends, as mmdebstrap's
#                              --include takes them
#   make_server_root RELEASE ROOT LOG PACKAGES
#                              a minimal root of RELEASE that boots with
#                              systemd, its localhost resolving
#   put_package DEB ROOT       the package in ROOT/var/tmp/quorvane.deb, for
#                              dpkg -i, beside the keyring package it
#                              depends on (of a throwaway key), in
#                              ROOT/var/tmp/quorvane-archive-keyring_1.0_all.deb
#   boot_container ROOT MACHINE CONSOLE_LOG [NSPAWN_OPTION...]
#                              boots it in a container; sets nspawn, leader
#   in_container COMMAND...    runs a command in it
#   container_state            the state of its systemd
#   stop_container             powers it off
# (The releases' facts, releases.sh, come with it.)

# The releases' facts and debian_mirror.
source "$(dirname "${BASH_SOURCE[0]}")/releases.sh"

# package_depends DEB: the package's Depends from Debian's archive as a
# list for mmdebstrap's --include: package names joined by commas, without
# versions, the first of each set of alternatives; the keyring package,
# which comes from the platform's repository, left out.
package_depends() {
  dpkg-deb -f "$1" Depends | sed -E 's/\([^)]*\)//g; s/\|[^,]*//g; s/[[:space:]]//g' |
    tr ',' '\n' | grep -vx quorvane-archive-keyring | paste -sd, -
}

# make_server_root RELEASE ROOT LOG PACKAGES: a minimal root of RELEASE
# that boots with systemd, with PACKAGES (comma-separated) too, from the
# host apt's mirror, and the names it resolves without a network in its
# /etc/hosts. mmdebstrap keeps services from starting while it installs:
# the container's systemd starts them. Fails, showing the end of LOG,
# mmdebstrap's transcript.
make_server_root() {
  local mirror
  mapfile -t mirror < <(debian_mirror)
  mmdebstrap --variant=minbase --include="systemd,systemd-sysv,dbus,$4" "$1" "$2" "${mirror[@]}" \
    >"$3" 2>&1 || { tail -20 "$3"; return 1; }
  chmod 755 "$2"
  write_etc_hosts "$2"
}

# put_package DEB ROOT: as above. The keyring's key is made and forgotten:
# the package only satisfies the agent's dependency, for a root that never
# reads a signed repository.
put_package() {
  cp "$1" "$2/var/tmp/quorvane.deb"
  "$(dirname "${BASH_SOURCE[0]}")/../../packaging/build-keyring.sh" 1.0 "$2/var/tmp" \
    --throwaway >/dev/null
}

# boot_container ROOT MACHINE CONSOLE_LOG [NSPAWN_OPTION...]: boots ROOT
# with systemd in a container with a private network. Sets nspawn (the
# pid of systemd-nspawn, whose end powers the container off) and leader
# (the container's systemd, as the host sees it); fails, showing the
# console, when systemd did not start within a minute.
boot_container() {
  local root=$1 machine=$2 console=$3
  shift 3
  systemd-nspawn -q -D "$root" -M "$machine" --private-network --register=no --keep-unit -b "$@" \
    </dev/null >"$console" 2>&1 &
  nspawn=$!
  leader=
  for _ in $(seq 60); do
    leader=$(pgrep -P "$nspawn" -x systemd || true)
    [[ -n $leader ]] && return 0
    sleep 1
  done
  cat "$console"
  return 1
}

# in_container COMMAND...: runs it inside the container, with its own clean
# environment and a time limit.
in_container() {
  timeout 150 nsenter -t "$leader" -a \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C \
      "$@" </dev/null
}

# container_state: waits until the container's systemd has started
# everything it starts at boot, and prints the state it settled in.
container_state() {
  local state=
  for _ in $(seq 120); do
    state=$(in_container systemctl is-system-running --wait 2>/dev/null || true)
    [[ -n $state ]] && break
    sleep 1
  done
  echo "$state"
}

# stop_container: powers the container off (its systemd stops the
# services), waiting up to 30 s before ending it at once.
stop_container() {
  [[ -n ${nspawn:-} ]] && kill -0 "$nspawn" 2>/dev/null || return 0
  kill "$nspawn"
  for _ in $(seq 30); do kill -0 "$nspawn" 2>/dev/null || return 0; sleep 1; done
  kill -KILL "$nspawn" 2>/dev/null || true
}
