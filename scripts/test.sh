#!/usr/bin/env bash
# Runs every test: a normal build (optimised, with the freestanding check of the driver object),
# then an unoptimised ASan+UBSan build (driver and tests at -O0; the simulated board and the
# platform layer optimised) that stops at the first report, so the tests pass at either end of the
# optimisation range, then the threaded tests under the thread sanitizer (only their
# programs are built; the list is tests/threaded_tests.cmake). No tree carries more debug
# information than it needs (the sanitizers' reports keep their line numbers). Prints the wall time
# of each phase at the end; each phase says its tree and number as it starts.
# Usage: scripts/test.sh [-j JOBS]   (default: every processor; QX_JOBS in the environment also sets it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QX_JOBS:-$(nproc)}
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    *) echo "usage: $0 [-j JOBS]" >&2; exit 2 ;;
  esac
done

timings=()
phases=9
started=$(date +%s%N)
report() {
  local status=$?
  echo "== wall time per phase (-j $jobs)"
  local line
  for line in "${timings[@]}"; do echo "$line"; done
  printf '  %-28s %7.1f s\n' "total" "$(( $(date +%s%N) - started ))e-9"
  return $status
}
trap report EXIT

# phase NAME COMMAND...: runs the command and notes its wall time.
phase() {
  local name=$1
  shift
  local begin end
  echo "-- phase $((${#timings[@]} + 1)) of $phases: $name"
  begin=$(date +%s%N)
  local failed=""
  "$@" || failed=" (failed)"
  end=$(date +%s%N)
  timings+=("$(printf '  %-28s %7.1f s%s' "$name" "$(( end - begin ))e-9" "$failed")")
  [ -z "$failed" ]
}

run_ctest() {
  local tree=$1
  shift
  (cd "$tree" && ctest --output-on-failure -j "$jobs" "$@")
}

echo "== normal build (tree build)"
phase "normal: configure" "$root/scripts/setup.sh" "$root/build" -DQX_DEBUG_INFO=none
phase "normal: build" cmake --build "$root/build" -j "$jobs"
phase "normal: tests" run_ctest "$root/build"

echo "== unoptimised ASan+UBSan build (tree build-asan)"
phase "sanitizers: configure" "$root/scripts/setup.sh" "$root/build-asan" -DQX_SANITIZE=ON -DQX_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DQX_DEBUG_INFO=lines
phase "sanitizers: build" cmake --build "$root/build-asan" -j "$jobs"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
phase "sanitizers: tests" run_ctest "$root/build-asan" -E freestanding_object

echo "== thread-sanitizer build of the threaded tests (tree build-tsan)"
phase "threads: configure" "$root/scripts/setup.sh" "$root/build-tsan" -DQX_SANITIZE_THREAD=ON -DQX_BENCHMARKS=OFF \
  -DQX_DEBUG_INFO=lines
phase "threads: build" cmake --build "$root/build-tsan" -j "$jobs" --target qx_threaded_tests
phase "threads: tests" run_ctest "$root/build-tsan" -L threaded
