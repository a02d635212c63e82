#!/usr/bin/env bash
# Whether the unit's priorities reach the other services under Debian's own
# kernels and systemd, which the containers of the other benchmarks (on
# this machine's kernel) cannot show. Run as root on Debian:
#
#   bench/debian_kernels.sh [--seconds S] [--rounds R] [--files N] [--results DIR] DEB...
#
# For each DEB (its release from its version's suffix: +deb12u1 bookworm,
# +deb13u1 trixie; packaging/build-in-container.sh RELEASE OUT makes one),
# a root of that release made with mmdebstrap (linux-image-amd64,
# systemd-sysv, the package's dependencies) with the package installed,
# its configuration (every reading on but the databases; the report to a
# closed port) and a CMS-shaped tree of N files (default 200000,
# bench/cms_sites.py) that keeps du walking; beside the agent, a CPU-bound
# service at the default priority (Nice=0). The root becomes a raw ext4
# image (mkfs.ext4 -d) booted with the release's kernel and initrd in
# qemu-system-x86_64 with one CPU (TCG: no KVM is needed). Inside,
# bench/vm/neighbour_rounds.sh prints the kernel's autogroup default and
# the cgroup controllers, then R rounds (default 3) of three S-second
# windows (default 30): the agent stopped (SIGSTOP), the agent as it runs,
# and the agent with its session's autogroup nice put back to 0, as Nice=
# alone leaves it. Prints per release the neighbour's work with the agent
# running against with it stopped, both ways, and the agent's CPU share;
# the tables, the VMs' lines and consoles are kept in --results (default
# /var/tmp/quorvane-kernels-results), which runs at once (of two builds of
# one release, say) must not share.
# About 15 minutes a release; needs 3 GiB on /var/tmp and Debian's archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--seconds S] [--rounds R] [--files N] [--results DIR] DEB..." >&2
  exit 2
}
seconds=30 rounds=3 files=200000 debs=() results=/var/tmp/quorvane-kernels-results
while (($#)); do
  case $1 in
    --seconds | --rounds | --files)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage "$1 takes a whole number, not '${2:-}'"
      ;;&
    --seconds) seconds=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --files) files=$2; shift ;;
    --results) [[ -n ${2:-} ]] || usage "--results takes a directory"; results=$2; shift ;;
    -*) usage "unknown option $1" ;;
    *) debs+=("$(realpath "$1")") ;;
  esac
  shift
done
((${#debs[@]})) || usage "no package given"
for deb in "${debs[@]}"; do
  [[ -f $deb ]] || { echo "bench/debian_kernels.sh: no such package: $deb" >&2; exit 2; }
done
if (($(id -u) != 0)); then
  echo "bench/debian_kernels.sh: run as root (mmdebstrap, chroot)" >&2
  exit 1
fi

cd "$(dirname "$0")/.."
source "$here/../scripts/lib/container.sh"
source "$here/../scripts/lib/agent.sh"
scripts/install-deps.sh vm
work=$(mktemp -d /var/tmp/quorvane-kernels.XXXXXX)
rm -rf "$results" && mkdir -p "$results"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# release_of DEB: the Debian release its version's suffix names.
release_of() { release_of_version "$(dpkg-deb -f "$1" Version)"; }

# make_vm_root DEB RELEASE ROOT: the release with its kernel, systemd, the
# package, the tree, the neighbour and the measuring service.
make_vm_root() {
  local deb=$1 release=$2 root=$3 depends mirror
  depends=$(package_depends "$deb")
  mirror=$(debian_mirror)
  mmdebstrap --variant=minbase \
    --include="systemd,systemd-sysv,udev,linux-image-amd64,procps,$depends" \
    "$release" "$root" ${mirror:+"$mirror"} >"$work/mmdebstrap-$release.log" 2>&1 ||
    { tail -20 "$work/mmdebstrap-$release.log"; return 1; }
  put_package "$deb" "$root"
  chroot "$root" dpkg -i /var/tmp/quorvane-archive-keyring_1.0_all.deb /var/tmp/quorvane.deb \
    >"$work/dpkg-$release.log" 2>&1 ||
    { cat "$work/dpkg-$release.log"; return 1; }
  echo "quorvane-$release" >"$root/etc/hostname"
  write_etc_hosts "$root"
  write_agent_config "$root" <<CONFIG
API_URL=http://127.0.0.1:9/api/metrics
SITES_DIRECTORY=/srv/sites/
SKIP_DATABASES=true
CONFIG
  cp -a "$work/sites" "$root/srv/sites"
  cat >"$root/etc/systemd/system/neighbour.service" <<'UNIT'
[Unit]
Description=A CPU-bound customer service at the default priority
[Service]
ExecStart=/bin/sh -c 'while :; do :; done'
[Install]
WantedBy=multi-user.target
UNIT
  install -m 755 bench/vm/neighbour_rounds.sh "$root/usr/local/sbin/neighbour-rounds"
  cat >"$root/etc/systemd/system/neighbour-rounds.service" <<UNIT
[Unit]
Description=The neighbour's work beside the agent
After=quorvane.service neighbour.service
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/neighbour-rounds $seconds $rounds
StandardOutput=tty
TTYPath=/dev/ttyS0
[Install]
WantedBy=multi-user.target
UNIT
  chroot "$root" systemctl enable neighbour.service neighbour-rounds.service >/dev/null 2>&1
  # The console carries the results alone: no login prompt on it.
  chroot "$root" systemctl mask serial-getty@ttyS0.service >/dev/null 2>&1
}

# boot ROOT IMAGE CONSOLE: the root as an ext4 image, booted with its own
# kernel until the measuring service powers it off (an hour at most).
boot() {
  local root=$1 image=$2 console=$3 size inodes kernel
  size=$(($(du -sm "$root" | cut -f1) * 3 / 2 + 1024))
  inodes=$(($(find "$root" -xdev | wc -l) * 3 / 2 + 65536))
  mkfs.ext4 -q -F -L root -N "$inodes" -d "$root" "$image" "${size}M"
  kernel=$(find "$root/boot" -name 'vmlinuz-*' | sort -V | tail -1)
  timeout 3600 qemu-system-x86_64 -machine pc -cpu max -smp 1 -m 2048 -nographic -no-reboot \
    -kernel "$kernel" -initrd "$root/boot/initrd.img-${kernel##*/vmlinuz-}" \
    -append "root=/dev/vda rw console=ttyS0 quiet" \
    -drive "file=$image,format=raw,if=virtio" -nic none -serial "file:$console" -monitor none \
    </dev/null >/dev/null 2>&1
}

echo "== a tree of $files files"
python3 bench/cms_sites.py "$files" "$work/sites"
for deb in "${debs[@]}"; do
  release=$(release_of "$deb")
  echo "== $release: root, image, boot ($rounds rounds of 3 x $seconds s)"
  make_vm_root "$deb" "$release" "$work/root-$release"
  boot "$work/root-$release" "$work/$release.img" "$work/console-$release.log"
  cp "$work/console-$release.log" "$results/"
  grep -ao 'QV .*' "$work/console-$release.log" | tr -d '\r' >"$results/$release.txt" || true
  rm -rf "$work/root-$release" "$work/$release.img"
  grep -q '^QV end' "$results/$release.txt" ||
    { echo "$release: the measurement did not finish"; tail -40 \
      "$work/console-$release.log"; exit 1; }
  python3 bench/vm/kernels_table.py "$results/$release.txt" | tee "$results/$release-table.txt"
done
echo "(kept in $results)"
