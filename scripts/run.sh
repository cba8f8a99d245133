#!/usr/bin/env bash
# The main job: builds the driver, the platform layer and the simulated board, then runs the
# command-line program that loads the driver on the simulated board. Arguments go to the program.
# The build's output goes to a log; stderr shows how far the build is (on a terminal one line that
# updates, elsewhere a line at each tenth) and the whole log when the build fails. stdout carries
# only what the program prints.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build"
log="$root/build/run-build.log"
: >"$log"
if [ -x "$root/build/app/qx9713k-sim" ]; then
  echo "building qx9713k-sim (log: $log)" >&2
else
  echo "building qx9713k-sim (log: $log); the first build takes some minutes, later ones seconds" >&2
fi

# Reads the build's output into the log and shows the build steps done, out of all.
progress() {
  local line done total=0 percent shown=-1 terminal=false
  [ -t 2 ] && terminal=true
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done=${BASH_REMATCH[1]}
    [ "$done" -gt 0 ] || continue
    # A new count of steps (ninja re-checks the sources first): count the tenths afresh.
    [ "${BASH_REMATCH[2]}" -eq "$total" ] || shown=-1
    total=${BASH_REMATCH[2]}
    percent=$((done * 100 / total))
    if $terminal; then
      printf '\r  build step %d of %d (%d%%)\033[K' "$done" "$total" "$percent" >&2
      shown=$percent
    elif [ $((percent / 10)) -gt "$shown" ]; then
      shown=$((percent / 10))
      printf '  build step %d of %d (%d%%)\n' "$done" "$total" "$percent" >&2
    fi
  done
  if $terminal && [ "$shown" -ge 0 ]; then printf '\r\033[K' >&2; fi
}

if ! { "$root/scripts/setup.sh" "$root/build" && cmake --build "$root/build" --target qx9713k-sim; } 2>&1 | progress; then
  cat "$log" >&2
  echo "the build failed; its log is $log" >&2
  exit 1
fi
exec "$root/build/app/qx9713k-sim" "$@"
