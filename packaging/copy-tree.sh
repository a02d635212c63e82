#!/usr/bin/env bash
# Copies a source tree to DEST, so that a package can be built from the
# copy while the tree stays untouched: of a git work tree, what git sees
# (tracked files and new ones that are not ignored, without deleted ones);
# of a plain copy (as synced into a build container, without git), all of
# it.
# Usage: packaging/copy-tree.sh SRC DEST
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 SRC DEST" >&2
  exit 2
}
(($# == 2)) || usage "two arguments, SRC and DEST"
[[ -d $1 ]] || usage "no directory $1"
src=$1
dest=$2
mkdir -p "$dest"
if command -v git >/dev/null && git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do if [[ -e $f ]]; then printf '%s\0' "$f"; fi; done |
    tar --null -T - -cf - | tar -xf - -C "$dest")
else
  cp -a "$src/." "$dest/"
fi
