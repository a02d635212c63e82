#!/usr/bin/env bash
# Checks, without changing any file, that every tracked C++ source is
# formatted as .clang-format says (clang-format --dry-run --Werror over the
# .cpp and .h files git tracks), and that every tracked shell script
# passes shellcheck (the tree's .shellcheckrc applies: sourced helpers
# followed, and what it turns off, with its reason). Prints every finding, naming the
# file and line, and fails when there is one. Fix the format with:
# clang-format -i FILE...
set -euo pipefail

usage() { echo "usage: $0" >&2; exit 2; }
(($# == 0)) || usage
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
