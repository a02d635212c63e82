#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (address and undefined
# behaviour sanitizers on) and runs each for a bounded time, failing on
# any crash, sanitizer report, leak or broken property.
#
#   scripts/fuzz.sh              every target for 300 s
#   scripts/fuzz.sh --ci         every target, about 80 s in all
#   scripts/fuzz.sh --seconds N  every target for N s
#   scripts/fuzz.sh [...] NAME   only the named targets (dotenv, report_json, ...)
#
# Each target keeps its growing corpus in build/fuzz/corpus/NAME and reads
# the seeds in fuzz/corpus/NAME; a failing input is saved in
# build/fuzz/artifacts/ and can be replayed with build/fuzz/NAME_fuzz FILE.
set -euo pipefail

usage() {
  [[ -z ${1:-} ]] || echo "$0: $1" >&2
  echo "usage: $0 [--ci | --seconds N] [NAME...]" >&2
  exit 2
}
cd "$(dirname "$0")/.."

ci_total=80
seconds=300
ci=0
only=()
while (($#)); do
  case "$1" in
    --ci) ci=1 ;;
    --seconds)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage "--seconds takes a whole number, not '${2:-}'"
      seconds=$2; shift ;;
    -*) usage "unknown option $1" ;;
    *) only+=("$1") ;;
  esac
  shift
done

# clang, its libFuzzer runtime and cmake, from Debian's archive when missing.
have_toolchain() {
  command -v clang++ >/dev/null && command -v cmake >/dev/null || return 1
  local res
  res="$(clang++ -print-resource-dir)"
  [[ -f "$res/lib/linux/libclang_rt.fuzzer-x86_64.a" &&
    -f "$res/include/fuzzer/FuzzedDataProvider.h" ]]
}
scripts/install-deps.sh fuzz
have_toolchain || { echo "fuzz.sh: clang's libFuzzer runtime is missing" >&2; exit 1; }

# The fuzz preset: the whole tree with clang and the fuzzer's instrumentation,
# the targets linked against the layer libraries. A build directory left by
# the older stand-alone fuzz project (configured from fuzz/) is set up anew.
build=build/fuzz
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

targets=()
if ((${#only[@]})); then
  targets=("${only[@]}")
else
  for exe in "$build"/*_fuzz; do
    name="$(basename "$exe")"
    targets+=("${name%_fuzz}")
  done
fi
if ((ci)); then
  seconds=$((ci_total / ${#targets[@]}))
  ((seconds >= 15)) || seconds=15
fi

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts" "$build/logs"
summary=()
failed=0
for name in "${targets[@]}"; do
  exe="$build/${name}_fuzz"
  [[ -x "$exe" ]] || { echo "fuzz.sh: no target $name" >&2; exit 2; }
  corpus="$build/corpus/$name"
  log="$build/logs/$name.log"
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$name-")
  [[ -f "fuzz/$name.dict" ]] && args+=(-dict="fuzz/$name.dict")
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds=("fuzz/corpus/$name")
  echo "== $name: $seconds s"
  status=ok
  "$exe" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=FAILED
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  grep '^stat::' "$log" || true
  if [[ $status != ok ]]; then
    failed=1
    tail -n 60 "$log"
    ls "$build/artifacts/$name-"* 2>/dev/null || true
  fi
  if [[ $status == ok ]]; then
    summary+=("$(printf '%-12s ok     %10s executions in %s s (%s/s)' \
      "$name" "${execs:-?}" "$seconds" "${rate:-?}")")
  else
    summary+=("$(printf '%-12s FAILED after %s executions; see %s' "$name" "${execs:-?}" "$log")")
  fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
