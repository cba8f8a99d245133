#!/usr/bin/env python3
"""Checks that the parts of the device fuzz (fuzz/device/) use each other one way.

A part is a header and its source of the same name (rig.h and rig.cpp). A file uses what the
headers it includes declare, so each quoted include of another part is an edge from the file's
part to that part. The check prints each file's includes of the fuzz's own files, then fails when:
  - the parts' edges form a cycle (printed as the parts around it);
  - a source defines a member of a class or struct that another part's header declares, or a
    function another part's header declares: the two parts would use each other without an
    include showing it (one class's methods spread over several sources, say);
  - a header declares a virtual function or an override: a layer below would call up into the
    one that overrides it;
  - a source declares a function at namespace scope without defining it: it would call what
    another part defines without including that part's header.
An include names a part however its path is written ("rig.h", "./rig.h", "../device/rig.h").
Usage: check_fuzz_layers.py [DIRECTORY]   (default: fuzz/device beside this script's folder)
       check_fuzz_layers.py --self-test [DIRECTORY]: each kind of fault above put into a scratch
       copy of the folder in turn, the check must stop on every one.
"""
import os
import re
import shutil
import sys
import tempfile


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def without_anonymous_namespaces(text):
    """The text less the bodies of its unnamed namespaces (what they define is the file's own)."""
    out, at = [], 0
    for match in re.finditer(r"\bnamespace\s*\{", text):
        if match.start() < at:
            continue
        out.append(text[at:match.start()])
        depth, index = 0, match.end() - 1
        while index < len(text):
            depth += {"{": 1, "}": -1}.get(text[index], 0)
            index += 1
            if depth == 0:
                break
        at = index
    out.append(text[at:])
    return "".join(out)


FUNCTION_DECLARATION = r'^(?!\s)(?:extern "C" )?(?:\[\[\w+\]\] )?[\w:<>*& ]+?[\s*&](\w+)\([^;{]*\);'


FUNCTION_DEFINITION = r'^(?!\s)(?:extern "C" )?(?:\[\[\w+\]\] )?[\w:<>*& ]+?[\s*&](\w+)\([^;]*?\)\s*(?:const\s*)?\{'


def check(folder, quiet=False):
    files = sorted(f for f in os.listdir(folder) if f.endswith((".h", ".cpp")))
    part = {f: os.path.splitext(f)[0] for f in files}
    texts = {f: open(os.path.join(folder, f), encoding="utf-8").read() for f in files}
    failures = []

    # The includes, and the parts' edges.
    edges = {}
    if not quiet:
        print("includes of the fuzz's own files:")
    for f in files:
        included = re.findall(r'^\s*#\s*include\s+"([^"]+)"', texts[f], flags=re.M)
        own = [os.path.basename(name) for name in included
               if os.path.basename(name) in part and os.path.exists(os.path.join(folder, name))
               and os.path.samefile(os.path.join(folder, name), os.path.join(folder, os.path.basename(name)))]
        if not quiet:
            print(f"  {f}: {', '.join(own) if own else '-'}")
        for name in own:
            if part[name] != part[f]:
                edges.setdefault(part[f], set()).add(part[name])

    # A cycle among the parts (depth-first, the path kept).
    state = {}
    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                cycle = path[path.index(nxt):] + [nxt]
                failures.append("the parts use each other: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = "done"
    for node in sorted(set(part.values())):
        if node not in state:
            visit(node, [node])

    # What each header declares: classes and structs, and functions at namespace scope (a line
    # starting in the first column that declares without defining).
    declared_types, declared_functions = {}, {}
    for f in files:
        if not f.endswith(".h"):
            continue
        body = strip_comments(texts[f])
        for name in re.findall(r"^\s*(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{]", body, flags=re.M):
            declared_types.setdefault(name, set()).add(part[f])
        for name in re.findall(FUNCTION_DECLARATION, body, flags=re.M):
            declared_functions.setdefault(name, set()).add(part[f])
        for match in re.finditer(r"\bvirtual\s+[^;{}()]*\(|\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override|final)\b", body):
            failures.append(f"{f} declares a virtual function or an override ({match.group(0).strip()}): a layer below would call up")

    # What each source defines outside a class: members (Name::member) and functions.
    defined = {}
    for f in files:
        if f.endswith(".cpp"):
            for name in re.findall(FUNCTION_DEFINITION, strip_comments(texts[f]), flags=re.M):
                defined.setdefault(name, set()).add(part[f])
    for f in files:
        if not f.endswith(".cpp"):
            continue
        body = without_anonymous_namespaces(strip_comments(texts[f]))
        for owner, member in re.findall(r"^[\w:<>*&\s]*?\b(\w+)::(~?\w+)\s*\(", body, flags=re.M):
            owners = declared_types.get(owner)
            if owners and part[f] not in owners:
                failures.append(f"{f} defines {owner}::{member}, which {'/'.join(sorted(o + '.h' for o in owners))} declares")
        for name in re.findall(FUNCTION_DEFINITION, body, flags=re.M):
            owners = declared_functions.get(name)
            if owners and part[f] not in owners:
                failures.append(f"{f} defines {name}, which {'/'.join(sorted(o + '.h' for o in owners))} declares")
        for name in re.findall(FUNCTION_DECLARATION, body, flags=re.M):
            others = defined.get(name, set()) - {part[f]}
            if others:
                failures.append(f"{f} declares {name}, which {'/'.join(sorted(o + '.cpp' for o in others))} defines, "
                                "without its header: it would use that part unseen")

    if quiet:
        return failures
    for failure in failures:
        print("fuzz layers: " + failure, file=sys.stderr)
    if failures:
        return 1
    print(f"fuzz layers: {len(set(part.values()))} parts, {sum(len(v) for v in edges.values())} uses, one way")
    return 0


def self_test(folder):
    """Each kind of fault put into a scratch copy of the folder: the check must stop on every one."""
    def append(name, text):
        return lambda d: open(os.path.join(d, name), "a", encoding="utf-8").write(text)
    faults = [
        ("judges.h includes lifecycle.h", append("judges.h", '\n#include "lifecycle.h"\n')),
        ("judges.h includes ./lifecycle.h", append("judges.h", '\n#include "./lifecycle.h"\n')),
        ("judges.h includes ../device/lifecycle.h", append("judges.h", '\n#include "../device/lifecycle.h"\n')),
        ("a virtual function in judges.h", append("judges.h", "\nstruct Up {\n  virtual void callUp() {}\n};\n")),
        ("an override in lifecycle.h", append("lifecycle.h", "\nstruct Down : Up {\n  void callUp() override {}\n};\n")),
        ("judges.cpp declares what lifecycle.cpp defines",
         lambda d: (append("judges.cpp", "\nnamespace qxfuzz {\nvoid calledUp();\n}\n")(d),
                    append("lifecycle.cpp", "\nnamespace qxfuzz {\nvoid calledUp() {\n}\n}\n")(d))),
    ]
    stopped = 0
    for name, plant in faults:
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "device")
            shutil.copytree(folder, copy)
            plant(copy)
            failures = check(copy, quiet=True)
        print(f"fuzz layers self-test: {name}: " + (failures[0] if failures else "NOT STOPPED"))
        stopped += bool(failures)
    if check(folder, quiet=True):
        print("fuzz layers self-test: the folder itself does not pass", file=sys.stderr)
        return 1
    return 0 if stopped == len(faults) else 1


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    arguments = sys.argv[1:]
    testing = bool(arguments) and arguments[0] == "--self-test"
    if testing:
        arguments = arguments[1:]
    folder = arguments[0] if arguments else os.path.join(here, "..", "fuzz", "device")
    return self_test(folder) if testing else check(folder)


if __name__ == "__main__":
    sys.exit(main())
