#!/usr/bin/env bash
# Sets everything up and runs every test, as root on a Debian 12 machine:
#   1. the MariaDB test server (installed and started when missing);
#   2. the whole suite, built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (leak checking on), run by CTest, end-to-end tests included;
#   3. each libFuzzer target for a bounded time;
#   4. the Debian package: build, lintian, install, version reading, removal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The database tests talk to a real MariaDB server on 127.0.0.1:3306.
scripts/mariadb-test-server.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
scripts/fuzz.sh --ci
scripts/test-package.sh
