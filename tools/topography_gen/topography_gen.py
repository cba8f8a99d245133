#!/usr/bin/env python3
"""Routing-topography generator: turns a rule file (<name>.topo) into the driver's read-only tables.

    topography_gen.py OUTDIR FILE.topo        checks the rules against the board and writes the tables
                                              as OUTDIR/topography/<name>.h and .cpp
    topography_gen.py --check FILE.topo       checks only
    topography_gen.py --summary FILE.topo     prints the counts the rules imply

The format is described in README.md beside this file. Python 3 standard library only.

The rule file says what was chosen where the board's description leaves rows open; every count and
layout statement the board's description makes lives here, in BOARD and the checks below, and a rule
file that breaks one stops with the file:line of the rule that is to blame.
"""

import os
import sys

FLAG_ENDPOINT_ONLY = 1
FLAG_ONE_DIRECTION = 2
FLAG_KEEP_VALUE = 4
ENABLE_BIT = 0x80000000


class TopographyError(Exception):
    pass


# ---- Reading the rules ------------------------------------------------------------------------------


class Rule:
    def __init__(self, path, line, words):
        self.path = path
        self.line = line
        self.words = words

    def where(self):
        return "%s:%d" % (self.path, self.line)

    def fail(self, message):
        raise TopographyError("%s: %s" % (self.where(), message))


def parse_number(rule, text):
    try:
        return int(text, 0)
    except ValueError:
        rule.fail("not a number: %r" % text)


def parse_ids(rule, text):
    """'2-10,15' -> [2, ..., 10, 15], in the order written."""
    ids = []
    for part in text.split(","):
        if not part:
            rule.fail("empty entry in the list %r" % text)
        if "-" in part:
            first, last = part.split("-", 1)
            first, last = parse_number(rule, first), parse_number(rule, last)
            if last < first:
                rule.fail("range %s runs backwards" % part)
            ids.extend(range(first, last + 1))
        else:
            ids.append(parse_number(rule, part))
    for terminal in ids:
        if terminal <= 0:
            rule.fail("terminal IDs start at 1, not %d" % terminal)
    return ids


class Rules:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.name_rule = None
        self.resource = {}      # id -> (value, rule)
        self.flags = {}         # id -> (value, rule)
        self.registers = {}     # destination id -> (register, enable, rule)
        self.register_lines = []  # (rule, destination ids)
        self.defaults = []      # (source id, [destination ids], rule)
        self.feeds = []         # (sources, one_to_one, destinations, cost, first selector, rule)
        self.groups = []        # (number, [member ids], rule)


def parse(path):
    rules = Rules(path)
    with open(path) as handle:
        text = handle.read()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].split()
        if not line:
            continue
        rule = Rule(path, number, line)
        keyword, args = line[0], line[1:]
        if keyword == "topography":
            if rules.name is not None:
                rule.fail("a second topography line")
            if len(args) != 1:
                rule.fail("expected: topography NAME")
            rules.name, rules.name_rule = args[0], rule
        elif keyword in ("resource", "flags"):
            if len(args) != 2:
                rule.fail("expected: %s VALUE IDS" % keyword)
            value = parse_number(rule, args[0])
            table = rules.resource if keyword == "resource" else rules.flags
            for terminal in parse_ids(rule, args[1]):
                if terminal in table:
                    rule.fail("terminal %d already has its %s (line %d)" % (terminal, keyword, table[terminal][1].line))
                table[terminal] = (value, rule)
        elif keyword == "registers":
            if len(args) not in (2, 3) or (len(args) == 3 and args[2] != "enable"):
                rule.fail("expected: registers FIRST IDS [enable]")
            first = parse_number(rule, args[0])
            rules.register_lines.append((rule, parse_ids(rule, args[1])))
            for k, terminal in enumerate(parse_ids(rule, args[1])):
                if terminal in rules.registers:
                    rule.fail("terminal %d already has a register (line %d)" % (terminal, rules.registers[terminal][2].line))
                rules.registers[terminal] = (first + k, len(args) == 3, rule)
        elif keyword == "defaults":
            if len(args) != 2:
                rule.fail("expected: defaults SOURCE IDS")
            rules.defaults.append((parse_number(rule, args[0]), parse_ids(rule, args[1]), rule))
        elif keyword == "feed":
            if len(args) != 5 or args[1] not in ("->", "=>"):
                rule.fail("expected: feed SOURCES -> DESTINATIONS COST FIRST-SELECTOR (or => for one to one)")
            sources, destinations = parse_ids(rule, args[0]), parse_ids(rule, args[2])
            if args[1] == "=>" and len(sources) != len(destinations):
                rule.fail("one to one needs as many sources (%d) as destinations (%d)" % (len(sources), len(destinations)))
            rules.feeds.append((sources, args[1] == "=>", destinations, parse_number(rule, args[3]),
                                parse_number(rule, args[4]), rule))
        elif keyword == "group":
            if len(args) < 2:
                rule.fail("expected: group NUMBER MEMBER...")
            members = [parse_number(rule, word) for word in args[1:]]
            if len(set(members)) != len(members):
                rule.fail("a member is listed twice")
            rules.groups.append((parse_number(rule, args[0]), members, rule))
        else:
            rule.fail("unknown line %r" % keyword)
    if rules.name is None:
        raise TopographyError("%s:1: no topography line" % path)
    return rules


# ---- Building the tables -------------------------------------------------------------------------------


class Edge:
    def __init__(self, key, target, cost, value, default, rule):
        self.key = key          # the outgoing line (range) the edge belongs to
        self.target = target    # terminal ID
        self.cost = cost
        self.value = value      # (register, value)
        self.default = default
        self.inverting = 0
        self.rule = rule
        self.index = None       # position in the edge table


class Terminal:
    def __init__(self, terminal_id):
        self.id = terminal_id
        self.resource = None
        self.flags = None
        self.group = 0
        self.key = None                   # the outgoing line, or None
        self.first_out = 0
        self.out_count = 0
        self.first_in = 0
        self.in_count = 0


class Topography:
    def __init__(self, rules):
        self.rules = rules
        self.name = rules.name
        self.terminals = []               # in table order (ID - 1)
        self.edges = []                   # in table order
        self.incoming = []                # edge indexes sorted by target
        self.groups = []                  # (destination ids, other ids, rule)
        self.group_rules = []
        self.line_rules = {}              # line key -> rules that gave it edges


def line_key(groups_of, terminal):
    group = groups_of.get(terminal)
    return ("group", group) if group is not None else ("terminal", terminal)


def build(rules):
    top = Topography(rules)
    ids = sorted(rules.resource)
    if not ids:
        rules.name_rule.fail("no terminals")
    for index, terminal in enumerate(ids):
        if terminal != index + 1:
            missing = index + 1
            rule = nearest_rule(missing, [(rule, [t]) for t, (_, rule) in rules.resource.items()])
            rule.fail("terminal %d has no resource index: the IDs must run from 1 without a gap" % missing)
    for terminal in ids:
        record = Terminal(terminal)
        record.resource = rules.resource[terminal][0]
        top.terminals.append(record)
    for terminal, (value, rule) in rules.flags.items():
        if terminal > len(ids):
            blamed = nearest_rule(terminal, [(r, [t]) for t, (_, r) in rules.resource.items()])
            blamed.fail("terminal %d has flags but no resource index" % terminal)
        if value & ~(FLAG_ENDPOINT_ONLY | FLAG_ONE_DIRECTION | FLAG_KEEP_VALUE):
            rule.fail("flags %d: only bits 0 to 2 have a meaning" % value)
        top.terminals[terminal - 1].flags = value
    for record in top.terminals:
        if record.flags is None:
            rule = nearest_rule(record.id, [(rule, [t]) for t, (_, rule) in rules.flags.items()])
            rule.fail("terminal %d has no flags" % record.id)

    # Groups, numbered from 1 in order.
    groups_of = {}
    for position, (number, members, rule) in enumerate(rules.groups):
        if number != position + 1:
            rule.fail("group %d where group %d is due: groups are numbered from 1 in order" % (number, position + 1))
        for member in members:
            if not 1 <= member <= len(ids):
                rule.fail("member %d is not a terminal" % member)
            if member in groups_of:
                rule.fail("terminal %d is already in group %d" % (member, groups_of[member]))
            groups_of[member] = number
            top.terminals[member - 1].group = number

    # Edges, grouped by the outgoing line they leave from.
    by_key = {}
    for source, destinations, rule in rules.defaults:
        for destination in destinations:
            add_edge(top, by_key, groups_of, rule, source, destination, 0, 0, True)
    for sources, one_to_one, destinations, cost, first, rule in rules.feeds:
        for k, source in enumerate(sources):
            targets = [destinations[k]] if one_to_one else destinations
            for destination in targets:
                add_edge(top, by_key, groups_of, rule, source, destination, cost, first if one_to_one else first + k,
                         False)

    # The edge table: lines in the order of their lowest member ID, edges in rule order.
    members_of_key = {}
    for record in top.terminals:
        members_of_key.setdefault(line_key(groups_of, record.id), []).append(record.id)
    for key in sorted(by_key, key=lambda k: min(members_of_key[k])):
        first = len(top.edges)
        for edge in by_key[key]:
            edge.index = len(top.edges)
            top.edges.append(edge)
        for member in members_of_key[key]:
            record = top.terminals[member - 1]
            record.key, record.first_out, record.out_count = key, first, len(by_key[key])

    # The incoming-edge map: edge indexes sorted by target, in edge order within a target.
    top.incoming = sorted(range(len(top.edges)), key=lambda e: (top.edges[e].target, e))
    position = 0
    for record in top.terminals:
        record.first_in = position
        while position < len(top.incoming) and top.edges[top.incoming[position]].target == record.id:
            position += 1
        record.in_count = position - record.first_in

    for number, members, rule in rules.groups:
        destinations = [m for m in members if top.terminals[m - 1].in_count > 0]
        others = [m for m in members if top.terminals[m - 1].in_count == 0]
        top.groups.append((destinations, others, rule))
    return top


def add_edge(top, by_key, groups_of, rule, source, destination, cost, selector, default):
    count = len(top.terminals)
    if not 1 <= source <= count:
        rule.fail("source %d is not a terminal" % source)
    if not 1 <= destination <= count:
        rule.fail("destination %d is not a terminal" % destination)
    if destination not in top.rules.registers:
        blamed = nearest_rule(destination, top.rules.register_lines) if top.rules.register_lines else rule
        blamed.fail("destination %d has no register" % destination)
    register, enable, _ = top.rules.registers[destination]
    if not 0 <= selector < ENABLE_BIT:
        rule.fail("selector %d does not fit below the enable bit" % selector)
    value = selector | (ENABLE_BIT if enable and not default else 0)
    key = line_key(groups_of, source)
    by_key.setdefault(key, []).append(Edge(key, destination, cost, (register, value), default, rule))
    top.line_rules.setdefault(key, [])
    if rule not in top.line_rules[key]:
        top.line_rules[key].append(rule)


def nearest_rule(terminal, candidates):
    """The rule whose ID list comes closest to a terminal (the first of equals): where a terminal that
    a rule should have named is most likely missing."""
    best = None
    for rule, ids in candidates:
        for other in ids:
            distance = abs(other - terminal)
            if best is None or distance < best[0] or (distance == best[0] and rule.line < best[1].line):
                best = (distance, rule)
    return best[1]


# ---- What the board's description says -----------------------------------------------------------------

NEITHER = [13] + list(range(265, 273)) + [283, 295, 298, 302, 304, 308, 310]


def expected_row(terminal):
    """The board's block table for one terminal: allowed resource indexes, outgoing and incoming edge
    counts and flags, and whether it is in a group."""
    def row(resources, out, incoming, flags, grouped):
        return {"resource": set(resources), "out": set(out), "in": set(incoming), "flags": set(flags),
                "grouped": grouped}
    t = terminal
    if t == 1:
        return row([0], [128], [0], [4], False)
    if 2 <= t <= 16:
        return row([0], [0] if t == 13 else [32, 96], [0], [1, 0, 5], True)
    if 17 <= t <= 48:
        grouped = 17 <= t <= 24 or 26 <= t <= 28
        return row([1], [32], [0], [1, 0] if grouped else [4], grouped)
    if 49 <= t <= 80:
        out = [32] if 49 <= t <= 56 or t == 58 else [0]
        flags = [0] if t == 59 else [4] if t == 57 or t >= 60 else [1]
        return row([1], out, [49], flags, 49 <= t <= 56 or t in (58, 59))
    if 81 <= t <= 112:
        return row([1], [32], [0], [5] if t == 81 else [4], t == 81)
    if 113 <= t <= 144:
        return row([1], [32] if t == 113 else [0], [49], [5] if t == 113 else [4], t == 113)
    if 145 <= t <= 190:
        return row([1], [96], [0], [1, 7] if t <= 186 else [4], t <= 186)
    if 191 <= t <= 222:
        out = [96] if t <= 199 or t in (210, 211) else [0]
        return row([1], out, [82], [1, 7] if t <= 215 else [4], t <= 215)
    if 223 <= t <= 254:
        return row([1], [1], [33], [0], False)
    if 255 <= t <= 256:
        return row([1], [96], [0], [7], False)
    if 257 <= t <= 311:
        return row(range(2, 10), [0] if t in NEITHER else [96], [0], [7, 1], t != 283)
    return None


BOARD = {
    "name": "topWqtReferenceFpga",
    "terminals": 311,
    "edges": 6816,
    "groups": 69,
    "incoming histogram": {49: 64, 82: 32, 33: 32},
    "outgoing histogram": {96: 101, 32: 86, 1: 32, 128: 1},
    "flags histogram": {0: 38, 1: 107, 4: 117, 5: 3, 7: 46},
    "cost histogram": {0: 128, 68: 1024, 98: 3072, 164: 2592},
    "registers": list(range(512, 544)) + list(range(768, 800)) + list(range(1024, 1056)) + list(range(1536, 1568)),
    "enabled values": 3072,
    "shared zero destinations": range(191, 223),
}


def check(top):
    """Every count and layout statement of the board's description, in the order a rule is most
    usefully blamed: terminals, their rows, then edges, values and groups."""
    rules = top.rules
    if top.name != BOARD["name"]:
        rules.name_rule.fail("the board's topography is %s, not %s" % (BOARD["name"], top.name))
    if len(top.terminals) != BOARD["terminals"]:
        last = max(rules.resource.items())[1][1]
        last.fail("%d terminals, the board has %d" % (len(top.terminals), BOARD["terminals"]))

    def blame_out(record):
        rules_of_line = top.line_rules.get(record.key, [])
        if rules_of_line:
            return rules_of_line[-1]
        return nearest_rule(record.id, [(rule, f[0]) for f in rules.feeds for rule in [f[5]]] +
                            [(rule, [source]) for source, _, rule in rules.defaults])

    def blame_in(record):
        feeding = [edge.rule for edge in top.edges if edge.target == record.id]
        if feeding:
            return feeding[-1]
        return nearest_rule(record.id, [(f[5], f[2]) for f in rules.feeds] + [(rule, ids) for _, ids, rule in rules.defaults])

    # The block table, row by row.
    for record in top.terminals:
        row = expected_row(record.id)
        if record.resource not in row["resource"]:
            rules.resource[record.id][1].fail("terminal %d: resource index %d, the board has %s" %
                                              (record.id, record.resource, sorted(row["resource"])))
        if record.flags not in row["flags"]:
            rules.flags[record.id][1].fail("terminal %d: flags %d, the board has %s" %
                                           (record.id, record.flags, sorted(row["flags"])))
        if record.out_count not in row["out"]:
            blame_out(record).fail("terminal %d: %d outgoing edges, the board has %s" %
                                   (record.id, record.out_count, " or ".join(map(str, sorted(row["out"])))))
        if record.in_count not in row["in"]:
            blame_in(record).fail("terminal %d: %d incoming edges, the board has %s" %
                                  (record.id, record.in_count, sorted(row["in"])[0]))

    # The counts over all terminals.
    histogram(top, "incoming", [r for r in top.terminals if r.in_count], lambda r: r.in_count, blame_in,
              BOARD["incoming histogram"], "destinations with %d incoming edges")
    histogram(top, "outgoing", [r for r in top.terminals if r.out_count], lambda r: r.out_count, blame_out,
              BOARD["outgoing histogram"], "terminals with %d outgoing edges")
    histogram(top, "flags", top.terminals, lambda r: r.flags, lambda r: rules.flags[r.id][1],
              BOARD["flags histogram"], "terminals with flags %d")
    neither = [r.id for r in top.terminals if r.in_count == 0 and r.out_count == 0]
    if neither != NEITHER:
        extra = [t for t in neither if t not in NEITHER] + [t for t in NEITHER if t not in neither]
        record = top.terminals[extra[0] - 1]
        blame_out(record).fail("terminals without any edge are %s, the board has %s" % (neither, NEITHER))
    for record in top.terminals:
        if record.in_count and record.resource != 1:
            rules.resource[record.id][1].fail("destination %d has resource index %d, the board's have 1" %
                                              (record.id, record.resource))

    # Edges.
    if len(top.edges) != BOARD["edges"]:
        top.edges[-1].rule.fail("%d edges, the board has %d" % (len(top.edges), BOARD["edges"]))
    first_of_one = top.terminals[0]
    for index in range(first_of_one.out_count):
        edge = top.edges[first_of_one.first_out + index]
        if first_of_one.first_out != 0 or not edge.default or edge.cost != 0 or edge.value[1] != 0:
            edge.rule.fail("terminal 1's edges must be edges 0 to 127: default edges of cost 0 writing 0")
    histogram(top, "cost", top.edges, lambda e: e.cost, lambda e: e.rule, BOARD["cost histogram"], "edges of cost %d")
    for edge in top.edges:
        if edge.inverting:
            edge.rule.fail("no edge of the board inverts")
    for record in top.terminals:
        if not record.in_count:
            continue
        incoming = [top.edges[e] for e in top.incoming[record.first_in:record.first_in + record.in_count]]
        defaults = [edge for edge in incoming if edge.default]
        if len(defaults) != 1 or not incoming[0].default or incoming[0].index >= 128:
            (defaults[-1] if defaults else incoming[0]).rule.fail(
                "destination %d needs exactly one default edge from terminal 1, first in its incoming range" % record.id)

    # Programming values: one register per destination, selectors apart.
    registers = {}
    for record in top.terminals:
        if not record.in_count:
            continue
        incoming = [top.edges[e] for e in top.incoming[record.first_in:record.first_in + record.in_count]]
        own = {edge.value[0] for edge in incoming}
        register_rule = rules.registers[record.id][2]
        if len(own) != 1:
            register_rule.fail("destination %d is written in %d registers, the board uses one" % (record.id, len(own)))
        register = own.pop()
        if register in registers:
            register_rule.fail("register %d serves destinations %d and %d" % (register, registers[register], record.id))
        registers[register] = record.id
        seen = {}
        shared_zero = []
        for edge in incoming:
            value = edge.value[1]
            if value in seen:
                if record.id in BOARD["shared zero destinations"] and value == 0 and seen[value].default:
                    shared_zero.append(edge)
                    continue
                # Of the two rules, the one written later is the likelier slip.
                later = max(edge.rule, seen[value].rule, key=lambda rule: rule.line)
                later.fail("destination %d: two edges write 0x%x" % (record.id, value))
            seen[value] = edge
        wanted = 1 if record.id in BOARD["shared zero destinations"] else 0
        if len(shared_zero) != wanted:
            blame_in(record).fail("destination %d: %d edges besides the default write 0, the board has %d" %
                                  (record.id, len(shared_zero), wanted))
    if sorted(registers) != BOARD["registers"]:
        wrong = [r for r in sorted(registers) if r not in BOARD["registers"]]
        destination = registers[wrong[0]] if wrong else registers[max(registers)]
        rules.registers[destination][2].fail("the destinations' registers are %s, the board's are 512-543, 768-799, "
                                             "1024-1055 and 1536-1567" % compact(sorted(registers)))
    enabled = [edge for edge in top.edges if edge.value[1] & ENABLE_BIT]
    if len(enabled) != BOARD["enabled values"]:
        rule = enabled[-1].rule if enabled else list(rules.registers.values())[0][2]
        rule.fail("%d values carry bit 31, the board has %d" % (len(enabled), BOARD["enabled values"]))

    check_groups(top)
    # Group membership as the block table has it: a member too many blames its own group line, a
    # member missing the group line nearest to it.
    for record in top.terminals:
        if record.group and not expected_row(record.id)["grouped"]:
            rules.groups[record.group - 1][2].fail("terminal %d is in no group on the board" % record.id)
    for record in top.terminals:
        if not record.group and expected_row(record.id)["grouped"]:
            candidates = [(rule, members) for _, members, rule in rules.groups] or [(rules.name_rule, [0])]
            nearest_rule(record.id, candidates).fail("terminal %d belongs to a group on the board" % record.id)


def histogram(top, what, items, value_of, blame, expected, text):
    counts = {}
    for item in items:
        counts[value_of(item)] = counts.get(value_of(item), 0) + 1
    if counts == expected:
        return
    described = ", ".join((text % value) + ": %d" % count for value, count in sorted(counts.items()))
    wanted = ", ".join((text % value) + ": %d" % count for value, count in sorted(expected.items()))
    # The rule to blame: one that made a value the board has not, else the last one of a value the
    # board has fewer of.
    for item in items:
        if value_of(item) not in expected:
            blame(item).fail("%s; the board has %s" % (described, wanted))
    for item in reversed(items):
        if counts[value_of(item)] > expected[value_of(item)]:
            blame(item).fail("%s; the board has %s" % (described, wanted))
    blame(items[-1]).fail("%s; the board has %s" % (described, wanted))


def compact(values):
    parts = []
    start = previous = None
    for value in values:
        if start is not None and value == previous + 1:
            previous = value
            continue
        if start is not None:
            parts.append("%d-%d" % (start, previous) if previous != start else str(start))
        start = previous = value
    if start is not None:
        parts.append("%d-%d" % (start, previous) if previous != start else str(start))
    return ",".join(parts)


def check_groups(top):
    rules = top.rules
    if len(top.groups) != BOARD["groups"]:
        rule = top.groups[-1][2] if top.groups else rules.name_rule
        rule.fail("%d groups, the board has %d" % (len(top.groups), BOARD["groups"]))
    for number, (destinations, others, rule) in enumerate(top.groups, 1):
        members = destinations + others
        if len(destinations) > 1:
            rule.fail("group %d has %d destination members, the board's have at most one" % (number, len(destinations)))
        lines = {top.terminals[m - 1].key for m in members}
        if len(lines) != 1:
            rule.fail("the members of group %d do not share one outgoing range" % number)
        expected = expected_group(number)
        fault = expected(destinations, others)
        if fault:
            rule.fail("group %d: %s" % (number, fault))


def expected_group(number):
    """The board's group layout, as a check of (destination members, other members)."""
    g = number
    destinations_of_1_to_40 = {1: 191, 2: 192, 3: 193, 4: 194, 9: 195, 10: 196, 11: 197, 12: 198, 16: 199,
                               33: 210, 34: 211}
    destinations_of_57_to_69 = {57: 49, 58: 50, 59: 51, 60: 52, 61: 53, 62: 54, 63: 55, 64: 56, 65: 113, 66: 58,
                                69: 59}

    def check(destinations, others):
        if 1 <= g <= 40:
            partners = [m for m in others if 257 <= m <= 311]
            if len(others) != 2 or 144 + g not in others or len(partners) != 1:
                return "the board's group %d holds terminal %d and one of 257 to 311" % (g, 144 + g)
            wanted = [destinations_of_1_to_40[g]] if g in destinations_of_1_to_40 else []
            if destinations != wanted:
                return "destination members %s, the board has %s" % (destinations, wanted)
        elif g in (41, 42):
            wanted = [15, 185] if g == 41 else [16, 186]
            if destinations or others != wanted:
                return "the board's group %d is terminals %s without a destination member" % (g, wanted)
        elif 43 <= g <= 56:
            allowed = list(range(200, 210)) + list(range(212, 216))
            if len(destinations) != 1 or destinations[0] != allowed[g - 43]:
                return "the board's destination member is %d" % allowed[g - 43]
            if len(others) != 1 or not 265 <= others[0] <= 310:
                return "the board's group %d has one other member from 265 to 310" % g
        elif 57 <= g <= 69:
            first = g - 55 if g <= 64 else 14 if g == 65 else g - 56
            rest = [m for m in others if m != first]
            if first not in others or any(2 <= m <= 14 for m in rest):
                return "the board's group %d holds terminal %d of 2 to 14" % (g, first)
            if g == 69:
                if rest:
                    return "the board's group 69 has no member from 17 to 28 or 81"
            elif len(rest) != 1 or not (17 <= rest[0] <= 28 or rest[0] == 81):
                return "the board's group %d has one member from 17 to 28 or terminal 81" % g
            wanted = [destinations_of_57_to_69[g]] if g in destinations_of_57_to_69 else []
            if destinations != wanted:
                return "destination members %s, the board has %s" % (destinations, wanted)
            if g == 57 and (destinations != [49] or others != [2, 17]):
                return "the board's group 57 is destination member 49 with others 2 and 17"
        return None
    return check


# ---- Writing the tables ---------------------------------------------------------------------------------


def emit_header(top, rule_path):
    out = []
    w = out.append
    w("// Generated by tools/topography_gen from %s. Do not edit." % os.path.basename(rule_path))
    w("#pragma once")
    w("")
    w("#include <stdint.h>")
    w("")
    w('#include "routing_reservation/routing/topography_info.h"')
    w("")
    w("namespace %s {" % top.name)
    w("")
    w("inline constexpr uint32_t kTerminalCount = %d;" % len(top.terminals))
    w("inline constexpr uint32_t kEdgeCount = %d;" % len(top.edges))
    w("inline constexpr uint32_t kGroupCount = %d;" % len(top.groups))
    w("extern const qxark::TopographyInfo kTopographyInfo;")
    w("")
    w("} // namespace %s" % top.name)
    return "\n".join(out) + "\n"


def emit(top, rule_path):
    out = []
    w = out.append
    w("// Generated by tools/topography_gen from %s. Do not edit." % os.path.basename(rule_path))
    w('#include "topography/%s.h"' % stem(rule_path))
    w("")
    w("namespace %s {" % top.name)
    w("namespace {")
    w("")
    w("using qxark::EdgeInfo;")
    w("using qxark::RegisterSetting;")
    w("using qxark::TerminalGroupInfo;")
    w("using qxark::TerminalInfo;")
    w("")
    w("// terminal ID, resource index, first outgoing edge, count, first incoming-map position, count, group, flags")
    w("const TerminalInfo kTerminals[%d] = {" % len(top.terminals))
    for r in top.terminals:
        w("    {%d, %d, %d, %d, %d, %d, %d, %d}," % (r.id, r.resource, r.first_out, r.out_count, r.first_in, r.in_count,
                                                  r.group, r.flags))
    w("};")
    w("")
    w("// cost, target terminal index, reserved, first programming value, count, inverting, default")
    w("const EdgeInfo kEdges[%d] = {" % len(top.edges))
    for index, e in enumerate(top.edges):
        w("    {%d, %d, {0, 0, 0}, %d, 1, %d, %d, {0, 0}}," % (e.cost, e.target - 1, index, e.inverting,
                                                               1 if e.default else 0))
    w("};")
    w("")
    w("// register, value: one per edge, at the edge's own index")
    w("const RegisterSetting kValues[%d] = {" % len(top.edges))
    for e in top.edges:
        w("    {%d, 0x%08Xu}," % e.value)
    w("};")
    w("")
    w("const uint32_t kIncoming[%d] = {" % len(top.incoming))
    for start in range(0, len(top.incoming), 16):
        w("    " + ", ".join(str(e) for e in top.incoming[start:start + 16]) + ",")
    w("};")
    w("")
    w("// Group members as terminal indexes.")
    for number, (destinations, others, _) in enumerate(top.groups, 1):
        if destinations:
            w("const uint32_t kGroup%dDestinations[] = {%s};" % (number, ", ".join(str(m - 1) for m in destinations)))
        if others:
            w("const uint32_t kGroup%dOthers[] = {%s};" % (number, ", ".join(str(m - 1) for m in others)))
    w("")
    w("const TerminalGroupInfo kGroups[%d] = {" % len(top.groups))
    for number, (destinations, others, _) in enumerate(top.groups, 1):
        w("    {%s, %s, %d, %d}," % ("kGroup%dDestinations" % number if destinations else "nullptr",
                                    "kGroup%dOthers" % number if others else "nullptr", len(destinations), len(others)))
    w("};")
    w("")
    w("const uint8_t kReserved[32] = {};")
    w("")
    w("} // namespace")
    w("")
    w("const qxark::TopographyInfo kTopographyInfo = {")
    w('    "%s", kTerminals, kEdges, kGroups, kValues, kReserved, kIncoming, %d, %d, %d, 1,' %
      (top.name, len(top.terminals), len(top.edges), len(top.groups)))
    w("};")
    w("")
    w("} // namespace %s" % top.name)
    return "\n".join(out) + "\n"


def stem(rule_path):
    return os.path.splitext(os.path.basename(rule_path))[0]


def summary(top):
    lines = ["topography %s" % top.name,
             "terminals %d" % len(top.terminals),
             "edges %d" % len(top.edges),
             "groups %d" % len(top.groups),
             "destinations %d" % sum(1 for r in top.terminals if r.in_count),
             "sources %d" % sum(1 for r in top.terminals if r.out_count)]
    return "\n".join(lines) + "\n"


def load(path):
    top = build(parse(path))
    check(top)
    return top


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    try:
        if argv[0] == "--check":
            load(argv[1])
        elif argv[0] == "--summary":
            sys.stdout.write(summary(load(argv[1])))
        else:
            top = load(argv[1])
            directory = os.path.join(argv[0], "topography")
            os.makedirs(directory, exist_ok=True)
            base = os.path.join(directory, stem(argv[1]))
            for suffix, text in ((".h", emit_header(top, argv[1])), (".cpp", emit(top, argv[1]))):
                with open(base + suffix, "w") as handle:
                    handle.write(text)
    except TopographyError as error:
        sys.stderr.write("topography_gen: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
