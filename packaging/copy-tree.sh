#!/usr/bin/env bash
# Copies the source tree as git sees it (tracked files and new files that
# are not ignored, without deleted ones) to DEST, so that a package can be
# built from the copy while the work tree stays untouched.
# Usage: packaging/copy-tree.sh SRC DEST
set -euo pipefail
src=$1
dest=$2
mkdir -p "$dest"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do if [[ -e $f ]]; then printf '%s\0' "$f"; fi; done |
  tar --null -T - -cf - | tar -xf - -C "$dest")
