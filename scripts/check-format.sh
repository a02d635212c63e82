#!/usr/bin/env bash
# Checks, without changing any file, that every tracked C++ source is
# formatted as .clang-format says (clang-format --dry-run --Werror over the
# .cpp and .h files git tracks), that every tracked shell script passes the
# shell checker (with the tree's .shellcheckrc: sourced helpers followed,
# and what it turns off, with its reason), and what can be checked of the
# scripts' own rules (CONTRIBUTING.md, Scripts): every entry script (one
# that starts with #!) has the strict mode line and a usage(), no script
# line is wider than 100 columns, as for the C++, and no shell checker
# turn-off stands before a script's first command (there it would hold for
# the whole file). Prints every
# finding, naming the file and line, and fails when there is one. Fix the
# format with: clang-format -i FILE...
#
#   scripts/check-format.sh
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0" >&2
  exit 2
}
(($# == 0)) || usage "no arguments"
cd "$(dirname "$0")/.."

scripts/install-deps.sh format

mapfile -d '' -t files < <(git ls-files -z -- '*.cpp' '*.h')
((${#files[@]})) || { echo "check-format.sh: no tracked C++ sources" >&2; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "check-format.sh: ${#files[@]} files formatted"

mapfile -d '' -t scripts < <(git ls-files -z -- '*.sh')
((${#scripts[@]})) || { echo "check-format.sh: no tracked scripts" >&2; exit 1; }
shellcheck "${scripts[@]}"
echo "check-format.sh: ${#scripts[@]} scripts pass shellcheck"

# script_rules FILE...: the findings of the scripts' own rules, one a line.
# The strict mode may leave out -e where a comment right above says why.
script_rules() {
  local f
  for f in "$@"; do
    awk 'length > 100 { print FILENAME ":" FNR ": wider than 100 columns (" length ")" }' "$f"
    [[ $f == *.sh ]] && awk '/^[[:space:]]*$/ || /^[[:space:]]*#/ {
        if ($0 ~ /^[[:space:]]*# shellcheck disable=/)
          print FILENAME ":" FNR ": a turn-off before the first command holds for the whole file"
        next
      }
      { exit }' "$f"
    if [[ $f != *.sh ]] || ! head -n 1 "$f" | grep -q '^#!'; then continue; fi
    grep -q '^set -euo pipefail$' "$f" ||
      awk '/^set -uo pipefail$/ && previous ~ /^#/ { found = 1 } { previous = $0 }
        END { exit !found }' "$f" ||
      echo "$f: no 'set -euo pipefail' line (or 'set -uo pipefail' under the reason)"
    grep -q '^usage() ' "$f" || echo "$f: no usage()"
  done
}
mapfile -d '' -t all < <(git ls-files -z -- '*.sh' '*.py')
findings=$(script_rules "${all[@]}")
if [[ -n $findings ]]; then
  echo "$findings"
  exit 1
fi
echo "check-format.sh: ${#all[@]} scripts keep the scripts' rules"
