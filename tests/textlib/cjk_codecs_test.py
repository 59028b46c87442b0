#!/usr/bin/env python3
"""The East Asian charsets of libvexlan2.so against Python's CJK codecs,
loaded with ctypes the way the program loads the library: every cell both
ways, and the test texts of Python's own test suite (Lib/test/cjkencodings,
package libpython3.11-testsuite), read at test time.

Usage: cjk_codecs_test.py LIBRARY [unittest arguments]
"""
import os
import sys
import unittest

import vexlan_ctypes
from vexlan_ctypes import from_wide, to_wide

LIBRARY = None
CJK_TEXTS = "/usr/lib/python3.11/test/cjkencodings"

SHIFT_JIS, GBK, BIG5, KOREAN, ISO2022_JP, HZ, ISO2022_KR, EUC_JP = 69, 70, 71, 72, 73, 75, 77, 78


def load():
    return vexlan_ctypes.load(LIBRARY)


def python_cells(codec, leads, trails):
    """The cells (lead, trail) that the codec decodes to one character."""
    cells = {}
    for lead in leads:
        for trail in trails:
            try:
                text = bytes([lead, trail]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(text) == 1:
                cells[(lead, trail)] = text
    return cells


def is_private(ch):
    return 0xE000 <= ord(ch) <= 0xF8FF


# Big5: the ETEN cells C6A1-C7FC of Python's cp950 are numbered in the
# private-use run that starts at U+F6B1 (C6A1-C8FE in cell order).
def eten_private_use(lead, trail):
    order = [(l, t) for l in (0xC6, 0xC7, 0xC8) for t in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
             if (l, t) >= (0xC6, 0xA1)]
    return chr(0xF6B1 + order.index((lead, trail)))


def jis_to_shift_jis(row, col):
    lead = ((row + 1) >> 1) + (0x70 if row <= 0x5E else 0xB0)
    trail = col + ((0x1F if col < 0x60 else 0x20) if row & 1 else 0x7E)
    return bytes([lead, trail])


class CellsAgainstPythonCodecs(unittest.TestCase):
    """Where Python's codec has a character the library has the same; where it
    has none the library holds nothing or one of its private-use numbers."""

    def check(self, charset, codec, expected=lambda lead, trail, python: python):
        lib = load()
        cells = python_cells(codec, range(0x81, 0xFF), range(0x40, 0xFF))
        mismatches = []
        for lead in range(0x81, 0xFF):
            if to_wide(lib, bytes([lead]), charset):
                continue  # a single byte, not a lead byte
            for trail in range(0x40, 0xFF):
                ours = to_wide(lib, bytes([lead, trail]), charset)
                python = cells.get((lead, trail))
                if python is None:
                    if ours != "\0" and not is_private(ours):
                        mismatches.append((hex(lead), hex(trail), ours, None))
                elif ours != expected(lead, trail, python):
                    mismatches.append((hex(lead), hex(trail), ours, python))
        self.assertEqual(mismatches, [])

    def test_shift_jis(self):
        self.check(SHIFT_JIS, "cp932")

    def test_gbk(self):
        self.check(GBK, "gbk")

    def test_big5(self):
        self.check(BIG5, "cp950", lambda lead, trail, python:
                   eten_private_use(lead, trail) if (0xC6, 0xA1) <= (lead, trail) <= (0xC7, 0xFC) else python)

    def test_korean(self):
        self.check(KOREAN, "cp949")

    def test_euc_jp_is_jis_x_0208_read_through_code_page_932(self):
        lib = load()
        for row in range(0x21, 0x7F):
            for col in range(0x21, 0x7F):
                ours = to_wide(lib, bytes([row | 0x80, col | 0x80]), EUC_JP)
                try:
                    want = jis_to_shift_jis(row, col).decode("cp932")
                except UnicodeDecodeError:
                    want = None
                if row == 0x2A:
                    continue  # row 0x2A, checked by the library's own cases
                self.assertEqual(ours, want or "\u30FB", (hex(row), hex(col)))
                try:
                    python = bytes([row | 0x80, col | 0x80]).decode("euc_jp")
                except UnicodeDecodeError:
                    continue
                # Python's euc_jp is JIS X 0208 itself: it differs only where
                # code page 932 maps a cell to another character.
                if ours != python:
                    self.assertIn((row, col), [(0x21, 0x41), (0x21, 0x42), (0x21, 0x5D), (0x21, 0x71),
                                               (0x21, 0x72), (0x22, 0x4C)])


class EncodingAgainstPythonCodecs(unittest.TestCase):
    """Every character encodes as Python's codec writes it, except where the
    character sits in more than one cell: then the last cell wins. Where
    Python has no code (or only a best fit), only the library's private-use
    cells and GBK's euro byte have one."""

    def check(self, charset, codec, differing, dropped=lambda code: False):
        lib = load()
        later = []
        for u in range(0x80, 0x10000):
            if 0xD800 <= u <= 0xDFFF:
                continue
            ch = chr(u)
            ours = from_wide(lib, ch, charset)
            try:
                python = ch.encode(codec)
                if python.decode(codec) != ch:
                    python = None  # a best fit, which the library does not make
            except UnicodeEncodeError:
                python = None
            if charset == SHIFT_JIS and ch in "\x80\uF8F0\uF8F1\uF8F2\uF8F3":
                python = None  # Python's codes 80, A0 and FD-FF are no characters here
            if python is None or dropped(python):
                if ours != b"?":
                    self.assertTrue(is_private(ch) or (charset, ch) == (GBK, "\u20AC"), hex(u))
                    self.assertEqual(to_wide(lib, ours, charset), ch, hex(u))
            elif ours != python:
                self.assertEqual(ours.decode(codec), ch, hex(u))
                self.assertGreater(ours, python, hex(u))
                later.append(u)
        self.assertEqual(len(later), differing)

    def test_shift_jis(self):
        self.check(SHIFT_JIS, "cp932", 396)

    def test_gbk(self):
        self.check(GBK, "gbk", 0)

    def test_big5(self):
        self.check(BIG5, "cp950", 8, lambda code: b"\xC6\xA1" <= code <= b"\xC7\xFC")

    def test_korean(self):
        self.check(KOREAN, "cp949", 0)


class PythonTestTexts(unittest.TestCase):
    """Each text decodes exactly as its UTF-8 twin, and the twin encodes back
    to the very same bytes."""

    CASES = [("shift_jis", SHIFT_JIS), ("gbk", GBK), ("gb2312", GBK), ("big5", BIG5), ("cp949", KOREAN),
             ("euc_jp", EUC_JP), ("hz", HZ), ("iso2022_jp", ISO2022_JP), ("iso2022_kr", ISO2022_KR)]

    def test_texts(self):
        lib = load()
        for name, charset in self.CASES:
            with self.subTest(name):
                with open(os.path.join(CJK_TEXTS, name + ".txt"), "rb") as f:
                    raw = f.read()
                with open(os.path.join(CJK_TEXTS, name + "-utf8.txt"), "rb") as f:
                    text = f.read().decode("utf-8")
                self.assertEqual(to_wide(lib, raw, charset), text)
                self.assertEqual(from_wide(lib, text, charset), raw)


if __name__ == "__main__":
    LIBRARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
