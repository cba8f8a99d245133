#!/usr/bin/env python3
"""Checks that the parts of the device fuzz (fuzz/device/) use each other one way.

A part is a header and its source of the same name (rig.h and rig.cpp). A file uses what the
headers it includes declare, so each quoted include of another part is an edge from the file's
part to that part. The check prints each file's includes of the fuzz's own files, then fails when:
  - the parts' edges form a cycle (printed as the parts around it);
  - a source defines a member of a class or struct that another part's header declares, or a
    function another part's header declares: the two parts would use each other without an
    include showing it (one class's methods spread over several sources, say).
Usage: check_fuzz_layers.py [DIRECTORY]   (default: fuzz/device beside this script's folder)
"""
import os
import re
import sys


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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "fuzz", "device")
    files = sorted(f for f in os.listdir(folder) if f.endswith((".h", ".cpp")))
    part = {f: os.path.splitext(f)[0] for f in files}
    texts = {f: open(os.path.join(folder, f), encoding="utf-8").read() for f in files}
    failures = []

    # The includes, and the parts' edges.
    edges = {}
    print("includes of the fuzz's own files:")
    for f in files:
        included = re.findall(r'^\s*#\s*include\s+"([^"]+)"', texts[f], flags=re.M)
        own = [name for name in included if name in part]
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
        for name in re.findall(r'^(?!\s)(?:extern "C" )?(?:\[\[\w+\]\] )?[\w:<>*& ]+?[\s*&](\w+)\([^;{]*\);', body, flags=re.M):
            declared_functions.setdefault(name, set()).add(part[f])

    # What each source defines outside a class: members (Name::member) and functions.
    for f in files:
        if not f.endswith(".cpp"):
            continue
        body = without_anonymous_namespaces(strip_comments(texts[f]))
        for owner, member in re.findall(r"^[\w:<>*&\s]*?\b(\w+)::(~?\w+)\s*\(", body, flags=re.M):
            owners = declared_types.get(owner)
            if owners and part[f] not in owners:
                failures.append(f"{f} defines {owner}::{member}, which {'/'.join(sorted(o + '.h' for o in owners))} declares")
        for name in re.findall(r'^(?!\s)(?:extern "C" )?(?:\[\[\w+\]\] )?[\w:<>*& ]+?[\s*&](\w+)\([^;]*?\)\s*(?:const\s*)?\{', body, flags=re.M):
            owners = declared_functions.get(name)
            if owners and part[f] not in owners:
                failures.append(f"{f} defines {name}, which {'/'.join(sorted(o + '.h' for o in owners))} declares")

    for failure in failures:
        print("fuzz layers: " + failure, file=sys.stderr)
    if failures:
        return 1
    print(f"fuzz layers: {len(set(part.values()))} parts, {sum(len(v) for v in edges.values())} uses, one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
