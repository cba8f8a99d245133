#!/usr/bin/env bash
# Runs every test: a normal build (with the freestanding check of the driver object), then an
# ASan+UBSan build that stops at the first report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

echo "== normal build"
"$root/scripts/setup.sh" "$root/build"
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== ASan+UBSan build"
"$root/scripts/setup.sh" "$root/build-asan" -DQX_SANITIZE=ON -DQX_BENCHMARKS=OFF
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E freestanding_object)
