#!/usr/bin/env bash
# Builds the release benchmark of the site listing's budget and runs it:
# three trees of 10^6 directories made by one customer, the listing with
# the agent's budget and without, against find. Needs about 3 GiB of
# inodes and space under the parent directory and about 10 minutes on 2
# cores, most of it making the trees (--keep keeps them for the next run).
# Usage: bench/listing_budget.sh [--parent DIR] [--cms-files N] [--keep]
set -euo pipefail

usage() { echo "usage: $0 [BENCHMARK_OPTION...]" >&2; exit 2; }
[[ ${1:-} != -h && ${1:-} != --help ]] || usage
cd "$(dirname "$0")/.."
cmake --preset release -DQUORVANE_BENCH=ON >/dev/null
cmake --build --preset release --target bench_listing_budget
exec build/release/bench_listing_budget "$@"
