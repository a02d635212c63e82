#!/usr/bin/env bash
# Sets everything up and runs every test, as root on a Debian 12 machine:
#   1. the MariaDB test server (installed and started when missing);
#   2. the whole suite, built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (leak checking on), run by CTest, end-to-end tests included;
#   3. each libFuzzer target for a bounded time;
#   4. the Debian package: build, lintian, install, version reading, removal;
#   5. that package on a hosting server booted in a container: its report
#      against the server's own tools, the anonymous database account, the
#      upgrade and the removal (packaging/test-hosting-server.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The database tests talk to a real MariaDB server on 127.0.0.1:3306.
scripts/mariadb-test-server.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan
scripts/fuzz.sh --ci
# The package is built once; its check keeps the .deb for the container.
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
scripts/test-package.sh --keep "$debs"
packaging/test-hosting-server.sh "$debs"/quorvane_*.deb
