#!/usr/bin/env bash
# Builds the release benchmark of the site directory listing and runs it:
# the listing against find over ~100,000 directories, medians and ratio.
# Arguments go to the benchmark: [RUNS] [PARENT_DIR].
set -euo pipefail

usage() { echo "usage: $0 [RUNS] [PARENT_DIR]" >&2; exit 2; }
[[ ${1:-} != -h && ${1:-} != --help ]] || usage
cd "$(dirname "$0")/.."
cmake --preset release -DQUORVANE_BENCH=ON >/dev/null
cmake --build --preset release --target bench_listing
exec build/release/bench_listing "$@"
