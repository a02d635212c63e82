#!/usr/bin/env bash
# Prints the version of the upgrade test build that follows VERSION: the
# last number of the upstream part one higher, the release suffix kept
# (0.1.0+deb12u1 -> 0.1.1+deb12u1, 0.1.0 -> 0.1.1).
# Usage: packaging/next-version.sh VERSION
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 VERSION" >&2
  exit 2
}
(($# == 1)) || usage "one argument, the version"
[[ $1 =~ ^[0-9] ]] || usage "not a version: '$1'"
upstream=${1%%+*} suffix=
if [[ $1 == *+* ]]; then suffix=+${1#*+}; fi
echo "$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$upstream")$suffix"
