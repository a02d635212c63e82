#!/usr/bin/env bash
# How many servers a phased release reaches: for N machine ids (apt's
# APT::Machine-ID), whether `apt-get -s upgrade` on this machine's apt
# would upgrade the package from the signed repository REPO, with an older
# version of it installed (a copy of dpkg's status with that version added;
# nothing on the machine changes). Prints "PHASE: K of N" and, with
# --ids FILE, the ids that upgrade, one a line, so that two shares can be
# compared (a machine inside at 10 % stays inside at 50 %).
#
#   packaging/phase-share.sh [--machines N] [--ids FILE] REPO RELEASE DEB OLDER_VERSION
#     REPO           a repository made by packaging/publish-repo.sh
#     DEB            the package the repository serves (for its control)
#     OLDER_VERSION  the version taken to be installed
# Needs apt; about a second per 20 machines.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib/apt_here.sh"

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--machines N] [--ids FILE] REPO RELEASE DEB OLDER_VERSION" >&2
  exit 2
}
machines=200 ids=''
while (($#)); do
  case $1 in
    --machines)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage "--machines takes a whole number, not '${2:-}'"
      machines=$2; shift 2 ;;
    --ids) (($# >= 2)) || usage "--ids takes a file"; ids=$2; shift 2 ;;
    -*) usage "unknown option $1" ;;
    *) break ;;
  esac
done
(($# == 4)) || usage "four arguments after the options"
repo=$(realpath "$1") release=$2 deb=$3 older=$4
[[ -f $repo/dists/$release/InRelease ]] ||
  { echo "phase-share.sh: $repo serves no $release" >&2; exit 1; }
[[ -f $deb ]] || { echo "phase-share.sh: cannot read $deb" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$(dpkg-deb -f "$deb" Package)
# The machine's status with the older version of the package installed.
{
  # (Without the package's own stanza, if it is installed here.)
  awk -v p="Package: $package" 'BEGIN { RS = ""; ORS = "\n\n" } { split($0, l, "\n") } l[1] != p' \
    /var/lib/dpkg/status
  dpkg-deb -f "$deb" | sed -e "s/^Version: .*/Version: $older/" -e \
    "/^Package: /a Status: install ok installed"
} >"$work/status"
apt_here "$work" \
  "deb [signed-by=$repo/quorvane-archive-keyring.gpg] file://$repo $release main" "$work/status"
"${apt_here[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }

# The phase the repository serves (apt keeps its lists compressed).
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $arch != all ]] || arch=$(dpkg --print-architecture)
index=$repo/dists/$release/main/binary-$arch/Packages
phase=$(sed -n "/^Package: $package\$/,/^\$/s/^Phased-Update-Percentage: //p" "$index" | head -1)
# in_phase ID: whether apt there upgrades the package (an "Inst" line).
in_phase() {
  if "${apt_here[@]}" -o APT::Machine-ID="$1" -s upgrade 2>/dev/null |
    grep -q "^Inst $package "; then
    echo "$1" >"$work/in.$1"
  fi
}
for i in $(seq "$machines"); do
  in_phase "$(machine_id "machine $i")" &
  # Four at a time.
  ((i % 4)) || wait
done
wait
cat "$work"/in.* 2>/dev/null | sort >"$work/in" || true
[[ -z $ids ]] || cp "$work/in" "$ids"
echo "${phase:-none}: $(wc -l <"$work/in") of $machines"
