"""Checks of the factory flash image tool: the stored bytes of a small layout and the refusals."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import flash_image  # noqa: E402

BLOCK = 0x40000
SIZE = 64 << 20


def write(text):
    directory = tempfile.mkdtemp()
    path = os.path.join(directory, "layout.txt")
    with open(path, "w") as handle:
        handle.write(text)
    return path


def blocks_of(data):
    """Reads an image file back into {block index: bytes}, checking its framing."""
    magic, (form, size, block_size, count) = data[:8], struct.unpack("<IIII", data[8:24])
    assert magic == b"QXNORIMG" and form == 1 and block_size == BLOCK
    blocks, at = {}, 24
    for _ in range(count):
        (index,) = struct.unpack("<I", data[at:at + 4])
        blocks[index] = data[at + 4:at + 4 + BLOCK]
        at += 4 + BLOCK
    assert at == len(data)
    return size, blocks


class ImageTest(unittest.TestCase):
    def test_small_layout(self):
        path = write('flash 64M\ncore 5\npartition 5 protected text "AB"  # a comment\n'
                     "partition 80 - pattern 3\n")
        size, blocks = blocks_of(flash_image.build(path))
        self.assertEqual(size, SIZE)
        self.assertEqual(sorted(blocks), [0, 1, 254, 255])
        # Partition 5 at 0: "AB" and the CRC-32 of "AB"; partition 80 at the next block.
        self.assertEqual(blocks[0][:6], b"AB" + bytes.fromhex("074c6930"))
        self.assertEqual(blocks[0][6:8], b"\xff\xff")
        self.assertEqual(blocks[1][:7], bytes([80, 87, 94]) + bytes.fromhex("c240d4ea"))
        table = bytes.fromhex("01010e0000001100000002000000"
                              "05000000000000000200000006000000" "01"
                              "50000000000004000300000007000000" "00"
                              "26164408")
        for index in (254, 255):  # secondary, then primary
            self.assertEqual(blocks[index][:len(table)], table)
            self.assertEqual(blocks[index][len(table):], b"\xff" * (BLOCK - len(table)))

    def test_odd_table_is_padded(self):
        path = write("flash 64M\npartition 9 - pattern 2\n")  # 14 + 17 + 4 = 35 bytes
        _, blocks = blocks_of(flash_image.build(path))
        self.assertEqual(blocks[255][35], 0xFF)
        self.assertEqual(blocks[255][:14], bytes.fromhex("01010e0000001100000001000000"))

    def test_bitstream_raw_form(self):
        data = flash_image.bitstream(64, "x")
        self.assertEqual(data[:32], b"\xff" * 32)
        self.assertEqual(data[32:56], bytes.fromhex("000000bb11220044ffffffffffffffffaa99556620000000"))
        self.assertIn(bytes.fromhex("3000400050000010"), data)  # type-2 packet of 16 words

    def test_refusals(self):
        cases = [
            ("flash 32M\n", 1, "flash"),
            ("flash 64M\nflash 64M\n", 2, "once"),
            ("flash 64M\nbogus 1\n", 2, "unknown keyword"),
            ("flash 64M\npartition 1 shiny pattern 4\n", 2, "unknown flag"),
            ("flash 64M\npartition 1 - sparkles 4\n", 2, "unknown content"),
            ("flash 64M\npartition 1 - pattern 4\npartition 1 - pattern 4\n", 3, "twice"),
            ("flash 64M\npartition 0 - pattern 4\n", 2, "not usable"),
            ("flash 64M\npartition 1 -\n", 2, "partition ID FLAGS CONTENT"),
            ("flash 64M\npartition 1 - pattern\n", 2, "one size"),
            ('flash 64M\npartition 1 - text "open\n', 2, "unterminated"),
            ("flash 64M\npartition 1 - bitstream 6\n", 2, "multiple of 4"),
            ("flash 64M\ncore 1 2\npartition 1 - pattern 4\n", 3, "core partition 2"),
            ("flash 64M\npartition 1 - pattern 4\npartition 2 - capabilities serial=1 geographic-register=2 specific=01\n",
             3, "offset 0"),
            ("flash 64M\npartition 1 - capabilities serial=1\n", 2, "capabilities"),
            ("flash 64M\npartition 1 - pattern 1K\npartition 2 - pattern 64M\n", 3, "does not fit"),
            ("partition 1 - pattern 4\n", 1, "no 'flash'"),
        ]
        for text, line, fragment in cases:
            with self.subTest(fragment=fragment):
                path = write(text)
                with self.assertRaises(flash_image.LayoutError) as caught:
                    flash_image.build(path)
                self.assertIn("%s:%d:" % (path, line), str(caught.exception))
                self.assertIn(fragment, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
