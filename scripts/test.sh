#!/usr/bin/env bash
# Sets everything up and runs every test: the whole suite is built with
# AddressSanitizer and UndefinedBehaviorSanitizer and run by CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
