#!/usr/bin/env python3
"""The device fuzz's watchdog stops a call of the harness that never ends, on a quiet processor and
on one that busy loops keep full. The target's test hang (QX_DEVICE_FUZZ_TEST_HANG) holds a call
either polling (sleeps on the platform, as the driver's polls do) or blocked. On a full processor a
polling call always waits for its turn, so the run's progress alone would not stop it: the driver's
sleeps must. Each case must abort as a hang, on the clock it names, within its time.

    check_fuzz_hang.py PROGRAM
"""
import os
import re
import subprocess
import sys
import tempfile
import time

ARGUMENTS = ["--lifecycle", "--named", "two-clients-adc-offset", "--count", "0"]

# The hang, whether busy loops share the processor, what stderr must say.
CASES = [
    ("poll", 0, r"a test poll that never ends did not end within 60 s of the driver's sleeps"),
    ("block", 0, r"a test wait that never ends did not end within the hang limit \(1 s of "),
    ("poll", 2, r"a test poll that never ends did not end within 60 s of the driver's sleeps"),
    ("block", 2, r"a test wait that never ends did not end within the hang limit \(1 s of "),
]
TIMEOUT = 20


def run(program, hang, loops, pattern, folder):
    # One processor of those the check may use, shared with the busy loops.
    processor = {max(os.sched_getaffinity(0))}
    # Each loop ends once the check has gone, killed part-way or not.
    busy = [subprocess.Popen(["sh", "-c", "while kill -0 $PPID 2>/dev/null; do :; done"],
                             preexec_fn=lambda: os.sched_setaffinity(0, processor))
            for _ in range(loops)]
    what = f"{hang} with {loops} busy loops"
    start = time.monotonic()
    try:
        done = subprocess.run([program] + ARGUMENTS, capture_output=True, text=True, timeout=TIMEOUT, cwd=folder,
                              env=dict(os.environ, QX_DEVICE_FUZZ_HANG_SECONDS="1", QX_DEVICE_FUZZ_TEST_HANG=hang),
                              preexec_fn=lambda: os.sched_setaffinity(0, processor))
    except subprocess.TimeoutExpired:
        return [f"{what}: still running after {TIMEOUT} s"]
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    print(f"{what}: stopped after {time.monotonic() - start:.1f} s")
    faults = []
    if done.returncode == 0:
        faults.append(f"{what}: exited 0")
    if not re.search(pattern, done.stderr):
        faults.append(f"{what}: stderr does not say /{pattern}/:\n{done.stderr[-2000:]}")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        for hang, loops, pattern in CASES:
            faults += run(os.path.abspath(sys.argv[1]), hang, loops, pattern, folder)
    for fault in faults:
        print(fault, file=sys.stderr)
    print(f"check_fuzz_hang: {len(CASES)} cases, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
