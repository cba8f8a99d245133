"""Checks of the register-map placement tool: composites nested in composites expand to their leaves
and each gets its own dump function, members before the composite that holds them."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "regmap_layout"))
import regmap_layout  # noqa: E402

FILES = {
    "TLeaf": 'map nTLeaf::tTLeaf\nversion ""\noldest ""\nregisters\ntA 0x0 W 0\ntB 0x0 R 0\ntC 0x4 RW 0\n',
    "TWrapper": 'composite nTWrapper::tTWrapper\nversion ""\noldest ""\nmembers\nnTLeaf::tTLeaf inner 0x0\n',
    "TTree": 'composite nTTree::tTTree\nversion ""\noldest ""\nmembers\n'
             'nTWrapper::tTWrapper wrapped 0x100\nnTLeaf::tTLeaf plain 0x0\n',
}


class LayoutTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp()
        for stem, text in FILES.items():
            with open(os.path.join(self.directory, stem + ".regmap"), "w") as handle:
                handle.write(text)
        self.layout = os.path.join(self.directory, "layout.txt")
        with open(self.layout, "w") as handle:
            handle.write("TTree 0x1000 the tree\n")
        self.maps = regmap_layout.Maps([self.directory])
        self.placements, self.modelled = regmap_layout.read_layout(self.layout)

    def test_nested_composites_get_dump_functions_after_their_members(self):
        text = regmap_layout.emit_catalog(self.maps, self.placements, self.modelled)
        order = [text.index("inline void dump%s(" % stem) for stem in ("TLeaf", "TWrapper", "TTree")]
        self.assertEqual(order, sorted(order))
        self.assertIn('dumpTWrapper(&self->wrapped, (prefix + ".wrapped").c_str(), print);', text)
        self.assertIn('dumpTLeaf(&self->inner, (prefix + ".inner").c_str(), print);', text)

    def test_shared_offsets_of_every_nested_leaf(self):
        cells = regmap_layout.split_cells(self.maps, self.placements)
        self.assertEqual([cell[0] for cell in cells], [0x1000, 0x1100])

    def test_write_side_registers_of_every_placement_with_their_paths(self):
        rows = regmap_layout.placed_registers(self.maps, "TTree", 0x1000, "here")
        self.assertEqual(rows, [("wrapped.inner.a", "tA", 0x1100), ("wrapped.inner.c", "tC", 0x1104),
                                ("plain.a", "tA", 0x1000), ("plain.c", "tC", 0x1004)])
        text = regmap_layout.emit_writes(self.maps, self.placements, self.modelled)
        self.assertIn('{"TTree", 0x01000, "the tree"},', text)
        self.assertIn('{0, "wrapped.inner.c", "tC", 0x01104},', text)


if __name__ == "__main__":
    unittest.main()
