#!/usr/bin/env python3
"""The MIME codings of libvexlan2.so against Python's own, on well-formed
input: base64 (base64 module), quoted-printable (quopri) and RFC 2047 encoded
words (email.header). The library is loaded with ctypes by absolute path.

Usage: codings_oracles_test.py LIBRARY [unittest arguments]
"""
import base64
import codecs
import ctypes
import email.charset
import email.header
import quopri
import random
import sys
import unittest

LIBRARY = None


def load():
    lib = ctypes.CDLL(LIBRARY)
    four = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32]
    for name in ("DecodeBase64Buf", "DecodeQuotedPrintableBuf"):
        getattr(lib, name).argtypes = four
        getattr(lib, name).restype = ctypes.c_int32
    lib.EncodeBase64Buf.argtypes = four + [ctypes.c_bool]
    lib.EncodeBase64Buf.restype = ctypes.c_int32
    lib.EncodeQuotedPrintableBuf.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_bool, ctypes.c_void_p,
                                             ctypes.c_int32]
    lib.EncodeQuotedPrintableBuf.restype = ctypes.c_int32
    lib.RFC2047ToWideBuf.argtypes = four + [ctypes.POINTER(ctypes.c_uint8)]
    lib.RFC2047ToWideBuf.restype = ctypes.c_int32
    lib.VexlanTestSetLocaleCodePages.argtypes = [ctypes.c_int32, ctypes.c_int32]
    return lib


def random_bytes(rng, n):
    return bytes(rng.randrange(256) for _ in range(n))


def random_text(rng, n, letters):
    pool = letters + " " * 4 + "abcdefghijklmnopqrstuvwxyz,.!?-_=:;()"
    return "".join(rng.choice(pool) for _ in range(n)).strip()


class Base64AgainstPython(unittest.TestCase):
    def test_both_directions(self):
        lib = load()
        rng = random.Random(2045)
        for _ in range(400):
            data = random_bytes(rng, rng.randrange(0, 120))
            encoded = base64.b64encode(data)
            out = ctypes.create_string_buffer(len(encoded) + 4)
            n = lib.EncodeBase64Buf(data, len(data), out, len(out), True)
            self.assertEqual(out.raw[:n], encoded)
            n = lib.EncodeBase64Buf(data, len(data), out, len(out), False)
            self.assertEqual(out.raw[:n], encoded.rstrip(b"="))
            for text in (encoded, base64.encodebytes(data), base64.encodebytes(data).replace(b"\n", b"\r\n")):
                dst = ctypes.create_string_buffer(len(data) + 4)
                n = lib.DecodeBase64Buf(text, len(text), dst, len(dst))
                self.assertEqual(dst.raw[:n], data, text)


class QuotedPrintableAgainstPython(unittest.TestCase):
    def test_pythons_encoding_decodes_with_ours(self):
        lib = load()
        rng = random.Random(2045)
        for _ in range(400):
            data = random_bytes(rng, rng.randrange(0, 200))
            # Line ends of the text stay line ends; quopri writes them as LF.
            data = data.replace(b"\r", b"")
            if rng.random() < 0.5:
                data += b"\n"
            for tabs in (False, True):
                encoded = quopri.encodestring(data, quotetabs=tabs)
                dst = ctypes.create_string_buffer(len(encoded) + 4)
                n = lib.DecodeQuotedPrintableBuf(encoded, len(encoded), dst, len(dst))
                self.assertEqual(dst.raw[:n], data, encoded)

    def test_our_encoding_decodes_with_pythons(self):
        lib = load()
        rng = random.Random(1521)
        for _ in range(400):
            data = random_bytes(rng, rng.randrange(0, 300))
            out = ctypes.create_string_buffer(len(data) * 3 + len(data) // 20 * 3 + 8)
            for no_soft_breaks in (False, True):
                n = lib.EncodeQuotedPrintableBuf(data, len(data), no_soft_breaks, out, len(out))
                encoded = out.raw[:n]
                self.assertEqual(quopri.decodestring(encoded), data, encoded)
                lines = encoded.split(b"\r\n")
                self.assertTrue(all(len(line) <= 73 for line in lines) or no_soft_breaks)


class EncodedWordsAgainstPython(unittest.TestCase):
    # Charsets of mail with letters of each; email.charset picks base64 or
    # quoted-printable for their words.
    CHARSETS = {
        "utf-8": "äöüßéèêçñ€Привет世界",
        "iso-8859-1": "äöüßéèêçñÀÉ",
        "iso-8859-2": "ąćęłńóśźżŁŚŻ",
        "koi8-r": "абвгдеёжзийклмнопрстуфхцчшщъыьэюяПРИВЕТ",
        "windows-1251": "абвгдежзийклмнопрстуфхцчшщъыьэюяЁё",
        "iso-8859-7": "αβγδεζηθικλμνξοπρστυφχψω",
        "utf-7": "äöü€Привет",
    }

    def decode(self, lib, header):
        data = header.encode("ascii")
        out = ctypes.create_string_buffer(len(data) * 2 + 4)
        first = ctypes.c_uint8(99)
        n = lib.RFC2047ToWideBuf(data, len(data), out, len(data) * 2, ctypes.byref(first))
        return out.raw[:n].decode("utf-16-le"), first.value

    def test_headers_written_by_python_read_back(self):
        lib = load()
        rng = random.Random(2047)
        for charset, letters in self.CHARSETS.items():
            for _ in range(60):
                text = random_text(rng, rng.randrange(1, 120), letters)
                if not text:
                    continue
                for encoding in (email.charset.BASE64, email.charset.QP):
                    cs = email.charset.Charset(charset)
                    cs.header_encoding = encoding
                    header = email.header.Header(text, cs).encode()
                    decoded, first = self.decode(lib, header)
                    self.assertEqual(decoded, text, (charset, header))
                    self.assertNotEqual(first, 0)

    def test_pythons_decoding_of_encoded_words(self):
        lib = load()
        lib.VexlanTestSetLocaleCodePages(65001, 0)
        try:
            for header in ("=?ISO-8859-1?Q?a_b?= =?ISO-8859-1?Q?c?=",
                           "=?iso-8859-1?q?=E9?=",
                           "=?koi8-r?B?8NLJ18XU?=",
                           "=?UTF-8?B?w6k=?=\r\n =?UTF-8?Q?_et_=C3=A0?=",
                           "=?windows-1251?B?z/Do4uXy?= =?utf-8?q?mir?="):
                parts = email.header.decode_header(header)
                expected = str(email.header.make_header(parts))
                self.assertEqual(self.decode(lib, header)[0], expected, header)
        finally:
            lib.VexlanTestSetLocaleCodePages(0, 0)


def latin1_letter(error):
    """Python's codecs with the library's fallback: a byte the codec cannot read is its Latin-1 letter."""
    return error.object[error.start:error.start + 1].decode("latin-1"), error.start + 1


codecs.register_error("latin1letter", latin1_letter)


class TextBesideEncodedWordsAgainstPython(unittest.TestCase):
    """Raw bytes around a decoded word are read in the system's ANSI code page as Python's codec reads them,
    a byte it cannot read standing for its Latin-1 letter."""
    CODE_PAGES = {65001: "utf-8", 1252: "cp1252", 1251: "cp1251"}

    def random_raw(self, rng, code_page):
        pieces = []
        for _ in range(rng.randrange(1, 12)):
            kind = rng.randrange(4)
            if kind == 0:
                pieces.append("".join(rng.choice("abcdefghijklmnop xyz,.!-:;()") for _ in range(rng.randrange(1, 8)))
                              .encode("ascii"))
            elif kind == 1:
                pieces.append(bytes([rng.randrange(0x80, 0x100)]))
            elif code_page == 65001:
                c = rng.choice([rng.randrange(0x80, 0x800), rng.randrange(0x800, 0xD800),
                                rng.randrange(0xE000, 0xFFFE), rng.randrange(0x10000, 0x110000)])
                pieces.append(chr(c).encode("utf-8"))
            else:
                pieces.append(bytes(rng.randrange(0x80, 0x100) for _ in range(3)))
        return b"".join(pieces)

    def test_raw_bytes_around_a_word(self):
        lib = load()
        rng = random.Random(2231)
        try:
            for code_page, codec in self.CODE_PAGES.items():
                lib.VexlanTestSetLocaleCodePages(code_page, 0)
                for _ in range(400):
                    before, after = self.random_raw(rng, code_page), self.random_raw(rng, code_page)
                    # U+FFFE and U+FFFF are no characters to the library.
                    if b"\xef\xbf\xbe" in before + after or b"\xef\xbf\xbf" in before + after:
                        continue
                    word_text = random_text(rng, rng.randrange(1, 10), "äöüé€")
                    if not word_text:
                        continue
                    word = email.header.Header(word_text, "utf-8").encode().encode("ascii")
                    data = before + b" " + word + b" " + after
                    out = ctypes.create_string_buffer(len(data) * 2 + 4)
                    n = lib.RFC2047ToWideBuf(data, len(data), out, len(data) * 2, None)
                    expected = (before.decode(codec, "latin1letter") + " " + word_text + " "
                                + after.decode(codec, "latin1letter"))
                    self.assertEqual(out.raw[:n].decode("utf-16-le", "surrogatepass"), expected, (code_page, data))
        finally:
            lib.VexlanTestSetLocaleCodePages(0, 0)


if __name__ == "__main__":
    LIBRARY = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
