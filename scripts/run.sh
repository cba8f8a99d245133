#!/usr/bin/env bash
# The main job: builds the driver, the platform layer and the simulated board, then runs the
# command-line program that loads the driver on the simulated board. Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
cmake --build "$root/build" --target qx9713k-sim
exec "$root/build/app/qx9713k-sim" "$@"
