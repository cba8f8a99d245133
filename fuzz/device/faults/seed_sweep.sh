#!/usr/bin/env bash
# Runs `qx_fuzz_device --lifecycle --count COUNT --seed S` for each seed, at most N at once, and
# prints each seed's exit and time, and the stop where one stopped.
#
# Usage: seed_sweep.sh BUILD_DIR [-j N] [--seeds "4 5 ... 20"] [--count N] [--out DIR] [-- EXTRA...]
#   BUILD_DIR   a tree holding fuzz/qx_fuzz_device (such as /work/w135/build)
#   -j N        runs at most N at once (default 3)
#   --out DIR   where each run's files go (default BUILD_DIR/seed-sweep); a run stays in DIR/seed-S
#   EXTRA       more arguments for every run (such as --except list-played)
set -uo pipefail
[ $# -ge 1 ] || { sed -n 2,9p "$0" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
shift
jobs=3
seeds=$(seq -s ' ' 4 20)
count=3000
out=
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --seeds) seeds=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
out=${out:-$build/seed-sweep}
program=$build/fuzz/qx_fuzz_device
[ -x "$program" ] || { echo "no $program" >&2; exit 2; }
mkdir -p "$out"

one() {
  local seed=$1
  local dir=$OUT/seed-$seed
  rm -rf "$dir"
  mkdir -p "$dir"
  cd "$dir" || return
  local start end
  start=$(date +%s)
  nice -n 5 "$PROGRAM" --lifecycle --count "$COUNT" --seed "$seed" "${EXTRA[@]}" > out.txt 2> err.txt
  echo $? > rc
  end=$(date +%s)
  echo $((end - start)) > seconds
}
export -f one
export OUT=$out PROGRAM=$program COUNT=$count
# An array does not pass through the environment: the extra arguments go as one line.
export EXTRA_LINE="${extra[*]:-}"
for seed in $seeds; do echo "$seed"; done |
  xargs -P "$jobs" -I{} bash -c 'read -ra EXTRA <<< "$EXTRA_LINE"; one {}'

failed=0
printf '%-6s %-6s %-8s %s\n' seed exit seconds stop
for seed in $seeds; do
  dir=$out/seed-$seed
  rc=$(cat "$dir/rc" 2>/dev/null || echo '?')
  secs=$(cat "$dir/seconds" 2>/dev/null || echo '?')
  stop=$(grep -m1 -E '^device fuzz: .*(of the run\)|did not form)' "$dir/err.txt" 2>/dev/null | cut -c1-160)
  printf '%-6s %-6s %-8s %s\n' "$seed" "$rc" "$secs" "$stop"
  [ "$rc" = 0 ] || failed=1
done
exit $failed
