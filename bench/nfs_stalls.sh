#!/usr/bin/env bash
# What the agent does when a real NFS server under a site fails, under
# Debian's own kernel, which the FUSE mounts of the tests cannot show: a
# hard mount's task is woken at every retry of its request, a soft one's
# calls fail with input/output errors. Run as root on Debian:
#
#   bench/nfs_stalls.sh [--seconds HANG] [--scenarios "NAME..."] DEB
#
# DEB is a Debian 13 build of the package (packaging/build-in-container.sh
# trixie OUT makes one; a Debian 12 one boots Debian 12). One root of its
# release is made with mmdebstrap (linux-image-amd64, systemd-sysv,
# nfs-kernel-server, nftables, python3 for the receiver) with the package
# installed and two sites: plain.example on local disk, and nfs.example,
# which bench/vm/nfs_scenario.sh (inside) mounts from the VM's own NFS
# server over loopback (a CMS-shaped tree of 200,000 files, so that a walk
# lasts). The root becomes a raw ext4 image; each scenario (default: all
# six of nfs_scenario.sh) boots it through a copy-on-write overlay in its
# own VM, all at once, two CPUs and 2 GiB each (TCG, as
# bench/debian_kernels.sh: no KVM is needed; KVM here did not boot
# Debian's kernel). Each scenario's server fails for HANG seconds (default
# 360) after the first report; its lines are kept in
# /var/tmp/quorvane-nfs-results.
# About HANG + 10 minutes; 4 GiB on /var/tmp and Debian's archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--seconds HANG] [--scenarios \"NAME...\"] DEB" >&2
  exit 2
}
hang=360
scenarios="hard-stopped hard-mid-walk hard-dropped-600 hard-dropped-100 nested soft"
while (($# > 1)); do
  case $1 in
    --seconds)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage "--seconds takes a whole number, not '${2:-}'"
      hang=$2 ;;
    --scenarios) scenarios=${2:-} ;;
    *) usage "unknown option $1" ;;
  esac
  shift 2
done
(($# == 1)) || usage "one package after the options"
[[ -f $1 ]] || usage "no such package: $1"
deb=$(realpath "$1")
(($(id -u) == 0)) || { echo "bench/nfs_stalls.sh: run as root (mmdebstrap, chroot)" >&2; exit 1; }

source "$here/../scripts/lib/releases.sh"
source "$here/../scripts/lib/container.sh"
source "$here/../scripts/lib/agent.sh"
source "$here/../scripts/lib/processes.sh"
"$here/../scripts/install-deps.sh" vm
work=$(mktemp -d /var/tmp/quorvane-nfs.XXXXXX)
results=/var/tmp/quorvane-nfs-results
rm -rf "$results" && mkdir -p "$results"
trap 'stop_processes; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
release=$(release_of_version "$(dpkg-deb -f "$deb" Version)")

# make_root ROOT: the release, its kernel, the NFS server, the package, the
# sites and the scenario's service.
make_root() {
  local root=$1 mirror
  mirror=$(debian_mirror)
  mmdebstrap --variant=minbase --include="systemd,systemd-sysv,udev,linux-image-amd64,procps,\
nfs-kernel-server,rpcbind,nftables,python3,$(package_depends "$deb")" \
    "$release" "$root" ${mirror:+"$mirror"} >"$work/mmdebstrap.log" 2>&1 ||
    { tail -20 "$work/mmdebstrap.log"; return 1; }
  put_package "$deb" "$root"
  chroot "$root" dpkg -i /var/tmp/quorvane-archive-keyring_1.0_all.deb /var/tmp/quorvane.deb \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
  echo "quorvane-nfs" >"$root/etc/hostname"
  write_agent_config "$root" <<CONFIG
API_URL=http://127.0.0.1:8090/api/metrics
SKIP_DATABASES=true
SKIP_STATUS=true
SKIP_BACKUPS_CACHE_SIZE=true
CONFIG
  mkdir -p "$root/home/tavik/sites/plain.example/public" "$root/home/tavik/logs/plain.example"
  head -c 100000 /dev/urandom >"$root/home/tavik/sites/plain.example/public/index.html"
  python3 "$here/cms_sites.py" 200000 "$work/tree" >/dev/null
  mkdir -p "$root/srv"
  mv "$work/tree" "$root/srv/nfs"
  mkdir -p "$root/srv/nfs/wp/media" "$root/srv/nfs2/2024"
  echo media >"$root/srv/nfs2/2024/a.jpg"
  cat >"$root/etc/exports" <<'EXPORTS'
/srv/nfs 127.0.0.0/8(rw,sync,no_subtree_check,no_root_squash,insecure,fsid=1)
/srv/nfs2 127.0.0.0/8(rw,sync,no_subtree_check,no_root_squash,insecure,fsid=2)
EXPORTS
  install -D -m 644 "$here/../tests/e2e/receiver.py" "$root/usr/local/lib/qv/receiver.py"
  install -m 755 "$here/vm/nfs_scenario.sh" "$root/usr/local/sbin/nfs-scenario"
  # Each VM's scenario comes from its kernel's command line (qv.scenario=).
  cat >"$root/etc/systemd/system/nfs-scenario.service" <<UNIT
[Unit]
Description=An NFS server failing under a site of the agent's
After=quorvane.service nfs-server.service network-online.target
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/nfs-scenario cmdline $hang
StandardOutput=tty
TTYPath=/dev/ttyS0
TimeoutStartSec=infinity
[Install]
WantedBy=multi-user.target
UNIT
  chroot "$root" systemctl enable nfs-server.service nfs-scenario.service >/dev/null 2>&1
  chroot "$root" systemctl mask serial-getty@ttyS0.service >/dev/null 2>&1
}

# boot NAME: the scenario's VM on an overlay of the image, until it powers off.
boot() {
  local name=$1 overlay=$work/$1.qcow2
  qemu-img create -q -f qcow2 -b "$work/root.img" -F raw "$overlay"
  timeout $((hang + 1200)) qemu-system-x86_64 -machine pc -cpu max -smp 2 -m 2048 \
    -nographic -no-reboot -kernel "$work/vmlinuz" -initrd "$work/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 qv.scenario=$name" \
    -drive "file=$overlay,format=qcow2,if=virtio" -nic none -serial "file:$results/$name.console" \
    -monitor none </dev/null >/dev/null 2>&1
}

echo "== $release root with nfs-kernel-server and the package"
make_root "$work/root"
kernel=$(find "$work/root/boot" -name 'vmlinuz-*' | sort -V | tail -1)
cp "$kernel" "$work/vmlinuz"
cp "$work/root/boot/initrd.img-${kernel##*/vmlinuz-}" "$work/initrd.img"
size=$(($(du -sm "$work/root" | cut -f1) * 3 / 2 + 1024))
inodes=$(($(find "$work/root" -xdev | wc -l) * 3 / 2 + 65536))
mkfs.ext4 -q -F -L root -N "$inodes" -d "$work/root" "$work/root.img" "${size}M"
rm -rf "$work/root"
echo "== scenarios at once, each failing for $hang s: $scenarios"
for name in $scenarios; do
  boot "$name" &
  pids+=($!)
done
wait "${pids[@]}" || true
pids=()
status=0
for name in $scenarios; do
  grep -ao 'QV .*' "$results/$name.console" | tr -d '\r' >"$results/$name.txt" || true
  echo "== $name"
  cat "$results/$name.txt"
  if ! grep -q '^QV end$' "$results/$name.txt"; then
    echo "$name: the scenario did not finish"
    status=1
  fi
done
echo "(kept in $results)"
exit "$status"
