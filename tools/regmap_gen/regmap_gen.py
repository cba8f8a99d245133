#!/usr/bin/env python3
"""Register-map generator: turns one map description (<Name>.regmap) into the map's C++.

    regmap_gen.py OUTDIR FILE.regmap...     writes OUTDIR/regmaps/<Name>.h and .cpp per file
    regmap_gen.py --facts FILE.regmap...    prints the counts each map's data implies (JSON)
    regmap_gen.py --check FILE.regmap...    parses and validates only

The format is described in README.md beside this file. Python 3 standard library only.
"""

import json
import os
import re
import sys

ACCESS_KINDS = {"R": 1, "W": 2, "RW": 3}
RESERVED_MEMBERS = {
    "get", "set", "read", "write", "flush", "refresh", "getRegisterFormat", "flushRegMap", "refreshRegMap",
    "markDirtyRegMap", "getVersion", "getOldestCompatibleVersion", "reinitialize", "getAccessor", "setAccessor",
    "setMemberAccessors", "regmapTrailer", "trailer_", "kRegMapInfo", "kRegMapFacts", "kSourceFile", "kVersion",
    "kOldestCompatibleVersion", "tAccessor",
}
# Field names whose typed operations (write<Name>, set<Name>, read<Name>, get<Name>) would hide the
# register base's own helpers of those names.
BASE_HELPER_FIELDS = {"Field", "Register", "Bits"}
# Names the generated code uses unqualified inside a map class: a class or member of that name would
# change what they mean.
UNQUALIFIED_NAMES = {"uint8_t", "uint16_t", "uint32_t", "uint64_t", "int16_t", "size_t", "offsetof"}
CXX_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct",
    "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
}
# Header lines that say one thing once.
SINGLE_HEADER_LINES = {"accessor", "file", "source", "version", "oldest", "pulses", "start", "readside", "window"}
DEFAULT_SOURCE_DIR = "deps/kyoCommonInfraRegmap/includes/GroupBRegMapsRevBC/armgen"
BUS_ACCESSOR = ("qxvyr::kernel::IIoAccessor", "register_access/io_accessor.h")
DIRECT_TABLE_BYTES = 32768
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
QUALIFIED = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")


class MapError(Exception):
    pass


def reverse6(position):
    code = 0
    for bit in range(6):
        if position & (1 << bit):
            code |= 1 << (5 - bit)
    return code


def number(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise MapError("%s: not a number: %r" % (where, text))


def name_of(text, what, where, qualified=False):
    """A C++ name from the file: an identifier (or a :: path) that is no keyword."""
    if not (QUALIFIED if qualified else IDENT).match(text):
        raise MapError("%s: bad %s %r" % (where, what, text))
    for part in text.split("::"):
        if part in CXX_KEYWORDS:
            raise MapError("%s: %s %r is a C++ keyword" % (where, what, part))
    return text


def quoted(text, where):
    text = text.strip()
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise MapError('%s: expected a quoted text, got %r' % (where, text))
    return text[1:-1]


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def value_type(width):
    if width <= 8:
        return "uint8_t"
    if width <= 16:
        return "uint16_t"
    if width <= 32:
        return "uint32_t"
    return "uint64_t"


class Field:
    def __init__(self, name, lsb, width, kind):
        self.name = name          # None for an unnamed field
        self.lsb = lsb
        self.width = width
        self.kind = kind          # "flag", "int" or an enumeration path
        self.view = None          # with a read view: "write" or "read" (one view only), "shared" (read view)

    @property
    def mask(self):
        return ((1 << self.width) - 1) << self.lsb

    @property
    def flag(self):
        return self.kind == "flag"

    def shape(self):
        return (self.name, self.lsb, self.width, self.kind)


class Register:
    def __init__(self, where):
        self.where = where
        self.cls = None
        self.offset = 0
        self.access = "RW"
        self.is64 = False
        self.is8 = False          # an 8-bit register (the accessor's byte forms)
        self.shadowless = False
        self.pulse = 0
        self.pulse_form = None    # "pending" or "shadow"; None = the map's default
        self.repeat = None        # (count, stride): separate registers, one C array member
        self.array = None         # (count, stride): one register reached by element index
        self.noid = False
        self.offbus = False       # keeps identifiers and shadow, never reaches the bus
        self.member = None
        self.ident = None         # identifier value when it is not the offset
        self.fields = []
        self.same = False         # fields as the class's earlier row
        self.read_bit_in_key = True  # False under 'readside fields-only'
        self.plain_whole = False  # read side named whole without bit 30; its field identifiers carry it
        self.view = False         # a read view of the write-side register with the same key value
        self.viewed = None        # on a write-side register: its read view (a Register)

    @property
    def readable(self):
        return "R" in self.access

    @property
    def writable(self):
        return "W" in self.access

    def shape(self):
        return (self.access, self.bits, self.shadowless, self.pulse, self.pending, self.plain_whole,
                tuple(f.shape() for f in self.fields))

    @property
    def bits(self):
        return 64 if self.is64 else 8 if self.is8 else 32

    @property
    def pending(self):
        return self.pulse != 0 and self.pulse_form == "pending"

    @property
    def layout(self):
        if self.shadowless:
            return 5 if self.is64 else 4
        if self.is8:
            return 6
        return (2 if self.is64 else 0) + (1 if self.pending else 0)

    @property
    def count(self):
        if self.repeat:
            return self.repeat[0]
        if self.array:
            return self.array[0]
        return 1

    def key(self, element=0):
        base = self.ident if self.ident is not None else self.offset
        if self.repeat:
            base += element * self.repeat[1]
        return base | (0x40000000 if self.access == "R" and self.read_bit_in_key and not self.plain_whole else 0)


class Member:
    def __init__(self, cls, name, offset, window, where):
        self.cls = cls
        self.name = name
        self.offset = offset
        self.window = window      # (offset, size)
        self.where = where


class RegMap:
    def __init__(self, path):
        self.path = path
        self.kind = None          # "map" or "composite"
        self.namespace = None
        self.cls = None
        self.accessor = None
        self.accessor_header = None
        self.source = None
        self.version = None
        self.oldest = None
        self.pulses = "pending"
        self.start_dirty = False
        self.readside_fields_only = False
        self.window = True        # False: built on (accessor, base offset), no window, no reinitialize
        self.includes = []
        self.enums = []           # (path, [(name, value)], where)
        self.where = path         # file:line of the map or composite line
        self.registers = []
        self.members = []
        self.file_stem = None     # set by a 'file' line

    @property
    def stem(self):
        if self.file_stem is not None:
            return self.file_stem
        return self.cls[1:] if self.cls.startswith("t") else self.cls

    @property
    def qualified(self):
        return "%s::%s" % (self.namespace, self.cls)


# ---- Parsing ----------------------------------------------------------------------------------

def parse_field(token, known_enums, where):
    name = None
    spec = token
    if "=" in token:
        name, spec = token.split("=", 1)
        if not IDENT.match(name):
            raise MapError("%s: bad field name %r" % (where, name))
        if name in BASE_HELPER_FIELDS:
            raise MapError("%s: field name %r would hide the register's own write%s/read%s helpers; rename it"
                           % (where, name, name, name))
    kind = None
    if ":" in spec:
        spec, kind = spec.split(":", 1)
    if "+" in spec:
        lsb_text, width_text = spec.split("+", 1)
    else:
        lsb_text, width_text = spec, "1"
    lsb = number(lsb_text, where)
    width = number(width_text, where)
    if width < 1 or lsb < 0 or lsb + width > 64:
        raise MapError("%s: field %r does not fit in 64 bits" % (where, token))
    if kind is None:
        kind = "flag" if width == 1 else "int"
    elif kind == "int":
        pass
    elif QUALIFIED.match(kind):
        if kind not in known_enums:
            raise MapError("%s: field %r names the enumeration %r, which is not declared" % (where, token, kind))
    else:
        raise MapError("%s: bad field type in %r" % (where, token))
    return Field(name, lsb, width, kind)


def parse_register(words, regmap, where):
    if len(words) < 4:
        raise MapError("%s: a register row is: class offset access fields (use - for no fields)" % where)
    reg = Register(where)
    reg.cls = name_of(words[0], "register class name", where)
    if reg.cls in RESERVED_MEMBERS or reg.cls in UNQUALIFIED_NAMES or reg.cls == regmap.cls:
        raise MapError("%s: register class name %r is taken by the map class" % (where, reg.cls))
    reg.offset = number(words[1], where)
    parts = words[2].split(",")
    if parts[0] not in ACCESS_KINDS:
        raise MapError("%s: access must be R, W or RW, got %r" % (where, parts[0]))
    reg.access = parts[0]
    for qualifier in parts[1:]:
        if qualifier == "64":
            reg.is64 = True
        elif qualifier == "8":
            reg.is8 = True
        elif qualifier == "plainwhole":
            reg.plain_whole = True
        elif qualifier == "view":
            reg.view = True
        elif qualifier == "noshadow":
            reg.shadowless = True
        elif qualifier == "noid":
            reg.noid = True
        elif qualifier == "offbus":
            reg.offbus = True
        elif qualifier.startswith("pulse="):
            text = qualifier[len("pulse="):]
            if "/" in text:
                text, form = text.split("/", 1)
                if form not in ("pending", "shadow"):
                    raise MapError("%s: pulse form must be pending or shadow, got %r" % (where, form))
                reg.pulse_form = form
            reg.pulse = number(text, where)
        elif qualifier.startswith("repeat=") or qualifier.startswith("array="):
            what, text = qualifier.split("=", 1)
            if "/" not in text:
                raise MapError("%s: %s needs count/stride" % (where, what))
            count, stride = (number(t, where) for t in text.split("/", 1))
            if count < 1 or count > 0xFFFF:
                raise MapError("%s: bad %s count %d" % (where, what, count))
            if stride <= 0:
                raise MapError("%s: %s stride must be positive, got %d" % (where, what, stride))
            setattr(reg, what, (count, stride))
        elif qualifier.startswith("name="):
            reg.member = name_of(qualifier[len("name="):], "member name", where)
        elif qualifier.startswith("id="):
            reg.ident = number(qualifier[len("id="):], where)
        else:
            raise MapError("%s: unknown qualifier %r" % (where, qualifier))
    rest = words[3:]
    if rest == ["-"]:
        reg.fields = []
    elif rest == ["="]:
        reg.same = True
    else:
        known = {path for path, _, _ in regmap.enums}
        reg.fields = [parse_field(token, known, where) for token in rest]
    if reg.pulse_form is None and reg.pulse:
        if regmap.pulses == "by-access":
            reg.pulse_form = "pending" if reg.access == "RW" else "shadow"
        else:
            reg.pulse_form = regmap.pulses
    return reg


def strip_comment(raw):
    """The line without its comment: '#' outside double quotes starts one."""
    inside = False
    for index, char in enumerate(raw):
        if char == '"':
            inside = not inside
        elif char == "#" and not inside:
            return raw[:index].strip()
    return raw.strip()


def parse(path):
    regmap = RegMap(path)
    section = None
    seen = {}                     # single header lines: where each was given
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    for number_, raw in enumerate(lines, 1):
        where = "%s:%d" % (path, number_)
        line = strip_comment(raw)
        if not line:
            continue
        words = line.split()
        head = words[0]
        if head in ("registers", "members") and len(words) == 1:
            if head == "registers" and regmap.kind not in ("map", "composite"):
                raise MapError("%s: the file starts with 'map' or 'composite'" % where)
            if head == "members" and regmap.kind != "composite":
                raise MapError("%s: members belong to a composite, not to a map" % where)
            section = head
            continue
        if section == "registers":
            regmap.registers.append(parse_register(words, regmap, where))
            continue
        if section == "members":
            if len(words) not in (3, 4):
                raise MapError("%s: a member row is: type name offset [window=offset/size]" % where)
            window = (0, 0xFFFFFFFF)
            if len(words) == 4:
                if not words[3].startswith("window=") or "/" not in words[3]:
                    raise MapError("%s: bad member window %r" % (where, words[3]))
                window = tuple(number(t, where) for t in words[3][len("window="):].split("/", 1))
            if not QUALIFIED.match(words[0]) or "::" not in words[0]:
                raise MapError("%s: member type must be n<Name>::t<Name>, got %r" % (where, words[0]))
            name_of(words[0], "member type", where, qualified=True)
            name = name_of(words[1], "member name", where)
            offset = number(words[2], where)
            if not 0 <= offset <= 0xFFFFFFFF:
                raise MapError("%s: member offset %s is outside 0..0xFFFFFFFF" % (where, words[2]))
            if not all(0 <= value <= 0xFFFFFFFF for value in window):
                raise MapError("%s: member window %r is outside 0..0xFFFFFFFF" % (where, words[3]))
            regmap.members.append(Member(words[0], name, offset, window, where))
            continue
        # Header lines.
        if head in SINGLE_HEADER_LINES:
            if head in seen:
                raise MapError("%s: a second '%s' line (the first is at %s)" % (where, head, seen[head]))
            seen[head] = where
        if head in ("map", "composite"):
            if regmap.kind is not None:
                raise MapError("%s: one map per file" % where)
            if len(words) != 2 or not QUALIFIED.match(words[1]) or "::" not in words[1]:
                raise MapError("%s: expected '%s n<Name>::t<Name>'" % (where, head))
            name_of(words[1], "map name", where, qualified=True)
            regmap.kind = head
            regmap.where = where
            regmap.namespace, regmap.cls = words[1].rsplit("::", 1)
        elif regmap.kind is None:
            raise MapError("%s: the file starts with 'map' or 'composite'" % where)
        elif head == "accessor":
            match = re.match(r'^accessor\s+(\S+)(?:\s+"([^"]+)")?$', line)
            if not match or not QUALIFIED.match(match.group(1)):
                raise MapError('%s: expected: accessor <type> ["header.h"]' % where)
            regmap.accessor, regmap.accessor_header = match.group(1), match.group(2)
        elif head == "file":
            if len(words) != 2 or not IDENT.match(words[1]):
                raise MapError("%s: expected: file <Name>" % where)
            regmap.file_stem = words[1]
        elif head == "source":
            if len(words) != 2:
                raise MapError("%s: expected: source <path>" % where)
            regmap.source = words[1]
        elif head == "version":
            regmap.version = quoted(line[len("version"):], where)
        elif head == "oldest":
            regmap.oldest = quoted(line[len("oldest"):], where)
        elif head == "pulses":
            if len(words) != 2 or words[1] not in ("pending", "shadow", "by-access"):
                raise MapError("%s: expected: pulses pending|shadow|by-access" % where)
            regmap.pulses = words[1]
        elif head == "start":
            if words[1:] != ["dirty"]:
                raise MapError("%s: expected: start dirty" % where)
            regmap.start_dirty = True
        elif head == "readside":
            if words[1:] != ["fields-only"]:
                raise MapError("%s: expected: readside fields-only" % where)
            regmap.readside_fields_only = True
        elif head == "window":
            if words[1:] != ["none"]:
                raise MapError("%s: expected: window none" % where)
            regmap.window = False
        elif head == "include":
            regmap.includes.append(quoted(line[len("include"):], where))
        elif head == "enum":
            if len(words) < 2 or not QUALIFIED.match(words[1]):
                raise MapError("%s: expected: enum <path> Name=value..." % where)
            path_ = name_of(words[1], "enumeration", where, qualified=True)
            scope = path_.rsplit("::", 1)[0] if "::" in path_ else ""
            for other, other_values, other_where in regmap.enums:
                if other == path_:
                    raise MapError("%s: enumeration %s is already declared at %s" % (where, path_, other_where))
            taken = {name: other_where for other, other_values, other_where in regmap.enums
                     if (other.rsplit("::", 1)[0] if "::" in other else "") == scope for name, _ in other_values}
            values = []
            for token in words[2:]:
                if "=" not in token:
                    raise MapError("%s: enumerator %r needs =value" % (where, token))
                name, value = token.split("=", 1)
                name_of(name, "enumerator", where)
                if name in taken:
                    raise MapError("%s: enumerator %s is declared twice in %s (also at %s)"
                                   % (where, name, scope or "the map's namespace", taken[name]))
                taken[name] = where
                value = number(value, where)
                if not 0 <= value <= 0xFFFFFFFFFFFFFFFF:
                    raise MapError("%s: enumerator %s=%d is not a register value" % (where, name, value))
                values.append((name, value))
            regmap.enums.append((path_, values, where))
        else:
            raise MapError("%s: unknown line %r" % (where, head))
    validate(regmap)
    return regmap


# ---- Validation and derived data ---------------------------------------------------------------

def default_member(cls):
    base = cls[1:] if len(cls) > 1 and cls[0] == "t" and cls[1].isupper() else cls
    return base[0].lower() + base[1:]


def validate(regmap):
    where = regmap.where
    if regmap.kind is None:
        raise MapError("%s:1: empty description" % regmap.path)
    stem = os.path.splitext(os.path.basename(regmap.path))[0]
    if stem != regmap.stem:
        raise MapError("%s: the file of %s must be named %s.regmap" % (where, regmap.qualified, regmap.stem))
    if regmap.version is None or regmap.oldest is None:
        raise MapError('%s: version and oldest are required (use "" for none)' % where)
    if regmap.accessor is None:
        regmap.accessor, regmap.accessor_header = BUS_ACCESSOR
    if regmap.source is None:
        regmap.source = "%s/%s" % (DEFAULT_SOURCE_DIR, regmap.stem)
    if regmap.kind == "composite":
        if not regmap.window:
            raise MapError("%s: a composite builds its members in windows; 'window none' is for maps" % where)
        names = {reg.member for reg in regmap.registers if reg.member}
        for member in regmap.members:
            if member.name in names or member.name in RESERVED_MEMBERS:
                raise MapError("%s: member name %r is taken" % (member.where, member.name))
            names.add(member.name)
        if not regmap.registers:
            return
    validate_registers(regmap, {member.name for member in regmap.members})


def validate_width(reg):
    """The register's width qualifiers and what an 8-bit register cannot be."""
    w = reg.where
    if reg.is8 and reg.is64:
        raise MapError("%s: a register is 8, 32 or 64 bits wide, not two of them" % w)
    if reg.is8 and reg.shadowless:
        raise MapError("%s: an 8-bit register keeps a shadow; it cannot be shadowless" % w)
    if reg.is8 and reg.pending:
        raise MapError("%s: an 8-bit register keeps its pulse bits in the shadow (pulse=.../shadow)" % w)


def validate_read_side_forms(regmap, walked):
    """plainwhole and view rows: what they may be, and each view bound to its register.

    A read view shares the record of the write-side register with its identifier value: the fields
    of the write view alone are not read, those of the read view alone not written, and a field in
    both keeps its write-view identifier."""
    for reg in regmap.registers:
        w = reg.where
        if (reg.plain_whole or reg.view) and reg.access != "R":
            raise MapError("%s: %s names a read-side register (R)" % (w, "view" if reg.view else "plainwhole"))
        if reg.plain_whole and (reg.repeat or reg.array or reg.view or reg.noid):
            raise MapError("%s: plainwhole names one register with identifiers; not with repeat, array, view or noid" % w)
        if not reg.view:
            continue
        if reg.repeat or reg.array or reg.noid or reg.shadowless or reg.member is not None:
            raise MapError("%s: a read view is one row of fields: no repeat, array, noid, noshadow or name=" % w)
        value = reg.ident if reg.ident is not None else reg.offset
        owners = [other for other in walked if other.writable and not other.noid
                  and (other.ident if other.ident is not None else other.offset) == value]
        if len(owners) != 1 or owners[0].access != "RW" or owners[0].repeat or owners[0].array \
                or owners[0].shadowless:
            raise MapError("%s: a read view needs one write-side register readable back (RW, with a shadow) "
                           "with the identifier value 0x%X" % (w, value))
        owner = owners[0]
        if owner.viewed is not None:
            raise MapError("%s: %s already has a read view at %s" % (w, owner.cls, owner.viewed.where))
        if reg.cls != owner.cls or reg.offset != owner.offset or reg.bits != owner.bits:
            raise MapError("%s: a read view names its register's class, offset and width (%s %d, %d bits)"
                           % (w, owner.cls, owner.offset, owner.bits))
        owner.viewed = reg
        reg.viewed = owner
        written = {f.lsb: f for f in owner.fields}
        read = {f.lsb: f for f in reg.fields}
        for lsb, field in read.items():
            if lsb in written and written[lsb].mask != field.mask:
                raise MapError("%s: the field at bit %d differs between the write view and the read view" % (w, lsb))
        for field in owner.fields:
            field.view = "write" if field.lsb not in read else None
        for field in reg.fields:
            field.view = "shared" if field.lsb in written else "read"


def validate_registers(regmap, taken):
    where = regmap.where
    enumerators = {path: values for path, values, _ in regmap.enums}
    classes = {}
    members = set(taken)
    multi = {}
    walked = [reg for reg in regmap.registers if not reg.view]
    for reg in walked:
        multi[reg.cls] = multi.get(reg.cls, 0) + 1
    for reg in regmap.registers:
        w = reg.where
        validate_width(reg)
        if reg.same:
            if reg.cls not in classes:
                raise MapError("%s: '=' takes the fields of an earlier row of %s, and there is none" % (w, reg.cls))
            reg.fields = classes[reg.cls].fields
        width = reg.bits
        if reg.offset < 0 or reg.offset > 0xFFFFFF:
            raise MapError("%s: offset does not fit in 24 bits" % w)
        if (reg.repeat or reg.array) and reg.offset + (reg.count - 1) * (reg.repeat or reg.array)[1] > 0xFFFFFF:
            raise MapError("%s: the last element's offset 0x%X does not fit in 24 bits"
                           % (w, reg.offset + (reg.count - 1) * (reg.repeat or reg.array)[1]))
        if reg.ident is not None and not (0 <= reg.ident <= 0xFFFFFF):
            raise MapError("%s: identifier value does not fit in 24 bits" % w)
        if reg.repeat and reg.array:
            raise MapError("%s: a row is either repeat or array, not both" % w)
        if reg.ident is not None and reg.repeat:
            raise MapError("%s: id= names one register; it cannot be used with repeat" % w)
        if reg.pulse:
            if not reg.writable:
                raise MapError("%s: pulse bits on a read-side register" % w)
            if reg.shadowless:
                raise MapError("%s: pulse bits on a shadowless register" % w)
            if reg.pulse >> width:
                raise MapError("%s: pulse mask wider than the register" % w)
        if reg.offbus and reg.shadowless:
            raise MapError("%s: an off-bus register keeps its shadow; it cannot be shadowless" % w)
        used = 0
        positions = set()
        for field in reg.fields:
            if field.lsb + field.width > width:
                raise MapError("%s: field at bit %d (width %d) is outside the %d-bit register"
                               % (w, field.lsb, field.width, width))
            if used & field.mask:
                raise MapError("%s: fields overlap at bit %d" % (w, field.lsb))
            used |= field.mask
            positions.add(field.lsb)
        if len([f for f in reg.fields if f.name]) != len({f.name for f in reg.fields if f.name}):
            raise MapError("%s: two fields of one register share a name" % w)
        for field in reg.fields:
            for name, value in enumerators.get(field.kind, ()):
                if value >> field.width:
                    raise MapError("%s: enumerator %s=%d of %s does not fit the %d-bit field at bit %d"
                                   % (w, name, value, field.kind, field.width, field.lsb))
        reg.fields = sorted(reg.fields, key=lambda f: f.lsb)
        if reg.view:
            continue  # no class and no member of its own: validate_read_side_forms binds it
        if reg.cls in classes:
            if classes[reg.cls].shape() != reg.shape():
                raise MapError("%s: class %s is used with another access, width, pulse mask or field list at %s"
                               % (w, reg.cls, classes[reg.cls].where))
        else:
            classes[reg.cls] = reg
        if reg.member is None:
            reg.member = default_member(reg.cls)
            if multi[reg.cls] > 1:
                reg.member += "_%X" % reg.offset
        if reg.member in members or reg.member in RESERVED_MEMBERS or reg.member in multi \
                or reg.member in UNQUALIFIED_NAMES:
            raise MapError("%s: member name %r is taken; give the row name=..." % (w, reg.member))
        members.add(reg.member)
    validate_read_side_forms(regmap, walked)
    keys = {}
    for reg in regmap.registers:
        reg.read_bit_in_key = not regmap.readside_fields_only
        if reg.noid:
            continue
        for element in range(reg.count if reg.repeat else 1):
            key = reg.key(element)
            if key & 0xFFFFFF != key & ~0x40000000:
                raise MapError("%s: identifier value of element %d does not fit in 24 bits" % (reg.where, element))
            if key in keys:
                raise MapError("%s: key 0x%08X is also the key of %s" % (reg.where, key, keys[key].where))
            keys[key] = reg
    if len(keys) > 0x7FFF or sum(r.count if r.repeat else 1 for r in regmap.registers) > 0xFFFF:
        raise MapError("%s: too many registers for one map" % where)
    if sum(len(r.fields) for r in regmap.registers) > 0xFFFF:
        raise MapError("%s: too many fields for one map" % where)


def expand(regmap):
    """Records (one per row; a repeat row gives one per element) and keys, in record order; the
    read views follow the records (walked_count(records) tells where), each on its register's
    member."""
    records = []
    for reg in regmap.registers:
        if reg.view:
            continue
        if reg.repeat:
            count, stride = reg.repeat
            for element in range(count):
                records.append((reg, element, reg.offset + element * stride, "%s[%d]" % (reg.member, element)))
        else:
            records.append((reg, 0, reg.offset, reg.member))
    for reg in regmap.registers:
        if reg.view:
            records.append((reg, 0, reg.offset, reg.viewed.member))
    keys = []
    for index, (reg, element, _, _) in enumerate(records):
        if not reg.noid:
            keys.append((reg.key(element), index, reg))
    return records, keys


def walked_count(records):
    """How many of expand's records the walks visit (the read views come after them)."""
    return len([reg for reg, _, _, _ in records if not reg.view])


def field_identifiers(reg, operation):
    """The field identifiers of a key that an operation accepts ("get", "set" or "read"): a field
    in both views is named by its write view, and each view's own fields by that view alone."""
    named = [f for f in reg.fields if f.view != "shared"]
    refused = {"get": (), "set": ("read",), "read": ("write",)}[operation]
    return len([f for f in named if f.view not in refused])


def facts(regmap):
    if regmap.kind == "composite" and not regmap.registers:
        return {"map": regmap.qualified, "composite": True, "members": len(regmap.members)}
    records, keys = expand(regmap)
    walked = records[:walked_count(records)]
    result = {
        "map": regmap.qualified,
        "registers": sum(reg.array[0] if reg.array else 1 for reg, _, _, _ in walked),
        "keys": len(keys),
        "fields": sum(len(reg.fields) for _, _, reg in keys),
        "getIds": 0, "setIds": 0, "readIds": 0, "writeIds": 0,
        "flushKeys": 0, "refreshKeys": 0,
        "flushRegMapRecords": 0, "refreshRegMapRecords": 0,
    }
    for _, _, reg in keys:
        writable = reg.writable or reg.view  # a read view takes its whole identifier for set and flush
        if not reg.shadowless:
            result["getIds"] += 1 + field_identifiers(reg, "get")
        if writable and not reg.shadowless:
            result["setIds"] += 1 + field_identifiers(reg, "set")
        if reg.readable:
            result["readIds"] += 1 + field_identifiers(reg, "read")
        if writable:
            result["writeIds"] += 1 + field_identifiers(reg, "set")
            result["flushKeys"] += 1
        if reg.readable and not reg.shadowless:
            result["refreshKeys"] += 1
    for reg, _, _, _ in walked:
        elements = reg.array[0] if reg.array else 1
        if reg.offbus:
            continue
        if reg.writable and not reg.shadowless:
            result["flushRegMapRecords"] += elements
        if reg.readable and not reg.shadowless:
            result["refreshRegMapRecords"] += elements
    return result


# ---- Key lookup ---------------------------------------------------------------------------------

def build_lookup(keys):
    """A direct table over dense offsets, else an open-addressing hash table; both give the record.

    The direct table is indexed by ((offset << 2) | read-side bit) - (lowest offset << 2): the key
    rotated left by two, so one comparison bounds it."""
    values = [k for k, _, _ in keys]
    if not values:
        return {"kind": "direct", "first": 0, "span": 0, "slots": []}
    offsets = [k & 0xFFFFFF for k in values]
    first = min(offsets)
    span = ((max(offsets) - first) << 2) + 2
    if 2 * span <= DIRECT_TABLE_BYTES and span <= 64 * len(values) + 256:
        slots = [-1] * span
        for key, index, _ in keys:
            slots[(((key & 0xFFFFFF) - first) << 2) | (key >> 30)] = index
        return {"kind": "direct", "first": first << 2, "span": span, "slots": slots}
    bits = max(3, (2 * len(values) - 1).bit_length())
    size = 1 << bits
    best = None
    seed = 0x9E3779B1
    for _ in range(256):
        multiplier = seed | 1
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        slots = [-1] * size
        table = [0] * size
        cost = 0
        for key, index, _ in keys:
            slot = ((key * multiplier) & 0xFFFFFFFF) >> (32 - bits)
            while slots[slot] >= 0:
                slot = (slot + 1) & (size - 1)
                cost += 1
            slots[slot] = index
            table[slot] = key
        if best is None or cost < best[0]:
            best = (cost, multiplier, slots, table)
            if cost == 0:
                break
    _, multiplier, slots, table = best
    return {"kind": "hash", "multiplier": multiplier, "shift": 32 - bits, "span": size - 1, "slots": slots,
            "keys": table}


# The largest record a map object holds (tRecord64Pending) and the object's head before the first
# record: a record index below SET_TABLE_RECORDS surely lies at a byte offset a set entry can hold.
LARGEST_RECORD_BYTES = 40
SET_TABLE_RECORDS = (0x10000 - 16) // LARGEST_RECORD_BYTES - 1


def set_entries(records, keys):
    """The identifiers set takes on plain 32-bit shadowed registers (no pending word, no array, no
    read view), each with its record index, the field's lowest bit and width and whether it is a
    flag: the whole-register identifier, then each field's; at most 65535 (16-bit entry numbers)."""
    entries = []
    for key, index, reg in keys:
        if (reg.view or reg.viewed is not None or reg.array or not reg.writable or reg.layout != 0
                or reg.plain_whole or index >= SET_TABLE_RECORDS or len(entries) + 1 + len(reg.fields) > 0xFFFF):
            continue
        entries.append((key | 0x80000000, index, 0, 32, False))
        for field in reg.fields:
            entries.append((key | (reverse6(field.lsb) << 24), index, field.lsb, field.width, field.flag))
    return entries


def build_set_table(entries):
    """set's entries in an open-addressing table of at least two slots per entry, under the
    multiplier (of 256 tried) that leaves the fewest entries out of the first slot they hash to."""
    bits = max(1, (2 * len(entries) - 1).bit_length())
    size = 1 << bits
    best = None
    seed = 0x9E3779B1
    for _ in range(256):
        multiplier = seed | 1
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        slots = [None] * size
        displaced = steps = 0
        for entry in entries:
            slot = ((entry[0] * multiplier) & 0xFFFFFFFF) >> (32 - bits)
            if slots[slot] is not None:
                displaced += 1
            while slots[slot] is not None:
                slot = (slot + 1) & (size - 1)
                steps += 1
            slots[slot] = entry
        if best is None or (displaced, steps) < best[0]:
            best = ((displaced, steps), multiplier, slots)
            if displaced == 0:
                break
    _, multiplier, slots = best
    return {"multiplier": multiplier, "shift": 32 - bits, "mask": size - 1, "slots": slots}


def _gcd(a, b):
    while b:
        a, b = b, a % b
    return a


# ---- Emission ----------------------------------------------------------------------------------

def split_namespace(qualified):
    return qualified.split("::")


def open_namespace(namespace):
    return "".join("namespace %s {\n" % part for part in split_namespace(namespace))


def close_namespace(namespace):
    return "".join("} // namespace %s\n" % part for part in reversed(split_namespace(namespace)))


def hex_(value, digits=0):
    return "0x%0*X" % (digits, value)


def field_accessors(reg, field, cls_name):
    name = field.name
    lsb, width = field.lsb, field.width
    flag = "true" if field.flag else "false"
    if field.kind == "flag":
        vtype, to_value, from_raw = "bool", "value ? 1u : 0u", "%s != 0"
    elif field.kind == "int":
        vtype, to_value, from_raw = value_type(width), "value", "static_cast<%s>(%%s)" % value_type(width)
    else:
        vtype, to_value, from_raw = field.kind, "static_cast<uint64_t>(value)", "static_cast<%s>(%%s)" % field.kind
    st = "nQXAPALS100::tStatus& status"
    out = []
    if reg.writable:
        out.append("    %s& write%s(%s value, %s, bool force) { return writeField<%d, %d, %s>(%s, status, force); }"
                   % (cls_name, name, vtype, st, lsb, width, flag, to_value))
        if not reg.shadowless:
            out.append("    %s& set%s(%s value, %s) { return setField<%d, %d, %s>(%s, status); }"
                       % (cls_name, name, vtype, st, lsb, width, flag, to_value))
    if reg.readable and field.view != "write":
        out.append("    %s read%s(%s) { return %s; }" % (vtype, name, st, from_raw % ("readField<%d, %d>(status)" % (lsb, width))))
    if not reg.shadowless:
        out.append("    %s get%s() const { return %s; }" % (vtype, name, from_raw % ("getField<%d, %d>()" % (lsb, width))))
    return out


def emit_enums(regmap):
    out = []
    for path, values, _ in regmap.enums:
        parts = path.split("::")
        largest = max([v for _, v in values] + [0])
        widths = [f.width for r in regmap.registers for f in r.fields if f.kind == path] + [8, largest.bit_length()]
        underlying = value_type(max(widths))
        for part in parts[:-1]:
            out.append("namespace %s {" % part)
        body = ", ".join("%s = %s" % (n, hex_(v)) for n, v in values)
        out.append("enum %s : %s { %s };" % (parts[-1], underlying, body))
        for part in reversed(parts[:-1]):
            out.append("} // namespace %s" % part)
    return out


def generated_by(regmap):
    return "// Generated by tools/regmap_gen from %s. Do not edit." % os.path.basename(regmap.path)


def header_preamble(regmap):
    out = [generated_by(regmap), "#pragma once", "", "#include <stddef.h>", "#include <stdint.h>", "",
           '#include "register_access/regmap.h"', '#include "register_access/regmap_tables.h"']
    if regmap.accessor_header:
        out.append('#include "%s"' % regmap.accessor_header)
    for include in regmap.includes:
        out.append('#include "%s"' % include)
    return out


def common_members(regmap):
    return [
        "  using tAccessor = %s;" % regmap.accessor,
        "  static constexpr char kSourceFile[] = %s;" % cxx_string(regmap.source),
        "  static constexpr char kVersion[] = %s;" % cxx_string(regmap.version),
        "  static constexpr char kOldestCompatibleVersion[] = %s;" % cxx_string(regmap.oldest),
    ]


STATUS_PARAMETER = "nQXAPALS100::tStatus& status"
# The interface's operations on one register by identifier, with their parameters.
IDENTIFIER_OPERATIONS = [
    ("get", "unsigned int identifier, unsigned long& value, %s, unsigned int index" % STATUS_PARAMETER),
    ("set", "unsigned int identifier, unsigned long value, %s, unsigned int index" % STATUS_PARAMETER),
    ("read", "unsigned int identifier, unsigned long& value, %s, unsigned int index" % STATUS_PARAMETER),
    ("write", "unsigned int identifier, unsigned long value, bool force, %s, unsigned int index" % STATUS_PARAMETER),
    ("flush", "unsigned int identifier, bool force, %s, unsigned int index" % STATUS_PARAMETER),
    ("refresh", "unsigned int identifier, %s, unsigned int index" % STATUS_PARAMETER),
]
FORMAT_PARAMETERS = ("unsigned int identifier, unsigned int& count, arm::FieldType* types,\n"
                     "                         unsigned long* masks, %s" % STATUS_PARAMETER)


def parameter_name(parameter):
    """The name one parameter declares ("unsigned long& value": value)."""
    return parameter.split()[-1].lstrip("&*")


def parameter_names(parameters):
    return [parameter_name(parameter) for parameter in parameters.split(",")]


def unnamed_except(parameters, kept):
    """The parameter list with the names outside kept left out."""
    out = []
    for parameter in parameters.split(","):
        name = parameter_name(parameter)
        out.append(parameter if name in kept else parameter[:parameter.rindex(name)].rstrip())
    return ",".join(out)


def constructor_parameters(regmap):
    if regmap.window:
        return "tAccessor* accessor, uint32_t base, uint32_t windowOffset, uint32_t windowSize"
    return "tAccessor* accessor, uint32_t baseOffset"


def interface_declarations(regmap):
    st = STATUS_PARAMETER
    name = regmap.cls
    built = ([] if regmap.window else
             ["  // Built on (accessor, base offset): every register lies at base offset + its offset and is",
              "  // always present; reinitialize changes nothing."])
    return built + [
        "  %s(%s);" % (name, constructor_parameters(regmap)),
        "",
    ] + ["  void %s(%s) override;" % operation for operation in IDENTIFIER_OPERATIONS] + [
        "  void getRegisterFormat(%s) const override;" % FORMAT_PARAMETERS,
        "  void flushRegMap(bool force, %s) override;" % st,
        "  void refreshRegMap(%s) override;" % st,
        "  void markDirtyRegMap() override;",
        "  const char* getVersion() const override { return kVersion; }",
        "  const char* getOldestCompatibleVersion() const override { return kOldestCompatibleVersion; }",
        "  ~%s() override {}" % name,
        "  void reinitialize() override;",
        "",
        "  // The accessor is a plain pointer its owner may swap (list-mode snooping does).",
        "  tAccessor* getAccessor() const { return static_cast<tAccessor*>(trailer_.accessor); }",
        "  const arm::tTrailer& regmapTrailer() const { return trailer_; }",
    ]


def class_opening(regmap, *comment):
    """After the includes: the namespace with the enums, then the class (below the comment) with its
    public members common to every map."""
    return (["", open_namespace(regmap.namespace).rstrip()] + emit_enums(regmap) + [""] + list(comment)
            + ["class %s : public arm::DynamicAccessInterfaceBase<nQXAPALS100::tStatus> {" % regmap.cls, "public:"]
            + common_members(regmap) + [""])


def class_text(regmap, out):
    """The header: out, then the class's private trailer, and the namespace closed."""
    return "\n".join(out + ["", "private:", "  arm::tTrailer trailer_;", "};", "",
                            close_namespace(regmap.namespace).rstrip()]) + "\n"


def emit_map_header(regmap):
    records, keys = expand(regmap)
    f = facts(regmap)
    out = header_preamble(regmap) + member_includes(regmap)
    if regmap.members:
        out += class_opening(regmap, "// A composite with registers of its own: its records, then its member maps held by",
                             "// value, built on the composite's accessor at base + member offset. The walks take",
                             "// the own registers first, then the members; identifiers reach the own registers only.")
    else:
        out += class_opening(regmap)
    out.append("  // Register classes.")
    emitted = set()
    for reg in regmap.registers:
        if reg.cls in emitted or reg.view:
            continue
        emitted.add(reg.cls)
        traits = "arm::tRegisterTraits<%d, %d, %s, %s, %sull>" % (
            ACCESS_KINDS[reg.access], reg.bits, str(reg.shadowless).lower(),
            str(reg.pending).lower(), hex_(reg.pulse))
        out.append("  class %s : public arm::tRegister<%s, %s, %s> {" % (reg.cls, reg.cls, regmap.cls, traits))
        out.append("  public:")
        for field in reg.fields:
            if field.name:
                out.extend(field_accessors(reg, field, reg.cls))
        out.append("  };")
    out.append("")
    out.extend(interface_declarations(regmap))
    out.append("  arm::tKeptRecord keep(unsigned int identifier, unsigned int index) override;")
    if regmap.members:
        out.extend(member_accessor_setters(regmap))
    else:
        out.append("  void setAccessor(tAccessor* accessor) { trailer_.accessor = accessor; }")
    out.append("")
    out.append("  static const arm::tMapInfo kRegMapInfo;")
    out.append("  static constexpr arm::tRegMapFacts kRegMapFacts = {%s};" % ", ".join(
        str(f[k]) for k in ("registers", "keys", "fields", "getIds", "setIds", "readIds", "writeIds",
                            "flushKeys", "refreshKeys", "flushRegMapRecords", "refreshRegMapRecords")))
    out.append("")
    out.append("  // Registers, in record order.")
    for reg in regmap.registers:
        if reg.view:
            continue
        if reg.repeat or reg.array:
            out.append("  %s %s[%d];" % (reg.cls, reg.member, reg.count))
        else:
            out.append("  %s %s;" % (reg.cls, reg.member))
    if regmap.members:
        out.append("")
        out.append("  // Members, in member order.")
        for member in regmap.members:
            out.append("  %s %s;" % (member.cls, member.name))
    return class_text(regmap, out)


def member_includes(regmap):
    out = []
    for member in regmap.members:
        include = '#include "%s"' % member_header(member.cls)
        if include not in out:
            out.append(include)
    return out


def member_accessor_setters(regmap):
    out = ["  // Rebinds this map and every member (recursively).",
           "  void setAccessor(tAccessor* accessor) {",
           "    trailer_.accessor = accessor;",
           "    setMemberAccessors(accessor);",
           "  }",
           "  // Rebinds every member (recursively) and keeps this map's own accessor.",
           "  void setMemberAccessors(tAccessor* accessor) {"]
    for member in regmap.members:
        out.append("    %s.setAccessor(accessor);" % member.name)
    if not regmap.members:
        out.append("    (void)accessor;")
    out.append("  }")
    return out


def source_preamble(regmap, *lines):
    """The first lines of a map's source: its header, the given lines, and its namespace opened."""
    return ([generated_by(regmap), '#include "regmaps/%s.h"' % regmap.stem, ""] + list(lines)
            + [open_namespace(regmap.namespace).rstrip(), ""])


def source_text(regmap, out, functions):
    """The source: out, then the functions one blank line apart, and the namespace closed."""
    return "\n".join(out + ["\n\n".join(functions), "", close_namespace(regmap.namespace).rstrip()]) + "\n"


RECORD_TYPES = ["arm::tRecord32", "arm::tRecord32Pending", "arm::tRecord64", "arm::tRecord64Pending",
                "arm::tRecordDirect", "arm::tRecordDirect", "arm::tRecord8"]


def walk_runs(records, reaches, by_pulse):
    """The runs of one walk: the record elements the walk reaches, in record order, cut where the
    layout (or, with by_pulse, the pulse mask) changes or a record is left out. Each run is
    (layout, pulse mask, [member expression])."""
    runs = []
    previous = None
    for reg, _, _, member in records:
        if not reaches(reg):
            previous = None
            continue
        elements = (["%s[%d]" % (reg.member, e) for e in range(reg.array[0])] if reg.array else [member])
        shape = (reg.layout, reg.pulse if by_pulse else 0)
        if shape != previous:
            runs.append((shape[0], shape[1], []))
            previous = shape
        runs[-1][2].extend(elements)
    # Counts fit the run record's 16 bits.
    cut = []
    for layout, pulse, elements in runs:
        for start in range(0, len(elements), 0xFFFF):
            cut.append((layout, pulse, elements[start:start + 0xFFFF]))
    return cut


def flush_walked(reg):
    return reg.writable and not reg.shadowless and not reg.offbus


def refresh_walked(reg):
    return reg.readable and not reg.shadowless and not reg.offbus


def dirty_walked(reg):
    return not reg.shadowless


def emit_walk_plans(regmap, records):
    """The three walks' runs (constant tables), with the proof that each run's records are adjacent,
    so that the engine steps through a run by its layout's record size."""
    cls = regmap.cls
    out = []
    proven = set()
    plans = {}
    for name, reaches, by_pulse in (("Flush", flush_walked, True), ("Refresh", refresh_walked, False),
                                    ("Dirty", dirty_walked, False)):
        runs = walk_runs(records, reaches, by_pulse)
        plans[name] = len(runs)
        if not runs:
            continue
        out.append("constexpr arm::tWalkRun k%sWalk[] = {" % name)
        for layout, pulse, elements in runs:
            out.append("    {offsetof(%s, %s), %d, %d, %sull},  // %s%s"
                       % (cls, elements[0], len(elements), layout, hex_(pulse), elements[0],
                          (" .. " + elements[-1]) if len(elements) > 1 else ""))
        out.append("};")
        # Every record is at least its layout's size (its class derives from the layout and adds no
        # data), so a run whose ends are (count - 1) record sizes apart holds adjacent records.
        for layout, _, elements in runs:
            record = RECORD_TYPES[layout]
            if len(elements) > 1 and (elements[0], elements[-1]) not in proven:
                proven.add((elements[0], elements[-1]))
                out.append("static_assert(offsetof(%s, %s) - offsetof(%s, %s) == %d * sizeof(%s));"
                           % (cls, elements[-1], cls, elements[0], len(elements) - 1, record))
        out.append("")
    return out, plans


def emit_map_source(regmap):
    records, keys = expand(regmap)
    cls = regmap.cls
    out = source_preamble(regmap, "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"", "") + ["namespace {", ""]
    # Records.
    if records:
        out.append("constexpr arm::tRecordInfo kRecords[] = {")
        for reg, element, offset, member in records:
            flags = record_flags(reg)
            stride = reg.array[1] if reg.array else 0
            if reg.array:
                member_expr = "%s[0]" % reg.member
            else:
                member_expr = member
            # A read view lies on its register's record.
            shape = reg.viewed if reg.view else reg
            out.append("    {%s, %s, offsetof(%s, %s), %d, sizeof(%s::%s), %d, %d, %sull},  // %s%s"
                       % (hex_(offset), hex_(stride), cls, member_expr, reg.array[0] if reg.array else 1,
                          cls, shape.cls, shape.layout, flags, hex_(shape.pulse), reg.cls,
                          " (read view)" if reg.view else ""))
        out.append("};")
        out.append("")
    # Fields and keys: the key table runs parallel to the record table.
    fields = []
    key_rows = []
    keyed = {index: key for key, index, _ in keys}
    for index, (reg, element, offset, member) in enumerate(records):
        if index not in keyed:
            key_rows.append("    {0x0ull, arm::kNoKey, 0, 0},  // %s (no identifier)" % member)
            continue
        first = len(fields)
        starts = 0
        for field in reg.fields:
            fields.append(field)
            starts |= 1 << field.lsb
        key_rows.append("    {%sull, %s, %d, %d},  // %s" % (hex_(starts), hex_(keyed[index], 8), first,
                                                         len(reg.fields), member))
    if fields:
        out.append("constexpr arm::tFieldInfo kFields[] = {")
        for field in fields:
            out.append("    {%d, %d, %d},%s" % (field.lsb, field.width, field_flags(field),
                                               ("  // " + field.name) if field.name else ""))
        out.append("};")
        out.append("")
    if key_rows:
        out.append("constexpr arm::tKeyInfo kKeys[] = {")
        out.extend(key_rows)
        out.append("};")
        out.append("")
    lookup = build_lookup(keys)
    if lookup["slots"]:
        out.append("constexpr int16_t kSlots[] = {")
        slots = lookup["slots"]
        for i in range(0, len(slots), 16):
            out.append("    " + ", ".join(str(s) for s in slots[i:i + 16]) + ",")
        out.append("};")
        out.append("")
    if lookup["kind"] == "hash":
        out.append("constexpr uint32_t kSlotKeys[] = {")
        table = lookup["keys"]
        for i in range(0, len(table), 8):
            out.append("    " + ", ".join(hex_(k, 8) for k in table[i:i + 8]) + ",")
        out.append("};")
        out.append("")
    decoded = set_entries(records, keys)
    if decoded:
        table = build_set_table(decoded)
        out.append("// set's identifiers on plain 32-bit registers (identifier, field mask, record, lowest bit, flag),")
        out.append("// after entry 0, which names none, and their numbers in the slots of an open-addressing table.")
        out.append("constexpr arm::tSetEntry kSetEntries[] = {")
        out.append("    {},")
        numbers = {}
        for identifier, index, lsb, width, flag in decoded:
            numbers[identifier] = len(numbers) + 1
            out.append("    {%s, %s, kRecords[%d].member, %d%s},"
                       % (hex_(identifier, 8), hex_(((1 << width) - 1) << lsb), index, lsb, ", true" if flag else ""))
        out.append("};")
        out.append("")
        out.append("constexpr uint16_t kSetSlots[] = {")
        slots = [0 if entry is None else numbers[entry[0]] for entry in table["slots"]]
        for i in range(0, len(slots), 16):
            out.append("    " + ", ".join(str(n) for n in slots[i:i + 16]) + ",")
        out.append("};")
        out.append("")
    walk_tables, plans = emit_walk_plans(regmap, records[:walked_count(records)])
    out.extend(walk_tables)
    out.append("} // namespace")
    out.append("")
    if lookup["kind"] == "direct":
        lookup_init = "{%s, %s, %d, nullptr, nullptr, 0, 0, 0}" % (
            "kSlots" if lookup["slots"] else "nullptr", hex_(lookup["first"]), lookup["span"])
    else:
        lookup_init = "{nullptr, 0, 0, kSlots, kSlotKeys, %su, %d, %s}" % (
            hex_(lookup["multiplier"]), lookup["shift"], hex_(lookup["span"]))
    out.extend(accessor_width_checks(regmap))
    out.append("constinit const arm::tMapInfo %s::kRegMapInfo = {" % cls)
    out.append("    %s, %d," % ("kRecords" if records else "nullptr", walked_count(records)))
    out.append("    %s," % ("kKeys" if key_rows else "nullptr"))
    out.append("    %s," % ("kFields" if fields else "nullptr"))
    out.append("    %s," % lookup_init)
    out.append("    &arm::tAccessOpsFor<%s::tAccessor>::kOps," % cls)
    out.append("    offsetof(%s, trailer_)," % cls)
    out.append("    %s," % ("true" if regmap.start_dirty else "false"))
    out.append("    kSourceFile, kVersion, kOldestCompatibleVersion,")
    out.append("    %s," % ("true" if regmap.readside_fields_only else "false"))
    if decoded:
        out.append("    {kSetSlots, kSetEntries, %su, %d, %s},"
                   % (hex_(table["multiplier"]), table["shift"], hex_(table["mask"])))
    else:
        out.append("    arm::kNoSetTable,")
    for name in ("Flush", "Refresh", "Dirty"):
        out.append("    {%s, %d}," % (("k%sWalk" % name) if plans[name] else "nullptr", plans[name]))
    out.append("};")
    out.append("")
    st = STATUS_PARAMETER
    inits = ["%s(accessor, base + %sU, %sU, %sU)" % (m.name, hex_(m.offset), hex_(m.window[0]), hex_(m.window[1]))
             for m in regmap.members]
    inits.append("trailer_{accessor, base, windowOffset, windowSize}" if regmap.window
                 else "trailer_{accessor, baseOffset, 0, arm::kFullWindowSize}")
    body = [
        ("%s::%s(%s)\n"
         "    : %s {\n"
         "  arm::engine::reinitialize(kRegMapInfo, this, this);\n}"
         % (cls, cls, constructor_parameters(regmap), ",\n      ".join(inits))),
    ] + ["void %s::%s(%s) {\n  arm::engine::%s(kRegMapInfo, this, %s);\n}"
         % (cls, name, parameters, "setInMap" if name == "set" and decoded else name,
            ", ".join(parameter_names(parameters)))
         for name, parameters in IDENTIFIER_OPERATIONS] + [
        ("void %s::getRegisterFormat(%s) const {\n"
         "  arm::engine::getRegisterFormat(kRegMapInfo, identifier, count, types, masks, status);\n}"
         % (cls, FORMAT_PARAMETERS)),
        ("arm::tKeptRecord %s::keep(unsigned int identifier, unsigned int index) {\n"
         "  return arm::engine::keep(kRegMapInfo, this, identifier, index);\n}" % cls),
    ] + map_walks(regmap)
    return source_text(regmap, out, body)


def record_flags(reg):
    """tRecordFlags of a record or read view row."""
    if reg.view:
        return 1 | 2  # a read view takes both whole identifiers, for set and flush too
    return ((1 if reg.readable else 0) | (2 if reg.writable else 0) | (4 if reg.array else 0)
            | (8 if reg.offbus else 0) | (0x10 if reg.plain_whole else 0))


def field_flags(field):
    """tFieldFlags of a field: flag, and which view alone has it."""
    return ((1 if field.flag else 0) | {None: 0, "write": 2, "read": 4, "shared": 8}[field.view])


def accessor_width_checks(regmap):
    """The widths the map's registers use, each checked against the accessor kind."""
    widths = sorted({reg.bits for reg in regmap.registers})
    return ['static_assert(arm::kAccessorHas<%s::tAccessor, %d>, "the accessor kind has no %d-bit reads and writes");'
            % (regmap.cls, bits, bits) for bits in widths] + ([""] if widths else [])


def each_member_of(regmap, statement):
    """The statement (with %s for the member) for each member in turn."""
    return "".join("  %s\n" % (statement % m.name) for m in regmap.members)


def each_member_merged_of(regmap, call):
    """The call on each member with a clean status of its own, merged into the caller's when it holds
    a code (merging a clean status changes nothing) and then cleared for the next member: one status,
    in a block of its own, serves the walk."""
    if not regmap.members:
        return ""
    return "  {\n    nQXAPALS100::tStatus fresh;\n%s  }\n" % "".join(
        "    %s.%s;\n    if (!fresh.isClean()) {\n      status.merge(fresh);\n      fresh.clear();\n    }\n"
        % (m.name, call) for m in regmap.members)


def map_walks(regmap):
    """The walks: the map's own registers through the engine, then each member with a fresh status
    merged into the caller's; marking and reinitializing likewise."""
    cls = regmap.cls
    st = STATUS_PARAMETER
    if not regmap.members:
        reinitialize = ("void %s::reinitialize() { arm::engine::reinitialize(kRegMapInfo, this, this); }" % cls
                        if regmap.window else
                        "// Without a window the map never returns to its initial state.\nvoid %s::reinitialize() {}"
                        % cls)
        return [
            ("void %s::flushRegMap(bool force, %s) { arm::engine::flushRegMap(kRegMapInfo, this, force, status); }"
             % (cls, st)),
            ("void %s::refreshRegMap(%s) { arm::engine::refreshRegMap(kRegMapInfo, this, status); }" % (cls, st)),
            "void %s::markDirtyRegMap() { arm::engine::markDirtyRegMap(kRegMapInfo, this); }" % cls,
            reinitialize,
        ]

    def each_member(statement):
        return each_member_of(regmap, statement)

    def each_member_merged(call):
        return each_member_merged_of(regmap, call)

    return [
        ("void %s::flushRegMap(bool force, %s) {\n  if (status.isFatal()) return;\n"
         "  arm::engine::flushRegMap(kRegMapInfo, this, force, status);\n%s}"
         % (cls, st, each_member_merged("flushRegMap(force, fresh)"))),
        ("void %s::refreshRegMap(%s) {\n  if (status.isFatal()) return;\n"
         "  arm::engine::refreshRegMap(kRegMapInfo, this, status);\n%s}"
         % (cls, st, each_member_merged("refreshRegMap(fresh)"))),
        ("void %s::markDirtyRegMap() {\n  arm::engine::markDirtyRegMap(kRegMapInfo, this);\n%s}"
         % (cls, each_member("%s.markDirtyRegMap();"))),
        ("void %s::reinitialize() {\n  arm::engine::reinitialize(kRegMapInfo, this, this);\n%s}"
         % (cls, each_member("%s.reinitialize();"))),
    ]


def member_header(cls):
    stem = cls.rsplit("::", 1)[1]
    return "regmaps/%s.h" % (stem[1:] if stem.startswith("t") else stem)


def emit_composite_header(regmap):
    out = header_preamble(regmap)
    for member in regmap.members:
        include = '#include "%s"' % member_header(member.cls)
        if include not in out:
            out.append(include)
    out += class_opening(regmap, "// A composite: member maps held by value, built on the composite's accessor at",
                         "// base + member offset. Its own per-register operations reach no register.")
    out.extend(interface_declarations(regmap))
    out.append("  // Rebinds this map and every member (recursively).")
    out.append("  void setAccessor(tAccessor* accessor) {")
    out.append("    trailer_.accessor = accessor;")
    out.append("    setMemberAccessors(accessor);")
    out.append("  }")
    out.append("  // Rebinds every member (recursively) and keeps this map's own accessor.")
    out.append("  void setMemberAccessors(tAccessor* accessor) {")
    for member in regmap.members:
        out.append("    %s.setAccessor(accessor);" % member.name)
    if not regmap.members:
        out.append("    (void)accessor;")
    out.append("  }")
    out.append("")
    out.append("  // Members, in member order.")
    for member in regmap.members:
        out.append("  %s %s;" % (member.cls, member.name))
    return class_text(regmap, out)


def emit_composite_source(regmap):
    cls = regmap.cls
    st = STATUS_PARAMETER
    inits = ["%s(accessor, base + %sU, %sU, %sU)" % (m.name, hex_(m.offset), hex_(m.window[0]), hex_(m.window[1]))
             for m in regmap.members]
    inits.append("trailer_{accessor, base, windowOffset, windowSize}")
    # Each member in turn; a flush or refresh reaches every member with a status of its own.
    def each_member(statement):
        return each_member_of(regmap, statement)

    def each_member_merged(call):
        return each_member_merged_of(regmap, call)

    walk_flush = each_member_merged("flushRegMap(force, fresh)")
    walk_refresh = each_member_merged("refreshRegMap(fresh)")
    mark = each_member("%s.markDirtyRegMap();")
    reinit = each_member("%s.reinitialize();")
    # A composite's own operations by identifier reach no register: get and read answer 0.
    refusals = []
    for name, parameters in IDENTIFIER_OPERATIONS:
        answers = "unsigned long& value" in parameters
        kept = ("value", "status") if answers else ("status",)
        refusal = "  arm::engine::refuseIdentifier(status, kSourceFile);\n"
        if answers:
            refusal = "  if (status.isFatal()) return;\n%s  value = 0;\n" % refusal
        refusals.append("void %s::%s(%s) {\n%s}" % (cls, name, unnamed_except(parameters, kept), refusal))
    body = [
        "%s::%s(tAccessor* accessor, uint32_t base, uint32_t windowOffset, uint32_t windowSize)\n    : %s {}"
        % (cls, cls, ",\n      ".join(inits)),
    ] + refusals + [
        ("void %s::getRegisterFormat(unsigned int, unsigned int& count, arm::FieldType*, unsigned long*,\n"
         "                         %s) const {\n  arm::engine::refuseFormat(count, status, kSourceFile);\n}"
         % (cls, st)),
        ("void %s::flushRegMap(bool force, %s) {\n  if (status.isFatal()) return;\n%s%s}"
         % (cls, st, walk_flush, "" if regmap.members else "  (void)force;\n")),
        ("void %s::refreshRegMap(%s) {\n  if (status.isFatal()) return;\n%s}" % (cls, st, walk_refresh)),
        "void %s::markDirtyRegMap() {\n%s}" % (cls, mark),
        "void %s::reinitialize() {\n%s}" % (cls, reinit),
    ]
    return source_text(regmap, source_preamble(regmap), body)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def generate(regmap, outdir):
    directory = os.path.join(outdir, "regmaps")
    os.makedirs(directory, exist_ok=True)
    if regmap.kind == "map" or regmap.registers:
        header, source = emit_map_header(regmap), emit_map_source(regmap)
    else:
        header, source = emit_composite_header(regmap), emit_composite_source(regmap)
    write_if_changed(os.path.join(directory, regmap.stem + ".h"), header)
    write_if_changed(os.path.join(directory, regmap.stem + ".cpp"), source)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    try:
        if argv[0] == "--facts":
            print(json.dumps([facts(parse(path)) for path in argv[1:]], indent=2))
        elif argv[0] == "--check":
            for path in argv[1:]:
                parse(path)
        else:
            outdir = argv[0]
            for path in argv[1:]:
                generate(parse(path), outdir)
    except MapError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
