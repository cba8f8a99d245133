#!/usr/bin/env bash
# Puts each fault back by hand on a scratch copy of a worktree, builds the device fuzz there, runs
# `--lifecycle --count COUNT --except list-played` on each seed, and prints which rule stopped it.
#
# Usage: fault_table.sh [-j N] [--src DIR] [--scratch DIR] [--count N] [--seeds "7 8 9 10 11"]
#                       [--faults "NAME ..."] [--with-none] [--no-build]
#   -j N        runs at most N fuzz runs at once, and builds with -j N (default 3)
#   --src       the worktree copied, with its uncommitted edits (default: the one holding this script)
#   --scratch   where the copies, builds and runs go (default SRC/.fault-scratch; under /work the
#               shared compiler cache serves unchanged sources)
#   --faults    the patches beside this script by name (default: all of them)
#   --with-none also runs the copy without a fault (row "none")
#   --no-build  reuses the builds a run before made
# Each run's output stays in SCRATCH/FAULT/runs/seed-S/ (out.txt, err.txt, the abort files).
#   --table     only prints the table of the runs already there (a run not ended shows as "running")
set -uo pipefail
jobs=3
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
scratch=
count=3000
seeds="7 8 9 10 11"
faults=
with_none=0
build=1
table_only=0
faults_dir=$here
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --src) src=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --faults) faults=$2; shift 2 ;;
    --with-none) with_none=1; shift ;;
    --no-build) build=0; shift ;;
    --table) table_only=1; build=0; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
scratch=${scratch:-$src/.fault-scratch}
if [ -z "$faults" ]; then
  faults=$(cd "$faults_dir" && ls *.patch | sed 's/\.patch$//' | tr '\n' ' ')
fi
[ "$with_none" = 1 ] && faults="none $faults"
mkdir -p "$scratch"
# The scratch folder stays out of the worktree's status.
if [ -d "$src/.git" ] || [ -f "$src/.git" ]; then
  exclude=$(git -C "$src" rev-parse --git-path info/exclude)
  case "$exclude" in /*) ;; *) exclude="$src/$exclude" ;; esac
  mkdir -p "$(dirname "$exclude")"
  grep -qx '/.fault-scratch/' "$exclude" 2>/dev/null || echo '/.fault-scratch/' >> "$exclude"
fi

if [ "$build" = 1 ]; then
  for fault in $faults; do
    # The copy's root is FAULT/ and its tree FAULT/build, as in the worktree, so that the compiler
    # cache finds the unchanged sources under the same relative names.
    # A tree built before is kept (a build then only compiles what differs); the rest of the copy is
    # made anew.
    copy=$scratch/$fault
    mkdir -p "$copy"
    find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
    (cd "$src" && git ls-files -z --cached --others --exclude-standard | grep -zv '^\.fault-scratch/' |
       xargs -0 tar -cf - --no-recursion 2>/dev/null) | tar -xf - -C "$copy"
    if [ "$fault" != none ]; then
      if ! patch -s -p1 -d "$copy" < "$faults_dir/$fault.patch"; then
        echo "$fault: the patch does not apply" >&2
        exit 1
      fi
    fi
    tree=$copy/build
    if [ ! -f "$tree/build.ninja" ]; then
      "$copy/scripts/setup.sh" "$tree" -DQX_DEBUG_INFO=none -DQX_BENCHMARKS=OFF || exit 1
    fi
    echo "building $fault" >&2
    if ! nice -n 5 cmake --build "$tree" -j "$jobs" --target qx_fuzz_device > "$scratch/$fault/build.log" 2>&1; then
      echo "$fault: the build failed, see $scratch/$fault/build.log" >&2
      exit 1
    fi
  done
fi

# One run: FAULT SEED.
one() {
  local fault=$1 seed=$2
  local dir=$SCRATCH/$fault/runs/seed-$seed
  rm -rf "$dir"
  mkdir -p "$dir"
  cd "$dir" || return
  local start end
  start=$(date +%s)
  nice -n 5 "$SCRATCH/$fault/build/fuzz/qx_fuzz_device" --lifecycle --count "$COUNT" --seed "$seed" \
    --except list-played > out.txt 2> err.txt
  echo $? > rc
  end=$(date +%s)
  echo $((end - start)) > seconds
}
export -f one
export SCRATCH=$scratch COUNT=$count
# Seed by seed, each fault's run on it: the first rounds show every fault on a few seeds.
if [ "$table_only" = 0 ]; then
  for seed in $seeds; do
    for fault in $faults; do echo "$fault $seed"; done
  done | xargs -P "$jobs" -L 1 bash -c 'one "$0" "$1"'
fi

python3 - "$scratch" "$faults" "$seeds" <<'EOF'
import os, re, sys
scratch, faults, seeds = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
stop = re.compile(r"^device fuzz: (.*?) \((.*?); input (\d+) of the run[:)]")
seeded = re.compile(r"device fuzz: (\d+) seed inputs ran clean")
print("| fault | seed | result | the rule |")
print("|---|---|---|---|")
for fault in faults:
    stopped = 0
    for seed in seeds:
        d = os.path.join(scratch, fault, "runs", "seed-" + seed)
        def read(name):
            try:
                return open(os.path.join(d, name), errors="replace").read()
            except OSError:
                return ""
        rc, secs, out, err = read("rc").strip(), read("seconds").strip(), read("out.txt"), read("err.txt")
        s = seeded.search(out)
        rule, result = "", ""
        for line in err.splitlines():
            m = stop.match(line)
            if m:
                n = int(m.group(3))
                rule = m.group(1)
                result = "stopped at input %d" % n
                if s:
                    result += " (mutation %d)" % (n - int(s.group(1)))
        if not result and not rc:
            result = "running" if os.path.isdir(d) else "not run"
        elif not result:
            result = "clean" if rc == "0" else "exit %s" % (rc or "?")
            if rc not in ("", "0"):
                tail = [l for l in err.splitlines() if l.startswith("device fuzz:")]
                rule = tail[-1][len("device fuzz: "):][:100] if tail else ""
        else:
            stopped += 1
        print("| %s | %s | %s, %s s | %s |" % (fault, seed, result, secs or "?", rule))
    print("| %s | all | %d of %d stopped | |" % (fault, stopped, len(seeds)))
EOF
