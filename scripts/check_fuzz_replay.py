#!/usr/bin/env python3
"""Checks that a stop of the device fuzz runs again from the files it writes.

The fuzz's inputs share one device and board, each beginning where the one before left them, so a
stop may need every input the run ran before it: on an abort the target writes the stopped input to
device-fuzz-abort-input and every input the run ran, in order, to device-fuzz-abort-inputs, and
prints the command that runs them again. The check stops runs with QX_DEVICE_FUZZ_STOP_AT (the run
aborts as a broken rule does once that input has run, printing what the run did: requests sent and
served, restarts, lifecycle actions run and skipped, what the last input formed) and runs the
printed command in the same folder, under the same QX_DEVICE_FUZZ_STOP_AT and only the variables
the command sets: it must stop at the same input with the same counts. The runs:
  - plain inputs: a part of the seeds, then mutations under QX_DEVICE_FUZZ_COSTLY_EVERY=500 (a
    replay that ran the mutations under another share, or without the variable, which also limits
    a plain input's marked costly requests, skips other actions and restarts);
  - lifecycle inputs: two list seeds, the second's judge depending on what the first left.
The inputs file must hold as many inputs as the stop's number, the last the stopped input's bytes.
Usage: check_fuzz_replay.py PROGRAM
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

MAGIC = b"qx_fuzz_device inputs 1\n"
STOPPED = re.compile(r"^device fuzz: stopped after input (\d+) of the run .*$", re.M)


def records(path):
    with open(path, "rb") as file:
        data = file.read()
    if not data.startswith(MAGIC):
        raise ValueError(f"{path} does not begin with the inputs file's line")
    out, at = [], len(MAGIC)
    while at < len(data):
        if len(data) - at < 12:
            raise ValueError(f"{path}: a record's head is cut short at {at}")
        size = int.from_bytes(data[at + 8:at + 12], "little")
        at += 12
        if len(data) - at < size:
            raise ValueError(f"{path}: a record is cut short at {at}")
        out.append((int.from_bytes(data[at - 12:at - 4], "little"), data[at:at + size]))
        at += size
    return out


def records_or_none(path):
    try:
        return records(path)
    except (OSError, ValueError):
        return None


def run(command, folder, stop_at, variables):
    env = dict(os.environ, QX_DEVICE_FUZZ_STOP_AT=str(stop_at))
    env.pop("QX_DEVICE_FUZZ_COSTLY_EVERY", None)
    env.update(variables)
    return subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=600)


def check(program, arguments, stop_at, what, variables=None):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        first = run([program] + arguments, folder, stop_at, variables or {})
        stopped = STOPPED.search(first.stderr)
        if first.returncode == 0 or stopped is None or int(stopped.group(1)) != stop_at:
            return [f"{what}: the run did not stop at input {stop_at} (exit {first.returncode}):\n{first.stderr[-2000:]}"]
        replay = re.search(r"^  (.*--input device-fuzz-abort-inputs)$", first.stderr, re.M)
        if replay is None:
            return [f"{what}: the stop does not print the command that runs its inputs again:\n{first.stderr[-2000:]}"]
        try:
            kept = records(os.path.join(folder, "device-fuzz-abort-inputs"))
        except (OSError, ValueError) as error:
            return [f"{what}: the inputs file cannot be read: {error}"]
        with open(os.path.join(folder, "device-fuzz-abort-input"), "rb") as file:
            last = file.read()
        if len(kept) != stop_at:
            failures.append(f"{what}: the inputs file holds {len(kept)} inputs, the stop was at input {stop_at}")
        if not kept or kept[-1][1] != last:
            failures.append(f"{what}: the inputs file's last input is not the stopped input")
        os.rename(os.path.join(folder, "device-fuzz-abort-inputs"), os.path.join(folder, "written"))
        # The command as printed, the variables it sets before it included; nothing else of the
        # first run's environment.
        command = shlex.split(replay.group(1).replace("device-fuzz-abort-inputs", "written"))
        given = {}
        while command and re.match(r"^[A-Z_]+=", command[0]):
            name, value = command.pop(0).split("=", 1)
            given[name] = value
        second = run(command, folder, stop_at, given)
        again = STOPPED.search(second.stderr)
        if again is None or again.group(0) != stopped.group(0):
            failures.append(f"{what}: the written inputs did not stop alike:\n  run:    {stopped.group(0)}\n"
                            f"  replay: {again.group(0) if again else second.stderr[-2000:]}")
        elif records_or_none(os.path.join(folder, "device-fuzz-abort-inputs")) != kept:
            failures.append(f"{what}: the replay's stop wrote other inputs than it ran")
        print(f"{what}: {stopped.group(0)}; {len(kept)} inputs written, "
              f"{'ran again alike' if not failures else 'FAILED'}")
    return failures


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    # A thirty-second of the plain seeds (a few hundred), then mutations: the stop falls among them.
    failures = check(program, ["--seed", "3", "--count", "2000", "--seeds", "1/32"], 1500,
                     "plain inputs under QX_DEVICE_FUZZ_COSTLY_EVERY=500", {"QX_DEVICE_FUZZ_COSTLY_EVERY": "500"})
    failures += check(program, ["--lifecycle", "--count", "0", "--named",
                                "list-compile-dac-routing-between-gain-steps,two-clients-list-gain-committed-after-the-compile"],
                      2, "lifecycle inputs")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
