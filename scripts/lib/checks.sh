# shellcheck shell=bash
# Counted checks for the package scripts: source it, then call
#   check DESCRIPTION COMMAND...   (or ok/fail with a description)
# and read $passed and $failed at the end.
passed=0
failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
