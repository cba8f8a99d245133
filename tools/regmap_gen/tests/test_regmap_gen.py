"""Checks of the map description format: what the generator accepts, refuses and derives."""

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

    def refuse(self, body, fragment):
        with self.assertRaises(regmap_gen.MapError) as caught:
            self.parse(HEADER + body)
        self.assertIn(fragment, str(caught.exception))

    def test_refusals(self):
        cases = [
            ("registers\ntA 0x0 RW 0+8 4+8\n", "overlap"),
            ("registers\ntA 0x0 RW 30+4\n", "outside"),
            ("registers\ntA 0x0 RW,64 60+8\n", "64 bits"),
            ("registers\ntA 0x0 R,pulse=0x1 0\n", "read-side"),
            ("registers\ntA 0x0 RW,noshadow,pulse=0x1 0\n", "shadowless"),
            ("registers\ntA 0x0 RW,pulse=0x100000000 0\n", "wider"),
            ("registers\ntA 0x0 RW 0\ntB 0x0 W 0\n", "key"),
            ("registers\ntA 0x0 RW 0\ntA 0x4 RW 1\n", "another"),
            ("registers\ntA 0x0 RW X=0:nTMap::Nope\n", "not declared"),
            ("registers\ntA 0x0 RWX 0\n", "access"),
            ("registers\ntA 0x0 RW,fast 0\n", "qualifier"),
            ("registers\ntA 0x0 RW =\n", "earlier row"),
            ("registers\ntGet 0x0 RW 0\n", "taken"),
            ("registers\ntA 0x1000000 RW 0\n", "24 bits"),
            ("registers\ntA 0x0 R,repeat=2/4,array=2/4 0\n", "not both"),
            ("registers\ntA 0x0 RW A=0 A=1\n", "share a name"),
            ("bogus 1\n", "unknown line"),
            ("members\n", "composite"),
        ]
        for body, fragment in cases:
            with self.subTest(body=body):
                self.refuse(body, fragment)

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
                            "tCtrl 0x10 RW,pulse=0x1 Mode=8+1:nTMap::Mode Go=0 4+4 Sel=13:int # comment\n"
                            "tTrig 0x14 W,pulse=0x1 Fire=0\n"
                            "tPair 0x20 RW A=0+4\ntPair 0x24 RW =\n")
        ctrl, trig, pair1, pair2 = regmap.registers
        self.assertEqual([(f.lsb, f.width) for f in ctrl.fields], [(0, 1), (4, 4), (8, 1), (13, 1)])
        self.assertEqual([f.flag for f in ctrl.fields], [True, False, False, False])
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


if __name__ == "__main__":
    unittest.main()
