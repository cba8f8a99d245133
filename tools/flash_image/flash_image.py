#!/usr/bin/env python3
"""Factory flash image tool: turns a flash layout file into the image the simulated board loads.

The layout (see README.md) names the device size, the core partition ids and one partition a line.
Partitions are placed in line order at the lowest free block boundary. Each is stored as its data
followed by the CRC-32 of the data (little-endian); the partition table is stored twice, the
primary copy in the last block and the secondary copy in the block before it: a 14-byte header
(format version 1, oldest compatible version 1, header size 14, entry size 17, entry count), one
17-byte entry per partition in ascending id order (id, flash offset, data length, data length + 4,
flags), the CRC-32 of all of that, and 0xFF up to an even length.

The image file: "QXNORIMG", u32 format 1, u32 flash size, u32 block size, u32 block count n, then n
records of a u32 block index and the block's bytes. Blocks that hold only 0xFF are left out.

Usage: flash_image.py LAYOUT OUTPUT
A layout that cannot be built stops with "file:line: reason" and exit status 1.
"""

import struct
import sys
import zlib

BLOCK_SIZE = 0x40000
SIZES = {"64M": 64 << 20, "128M": 128 << 20, "256M": 256 << 20}
FLAGS = {"protected": 1, "fixed": 2, "reserved": 4}
IMAGE_MAGIC = b"QXNORIMG"
IMAGE_FORMAT = 1

# The bridge's capability list at the start of the flash: the pointer word at 0x0C names the
# selector word; selector bit 0 clear means the list starts at the word at 0x10.
CAP_POINTER, CAP_START0, CAP_START1 = 0x0C, 0x10, 0x14
CAP_SELECTOR = 0x20
CAP_SERIAL, CAP_GEOGRAPHIC, CAP_SPECIFIC = 0x40, 0x80, 0xC0
# Geographic-address descriptor: direct mode (1), 16-bit read (2 << 8), shift 3.
CAP_GEOGRAPHIC_DESCRIPTOR = 1 | (2 << 8) | (3 << 16)

# Raw configuration bitstream words (big-endian in the stream).
SYNC_WORD = 0xAA995566
NOOP = 0x20000000


class LayoutError(Exception):
    pass


def parse_number(text, where):
    try:
        scale = 1
        if text[-1:] in ("K", "M"):
            scale = 1024 if text[-1] == "K" else 1 << 20
            text = text[:-1]
        return int(text, 0) * scale
    except (ValueError, IndexError):
        raise LayoutError("%s: '%s' is not a number" % (where, text))


def tokens(line, where):
    """Splits a line into words; a double-quoted text is one word; '#' outside a text starts a
    comment."""
    words, current, quoted, inside = [], "", False, False
    for char in line:
        if char == "#" and not inside:
            break
        if char == '"':
            inside = not inside
            quoted = True
        elif char.isspace() and not inside:
            if current or quoted:
                words.append(current)
            current, quoted = "", False
        else:
            current += char
    if inside:
        raise LayoutError("%s: unterminated text" % where)
    if current or quoted:
        words.append(current)
    return words


def capabilities(arguments, where):
    fields = {}
    for argument in arguments:
        key, _, value = argument.partition("=")
        if key not in ("serial", "geographic-register", "specific") or not value:
            raise LayoutError("%s: capabilities take serial=, geographic-register= and specific=" % where)
        fields[key] = value
    if len(fields) != 3:
        raise LayoutError("%s: capabilities need serial=, geographic-register= and specific=" % where)
    serial = parse_number(fields["serial"], where)
    register = parse_number(fields["geographic-register"], where)
    specific = bytes(int(byte, 16) for byte in fields["specific"].split(","))
    data = bytearray(b"\xff" * (CAP_SPECIFIC + 8 + len(specific)))

    def put(offset, value):
        data[offset:offset + 4] = struct.pack("<I", value)

    put(CAP_POINTER, CAP_SELECTOR)
    put(CAP_START0, CAP_SERIAL)
    put(CAP_START1, 0)
    put(CAP_SELECTOR, 0)
    # Serial number, its next pointer relative (kind 2).
    put(CAP_SERIAL, (4 << 16) | (CAP_GEOGRAPHIC - CAP_SERIAL) | 2)
    put(CAP_SERIAL + 4, serial & 0xFFFFFFFF)
    put(CAP_SERIAL + 8, serial >> 32)
    # Geographic address, its next pointer absolute (kind 0).
    put(CAP_GEOGRAPHIC, (0x4741 << 16) | CAP_SPECIFIC)
    put(CAP_GEOGRAPHIC + 4, register)
    put(CAP_GEOGRAPHIC + 8, CAP_GEOGRAPHIC_DESCRIPTOR)
    # Device-specific bytes, the last record.
    put(CAP_SPECIFIC, 1 << 16)
    put(CAP_SPECIFIC + 4, len(specific))
    data[CAP_SPECIFIC + 8:] = specific
    return bytes(data)


def pattern(identifier, size):
    """Byte i of partition id is (7 * i + id) mod 256."""
    period = bytes((7 * i + identifier) & 0xFF for i in range(256))
    return (period * (size // 256 + 1))[:size]


def bitstream(frame_bytes, where):
    """A configuration bitstream in raw form: padding, bus-width pattern, sync word, type-1 packets,
    one type-2 frame-data packet of frame_bytes bytes and closing no-ops."""
    if frame_bytes <= 0 or frame_bytes % 4 != 0:
        raise LayoutError("%s: frame data is a positive multiple of 4 bytes" % where)
    words = [0xFFFFFFFF] * 8 + [0x000000BB, 0x11220044, 0xFFFFFFFF, 0xFFFFFFFF, SYNC_WORD, NOOP]
    words += [0x30008001, 0x00000007, NOOP, NOOP]           # command: reset CRC
    words += [0x30018001, 0x03651093]                       # device identifier
    words += [0x30008001, 0x00000001]                       # command: write configuration
    words += [0x30002001, 0x00000000]                       # frame address 0
    words += [0x30004000, 0x50000000 | (frame_bytes // 4)]  # frame data: type 1 then type 2
    head = b"".join(struct.pack(">I", word) for word in words)
    frame = (b"\x00\x00\x00\x00" * 7 + b"\x51\x58\x97\x13") * (frame_bytes // 32) + b"\x00" * (frame_bytes % 32)
    tail = b"".join(struct.pack(">I", word) for word in [0x30008001, 0x0000000D] + [NOOP] * 16)  # desynchronise
    return head + frame + tail


def content(identifier, words, where):
    if not words:
        raise LayoutError("%s: the partition has no content" % where)
    kind, arguments = words[0], words[1:]
    if kind == "capabilities":
        return capabilities(arguments, where)
    if kind in ("pattern", "bitstream"):
        if len(arguments) != 1:
            raise LayoutError("%s: %s takes one size" % (where, kind))
        size = parse_number(arguments[0], where)
        if kind == "bitstream":
            return bitstream(size, where)
        if size <= 0:
            raise LayoutError("%s: a pattern has at least one byte" % where)
        return pattern(identifier, size)
    if kind == "text":
        if len(arguments) != 1 or not arguments[0]:
            raise LayoutError("%s: text takes one quoted text" % where)
        return arguments[0].encode("ascii")
    raise LayoutError("%s: unknown content '%s'" % (where, kind))


def parse(path):
    """Returns (flash size, core ids, partitions as dicts with id, flags, data, line)."""
    size, core, partitions = None, None, []
    with open(path) as handle:
        lines = handle.read().splitlines()
    for number, raw in enumerate(lines, 1):
        where = "%s:%d" % (path, number)
        words = tokens(raw, where)
        if not words:
            continue
        keyword = words[0]
        if keyword == "flash":
            if size is not None or len(words) != 2 or words[1] not in SIZES:
                raise LayoutError("%s: 'flash' is given once, as 64M, 128M or 256M" % where)
            size = SIZES[words[1]]
        elif keyword == "core":
            if core is not None or len(words) < 2:
                raise LayoutError("%s: 'core' lists the core partition ids once" % where)
            core = [parse_number(word, where) for word in words[1:]]
        elif keyword == "partition":
            if len(words) < 4:
                raise LayoutError("%s: partition ID FLAGS CONTENT..." % where)
            identifier = parse_number(words[1], where)
            if not 0 < identifier <= 0xFFFFFFFF:
                raise LayoutError("%s: partition id %d is not usable" % (where, identifier))
            if any(p["id"] == identifier for p in partitions):
                raise LayoutError("%s: partition %d is given twice" % (where, identifier))
            flags = 0
            if words[2] != "-":
                for flag in words[2].split(","):
                    if flag not in FLAGS:
                        raise LayoutError("%s: unknown flag '%s'" % (where, flag))
                    flags |= FLAGS[flag]
            partitions.append({"id": identifier, "flags": flags, "data": content(identifier, words[3:], where),
                               "where": where, "capabilities": words[3] == "capabilities"})
        else:
            raise LayoutError("%s: unknown keyword '%s'" % (where, keyword))
    end = "%s:%d" % (path, len(lines))
    if size is None:
        raise LayoutError("%s: no 'flash' line" % end)
    for identifier in core or []:
        if not any(p["id"] == identifier for p in partitions):
            raise LayoutError("%s: core partition %d has no partition line" % (end, identifier))
    return size, core or [], partitions


def place(size, partitions):
    """Gives every partition its offset, in line order, at the next free block boundary."""
    data_end = size - 2 * BLOCK_SIZE
    offset = 0
    for partition in partitions:
        stored = len(partition["data"]) + 4
        reserved = (stored + BLOCK_SIZE - 1) // BLOCK_SIZE * BLOCK_SIZE
        if offset + reserved > data_end:
            raise LayoutError("%s: partition %d does not fit below the table copies" %
                              (partition["where"], partition["id"]))
        if partition["capabilities"] and offset != 0:
            raise LayoutError("%s: the capability records must lie at offset 0" % partition["where"])
        partition["offset"] = offset
        offset += reserved


def table(partitions):
    """One stored copy of the partition table, CRC and padding included."""
    entries = sorted(partitions, key=lambda p: p["id"])
    body = struct.pack("<BBIII", 1, 1, 14, 17, len(entries))
    for p in entries:
        length = len(p["data"])
        body += struct.pack("<IIIIB", p["id"], p["offset"], length, length + 4, p["flags"])
    body += struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)
    if len(body) % 2:
        body += b"\xff"
    return body


def image(size, partitions):
    """The flash as a dict of block index -> bytearray (blocks never written are absent)."""
    blocks = {}

    def store(offset, data):
        done = 0
        while done < len(data):
            index, within = divmod(offset + done, BLOCK_SIZE)
            piece = min(len(data) - done, BLOCK_SIZE - within)
            block = blocks.setdefault(index, bytearray(b"\xff" * BLOCK_SIZE))
            block[within:within + piece] = data[done:done + piece]
            done += piece

    for p in partitions:
        store(p["offset"], p["data"] + struct.pack("<I", zlib.crc32(p["data"]) & 0xFFFFFFFF))
    copy = table(partitions)
    if len(copy) > BLOCK_SIZE:
        raise LayoutError("the partition table does not fit in one block")
    store(size - 2 * BLOCK_SIZE, copy)  # secondary
    store(size - BLOCK_SIZE, copy)      # primary
    return blocks


def serialize(size, blocks):
    kept = [(index, bytes(block)) for index, block in sorted(blocks.items()) if block.count(0xFF) != BLOCK_SIZE]
    out = [IMAGE_MAGIC, struct.pack("<IIII", IMAGE_FORMAT, size, BLOCK_SIZE, len(kept))]
    for index, block in kept:
        out += [struct.pack("<I", index), block]
    return b"".join(out)


def build(layout_path):
    size, _, partitions = parse(layout_path)
    place(size, partitions)
    return serialize(size, image(size, partitions))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: flash_image.py LAYOUT OUTPUT\n")
        return 2
    try:
        data = build(argv[1])
    except LayoutError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    with open(argv[2], "wb") as handle:
        handle.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
