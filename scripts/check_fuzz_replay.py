#!/usr/bin/env python3
"""Checks that a stop of the device fuzz runs again from the files it writes.

The fuzz's inputs share one device and board, each beginning where the one before left them, so a
stop may need every input the run ran before it: on an abort the target writes the stopped input to
device-fuzz-abort-input and every input the run ran, in order, to device-fuzz-abort-inputs-PID, and
prints the command that runs them again. The check stops runs with QX_DEVICE_FUZZ_STOP_AT (the run
aborts as a broken rule does once that input has run, printing what the run did: requests sent and
served, restarts, lifecycle actions run and skipped, what the last input formed) and runs the
printed command in the same folder, under the same QX_DEVICE_FUZZ_STOP_AT and only the variables
the command sets: it must stop at the same input with the same counts. The runs:
  - plain inputs: a part of the seeds, then mutations under QX_DEVICE_FUZZ_COSTLY_EVERY=500 (a
    replay that ran the mutations under another share, or without the variable, which also limits
    a plain input's marked costly requests, skips other actions and restarts);
  - lifecycle inputs: two list seeds, the second's judge depending on what the first left;
  - two plain runs started together in one folder, stopping at other inputs: each command runs the
    inputs of its own run (a file name both write would hold the last one's).
The inputs file must hold as many inputs as the stop's number, the last the stopped input's bytes.
The runs may be named (plain, lifecycle, beside) to run those alone, so that CI runs them as
entries of their own side by side.
Usage: check_fuzz_replay.py PROGRAM [RUN...]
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


def start(command, folder, stop_at, variables):
    env = dict(os.environ, QX_DEVICE_FUZZ_STOP_AT=str(stop_at))
    env.pop("QX_DEVICE_FUZZ_COSTLY_EVERY", None)
    env.update(variables)
    return subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def ended(process):
    _, stderr = process.communicate(timeout=600)
    return process.returncode, stderr


def check(program, runs):
    """Starts the runs (arguments, stop, what, variables) together in one folder, each stopping at its
    input, then runs each one's printed command there: it must stop alike, from its own inputs."""
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        started = [start([program] + arguments, folder, stop_at, variables) for arguments, stop_at, _, variables in runs]
        for number, ((arguments, stop_at, what, variables), process) in enumerate(zip(runs, started)):
            code, stderr = ended(process)
            stopped = STOPPED.search(stderr)
            if code == 0 or stopped is None or int(stopped.group(1)) != stop_at:
                failures.append(f"{what}: the run did not stop at input {stop_at} (exit {code}):\n{stderr[-2000:]}")
                continue
            replay = re.search(r"^  (.*--input (device-fuzz-abort-inputs\S*))$", stderr, re.M)
            if replay is None:
                failures.append(f"{what}: the stop does not print the command that runs its inputs again:\n{stderr[-2000:]}")
                continue
            try:
                kept = records(os.path.join(folder, replay.group(2)))
            except (OSError, ValueError) as error:
                failures.append(f"{what}: the inputs file cannot be read: {error}")
                continue
            failed = len(failures)
            if len(kept) != stop_at:
                failures.append(f"{what}: the inputs file holds {len(kept)} inputs, the stop was at input {stop_at}")
            if len(runs) == 1:
                # The stopped input alone: one name for every process.
                with open(os.path.join(folder, "device-fuzz-abort-input"), "rb") as file:
                    if not kept or kept[-1][1] != file.read():
                        failures.append(f"{what}: the inputs file's last input is not the stopped input")
            written = f"written-{number}"
            os.rename(os.path.join(folder, replay.group(2)), os.path.join(folder, written))
            # The command as printed, the variables it sets before it included; nothing else of the
            # first run's environment.
            command = shlex.split(replay.group(1).replace(replay.group(2), written))
            given = {}
            while command and re.match(r"^[A-Z_]+=", command[0]):
                name, value = command.pop(0).split("=", 1)
                given[name] = value
            _, again_stderr = ended(start(command, folder, stop_at, given))
            again = STOPPED.search(again_stderr)
            rewritten = re.search(r"^  .*--input (device-fuzz-abort-inputs\S*)$", again_stderr, re.M)
            if again is None or again.group(0) != stopped.group(0):
                failures.append(f"{what}: the written inputs did not stop alike:\n  run:    {stopped.group(0)}\n"
                                f"  replay: {again.group(0) if again else again_stderr[-2000:]}")
            elif rewritten is None or records_or_none(os.path.join(folder, rewritten.group(1))) != kept:
                failures.append(f"{what}: the replay's stop wrote other inputs than it ran")
            print(f"{what}: {stopped.group(0)}; {len(kept)} inputs written, "
                  f"{'ran again alike' if len(failures) == failed else 'FAILED'}")
    return failures


def main():
    runs = {
        # A thirty-second of the plain seeds (a few hundred), then mutations: the stop falls among them.
        "plain": [(["--seed", "3", "--count", "2000", "--seeds", "1/32"], 1500,
                   "plain inputs under QX_DEVICE_FUZZ_COSTLY_EVERY=500", {"QX_DEVICE_FUZZ_COSTLY_EVERY": "500"})],
        "lifecycle": [(["--lifecycle", "--count", "0", "--named",
                        "list-compile-dac-routing-between-gain-steps,two-clients-list-gain-committed-after-the-compile"],
                       2, "lifecycle inputs", {})],
        # Two runs stopping at once in one folder (as CI's entries run): each one's command runs its own.
        "beside": [(["--seed", "5", "--count", "300", "--seeds", "2/64"], 150, "plain inputs beside another run", {}),
                   (["--seed", "6", "--count", "300", "--seeds", "3/64"], 200, "the other run beside them", {})],
    }
    if len(sys.argv) < 2 or any(name not in runs for name in sys.argv[2:]):
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    failures = []
    for name in sys.argv[2:] or list(runs):
        failures += check(program, runs[name])
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
