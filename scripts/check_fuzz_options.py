#!/usr/bin/env python3
"""A fuzz target's own driver refuses a run that would run nothing or read a number that is not
one, the environment's numbers too: each case of the table exits 2 and says why on stderr. With --expect,
one run instead: it must exit as given and print a line the pattern finds.

    check_fuzz_options.py device PROGRAM
    check_fuzz_options.py requests PROGRAM
    check_fuzz_options.py --expect EXIT PATTERN PROGRAM ARGUMENT...
"""
import os
import re
import subprocess
import sys

NUMBERS = [
    (["--count", "abc"], r"--count takes a whole number .* not 'abc'"),
    (["--count", "-1"], r"--count takes a whole number .* not '-1'"),
    (["--count", "18446744073709551616"], r"--count takes a whole number .* not '18446744073709551616'"),
    (["--seed", "7x"], r"--seed takes a whole number .* not '7x'"),
    (["--seeds", "1/-4"], r"--seeds takes K/N"),
    (["--seeds", "2/1"], r"--seeds takes K/N"),
]

# The same numbers given by the environment, on a short run should the program take them.
SHORT = ["--lifecycle", "--named", "two-clients-adc-offset", "--count", "0"]
ENVIRONMENT = [
    (SHORT, r"QX_DEVICE_FUZZ_HANG_SECONDS takes a whole number .* not 'abc'", {"QX_DEVICE_FUZZ_HANG_SECONDS": "abc"}),
    (SHORT, r"QX_DEVICE_FUZZ_HANG_SECONDS takes a whole number from 1 .* not '0'", {"QX_DEVICE_FUZZ_HANG_SECONDS": "0"}),
    (SHORT, r"QX_DEVICE_FUZZ_COSTLY_EVERY takes a whole number .* not '-1'", {"QX_DEVICE_FUZZ_COSTLY_EVERY": "-1"}),
    (SHORT, r"QX_DEVICE_FUZZ_STOP_AT takes a whole number .* not '5x'", {"QX_DEVICE_FUZZ_STOP_AT": "5x"}),
]

CASES = {
    "device": NUMBERS + ENVIRONMENT + [
        (["--lifecycle", "--named", "two-clients-adc-offset", "--seeds", "64/64", "--count", "0"],
         r"--seeds 64/64 leaves none of the \d+ lifecycle seed inputs to run, and --count 0 no mutation"),
        (["--named", "zzzz", "--count", "3"], r"no plain seed input has a name \(add --lifecycle\)"),
        (["--named", "list-played", "--count", "3"], r"no plain seed input has a name"),
        (["--lifecycle", "--named", "zzzz", "--count", "3"], r"no lifecycle seed input's name holds"),
        (["--lifecycle", "--named", "list-played", "--except", "list", "--count", "3"],
         r"no lifecycle seed input's name holds .* none of the excepted"),
    ],
    "requests": NUMBERS + [
        (["--named", "zzzz", "--count", "3"], r"seed inputs have no names"),
        (["--except", "zzzz", "--count", "3"], r"seed inputs have no names"),
    ],
}


def run(program, arguments, code, pattern, stream, timeout, environment=None):
    # A refused run ends before it runs anything; a long one (a run of every mutation) is a fault.
    try:
        done = subprocess.run([program] + arguments, capture_output=True, text=True, timeout=timeout,
                              env=dict(os.environ, **(environment or {})))
    except subprocess.TimeoutExpired:
        return [f"{' '.join(arguments)}: still running after {timeout} s"]
    said = done.stderr if stream == "stderr" else done.stdout
    faults = []
    if done.returncode != code:
        faults.append(f"{' '.join(arguments)}: exited {done.returncode}, not {code}")
    if not re.search(pattern, said):
        faults.append(f"{' '.join(arguments)}: its {stream} does not say /{pattern}/:\n{said[-2000:]}")
    return faults


def main():
    if sys.argv[1] == "--expect":
        faults = run(sys.argv[4], sys.argv[5:], int(sys.argv[2]), sys.argv[3], "stdout", 600)
    else:
        faults = []
        for arguments, pattern, *environment in CASES[sys.argv[1]]:
            faults += run(sys.argv[2], arguments, 2, pattern, "stderr", 60, *environment)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
