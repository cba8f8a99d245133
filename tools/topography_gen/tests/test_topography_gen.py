"""Checks of the topography generator: the board's rule file passes, a rule file that breaks one of the
board's statements stops at the rule to blame, malformed rules are refused, and the tables come out
in the documented shape."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import topography_gen  # noqa: E402

BOARD_RULES = os.path.join(HERE, "..", "..", "..", "driver", "routing_reservation", "routing", "topWqtReferenceFpga.topo")


def board_text():
    with open(BOARD_RULES) as handle:
        return handle.read()


class GeneratorTest(unittest.TestCase):
    def write(self, text):
        directory = tempfile.mkdtemp()
        path = os.path.join(directory, "topWqtReferenceFpga.topo")
        with open(path, "w") as handle:
            handle.write(text)
        return path

    def line_of(self, text, fragment):
        lines = text.splitlines()
        found = [number for number, line in enumerate(lines, 1) if fragment in line]
        self.assertEqual(len(found), 1, "fragment %r must name one line" % fragment)
        return found[0]

    def test_the_board_rules_pass(self):
        top = topography_gen.load(BOARD_RULES)
        self.assertEqual((len(top.terminals), len(top.edges), len(top.groups)), (311, 6816, 69))

    def test_a_broken_statement_stops_at_the_rule_to_blame(self):
        # (line as written, line as broken, what the message says)
        cases = [
            ("feed 81-112           ->  191-222", "feed 81-111           ->  191-222", "outgoing edges"),
            ("feed 145-190,255,256  ->  191-222", "feed 145-190,255,256  ->  191-221", "outgoing edges"),
            ("registers 1024  191-222", "registers 1024  191-221", "no register"),
            ("flags 0  11-13,27,28,59,223-254", "flags 0  11-13,27,28,59,223-253", "no flags"),
            ("flags 5  14,81,113", "flags 5  14,81,113,114", "already has its flags"),
            ("resource 9  306-311", "resource 9  306-310", "no resource index"),
            ("resource 1  17-256", "resource 2  17-256", "resource index 2"),
            ("feed 17-48            ->  223-254                   68", "feed 17-48            ->  223-254                   69",
             "edges of cost 69"),
            ("feed 81-112           ->  191-222                   164    49",
             "feed 81-112           ->  191-222                   164    48", "two edges write 0x30"),
            ("group 43  200 265", "group 43  200 283", "in no group"),
            ("group 44  201 266", "group 44  201 266 283", "one other member"),
            ("topography topWqtReferenceFpga", "topography topOther", "topWqtReferenceFpga"),
        ]
        text = board_text()
        for written, broken, message in cases:
            with self.subTest(broken=broken):
                self.assertIn(written, text)
                mutated = text.replace(written, broken, 1)
                line = self.line_of(mutated, broken)
                with self.assertRaises(topography_gen.TopographyError) as caught:
                    topography_gen.load(self.write(mutated))
                where, _, reason = str(caught.exception).partition(": ")
                self.assertTrue(where.endswith(":%d" % line), "%s, expected line %d: %s" % (where, line, reason))
                self.assertIn(message, reason)

    def test_malformed_rules_are_refused_with_their_line(self):
        cases = [
            ("routes 1 2", "unknown line"),
            ("feed 1-2 -> 3", "expected: feed"),
            ("feed 1,2 => 3 5 0", "one to one"),
            ("flags x 1", "not a number"),
            ("resource 1 5-3", "runs backwards"),
            ("group 1 4 4", "listed twice"),
            ("topography again", "second topography"),
        ]
        for rule, message in cases:
            with self.subTest(rule=rule):
                text = "topography topWqtReferenceFpga\n\n" + rule + "\n"
                with self.assertRaises(topography_gen.TopographyError) as caught:
                    topography_gen.load(self.write(text))
                self.assertIn(":3: ", str(caught.exception))
                self.assertIn(message, str(caught.exception))

    def test_tables_are_written_as_documented(self):
        directory = tempfile.mkdtemp()
        self.assertEqual(topography_gen.main([directory, BOARD_RULES]), 0)
        with open(os.path.join(directory, "topography", "topWqtReferenceFpga.h")) as handle:
            header = handle.read()
        with open(os.path.join(directory, "topography", "topWqtReferenceFpga.cpp")) as handle:
            source = handle.read()
        self.assertIn("kTerminalCount = 311;", header)
        self.assertIn("kEdgeCount = 6816;", header)
        # Terminal 2 shares group 57's line (edges 128 to 159) with 17 and 49.
        self.assertIn("    {2, 0, 128, 32, 0, 0, 57, 1},", source)
        self.assertIn('"topWqtReferenceFpga", kTerminals, kEdges, kGroups, kValues, kReserved, kIncoming, 311, 6816, 69, 1,',
                      source)
        self.assertEqual(topography_gen.main(["--check", self.write("topography topWqtReferenceFpga\n")]), 1)


if __name__ == "__main__":
    unittest.main()
