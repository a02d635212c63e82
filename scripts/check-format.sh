#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as .clang-format says,
# without changing any file: clang-format --dry-run --Werror over the .cpp
# and .h files git tracks (the tree's .clang-format applies). Prints every
# difference, as a clang-format error naming the file and line, and fails
# when any file has one. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh format

mapfile -d '' -t files < <(git ls-files -z -- '*.cpp' '*.h')
((${#files[@]})) || { echo "check-format.sh: no tracked C++ sources" >&2; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "check-format.sh: ${#files[@]} files formatted"
