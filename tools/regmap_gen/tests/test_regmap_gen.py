"""Checks of the map description format: what the generator accepts, refuses and derives."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import regmap_gen  # noqa: E402

HEADER = 'map nTMap::tTMap\nversion ""\noldest ""\n'


class FormatTest(unittest.TestCase):
    def write(self, text, name="TMap"):
        directory = tempfile.mkdtemp()
        path = os.path.join(directory, name + ".regmap")
        with open(path, "w") as handle:
            handle.write(text)
        return path

    def parse(self, text, name="TMap"):
        return regmap_gen.parse(self.write(text, name))

    def refusal(self, text, name="TMap"):
        """What the generator prints for a bad file, with the file's path replaced by FILE."""
        path = self.write(text, name)
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(regmap_gen.main(["--check", path]), 1)
        message = err.getvalue()
        self.assertTrue(message.endswith("\n") and message.count("\n") == 1, message)
        return message.strip().replace(path, "FILE")

    def check_refusals(self, head, cases):
        """Each (body, line, reason): the file head + body is refused at that line for that reason."""
        for body, line, reason in cases:
            with self.subTest(body=body):
                message = self.refusal(head + body)
                self.assertTrue(message.startswith("FILE:%d: " % line), message)
                self.assertIn(reason, message)

    def test_every_refusal_names_its_line(self):
        # (the file after the three header lines of HEADER, line of the fault, what the reason says)
        cases = [
            ("registers\ntA 0x0 RW 0+8 4+8\n", 5, "fields overlap at bit 4"),
            ("registers\ntA 0x0 RW 30+4\n", 5, "outside the 32-bit register"),
            ("registers\ntA 0x0 RW,64 60+8\n", 5, "does not fit in 64 bits"),
            ("registers\ntA 0x0 R,pulse=0x1 0\n", 5, "pulse bits on a read-side register"),
            ("registers\ntA 0x0 RW,noshadow,pulse=0x1 0\n", 5, "pulse bits on a shadowless register"),
            ("registers\ntA 0x0 RW,pulse=0x100000000 0\n", 5, "pulse mask wider than the register"),
            ("registers\ntA 0x0 RW,noshadow,offbus 0\n", 5, "an off-bus register keeps its shadow"),
            ("registers\ntA 0x0 RW 0\ntB 0x0 W 0\n", 6, "key 0x00000000 is also the key of FILE:5"),
            ("registers\ntA 0x0 RW 0\ntA 0x4 RW 1\n", 6, "class tA is used with another"),
            ("registers\ntA 0x0 RW X=0:nTMap::Nope\n", 5, "not declared"),
            ("registers\ntA 0x0 RWX 0\n", 5, "access must be R, W or RW"),
            ("registers\ntA 0x0 RW,fast 0\n", 5, "unknown qualifier 'fast'"),
            ("registers\ntA 0x0 RW =\n", 5, "earlier row"),
            ("registers\ntGet 0x0 RW 0\n", 5, "member name 'get' is taken"),
            ("registers\ntA 0x1000000 RW 0\n", 5, "offset does not fit in 24 bits"),
            ("registers\ntA 0x0 R,repeat=2/4,array=2/4 0\n", 5, "either repeat or array"),
            ("registers\ntA 0x0 RW A=0 A=1\n", 5, "share a name"),
            ("bogus 1\n", 4, "unknown line 'bogus'"),
            ("members\n", 4, "members belong to a composite"),
            # Strides and array extents.
            ("registers\ntA 0x0 R,repeat=2/0 0+32\n", 5, "repeat stride must be positive, got 0"),
            ("registers\ntA 0x10 RW,array=2/-4 0+8\n", 5, "array stride must be positive, got -4"),
            ("registers\ntA 0xFFFFF0 RW,array=8/4 0+8\n", 5, "last element's offset 0x100000C does not fit in 24 bits"),
            ("registers\ntA 0xFFFFF8 R,repeat=3/4 0+8\n", 5, "last element's offset 0x1000000 does not fit in 24 bits"),
            # Enumerations.
            ("enum nTMap::E A=0 B=1 A=2\n", 4, "enumerator A is declared twice in nTMap (also at FILE:4)"),
            ("enum nTMap::E A=0\nenum nTMap::F B=0 A=1\n", 5, "enumerator A is declared twice in nTMap (also at FILE:4)"),
            ("enum nTMap::E A=0\nenum nTMap::E B=1\n", 5, "enumeration nTMap::E is already declared at FILE:4"),
            ("enum nTMap::E A=-1\n", 4, "enumerator A=-1 is not a register value"),
            ("enum nTMap::E A=0 B=4\nregisters\ntA 0x0 RW 0 X=4+2:nTMap::E\n", 6,
             "enumerator B=4 of nTMap::E does not fit the 2-bit field at bit 4"),
            ("enum nTMap::E A=0 B=2\nregisters\ntA 0x0 RW X=3:nTMap::E\n", 6,
             "enumerator B=2 of nTMap::E does not fit the 1-bit field at bit 3"),
            # Names the generated class already uses.
            ("registers\ntA 0x0 RW Field=0+4\n", 5, "field name 'Field' would hide"),
            ("registers\ntA 0x0 RW Register=0\n", 5, "field name 'Register' would hide"),
            ("registers\ntA 0x0 RW 0 Bits=4+4\n", 5, "field name 'Bits' would hide"),
            ("registers\ntTMap 0x0 RW 0\n", 5, "register class name 'tTMap' is taken"),
            ("registers\nuint32_t 0x0 RW 0\n", 5, "register class name 'uint32_t' is taken"),
            ("registers\ntA 0x0 RW 0\ntB 0x4 RW,name=tA 0\n", 6, "member name 'tA' is taken"),
            ("registers\ntA 0x0 RW,name=int 0\n", 5, "member name 'int' is a C++ keyword"),
            ("enum nTMap::E class=0\n", 4, "enumerator 'class' is a C++ keyword"),
            # Header lines that say one thing say it once.
            ('version "1"\n', 4, "a second 'version' line (the first is at FILE:2)"),
            ('pulses shadow\nsource a/b\npulses pending\n', 6, "a second 'pulses' line (the first is at FILE:4)"),
        ]
        self.check_refusals(HEADER, cases)

    def test_width_view_and_window_refusals_name_their_line(self):
        cases = [
            ("registers\ntA 0x0 RW,8,64 0\n", 5, "8, 32 or 64 bits wide, not two"),
            ("registers\ntA 0x0 RW,8,noshadow 0\n", 5, "an 8-bit register keeps a shadow"),
            ("registers\ntA 0x0 RW,8,pulse=0x1/pending 0\n", 5, "keeps its pulse bits in the shadow"),
            ("registers\ntA 0x0 RW,8 4+8\n", 5, "outside the 8-bit register"),
            ("registers\ntA 0x0 W,plainwhole 0\n", 5, "plainwhole names a read-side register"),
            ("registers\ntA 0x0 R,plainwhole,repeat=2/1 0\n", 5, "plainwhole names one register"),
            ("registers\ntA 0x0 RW 0\ntA 0x0 W,view 1\n", 6, "view names a read-side register"),
            ("registers\ntA 0x4 R,view 1\n", 5, "a read view needs one write-side register readable back"),
            ("registers\ntA 0x0 W 0\ntA 0x0 R,view 1\n", 6, "a read view needs one write-side register readable back"),
            ("registers\ntA 0x0 RW 0 4+4\ntA 0x0 R,view 4+2\n", 6, "the field at bit 4 differs"),
            ("registers\ntA 0x0 RW 0\ntB 0x0 R,view 1\n", 6, "a read view names its register's class"),
            ("registers\ntA 0x0 RW 0\ntA 0x0 R,view,name=v 1\n", 6, "a read view is one row of fields"),
            ("registers\ntA 0x0 RW 0\ntA 0x0 R,view 1\ntA 0x0 R,view 2\n", 7, "already has a read view at FILE:6"),
            ("window 0x10\n", 4, "expected: window none"),
        ]
        self.check_refusals(HEADER, cases)
        message = self.refusal('composite nTMap::tTMap\nversion ""\noldest ""\nwindow none\nmembers\nnA::tA a 0\n')
        self.assertTrue(message.startswith("FILE:1: a composite builds its members in windows"), message)

    def test_views_and_plain_whole_keys(self):
        regmap = self.parse(HEADER + "registers\n"
                            "tCtl 0x2F RW,id=0x21C2A A=0 B=4 C=5\n"
                            "tCtl 0x2F R,view,id=0x21C2A 4 5 D=7\n"
                            "tSt 0x11 R,plainwhole 0 1\n")
        records, keys = regmap_gen.expand(regmap)
        self.assertEqual(regmap_gen.walked_count(records), 2)
        self.assertEqual(records[2][3], "ctl")  # the view lies on its register's member
        self.assertEqual([k for k, _, _ in keys], [0x21C2A, 0x11, 0x40021C2A])
        self.assertEqual([regmap_gen.field_flags(f) for f in regmap.registers[0].fields], [1 | 2, 1, 1])
        self.assertEqual([regmap_gen.field_flags(f) for f in regmap.registers[1].fields], [1 | 8, 1 | 8, 1 | 4])
        self.assertEqual(regmap_gen.record_flags(regmap.registers[2]), 1 | 0x10)
        facts = regmap_gen.facts(regmap)
        self.assertEqual(facts["registers"], 2)
        self.assertEqual(facts["getIds"], 4 + 3 + 2)   # write view 4, plain-whole 3, read view: whole and D
        self.assertEqual(facts["setIds"], 4 + 1)       # the read view's whole identifier, not D
        self.assertEqual(facts["readIds"], 3 + 3 + 2)  # A is written only
        self.assertEqual(facts["flushKeys"], 2)
        self.assertEqual(facts["refreshRegMapRecords"], 2)

    def test_composite_with_registers_and_maps_without_window_generate(self):
        directory = tempfile.mkdtemp()
        regmap = self.parse('composite nTMap::tTMap\naccessor qxifw::InstructionTargetMXRM "a.h"\nversion ""\n'
                            'oldest ""\nregisters\ntTicks 0 R 0+32\nmembers\nnM::tM m 0x30 window=0/16\n')
        regmap_gen.generate(regmap, directory)
        with open(os.path.join(directory, "regmaps", "TMap.h")) as handle:
            header = handle.read()
        self.assertIn('#include "regmaps/M.h"', header)
        self.assertIn("  tTicks ticks;\n\n  // Members, in member order.\n  nM::tM m;", header)
        with open(os.path.join(directory, "regmaps", "TMap.cpp")) as handle:
            source = handle.read()
        self.assertIn("m(accessor, base + 0x30U, 0x0U, 0x10U)", source)
        self.assertIn("arm::engine::flushRegMap(kRegMapInfo, this, force, status);\n  {", source)
        regmap = self.parse(HEADER + "window none\nregisters\ntA 0x10 RW,8 0+8\n")
        regmap_gen.generate(regmap, directory)
        with open(os.path.join(directory, "regmaps", "TMap.cpp")) as handle:
            source = handle.read()
        self.assertIn("tTMap::tTMap(tAccessor* accessor, uint32_t baseOffset)", source)
        self.assertIn("void tTMap::reinitialize() {}", source)
        self.assertIn("arm::kAccessorHas<tTMap::tAccessor, 8>", source)

    def test_composite_refusals_name_their_line(self):
        head = 'composite nTMap::tTMap\nversion ""\noldest ""\nmembers\n'
        cases = [
            ("nA::tA a -0x10\n", 5, "member offset -0x10 is outside 0..0xFFFFFFFF"),
            ("nA::tA a 0x100000000\n", 5, "member offset 0x100000000 is outside 0..0xFFFFFFFF"),
            ("nA::tA a 0x0 window=-4/0x10\n", 5, "member window 'window=-4/0x10' is outside"),
            ("nA::tA a 0x0\nnB::tB a 0x10\n", 6, "member name 'a' is taken"),
            ("nA::tA new 0x0\n", 5, "member name 'new' is a C++ keyword"),
        ]
        self.check_refusals(head, cases)

    def test_file_level_refusals_name_the_map_line(self):
        self.assertTrue(self.refusal("# nothing\n").startswith("FILE:1: empty description"))
        message = self.refusal("\n" + HEADER + "registers\ntA 0x0 RW 0\n", name="Other")
        self.assertTrue(message.startswith("FILE:2: the file of nTMap::tTMap must be named TMap.regmap"), message)
        message = self.refusal('map nTMap::tTMap\nversion ""\nregisters\n')
        self.assertTrue(message.startswith("FILE:1: version and oldest are required"), message)

    def test_good_files_generate(self):
        regmap = self.parse(HEADER + "enum nTMap::E A=0 B=3\nregisters\n"
                            "tA 0x0 RW X=0+2:nTMap::E Fields=4+4\ntB 0x10 R,repeat=2/4 0+32\n"
                            "tC 0xFFFFF8 RW,array=2/4 0+8\n")
        self.assertEqual([r.count for r in regmap.registers], [1, 2, 2])

    def test_file_name_must_match_the_class(self):
        with self.assertRaises(regmap_gen.MapError):
            self.parse(HEADER + "registers\ntA 0x0 RW 0\n", name="Other")

    def test_file_line_names_the_file_apart_from_the_class(self):
        body = 'map nTMap::tTMap\nfile OtherTMap\nversion ""\noldest ""\nregisters\ntA 0x0 RW 0\n'
        self.assertEqual(self.parse(body, name="OtherTMap").stem, "OtherTMap")
        with self.assertRaises(regmap_gen.MapError):
            self.parse(body, name="TMap")

    def test_noid_rows_may_share_a_key(self):
        regmap = self.parse(HEADER + "registers\ntA 0x24 RW 0+32\ntB 0x24 W,noid 0+32\n")
        records, keys = regmap_gen.expand(regmap)
        self.assertEqual(len(records), 2)
        self.assertEqual([k for k, _, _ in keys], [0x24])

    def test_fields_and_defaults(self):
        regmap = self.parse(HEADER + "pulses by-access\nenum nTMap::Mode A=0 B=1\nregisters\n"
                            "tCtrl 0x10 RW,pulse=0x1 Mode=8+1:nTMap::Mode Go=0 4+4 Sel=13:int 14:int # comment\n"
                            "tTrig 0x14 W,pulse=0x1 Fire=0\n"
                            "tPair 0x20 RW A=0+4\ntPair 0x24 RW =\n")
        ctrl, trig, pair1, pair2 = regmap.registers
        self.assertEqual([(f.lsb, f.width) for f in ctrl.fields], [(0, 1), (4, 4), (8, 1), (13, 1), (14, 1)])
        self.assertEqual([f.flag for f in ctrl.fields], [True, False, False, False, False])
        self.assertEqual(ctrl.fields[4].name, None)
        self.assertTrue(ctrl.pending)
        self.assertFalse(trig.pending)
        self.assertEqual((pair1.member, pair2.member), ("pair_20", "pair_24"))
        self.assertEqual(ctrl.member, "ctrl")

    def test_facts(self):
        regmap = self.parse(HEADER + "registers\n"
                            "tA 0x0 RW X=0 Y=4+4\n"
                            "tB 0x0 R Z=0+32\n"
                            "tC 0x4 W -\n"
                            "tD 0x8 R,noshadow 0\n"
                            "tE 0x10 R,repeat=3/4 0+32\n"
                            "tF 0x20 RW,array=4/4 0+16\n")
        facts = regmap_gen.facts(regmap)
        self.assertEqual(facts["registers"], 1 + 1 + 1 + 1 + 3 + 4)
        self.assertEqual(facts["keys"], 8)
        self.assertEqual(facts["getIds"], 3 + 2 + 1 + 3 * 2 + 2)
        self.assertEqual(facts["setIds"], 3 + 1 + 2)
        self.assertEqual(facts["readIds"], 3 + 2 + 2 + 3 * 2 + 2)
        self.assertEqual(facts["flushKeys"], 3)
        self.assertEqual(facts["refreshKeys"], 1 + 1 + 3 + 1)
        self.assertEqual(facts["flushRegMapRecords"], 1 + 1 + 4)

    def test_off_bus_registers_keep_their_identifiers_and_leave_the_walks(self):
        regmap = self.parse(HEADER + "registers\n"
                            "tA 0x0 RW X=0 Y=4+4\n"
                            "tB 0x40 RW,offbus Z=0+8\n"
                            "tC 0x80 R,offbus,repeat=2/4 0+32\n")
        facts = regmap_gen.facts(regmap)
        self.assertEqual(facts["setIds"], 3 + 2)
        self.assertEqual(facts["getIds"], 3 + 2 + 2 * 2)
        self.assertEqual((facts["flushKeys"], facts["refreshKeys"]), (2, 4))
        self.assertEqual((facts["flushRegMapRecords"], facts["refreshRegMapRecords"]), (1, 1))
        source = regmap_gen.emit_map_source(regmap)
        # Record flags: readable 1, writable 2, off bus 8.
        self.assertIn("0, 3, 0x0ull},  // tA", source)
        self.assertIn("0, 11, 0x0ull},  // tB", source)
        self.assertEqual(source.count("0, 9, 0x0ull},  // tC"), 2)

    def test_walk_runs_cut_where_the_layout_or_pulse_mask_changes_or_a_record_is_left_out(self):
        regmap = self.parse(HEADER + "registers\n"
                            "tA 0x0 RW 0+8\n"
                            "tB 0x4 RW 0+8\n"
                            "tP 0x8 RW,pulse=0x1/shadow 0 1\n"
                            "tR 0xC R 0+8\n"
                            "tQ 0x10 RW,array=3/4 0+8\n"
                            "tW 0x20 RW,64 0+64\n"
                            "tN 0x28 RW,noshadow 0\n"
                            "tO 0x2C RW,offbus 0\n"
                            "tE 0x30 RW 0+8\n"
                            "tCtl 0x34 RW A=0\n"
                            "tCtl 0x34 R,view 0\n")
        records, _ = regmap_gen.expand(regmap)
        walked = records[:regmap_gen.walked_count(records)]
        q = ["q[0]", "q[1]", "q[2]"]
        self.assertEqual(regmap_gen.walk_runs(walked, regmap_gen.flush_walked, True),
                         [(0, 0, ["a", "b"]), (0, 1, ["p"]), (0, 0, q), (2, 0, ["w"]), (0, 0, ["e", "ctl"])])
        self.assertEqual(regmap_gen.walk_runs(walked, regmap_gen.refresh_walked, False),
                         [(0, 0, ["a", "b", "p", "r"] + q), (2, 0, ["w"]), (0, 0, ["e", "ctl"])])
        self.assertEqual(regmap_gen.walk_runs(walked, regmap_gen.dirty_walked, False),
                         [(0, 0, ["a", "b", "p", "r"] + q), (2, 0, ["w"]), (0, 0, ["o", "e", "ctl"])])
        source = regmap_gen.emit_map_source(regmap)
        self.assertIn("{kFlushWalk, 5},\n    {kRefreshWalk, 3},\n    {kDirtyWalk, 3},\n};", source)
        self.assertIn("{offsetof(tTMap, p), 1, 0, 0x1ull},  // p\n", source)
        # The engine steps through a run by the record size: the build proves the records adjacent.
        self.assertIn("static_assert(offsetof(tTMap, q[2]) - offsetof(tTMap, a) == 6 * sizeof(arm::tRecord32));",
                      source)
        # A run holds at most 65535 records.
        regmap = self.parse(HEADER + "registers\ntX 0x0 RW,array=40000/4 0\ntY 0x40000 RW,array=40000/4 0\n")
        records, _ = regmap_gen.expand(regmap)
        runs = regmap_gen.walk_runs(records, regmap_gen.flush_walked, True)
        self.assertEqual([len(elements) for _, _, elements in runs], [65535, 80000 - 65535])
        self.assertEqual(runs[1][2][0], "y[25535]")

    def test_readside_fields_only_keeps_the_read_side_bit_out_of_keys(self):
        body = "registers\ntA 0x7 R,id=0x7E4BDE 0+8\ntB 0x2 W,64,id=0x311E0C 0+64\n"
        plain = self.parse(HEADER + body)
        only = self.parse(HEADER + "readside fields-only\n" + body)
        self.assertEqual([k for k, _, _ in regmap_gen.expand(plain)[1]], [0x407E4BDE, 0x311E0C])
        self.assertEqual([k for k, _, _ in regmap_gen.expand(only)[1]], [0x7E4BDE, 0x311E0C])
        # The identifiers each operation takes are as many as before.
        self.assertEqual(regmap_gen.facts(plain), regmap_gen.facts(only))
        # A read side and a write side can no longer share an identifier.
        shared = "readside fields-only\nregisters\ntA 0x0 R,id=0x12 0\ntB 0x1 W,id=0x12 0\n"
        self.assertIn("key 0x00000012 is also the key of FILE:6", self.refusal(HEADER + shared))
        self.assertTrue(self.refusal(HEADER + "readside always\n").startswith(
            "FILE:4: expected: readside fields-only"))

    def test_lookup_forms(self):
        dense = [(4 * i, i, None) for i in range(100)]
        self.assertEqual(regmap_gen.build_lookup(dense)["kind"], "direct")
        sparse = [(i * 0x10000, i, None) for i in range(100)] + [(0x40000000 | 0x123, 100, None)]
        lookup = regmap_gen.build_lookup(sparse)
        self.assertEqual(lookup["kind"], "hash")
        size = lookup["span"] + 1
        for key, index, _ in sparse:
            slot = ((key * lookup["multiplier"]) & 0xFFFFFFFF) >> lookup["shift"]
            while lookup["keys"][slot] != key:
                self.assertGreaterEqual(lookup["slots"][slot], 0)
                slot = (slot + 1) % size
            self.assertEqual(lookup["slots"][slot], index)

    def test_set_decodes_the_identifiers_of_plain_32_bit_write_sides(self):
        regmap = self.parse(HEADER + "registers\n"
                            "tA 0x0 RW Flag=0 Wide=4+8\n"       # decoded: whole, both fields
                            "tB 0x4 W -\n"                      # decoded: whole
                            "tC 0x8 R 0+8\n"                    # read side: set refuses it
                            "tD 0xC RW,64 0+8\n"                # 64-bit
                            "tE 0x10 RW,pulse=0x1 0 1\n"        # pending pulse word
                            "tF 0x14 RW,pulse=0x1/shadow 0 1\n"  # pulses in the shadow: decoded
                            "tG 0x18 RW,noshadow 0\n"
                            "tH 0x20 RW,array=4/4 0\n"
                            "tI 0x30 RW,repeat=2/4 0\n"         # decoded: each element
                            "tJ 0x40 RW,id=0x123456 3+2\n")     # decoded under its identifier value
        records, keys = regmap_gen.expand(regmap)
        entries = regmap_gen.set_entries(records, keys)
        # (identifier, record, lowest bit, width, flag); a one-bit field without a type is a flag.
        expected = {
            (0x80000000, 0, 0, 32, False), (0x00000000, 0, 0, 1, True), (0x08000000, 0, 4, 8, False),
            (0x80000004, 1, 0, 32, False),
            (0x80000014, 5, 0, 32, False), (0x00000014, 5, 0, 1, True), (0x20000014, 5, 1, 1, True),
            (0x80000030, 8, 0, 32, False), (0x00000030, 8, 0, 1, True),
            (0x80000034, 9, 0, 32, False), (0x00000034, 9, 0, 1, True),
            (0x80123456, 10, 0, 32, False), (0x30123456, 10, 3, 2, False),
        }
        self.assertEqual(set(entries), expected)
        self.assertEqual(len(entries), len(expected))
        # Each entry lies at its hash slot or after it, with no free slot between; two slots or more
        # per entry.
        table = regmap_gen.build_set_table(entries)
        slots = table["slots"]
        self.assertGreaterEqual(len(slots), 2 * len(entries))
        self.assertEqual(len(slots), table["mask"] + 1)
        for entry in entries:
            slot = ((entry[0] * table["multiplier"]) & 0xFFFFFFFF) >> table["shift"]
            while slots[slot] != entry:
                self.assertIsNotNone(slots[slot])
                slot = (slot + 1) & table["mask"]
        # The generated map names its table and takes set through it.
        source = regmap_gen.emit_map_source(regmap)
        self.assertIn("kSetEntries", source)
        self.assertIn("arm::engine::setInMap(kRegMapInfo", source)
        # A map without such registers has none and goes the general way.
        plain = self.parse(HEADER + "registers\ntA 0x0 R 0+8\ntB 0x4 RW,64 0\n")
        source = regmap_gen.emit_map_source(plain)
        self.assertIn("arm::kNoSetTable", source)
        self.assertIn("arm::engine::set(kRegMapInfo", source)

    def test_a_map_keeps_the_record_a_set_changes(self):
        regmap = self.parse(HEADER + "registers\ntA 0x0 RW 0+8\n")
        self.assertIn("arm::tKeptRecord keep(unsigned int identifier, unsigned int index) override;",
                      regmap_gen.emit_map_header(regmap))
        self.assertIn("return arm::engine::keep(kRegMapInfo, this, identifier, index);",
                      regmap_gen.emit_map_source(regmap))


if __name__ == "__main__":
    unittest.main()
