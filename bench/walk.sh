#!/usr/bin/env bash
# One command for the database-directory walk benchmark: builds bench_walk
# optimised and runs it (it builds its own tree of ~500,000 entries in /tmp,
# times the walk against du -sb, counts system calls with strace, cleans up).
set -euo pipefail

usage() { echo "usage: $0 [BENCHMARK_OPTION...]" >&2; exit 2; }
[[ ${1:-} != -h && ${1:-} != --help ]] || usage
cd "$(dirname "$0")/.."
if ! command -v strace >/dev/null 2>&1 || ! dpkg-query -W libbenchmark-dev >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends strace libbenchmark-dev
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF \
  -DQUORVANE_BENCH=ON >/dev/null
cmake --build build/bench --target bench_walk -j2 >/dev/null
exec build/bench/bench_walk "$@"
