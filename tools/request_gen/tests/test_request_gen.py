"""Checks of the request table format: what the generator accepts, refuses (with file and line) and emits."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(HERE, ".."))
import request_gen  # noqa: E402

HEADER = """namespace nT
interface t  nT::tInterface_t  "t_t"  1
family fam  0x70  t  1
"""
GOOD_OP = """op 0x00207000 fam_get 8 8 0
  in  0:u32:value  4:i32:status
  out 0:u32:value  4:i32:status
"""


def write(text, name="table.txt"):
    path = os.path.join(tempfile.mkdtemp(), name)
    with open(path, "w") as handle:
        handle.write(text)
    return path


class FormatTest(unittest.TestCase):
    def parse(self, text):
        return request_gen.parse(write(text))

    def refuse(self, text, fragment, line=None):
        with self.assertRaises(request_gen.TableError) as caught:
            self.parse(text)
        message = str(caught.exception)
        self.assertIn(fragment, message)
        if line is not None:
            self.assertRegex(message, r"table\.txt:%d: " % line)

    def test_a_good_table(self):
        table = self.parse(HEADER + GOOD_OP)
        op = table.operations[0]
        self.assertEqual((op.code, op.in_size, op.out_size, op.level_kind, op.level), (0x00207000, 8, 8, "guarded", 0))
        self.assertEqual([(f.offset, f.type.text, f.name) for f in op.request], [(0, "u32", "value"), (4, "i32", "status")])

    def test_refusals(self):
        # (operation text, message fragment, line of the fault: the header has lines 1 to 3)
        cases = [
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:value 8:i32:status\n  out 0:u32:value 4:i32:status\n",
             "natural place is 4", 5),
            ("op 0x00207000 fam_get 12 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n",
             "the request fields make 8 bytes, the table says 12", 4),
            ("op 0x00207000 fam_get 8 4 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n",
             "the response fields make 8 bytes, the table says 4", 4),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:i32:status 4:u32:value\n  out 0:u32:value 4:i32:status\n",
             "not the request's last field", 5),
            ("op 0x00207000 fam_get 8 8 0 status=first\n  in 0:i32:status 4:u32:value\n  out 0:u32:v 4:i32:status\n",
             "one-byte flag at offset 4", 5),
            ("op 0x00207000 fam_get 8 4 0 status=none\n  in 0:u64:tag\n  out 0:i32:status\n",
             "empty response", 4),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:i32:status 4:u32:value\n",
             "ends with its status", 4),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:value 4:u32:status\n  out 0:u32:value 4:i32:status\n",
             "status is an i32", 5),
            ("op 0x00217000 fam_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n",
             "size field is not 0x20", 4),
            ("op 0x00207100 fam_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n",
             "type byte 0x71 is not family fam's 0x70", 4),
            ("op 0x00207000 other_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n",
             "does not begin with a family prefix", 4),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u33:value 4:i32:status\n", "unknown type 'u33'", 5),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:class 4:i32:status\n", "not a usable identifier", 5),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:value 4:u32:value\n", "two fields named 'value'", 5),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:kCode 4:i32:status\n", "taken by the traits", 5),
            ("op 0x00207000 fam_get 8 8 5\n", "unknown level '5'", 4),
            ("op 0x00207000 fam_get 8 8 value:1=3\n", "at least one value and *=level", 4),
            ("op 0x00207000 fam_get 8 8 nope:1=3,*=2\n  in 0:u32:value 4:i32:status\n"
             "  out 0:u32:value 4:i32:status\n", "level field nope", 4),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n"
             "  mem value 4 1\n", "a u64 field of the request", 7),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n"
             "  mem value status 1\n", "a u64 field of the request", 7),
            ("op 0x00207000 fam_get 8 8 0\n  in 0:u32:value 4:i32:status\n  size 3\n", "unknown line 'size'", 6),
            ("  0:u32:value\n", "outside a record or an operation", 4),
            ("bogus 1\n", "unknown line 'bogus'", 4),
        ]
        for text, fragment, line in cases:
            with self.subTest(fragment=fragment):
                self.refuse(HEADER + text, fragment, line)

    def test_memory_sizes_and_units_name_unsigned_fields(self):
        op = ("op 0x00207000 fam_get 24 4 0\n  in 0:u64:buffer 8:u32:count 12:u32:unit 16:i32:status\n"
              "  out 0:i32:status\n")
        table = self.parse(HEADER + op + "  mem buffer count unit\n")
        memory = table.operations[0].memory[0]
        self.assertEqual((memory.address, memory.size, memory.unit), ("buffer", "count", "unit"))
        self.refuse(HEADER + op.replace("8:u32:count", "8:i32:count") + "  mem buffer count 4\n",
                    "unsigned field", 7)
        self.refuse(HEADER + op + "  mem buffer count 0\n", "at least one byte", 7)

    def test_counts_must_match(self):
        self.refuse(HEADER.replace("0x70  t  1", "0x70  t  2") + GOOD_OP, "family fam has 1 operations, its line says 2", 3)
        self.refuse(HEADER.replace('"t_t"  1', '"t_t"  3') + GOOD_OP, "interface t has 1 operations, its line says 3", 2)

    def test_codes_and_numbers_are_unique(self):
        two = HEADER.replace("0x70  t  1", "0x70  t  2").replace('"t_t"  1', '"t_t"  2')
        self.refuse(two + GOOD_OP + GOOD_OP.replace("fam_get", "fam_set"), "code 0x00207000 is fam_get's", 7)
        self.refuse(two + GOOD_OP + GOOD_OP.replace("fam_get", "fam_set").replace("0x00207000", "0x40207000"),
                    "number 0 of family fam is fam_get's", 7)

    def test_records(self):
        records = ("record Inner 4\n  0:u16:a  2:u8:b\n"
                   "record Outer 16\n  0:u8:flag  2:Inner:inner  8:u64:wide\n"
                   "record Packed 12 pack 4\n  0:u32:low  4:u64:wide\n"
                   "record Opaque 24 align 8\n  8:u32:known\n")
        op = ("op 0x00207000 fam_get 40 16 0\n  in 0:Outer:outer 16:Packed:packed 28:i32:status\n"
              "  out 0:Opaque[0]:none 0:i32:status\n")
        self.refuse(HEADER + records + op, "an array of no elements", 14)
        op = ("op 0x00207000 fam_get 32 32 0\n  in 0:Outer:outer 16:Packed:packed 28:i32:status\n"
              "  out 0:Opaque:opaque 24:i32:status\n")
        table = self.parse(HEADER + records + op)
        self.assertEqual((table.records["Packed"].size, table.records["Packed"].align), (12, 4))
        self.assertEqual(table.records["Opaque"].align, 8)
        header = request_gen.emit_operations_header(table)
        self.assertIn("#pragma pack(push, 4)", header)
        self.assertIn("struct alignas(8) Opaque {", header)
        self.assertIn("uint8_t reserved0_[8];", header)
        self.assertIn("static_assert(offsetof(fam_get::Request, packed) == 16);", header)
        self.refuse(HEADER + "record Bad 12\n  0:u8:a  4:u64:b\n", "natural place is 8", 5)
        self.refuse(HEADER + "record Bad 12\n  0:u32:a  4:u32:b\n", "record Bad is 12 bytes, but its fields make 8", 4)
        self.refuse(HEADER + "record Bad 8 align 4\n  0:u64:a\n", "more alignment than its record declares", 5)

    def test_each_interface_lists_its_families_operations(self):
        text = ("namespace nT\n"
                "interface t  nT::tInterface_t  \"t_t\"  2\n"
                "interface u  nT::tInterface_u  \"t_u\"  1\n"
                "family fam  0x70  t  1\n"
                "family other  0x72  u  1\n"
                "family more  0x71  t  1\n" + GOOD_OP +
                "op 0x00207200 other_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n"
                "op 0x00207100 more_get 8 8 0\n  in 0:u32:value 4:i32:status\n  out 0:u32:value 4:i32:status\n")
        header = request_gen.emit_operations_header(self.parse(text))
        self.assertIn("using tOperations_t = nQX9713K000::tOperationList<fam_get, more_get>;", header)
        self.assertIn("using tOperations_u = nQX9713K000::tOperationList<other_get>;", header)

    def test_continuation_lines_extend_the_last_structure(self):
        op = ("op 0x00207000 fam_get 16 8 0\n  in 0:u32:a  4:u32:b\n      8:u32:c  12:i32:status\n"
              "  out 0:u32:value\n      4:i32:status\n")
        table = self.parse(HEADER + op)
        self.assertEqual([f.name for f in table.operations[0].request], ["a", "b", "c", "status"])
        self.assertEqual([f.name for f in table.operations[0].response], ["value", "status"])

    def test_levels(self):
        cases = [("0", "guarded", 0, "0"), ("4,nolist", "nolist", 4, "4, no list"), ("IO", "io", 0, "IO"),
                 ("IO,session", "session", 0, "IO, FPGA session"),
                 ("none", "none", 0, "none"), ("mutex", "mutex", 0, "mutex"),
                 ("value:1=3,2=3,*=2", "byfield", 0, "by value (1: 3, 2: 3; else 2)")]
        for level, kind, number, text in cases:
            with self.subTest(level=level):
                op = self.parse(HEADER + GOOD_OP.replace(" 8 8 0\n", " 8 8 %s\n" % level)).operations[0]
                self.assertEqual((op.level_kind, op.level, op.level_text), (kind, number, text))

    def test_code_table_slots(self):
        two = HEADER.replace("0x70  t  1", "0x70  t  2").replace('"t_t"  1', '"t_t"  2')
        table = self.parse(two + GOOD_OP + GOOD_OP.replace("fam_get", "fam_set").replace("0x00207000", "0x40207003"))
        ordered, first, span, slots = request_gen.slot_table(table.interfaces["t"].operations)
        self.assertEqual([op.name for op in ordered], ["fam_get", "fam_set"])
        self.assertEqual((first[0x70], span[0x70]), (0, 4))
        self.assertEqual(slots, [1, 0, 0, 2])

    def test_catalog_flattens_records_and_arrays(self):
        records = "record Inner 4\n  0:u16:a  2:u8:b\n"
        op = ("op 0x00207000 fam_get 24 8 0\n  in 0:Inner[2]:pairs 8:u8[8]:bytes 16:u64:buffer\n      24:i32:status\n"
              "  out 0:u32:value  4:i32:status\n  mem buffer - 16\n")
        op = op.replace("fam_get 24", "fam_get 32")
        table = self.parse(HEADER + records + op)
        leaves = request_gen.flatten(table.operations[0].request, "", 0)
        self.assertEqual(leaves, [("pairs[0].a", 0, 2, "unsigned"), ("pairs[0].b", 2, 1, "unsigned"),
                                  ("pairs[1].a", 4, 2, "unsigned"), ("pairs[1].b", 6, 1, "unsigned"),
                                  ("bytes", 8, 8, "bytes"), ("buffer", 16, 8, "unsigned"),
                                  ("status", 24, 4, "signed")])
        catalog = request_gen.emit_catalog(table, "ns::catalog")
        self.assertIn("namespace ns {", catalog)
        self.assertIn('{"buffer", "", "16"},', catalog)


class TablesTest(unittest.TestCase):
    def test_the_drivers_table_and_the_test_table_parse(self):
        root = os.path.join(HERE, "..", "..", "..")
        for path in (os.path.join(root, "driver", "request_interface", "operations.txt"),
                     os.path.join(HERE, "test_operations.txt")):
            with self.subTest(path=path):
                table = request_gen.parse(path)
                self.assertTrue(table.operations)

    def test_generation_writes_the_three_files_and_the_catalog(self):
        out = tempfile.mkdtemp()
        path = write(HEADER + GOOD_OP, "small.txt")
        catalog = os.path.join(out, "catalog.cpp")
        self.assertEqual(request_gen.main(["--driver", out, "--catalog", catalog, "x::y", path]), 0)
        for name in ("small.h", "small_interfaces.h", "small_tables.cpp"):
            self.assertTrue(os.path.exists(os.path.join(out, "request_interface", name)), name)
        self.assertTrue(os.path.exists(catalog))
        self.assertEqual(request_gen.main(["--check", write(HEADER + "bogus\n")]), 1)


if __name__ == "__main__":
    unittest.main()
