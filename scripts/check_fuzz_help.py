#!/usr/bin/env python3
"""The device fuzz's --help: exits 0, names every option the program takes, and lists the named
seeds' groups, each of which --named takes (every group the help lists holds a seed of its kind,
as --corpus writes them). The usage a word it does not know prints names every option too, and the
program exits 2.

    check_fuzz_help.py PROGRAM
"""
import os
import re
import subprocess
import sys
import tempfile

OPTIONS = ["--lifecycle", "--seed", "--count", "--seeds", "--named", "--except", "--corpus", "--input", "--help"]


def main():
    program = sys.argv[1]
    done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=120)
    faults = []
    if done.returncode != 0:
        faults.append(f"--help exited {done.returncode}")
    for option in OPTIONS:
        if not re.search(r"(^|\s|\[)" + re.escape(option) + r"\b", done.stdout):
            faults.append(f"--help does not name {option}")
    unknown = subprocess.run([program, "--no-such-word"], capture_output=True, text=True, timeout=120)
    if unknown.returncode != 2:
        faults.append(f"an unknown word exited {unknown.returncode}")
    for option in OPTIONS:
        if not re.search(r"(^|\s|\[)" + re.escape(option) + r"\b", unknown.stderr):
            faults.append(f"the usage an unknown word prints does not name {option}")
    groups = {}
    for kind, text in re.findall(r"^Named groups of the (\w+) seed inputs.*\n((?: .*\n?)*)", done.stdout, re.M):
        groups[kind] = [group for group in text.split() if group != "none"]
    if set(groups) != {"plain", "lifecycle"}:
        faults.append("--help lists the groups of " + (", ".join(groups) or "no kind") + ", not of both kinds")
    if not groups.get("lifecycle"):
        faults.append("--help lists no group of the lifecycle seed inputs")
    # Every group listed names seeds: the corpus's file names carry the names.
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([program, "--corpus", folder], capture_output=True, timeout=300, check=True)
        names = [re.sub(r"^seed-\d+-?", "", name) for name in os.listdir(folder)]
    for kind, listed in groups.items():
        for group in listed:
            if not any(name.startswith(group) for name in names):
                faults.append(f"the {kind} group {group} names no seed")
    for fault in faults:
        print(fault)
    if faults:
        print(done.stdout)
        return 1
    print(f"--help: {len(OPTIONS)} options, groups " + ", ".join(f"{k} {len(v)}" for k, v in groups.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
