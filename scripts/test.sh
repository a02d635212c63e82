#!/usr/bin/env bash
# Sets everything up (the MariaDB test server included) and runs every test:
# the whole suite is built with AddressSanitizer and UndefinedBehaviorSanitizer
# and run by CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The database tests talk to a real MariaDB server on 127.0.0.1:3306.
scripts/mariadb-test-server.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
