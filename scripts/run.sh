#!/usr/bin/env bash
# The main job: builds the driver, the platform layer and the simulated board, then runs the
# command-line program that loads the driver on the simulated board. Arguments go to the program.
# The build's output goes to a log, shown on stderr only when the build fails, so stdout carries
# only what the program prints.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build"
log="$root/build/run-build.log"
echo "building qx9713k-sim (log: $log)" >&2
if ! { "$root/scripts/setup.sh" "$root/build" && cmake --build "$root/build" --target qx9713k-sim; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "the build failed; its log is $log" >&2
  exit 1
fi
exec "$root/build/app/qx9713k-sim" "$@"
