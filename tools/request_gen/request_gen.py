#!/usr/bin/env python3
"""Request-interface generator: turns the table of device interfaces and their operations into C++.

    request_gen.py --driver OUTDIR TABLE.txt          writes the structures, the interface class
                                                      templates and the code tables into OUTDIR
    request_gen.py --catalog FILE SYMBOL TABLE.txt    writes the client library's catalog
    request_gen.py --facts TABLE.txt                  prints the counts the table implies (JSON)
    request_gen.py --check TABLE.txt                  parses and validates only

--driver and --catalog may be given together. The format is described in README.md beside this
file. Python 3 standard library only.
"""

import json
import os
import re
import sys

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
QUALIFIED = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
TYPE = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(?:\[([0-9]+)\])?$")

# name: (size, C++ type, signed)
PRIMITIVES = {
    "u8": (1, "uint8_t", False), "i8": (1, "int8_t", True),
    "u16": (2, "uint16_t", False), "i16": (2, "int16_t", True),
    "u32": (4, "uint32_t", False), "i32": (4, "int32_t", True),
    "u64": (8, "uint64_t", False), "i64": (8, "int64_t", True),
}
PLAIN_LEVELS = {"0": 0, "1": 1, "2": 2, "3": 3, "4": 4}
LEVEL_KINDS = ("guarded", "nolist", "io", "session", "none", "mutex", "byfield")
# The size field every code carries: the 32-byte request descriptor of the transport.
CODE_SIZE_FIELD = 0x20
# Names a structure field may not take: the frame and the traits use them.
RESERVED_FIELDS = {"Request", "Response", "kCode", "kName", "kRequestSize", "kResponseSize", "kLevel",
                   "kLevelKind", "kStatusPlace", "levelOf"}
CXX_KEYWORDS = {"alignas", "alignof", "and", "auto", "bool", "break", "case", "catch", "char", "class", "const",
                "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern",
                "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace",
                "new", "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public",
                "register", "return", "short", "signed", "sizeof", "static", "struct", "switch", "template",
                "this", "throw", "true", "try", "typedef", "typename", "union", "unsigned", "using", "virtual",
                "void", "volatile", "while"}


class TableError(Exception):
    pass


def fail(where, reason):
    raise TableError("%s: %s" % (where, reason))


def number(text, where):
    try:
        return int(text, 0)
    except ValueError:
        fail(where, "not a number: %r" % text)


def identifier(text, where, what):
    if not IDENT.match(text) or text in CXX_KEYWORDS:
        fail(where, "%s %r is not a usable identifier" % (what, text))
    return text


def split_line(text):
    """Splits a line into words; a double-quoted text is one word (quotes kept); # starts a comment."""
    words, current, quoted = [], "", False
    for char in text:
        if quoted:
            current += char
            if char == '"':
                quoted = False
        elif char == '"':
            current += char
            quoted = True
        elif char == "#":
            break
        elif char.isspace():
            if current:
                words.append(current)
            current = ""
        else:
            current += char
    if quoted:
        raise ValueError("unterminated quote")
    if current:
        words.append(current)
    return words


def unquote(text, where):
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        fail(where, "expected a quoted text, got %r" % text)
    return text[1:-1]


# ---- The model --------------------------------------------------------------------------------------

class Type:
    """A field's type: a primitive or a record, possibly an array of them."""

    def __init__(self, element, count):
        self.element = element  # primitive name or Record
        self.count = count      # None for a scalar

    @property
    def record(self):
        return self.element if isinstance(self.element, Record) else None

    @property
    def element_size(self):
        return self.record.size if self.record else PRIMITIVES[self.element][0]

    @property
    def size(self):
        return self.element_size * (self.count or 1)

    @property
    def align(self):
        return self.record.align if self.record else PRIMITIVES[self.element][0]

    @property
    def integer(self):
        return self.record is None and self.count is None

    @property
    def cxx(self):
        return self.record.name if self.record else PRIMITIVES[self.element][1]

    @property
    def text(self):
        base = self.record.name if self.record else self.element
        return base if self.count is None else "%s[%d]" % (base, self.count)


class Field:
    def __init__(self, offset, type_, name, where):
        self.offset, self.type, self.name, self.where = offset, type_, name, where


class Record:
    def __init__(self, name, size, align, pack, where):
        self.name, self.size, self.declared_align, self.pack, self.where = name, size, align, pack, where
        self.fields = []
        self.align = align or 1


class Memory:
    """A pair of request fields that names caller memory: address, size (a field, a constant or none)."""

    def __init__(self, address, size, unit, where):
        self.address, self.size, self.unit, self.where = address, size, unit, where


class Operation:
    def __init__(self, code, name, in_size, out_size, where):
        self.code, self.name, self.in_size, self.out_size, self.where = code, name, in_size, out_size, where
        self.family = None
        self.level_kind, self.level, self.level_field, self.level_map, self.level_default = None, 0, None, {}, 0
        self.status_place = "last"
        self.request, self.response, self.memory = [], [], []
        self.side = None  # the structure that field continuation lines extend

    @property
    def type_byte(self):
        return (self.code >> 8) & 0xFF

    @property
    def number(self):
        return self.code & 0xFF

    @property
    def level_text(self):
        if self.level_kind == "guarded":
            return str(self.level)
        if self.level_kind == "nolist":
            return "%d, no list" % self.level
        if self.level_kind == "io":
            return "IO"
        if self.level_kind == "session":
            return "IO, FPGA session"
        if self.level_kind == "byfield":
            chosen = ", ".join("%s: %d" % (value, level) for value, level in sorted(self.level_map.items()))
            return "by %s (%s; else %d)" % (self.level_field, chosen, self.level_default)
        return self.level_kind


class Family:
    def __init__(self, prefix, type_byte, interface, count, impl, where):
        self.prefix, self.type_byte, self.interface, self.count, self.impl, self.where = (
            prefix, type_byte, interface, count, impl, where)
        self.operations = []


class Interface:
    def __init__(self, ident, cxx_class, name, count, collection, where):
        self.ident, self.cxx_class, self.name, self.count, self.collection, self.where = (
            ident, cxx_class, name, count, collection, where)
        self.families = []
        self.operations = []

    @property
    def namespace(self):
        return self.cxx_class.rsplit("::", 1)[0] if "::" in self.cxx_class else ""

    @property
    def class_name(self):
        return self.cxx_class.rsplit("::", 1)[-1]


class Table:
    def __init__(self, path):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.namespace = None
        self.interfaces, self.families, self.records, self.operations = {}, {}, {}, []
        self.interface_order, self.family_order = [], []


# ---- Parsing ----------------------------------------------------------------------------------------

def parse_type(text, table, where):
    match = TYPE.match(text)
    if not match:
        fail(where, "bad type %r" % text)
    base, count = match.group(1), match.group(2)
    if base in PRIMITIVES:
        element = base
    elif base in table.records:
        element = table.records[base]
    else:
        fail(where, "unknown type %r" % base)
    if count is not None:
        count = int(count)
        if count == 0:
            fail(where, "an array of no elements")
    return Type(element, count)


def parse_fields(words, table, where, into, names):
    for word in words:
        parts = word.split(":")
        if len(parts) != 3:
            fail(where, "a field is offset:type:name, got %r" % word)
        offset = number(parts[0], where)
        type_ = parse_type(parts[1], table, where)
        name = identifier(parts[2], where, "field name")
        if name in RESERVED_FIELDS:
            fail(where, "field name %r is taken by the traits" % name)
        if name in names:
            fail(where, "two fields named %r" % name)
        names.add(name)
        into.append(Field(offset, type_, name, where))


def parse_level(op, words, where):
    text = words[0]
    if text in PLAIN_LEVELS:
        op.level_kind, op.level = "guarded", PLAIN_LEVELS[text]
    elif text.endswith(",nolist") and text[:-7] in PLAIN_LEVELS:
        op.level_kind, op.level = "nolist", PLAIN_LEVELS[text[:-7]]
    elif text == "IO":
        op.level_kind = "io"
    elif text == "IO,session":
        op.level_kind = "session"
    elif text in ("none", "mutex"):
        op.level_kind = text
    elif ":" in text:
        # field:value=level,value=level,*=level
        field, _, choices = text.partition(":")
        op.level_kind, op.level_field = "byfield", identifier(field, where, "level field")
        default = None
        for choice in choices.split(","):
            value, equals, level = choice.partition("=")
            if not equals or level not in PLAIN_LEVELS:
                fail(where, "a level choice is value=level with a level 0 to 4, got %r" % choice)
            if value == "*":
                default = PLAIN_LEVELS[level]
            else:
                key = number(value, where)
                if key in op.level_map:
                    fail(where, "the value %d is chosen twice" % key)
                op.level_map[key] = PLAIN_LEVELS[level]
        if default is None or not op.level_map:
            fail(where, "a level chosen by a field needs at least one value and *=level")
        op.level_default = default
    else:
        fail(where, "unknown level %r" % text)
    for word in words[1:]:
        if word in ("status=first", "status=none", "status=last"):
            op.status_place = word.split("=")[1]
        else:
            fail(where, "unknown operation option %r" % word)


def parse(path):
    table = Table(path)
    with open(path) as handle:
        lines = handle.read().split("\n")
    current = None  # the record or operation that indented lines belong to
    for number_, raw in enumerate(lines, 1):
        where = "%s:%d" % (path, number_)
        try:
            words = split_line(raw)
        except ValueError as error:
            fail(where, str(error))
        if not words:
            continue
        indented = raw[:1].isspace()
        key = words[0]
        if indented:
            if current is None:
                fail(where, "an indented line outside a record or an operation")
            if isinstance(current, Record):
                parse_fields(words, table, where, current.fields, set(f.name for f in current.fields))
                continue
            op = current
            if key in ("in", "out"):
                op.side = key
                words = words[1:]
            elif key == "mem":
                if len(words) != 4:
                    fail(where, "mem takes an address field, a size (field, bytes or -) and a unit (field or bytes)")
                size, unit = words[2], words[3]
                if size != "-" and not IDENT.match(size):
                    size = number(size, where)
                if not IDENT.match(unit):
                    unit = number(unit, where)
                op.memory.append(Memory(words[1], size, unit, where))
                op.side = None
                continue
            elif ":" not in key or op.side is None:
                fail(where, "unknown line %r in an operation" % key)
            # Field lines, or the continuation of the last in or out line.
            fields = op.request if op.side == "in" else op.response
            parse_fields(words, table, where, fields, set(f.name for f in fields))
            continue
        current = None
        if key == "namespace":
            if len(words) != 2 or not QUALIFIED.match(words[1]):
                fail(where, "namespace takes one qualified name")
            if table.namespace is not None:
                fail(where, "a second namespace line")
            table.namespace = words[1]
        elif key == "interface":
            if len(words) not in (5, 6) or (len(words) == 6 and words[5] != "collection"):
                fail(where, 'interface takes an id, a class, a "name", a count and optionally collection')
            ident = identifier(words[1], where, "interface id")
            if ident in table.interfaces:
                fail(where, "interface %r declared twice" % ident)
            if not QUALIFIED.match(words[2]):
                fail(where, "bad class %r" % words[2])
            table.interfaces[ident] = Interface(ident, words[2], unquote(words[3], where),
                                                number(words[4], where), len(words) == 6, where)
            table.interface_order.append(ident)
        elif key == "family":
            if len(words) not in (5, 7) or (len(words) == 7 and words[5] != "impl"):
                fail(where, 'family takes a prefix, a type byte, an interface, a count and optionally impl "header"')
            prefix = identifier(words[1], where, "family prefix")
            if "_" in prefix:
                fail(where, "a family prefix has no underscore")
            if prefix in table.families:
                fail(where, "family %r declared twice" % prefix)
            type_byte = number(words[2], where)
            if not 0 <= type_byte <= 0xFF:
                fail(where, "a type byte is 0 to 0xff")
            if words[3] not in table.interfaces:
                fail(where, "unknown interface %r" % words[3])
            impl = unquote(words[6], where) if len(words) == 7 else None
            family = Family(prefix, type_byte, table.interfaces[words[3]], number(words[4], where), impl, where)
            for other in table.families.values():
                if other.interface is family.interface and other.type_byte == type_byte:
                    fail(where, "type byte 0x%02x is family %s's already" % (type_byte, other.prefix))
            table.families[prefix] = family
            table.family_order.append(prefix)
            family.interface.families.append(family)
        elif key == "record":
            if len(words) not in (3, 5) or (len(words) == 5 and words[3] not in ("align", "pack")):
                fail(where, "record takes a name, a size and optionally align N or pack N")
            name = identifier(words[1], where, "record name")
            if name in table.records or name in PRIMITIVES:
                fail(where, "type %r declared twice" % name)
            value = number(words[4], where) if len(words) == 5 else None
            if value is not None and value not in (1, 2, 4, 8):
                fail(where, "an alignment is 1, 2, 4 or 8")
            align = value if len(words) == 5 and words[3] == "align" else None
            pack = value if len(words) == 5 and words[3] == "pack" else 8
            current = table.records[name] = Record(name, number(words[2], where), align, pack, where)
        elif key == "op":
            if len(words) < 6:
                fail(where, "op takes a code, a name, the request size, the response size and a level")
            code = number(words[1], where)
            name = identifier(words[2], where, "operation name")
            op = Operation(code, name, number(words[3], where), number(words[4], where), where)
            parse_level(op, words[5:], where)
            table.operations.append(op)
            current = op
        else:
            fail(where, "unknown line %r" % key)
    if table.namespace is None:
        fail("%s:1" % path, "the table needs a namespace line")
    for record in table.records.values():
        lay_out_record(record)
    check(table)
    return table


# ---- Layout and checks ------------------------------------------------------------------------------

def natural_layout(fields, pack=8):
    """Checks each field's stated offset against natural alignment (at most pack); returns (end, alignment)."""
    end, align = 0, 1
    for field in fields:
        field_align = min(field.type.align, pack)
        natural = (end + field_align - 1) // field_align * field_align
        if field.offset != natural:
            fail(field.where, "field %s is at offset %d, but its natural place is %d" % (
                field.name, field.offset, natural))
        end = field.offset + field.type.size
        align = max(align, field_align)
    return end, align


def round_up(value, align):
    return (value + align - 1) // align * align


def lay_out_record(record):
    if record.declared_align is None:
        end, align = natural_layout(record.fields, record.pack)
        record.align = align
        if round_up(end, align) != record.size:
            fail(record.where, "record %s is %d bytes, but its fields make %d" % (
                record.name, record.size, round_up(end, align)))
        return
    # A record with a declared alignment may leave bytes undescribed; described fields must sit at
    # their own alignment, in order, without overlap, inside the record.
    end = 0
    for field in record.fields:
        if field.offset % field.type.align or field.offset < end:
            fail(field.where, "field %s at offset %d is misaligned or overlaps" % (field.name, field.offset))
        end = field.offset + field.type.size
        if field.type.align > record.declared_align:
            fail(field.where, "field %s needs more alignment than its record declares" % field.name)
    if end > record.size or record.size % record.declared_align:
        fail(record.where, "record %s: fields past its size, or a size that is not a multiple of its alignment"
             % record.name)


def structure_size(fields):
    if not fields:
        return 0, 1
    end, align = natural_layout(fields)
    return round_up(end, align), align


def check_status(op):
    def status_field(fields):
        found = [f for f in fields if f.name == "status"]
        return found[0] if found else None

    request_status, response_status = status_field(op.request), status_field(op.response)
    for field in (request_status, response_status):
        if field is not None and field.type.text != "i32":
            fail(field.where, "status is an i32")
    if op.status_place == "none":
        if request_status is not None or op.response:
            fail(op.where, "an operation without status has no status field and an empty response")
        return
    if request_status is None:
        fail(op.where, "the request has no status field")
    if op.status_place == "last" and op.request[-1] is not request_status:
        fail(request_status.where, "status is not the request's last field (say status=first if it leads)")
    if op.status_place == "first":
        if request_status.offset != 0 or len(op.request) < 2 or op.request[1].type.text != "u8" \
                or op.request[1].offset != 4:
            fail(request_status.where, "a leading status sits at offset 0 with a one-byte flag at offset 4")
    if response_status is None or op.response[-1] is not response_status:
        fail(op.where, "the response ends with its status field")


def check_memory(op):
    fields = {f.name: f for f in op.request}
    for memory in op.memory:
        address = fields.get(memory.address)
        if address is None or address.type.text != "u64":
            fail(memory.where, "the address of caller memory is a u64 field of the request")
        if isinstance(memory.size, str) and memory.size != "-":
            size = fields.get(memory.size)
            if size is None or not size.type.integer or PRIMITIVES[size.type.element][2]:
                fail(memory.where, "the size of caller memory is an unsigned field of the request")
        if isinstance(memory.unit, str):
            unit = fields.get(memory.unit)
            if unit is None or not unit.type.integer or PRIMITIVES[unit.type.element][2]:
                fail(memory.where, "a unit named by a field is an unsigned field of the request")
        elif memory.unit <= 0:
            fail(memory.where, "a unit is at least one byte")


def check(table):
    for interface in table.interfaces.values():
        if not interface.families:
            fail(interface.where, "interface %s has no family" % interface.ident)
    names = set()
    for op in table.operations:
        if op.name in names:
            fail(op.where, "operation %s listed twice" % op.name)
        names.add(op.name)
        prefix = op.name.split("_", 1)[0]
        if "_" not in op.name or prefix not in table.families:
            fail(op.where, "%s does not begin with a family prefix and an underscore" % op.name)
        family = op.family = table.families[prefix]
        family.operations.append(op)
        family.interface.operations.append(op)
        if not 0 <= op.code <= 0xFFFFFFFF:
            fail(op.where, "a code has 32 bits")
        if (op.code >> 16) & 0x3FFF != CODE_SIZE_FIELD:
            fail(op.where, "code 0x%08X: its size field is not 0x20" % op.code)
        if op.type_byte != family.type_byte:
            fail(op.where, "code 0x%08X: type byte 0x%02x is not family %s's 0x%02x" % (
                op.code, op.type_byte, family.prefix, family.type_byte))
        for other in family.interface.operations[:-1]:
            if other.code == op.code:
                fail(op.where, "code 0x%08X is %s's already" % (op.code, other.name))
            if other.type_byte == op.type_byte and other.number == op.number:
                fail(op.where, "number %d of family %s is %s's already" % (op.number, family.prefix, other.name))
        if op.level_kind == "byfield":
            field = next((f for f in op.request if f.name == op.level_field), None)
            if field is None or not field.type.integer:
                fail(op.where, "the level field %s is not an integer field of the request" % op.level_field)
        check_status(op)
        check_memory(op)
        in_size, _ = structure_size(op.request)
        out_size, _ = structure_size(op.response)
        if in_size != op.in_size:
            fail(op.where, "%s: the request fields make %d bytes, the table says %d" % (op.name, in_size, op.in_size))
        if out_size != op.out_size:
            fail(op.where, "%s: the response fields make %d bytes, the table says %d" % (
                op.name, out_size, op.out_size))
    for family in table.families.values():
        if len(family.operations) != family.count:
            fail(family.where, "family %s has %d operations, its line says %d" % (
                family.prefix, len(family.operations), family.count))
    for interface in table.interfaces.values():
        if len(interface.operations) != interface.count:
            fail(interface.where, "interface %s has %d operations, its line says %d" % (
                interface.ident, len(interface.operations), interface.count))


# ---- Facts ------------------------------------------------------------------------------------------

def level_key(op):
    if op.level_kind in ("guarded",):
        return str(op.level)
    if op.level_kind == "nolist":
        return "%d,nolist" % op.level
    return {"io": "IO", "session": "IO,session", "byfield": "byfield"}.get(op.level_kind, op.level_kind)


def facts(table):
    levels = {}
    for op in table.operations:
        levels[level_key(op)] = levels.get(level_key(op), 0) + 1
    return {
        "operations": len(table.operations),
        "interfaces": {i.ident: len(i.operations) for i in table.interfaces.values()},
        "families": {f.prefix: len(f.operations) for f in table.families.values()},
        "levels": levels,
        "statusFirst": sum(1 for op in table.operations if op.status_place == "first"),
        "statusNone": sum(1 for op in table.operations if op.status_place == "none"),
        "memoryPairs": sum(len(op.memory) for op in table.operations),
    }


# ---- Emission ---------------------------------------------------------------------------------------

BANNER = "// Generated by tools/request_gen from %s: do not edit.\n"


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path) as handle:
            if handle.read() == text:
                return
    with open(path, "w") as handle:
        handle.write(text)


def namespace_open(namespace):
    return "namespace %s {\n" % namespace if namespace else ""


def namespace_close(namespace):
    return "} // namespace %s\n" % namespace if namespace else ""


def struct_members(fields, size, indent):
    """Members in order; explicit reserved bytes where a record leaves bytes undescribed."""
    out, end, gap = [], 0, 0
    for field in fields:
        natural = round_up(end, field.type.align)
        if field.offset > natural:
            out.append("%suint8_t reserved%d_[%d];" % (indent, gap, field.offset - end))
            gap += 1
        suffix = "" if field.type.count is None else "[%d]" % field.type.count
        out.append("%s%s %s%s;" % (indent, field.type.cxx, field.name, suffix))
        end = field.offset + field.type.size
    if size > round_up(end, max([f.type.align for f in fields] or [1])):
        out.append("%suint8_t reserved%d_[%d];" % (indent, gap, size - end))
    return out


def layout_asserts(qualified, fields, size, align):
    out = ["static_assert(sizeof(%s) == %d);" % (qualified, size),
           "static_assert(alignof(%s) == %d);" % (qualified, align)]
    for field in fields:
        out.append("static_assert(offsetof(%s, %s) == %d);" % (qualified, field.name, field.offset))
    return out


def level_constants(op):
    kind = {"guarded": "kGuarded", "nolist": "kGuardedNoList", "io": "kOperationReference",
            "session": "kFpgaSession", "none": "kNone", "mutex": "kMutex", "byfield": "kGuardedByField"}[op.level_kind]
    out = ["  static constexpr tLevelKind kLevelKind = tLevelKind::%s;" % kind,
           "  static constexpr DriverStatusLevel kLevel = static_cast<DriverStatusLevel>(%d);" % (
               op.level_default if op.level_kind == "byfield" else op.level)]
    if op.level_kind == "byfield":
        out.append("  static DriverStatusLevel levelOf(const Request& request) {")
        out.append("    switch (request.%s) {" % op.level_field)
        for value, level in sorted(op.level_map.items()):
            out.append("      case %d: return static_cast<DriverStatusLevel>(%d);" % (value, level))
        out.append("      default: return kLevel;")
        out.append("    }")
        out.append("  }")
    return out


def emit_operations_header(table):
    ns = table.namespace
    out = [BANNER % os.path.basename(table.path).rstrip(), "#pragma once", "",
           "#include <stddef.h>", "#include <stdint.h>", "",
           '#include "request_interface/request_traits.h"', "",
           namespace_open(ns).rstrip(), "",
           "using nQX9713K000::DriverStatusLevel;", "using nQX9713K000::tLevelKind;",
           "using nQX9713K000::tStatusPlace;", "", "// ---- Records ----", ""]
    for record in table.records.values():
        align = " alignas(%d)" % record.declared_align if record.declared_align else ""
        if record.pack < 8:
            out.append("#pragma pack(push, %d)" % record.pack)
        out.append("struct%s %s {" % (align, record.name))
        out.extend(struct_members(record.fields, record.size, "  "))
        out.append("};")
        if record.pack < 8:
            out.append("#pragma pack(pop)")
        out.extend(layout_asserts(record.name, record.fields, record.size, record.align))
        out.append("")
    out.append("// ---- Operations ----")
    out.append("")
    for op in table.operations:
        out.append("struct %s {" % op.name)
        for label, fields, size in (("Request", op.request, op.in_size), ("Response", op.response, op.out_size)):
            out.append("  struct %s {" % label)
            out.extend(struct_members(fields, size, "    "))
            out.append("  };")
        out.append("  static constexpr uint32_t kCode = 0x%08Xu;" % op.code)
        out.append("  static constexpr uint32_t kRequestSize = %d;" % op.in_size)
        out.append("  static constexpr uint32_t kResponseSize = %d;" % op.out_size)
        out.append("  static constexpr tStatusPlace kStatusPlace = tStatusPlace::k%s;" % op.status_place.capitalize())
        out.extend(level_constants(op))
        out.append("};")
        for label, fields, size in (("Request", op.request, op.in_size), ("Response", op.response, op.out_size)):
            if fields:
                _, align = structure_size(fields)
                out.extend(layout_asserts("%s::%s" % (op.name, label), fields, size, align))
        out.append("")
    out.append("// ---- The operations of each family, in table order ----")
    out.append("")
    for family in table.families.values():
        names = ", ".join(op.name for op in family.operations)
        out.append("using tFamily_%s = nQX9713K000::tOperationList<%s>;" % (family.prefix, names))
    out.append("")
    out.append("// ---- The operations of each interface: its families' lists, one after the other ----")
    out.append("")
    for ident in table.interface_order:
        names = ", ".join(op.name for family in table.interfaces[ident].families for op in family.operations)
        out.append("using tOperations_%s = nQX9713K000::tOperationList<%s>;" % (ident, names))
    out.append("")
    out.append(namespace_close(ns))
    return "\n".join(out)


def emit_interface_class(table, interface):
    ns = table.namespace
    cls = interface.class_name
    handler_args = ("const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor, uint64_t inAddress, "
                    "uint64_t inSize, uint64_t outAddress, uint64_t outSize, nQX9713K000::nQXAPAL000::tStatus& status")
    ordered = sorted(interface.operations, key=lambda op: op.code)
    out = [namespace_open(interface.namespace).rstrip(), ""]
    out.append("// The %s interface: %d operations in %d families. Device is the owning device class, Session the"
               % (interface.name, len(interface.operations), len(interface.families)))
    out.append("// platform session type of the interface's opens.")
    out.append("template <class Device, class Session>")
    out.append("class %s : public nQX9713K000::nQXAPAL000::tDeviceInterface {" % cls)
    out.append("public:")
    out.append("  using tOwner = Device;")
    out.append('  static constexpr const char kInterfaceName[] = "%s";' % interface.name)
    out.append("")
    out.append("  explicit %s(Device* owner)" % cls)
    if interface.collection:
        out.append("      : tDeviceInterface(owner, kInterfaceName), device(owner), interfaceName(kInterfaceName),")
        out.append("        collection(owner) {}")
    else:
        out.append("      : tDeviceInterface(owner, kInterfaceName), device(owner), interfaceName(kInterfaceName) {}")
    out.append("  ~%s() override {}" % cls)
    out.append("")
    out.append("  uint64_t decodeIOControl(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor, uint32_t code,")
    out.append("                           uint64_t inAddress, uint64_t inSize, uint64_t outAddress, uint64_t outSize,")
    out.append("                           nQX9713K000::nQXAPAL000::tStatus& status) override {")
    out.append("    const int32_t index = nQX9713K000::findOperation(%s::kCodeTable_%s, code);" % (ns, interface.ident))
    out.append("    if (index < 0) {")
    out.append("      return tDeviceInterface::decodeIOControl(descriptor, code, inAddress, inSize, outAddress, "
               "outSize, status);")
    out.append("    }")
    out.append("    return (this->*kHandlers[index])(descriptor, inAddress, inSize, outAddress, outSize, status);")
    out.append("  }")
    out.append("")
    for op in interface.operations:
        out.append("  uint64_t unmarshall_%s(%s) {" % (op.name, handler_args))
        out.append("    return nQX9713K000::runRequest<%s::%s>(*this, descriptor, inAddress, inSize, outAddress, outSize,"
                   % (ns, op.name))
        out.append("                                         status);")
        out.append("  }")
    out.append("")
    out.append("  Device* device;")
    out.append("  const char* interfaceName;")
    if interface.collection:
        out.append("  typename Device::IoctlCollection collection;")
    out.append("")
    out.append("private:")
    out.append("  using tHandler = uint64_t (%s::*)(%s);" % (cls, handler_args))
    out.append("  // In the order of the code table.")
    out.append("  static constexpr tHandler kHandlers[] = {")
    for op in ordered:
        out.append("      &%s::unmarshall_%s," % (cls, op.name))
    out.append("  };")
    out.append("};")
    out.append("")
    out.append(namespace_close(interface.namespace))
    return out


def emit_interfaces_header(table):
    includes = sorted(set(f.impl for f in table.families.values() if f.impl))
    out = [BANNER % os.path.basename(table.path).rstrip(), "#pragma once", "",
           "#include <stdint.h>", "",
           '#include "platform/device/device_interface.h"',
           '#include "request_interface/request_frame.h"',
           '#include "request_interface/%s.h"' % table.stem]
    out.extend('#include "%s"' % header for header in includes)
    out.append("")
    for ident in table.interface_order:
        out.extend(emit_interface_class(table, table.interfaces[ident]))
    return "\n".join(out)


def slot_table(ops):
    """Per type byte the first slot and the span of numbers; per slot the position in the sorted
    table plus one (0 for a number no operation has)."""
    ordered = sorted(ops, key=lambda op: op.code)
    span = {}
    for op in ordered:
        span[op.type_byte] = max(span.get(op.type_byte, 0), op.number + 1)
    first, slots, next_slot = {}, [], 0
    for type_byte in sorted(span):
        first[type_byte] = next_slot
        next_slot += span[type_byte]
    slots = [0] * next_slot
    for position, op in enumerate(ordered):
        slots[first[op.type_byte] + op.number] = position + 1
    return ordered, first, span, slots


def c_array(values, per_line, fmt):
    lines = []
    for start in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt % v for v in values[start:start + per_line]) + ",")
    return lines


def emit_tables_source(table):
    ns = table.namespace
    out = [BANNER % os.path.basename(table.path).rstrip(),
           '#include "request_interface/%s.h"' % table.stem, "",
           namespace_open(ns).rstrip(), "", "namespace {", ""]
    for ident in table.interface_order:
        interface = table.interfaces[ident]
        ordered, first, span, slots = slot_table(interface.operations)
        out.append("// %s: %d operations." % (interface.name, len(ordered)))
        out.append("constexpr uint32_t kCodes_%s[] = {" % ident)
        out.extend(c_array([op.code for op in ordered], 6, "0x%08Xu"))
        out.append("};")
        out.append("constexpr uint16_t kTypeFirst_%s[256] = {" % ident)
        out.extend(c_array([first.get(t, 0) for t in range(256)], 16, "%d"))
        out.append("};")
        out.append("constexpr uint16_t kTypeSpan_%s[256] = {" % ident)
        out.extend(c_array([span.get(t, 0) for t in range(256)], 16, "%d"))
        out.append("};")
        out.append("constexpr uint16_t kSlots_%s[] = {" % ident)
        out.extend(c_array(slots, 16, "%d"))
        out.append("};")
        out.append("")
    out.append("} // namespace")
    out.append("")
    for ident in table.interface_order:
        out.append("const nQX9713K000::tCodeTable kCodeTable_%s = {kCodes_%s, kTypeFirst_%s, kTypeSpan_%s, kSlots_%s, %d};"
                   % (ident, ident, ident, ident, ident, len(table.interfaces[ident].operations)))
    out.append("")
    out.append(namespace_close(ns))
    return "\n".join(out)


def status_offset(fields):
    found = [f.offset for f in fields if f.name == "status"]
    return found[0] if found else -1


def emit_tables_declarations(table):
    kinds = {"guarded": "kGuarded", "nolist": "kGuardedNoList", "io": "kOperationReference",
             "session": "kFpgaSession", "none": "kNone", "mutex": "kMutex", "byfield": "kGuardedByField"}
    lines = ["// ---- Code tables (in %s_tables.cpp) ----" % table.stem, ""]
    for ident in table.interface_order:
        lines.append("extern const nQX9713K000::tCodeTable kCodeTable_%s;" % ident)
    lines.append("")
    lines.append("// ---- Every operation of each interface, in code-table order ----")
    for ident in table.interface_order:
        lines.append("")
        lines.append("inline constexpr nQX9713K000::tOperationInfo kOperations_%s[] = {" % ident)
        for op in sorted(table.interfaces[ident].operations, key=lambda op: op.code):
            level = op.level_default if op.level_kind == "byfield" else op.level
            lines.append('    {0x%08Xu, %d, %d, tLevelKind::%s, %d, tStatusPlace::k%s, %d, %d, "%s"},' % (
                op.code, op.in_size, op.out_size, kinds[op.level_kind], level, op.status_place.capitalize(),
                status_offset(op.request), status_offset(op.response), op.name))
        lines.append("};")
    lines.append("")
    return lines


def flatten(fields, prefix, base):
    """Every integer or byte-array leaf of a structure: (name, offset, size, kind)."""
    leaves = []
    for field in fields:
        name = prefix + field.name
        type_ = field.type
        count = type_.count
        for index in range(count or 1):
            element_name = name if count is None else "%s[%d]" % (name, index)
            offset = base + field.offset + index * type_.element_size
            if type_.record:
                leaves.extend(flatten(type_.record.fields, element_name + ".", offset))
            elif count is not None and type_.element in ("u8", "i8"):
                leaves.append((name, base + field.offset, count, "bytes"))
                break
            else:
                size, _, signed = PRIMITIVES[type_.element]
                leaves.append((element_name, offset, size, "signed" if signed else "unsigned"))
    return leaves


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_catalog(table, symbol):
    kinds = {"unsigned": "qxclient::FieldKind::Unsigned", "signed": "qxclient::FieldKind::Signed",
             "bytes": "qxclient::FieldKind::Bytes"}
    places = {"last": "qxclient::StatusPlace::Last", "first": "qxclient::StatusPlace::First",
              "none": "qxclient::StatusPlace::None"}
    fields, memory, ops = [], [], []
    for op in table.operations:
        first_field = len(fields)
        for side, structure in ((0, op.request), (1, op.response)):
            for name, offset, size, kind in flatten(structure, "", 0):
                fields.append("    {%s, %d, %d, %s, %s}," % (cxx_string(name), offset, size, kinds[kind],
                                                               "true" if side else "false"))
        first_memory = len(memory)
        for pair in op.memory:
            size = "" if pair.size == "-" else (str(pair.size) if isinstance(pair.size, str) else "%d" % pair.size)
            unit = pair.unit if isinstance(pair.unit, str) else "%d" % pair.unit
            memory.append("    {%s, %s, %s}," % (cxx_string(pair.address), cxx_string(size), cxx_string(unit)))
        ops.append("    {%s, 0x%08Xu, %d, %d, %d, %d, %s, %s, %d, %d, %d, %d}," % (
            cxx_string(op.name), op.code, table.interface_order.index(op.family.interface.ident),
            table.family_order.index(op.family.prefix), op.in_size, op.out_size, cxx_string(op.level_text),
            places[op.status_place], first_field, len(fields) - first_field, first_memory,
            len(memory) - first_memory))
    out = [BANNER % os.path.basename(table.path).rstrip(), '#include "qxclient/catalog.h"', "", "namespace {", ""]
    out.append("const qxclient::InterfaceRecord kInterfaces[] = {")
    for ident in table.interface_order:
        interface = table.interfaces[ident]
        out.append("    {%s, %s}," % (cxx_string(interface.ident), cxx_string(interface.name)))
    out.append("};")
    out.append("const qxclient::FamilyRecord kFamilies[] = {")
    for prefix in table.family_order:
        family = table.families[prefix]
        out.append("    {%s, 0x%02X, %d}," % (cxx_string(prefix), family.type_byte,
                                              table.interface_order.index(family.interface.ident)))
    out.append("};")
    out.append("const qxclient::FieldRecord kFields[] = {")
    out.extend(fields)
    out.append("};")
    out.append("const qxclient::MemoryRecord kMemory[] = {")
    out.extend(memory or ['    {"", "", ""},'])
    out.append("};")
    out.append("const qxclient::OperationRecord kOperations[] = {")
    out.extend(ops)
    out.append("};")
    out.append("")
    out.append("} // namespace")
    out.append("")
    namespace, _, name = symbol.rpartition("::")
    if namespace:
        out.append("namespace %s {" % namespace)
    out.append("extern const qxclient::Catalog %s;" % name)
    out.append("const qxclient::Catalog %s = {" % name)
    out.append("    kInterfaces, %d, kFamilies, %d, kOperations, %d, kFields, kMemory," % (
        len(table.interface_order), len(table.family_order), len(table.operations)))
    out.append("};")
    if namespace:
        out.append("} // namespace %s" % namespace)
    out.append("")
    return "\n".join(out)


def generate_driver(table, outdir):
    base = os.path.join(outdir, "request_interface")
    header = emit_operations_header(table)
    # The code table declarations go inside the namespace, before it closes.
    closing = namespace_close(table.namespace)
    header = header[:header.rindex(closing)] + "\n".join(emit_tables_declarations(table)) + closing
    write_if_changed(os.path.join(base, table.stem + ".h"), header)
    write_if_changed(os.path.join(base, table.stem + "_tables.cpp"), emit_tables_source(table))
    write_if_changed(os.path.join(base, table.stem + "_interfaces.h"), emit_interfaces_header(table))


def main(argv):
    driver_dir, catalog, mode, paths = None, None, "generate", []
    args = list(argv)
    try:
        while args:
            arg = args.pop(0)
            if arg == "--driver":
                driver_dir = args.pop(0)
            elif arg == "--catalog":
                catalog = (args.pop(0), args.pop(0))
            elif arg in ("--facts", "--check"):
                mode = arg[2:]
            else:
                paths.append(arg)
    except IndexError:
        sys.stderr.write(__doc__)
        return 2
    if len(paths) != 1 or (mode == "generate" and driver_dir is None and catalog is None):
        sys.stderr.write(__doc__)
        return 2
    try:
        table = parse(paths[0])
        if mode == "facts":
            print(json.dumps(facts(table), indent=2))
        elif mode == "generate":
            if driver_dir is not None:
                generate_driver(table, driver_dir)
            if catalog is not None:
                write_if_changed(catalog[0], emit_catalog(table, catalog[1]))
    except TableError as error:
        sys.stderr.write("request_gen: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
