#!/usr/bin/env python3
"""Checks of libvexlan2.so against oracles written by others, loaded with
ctypes the way the program loads the library (absolute path, names):
Python's utf_8 (surrogatepass) and utf_7 codecs, and unicodedata.ucd_3_2_0
for the Unicode properties; and the table generator's output against the
committed files.

Usage: oracles_test.py LIBRARY SOURCE_DIR [unittest arguments]
"""
import ctypes
import os
import random
import subprocess
import sys
import unittest
import unicodedata

import vexlan_ctypes
from vexlan_ctypes import from_wide, to_wide, to_wide_bytes, utf7

LIBRARY = None
SOURCE_DIR = None
UNICODE_DIR = "/usr/share/unicode"


def load():
    return vexlan_ctypes.load(LIBRARY)


def random_bmp_text(rng, length, surrogates=False):
    chars = []
    for _ in range(length):
        pick = rng.random()
        if pick < 0.4:
            c = rng.randrange(0x20, 0x7F)
        elif pick < 0.5:
            c = rng.choice((0x09, 0x0A, 0x0D, 0x2B, 0x2D, 0x5C, 0x7E))
        elif pick < 0.7:
            c = rng.randrange(0x80, 0x800)
        else:
            c = rng.randrange(0x800, 0x10000)
        if 0xD800 <= c <= 0xDFFF and not surrogates:
            c = 0x4E00
        chars.append(chr(c))
    return "".join(chars)


class Utf8AgainstPython(unittest.TestCase):
    def test_round_trips_agree_with_pythons_codec(self):
        lib = load()
        rng = random.Random(1214)
        for _ in range(300):
            text = random_bmp_text(rng, rng.randrange(0, 40), surrogates=True)
            expected = text.encode("utf-8", "surrogatepass")
            self.assertEqual(from_wide(lib, text, 65), expected, repr(text))
            self.assertEqual(to_wide_bytes(lib, expected, 65), text.encode("utf-16-le", "surrogatepass"), repr(text))

    def test_every_bmp_unit(self):
        lib = load()
        text = "".join(chr(c) for c in range(1, 0x10000))
        expected = text.encode("utf-8", "surrogatepass")
        self.assertEqual(from_wide(lib, text, 65), expected)
        # Compared as units: a high and a low surrogate unit stay two units.
        self.assertEqual(to_wide_bytes(lib, expected, 65), text.encode("utf-16-le", "surrogatepass"))


class Utf7AgainstPython(unittest.TestCase):
    def test_our_output_decodes_with_pythons_codec(self):
        lib = load()
        rng = random.Random(2152)
        for strict in (True, False):
            for _ in range(300):
                text = random_bmp_text(rng, rng.randrange(0, 30))
                encoded = utf7(lib, text, strict)
                self.assertEqual(encoded.decode("utf-7"), text, (strict, repr(text), encoded))
                if strict:
                    self.assertEqual(from_wide(lib, text, 68), encoded)

    def test_pythons_output_decodes_with_ours(self):
        lib = load()
        rng = random.Random(7)
        for _ in range(300):
            text = random_bmp_text(rng, rng.randrange(0, 30))
            self.assertEqual(to_wide(lib, text.encode("utf-7"), 68), text, repr(text))


def old_code_points():
    old = bytearray(0x10000)
    with open(os.path.join(UNICODE_DIR, "DerivedAge.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            rng, age = [x.strip() for x in line.split(";")[:2]]
            a, _, b = rng.partition("..")
            a, b = int(a, 16), int(b or a, 16)
            major, minor = (int(x) for x in age.split("."))
            if (major, minor) <= (3, 0) and a < 0x10000:
                for c in range(a, min(b, 0xFFFF) + 1):
                    old[c] = 1
    return old


# The one export that tests exactly one general category, or a combination
# that isolates it.
CATEGORY_TESTS = {
    "Mn": "NonSpacingMark", "Mc": "SpacingMark", "Me": "Enclosing", "Nd": "Digit", "Nl": "LetterNumber",
    "Zs": "Blank", "Zl": "LineSeparator", "Zp": "ParagraphSeparator", "Cc": "IsoControl", "Cf": "FormatControl",
    "Co": "Private", "Lu": "Upper", "Ll": "Lower", "Lt": "Title", "Lm": "Modifier", "Pc": "ConnectionPunctuation",
    "Pd": "Dash", "Ps": "OpenPunctuation", "Pe": "ClosePunctuation", "Sm": "Math", "Sc": "Currency",
    "Sk": "ModifierSymbol", "Pi": "InitialPunctuation", "Pf": "FinalPunctuation",
}


class UnicodePropertiesAgainstUcd32(unittest.TestCase):
    def test_category_and_bidi_of_every_code_point_of_the_data_set(self):
        lib = load()
        names = set(CATEGORY_TESTS.values()) | {"Number", "Alpha", "Punctuation", "Symbol", "LTR", "RTL", "Weak",
                                                "Separator", "Neutral", "Defined"}
        fns = {}
        for n in names:
            f = getattr(lib, "UnicodeIs" + n)
            f.restype = ctypes.c_bool
            f.argtypes = [ctypes.c_uint32]
            fns[n] = f
        ucd = unicodedata.ucd_3_2_0
        old = old_code_points()
        checked = 0
        for cp in range(0x10000):
            if not old[cp]:
                continue
            ch = chr(cp)
            got = {n: f(cp) for n, f in fns.items()}
            cat = ucd.category(ch)
            single = {n for n in CATEGORY_TESTS.values() if got[n]}
            if cat in CATEGORY_TESTS:
                self.assertEqual(single, {CATEGORY_TESTS[cat]}, "U+%04X %s" % (cp, cat))
            else:
                self.assertEqual(single, set(), "U+%04X %s" % (cp, cat))
            self.assertEqual(got["Number"] and not got["Digit"] and not got["LetterNumber"], cat == "No", hex(cp))
            self.assertEqual(got["Alpha"] and not (got["Upper"] or got["Lower"] or got["Title"] or got["Modifier"]),
                             cat == "Lo", hex(cp))
            self.assertEqual(got["Punctuation"] and not (got["Dash"] or got["OpenPunctuation"]
                                                         or got["ClosePunctuation"] or got["InitialPunctuation"]
                                                         or got["FinalPunctuation"]), cat == "Po", hex(cp))
            self.assertEqual(got["Symbol"] and not (got["Math"] or got["Currency"] or got["ModifierSymbol"]),
                             cat == "So", hex(cp))
            bidi = ucd.bidirectional(ch)
            self.assertEqual(got["LTR"], bidi == "L", "U+%04X %s" % (cp, bidi))
            self.assertEqual(got["RTL"], bidi in ("R", "AL"), "U+%04X %s" % (cp, bidi))
            self.assertEqual(got["Weak"], bidi in ("EN", "ES", "ET", "AN", "CS"), "U+%04X %s" % (cp, bidi))
            self.assertEqual(got["Separator"], bidi in ("B", "S"), "U+%04X %s" % (cp, bidi))
            self.assertEqual(got["Neutral"], bidi in ("B", "S", "WS", "ON"), "U+%04X %s" % (cp, bidi))
            nonchar = (cp & 0xFFFE) == 0xFFFE
            self.assertEqual(got["Defined"], not nonchar, hex(cp))
            checked += 1
        self.assertGreater(checked, 40000)


class GeneratorOutputIsCommitted(unittest.TestCase):
    def test_generator_reproduces_the_committed_tables(self):
        # In CI the inputs are installed: a missing input fails here (exit 2).
        tool = os.path.join(SOURCE_DIR, "tools", "gen_textlib_tables.py")
        r = subprocess.run([sys.executable, tool, "--check"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("range values: 5486", r.stdout)
        self.assertIn("CJK map characters: 97008", r.stdout)


if __name__ == "__main__":
    LIBRARY, SOURCE_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
