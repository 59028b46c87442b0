"""The seven CJK map resources of the text library, built for
gen_textlib_tables.py (standard library only).

Lead-byte maps (code pages 932, 936, 950, 949) come from Python's codecs plus
private-use numbering of the cells those leave unassigned; the JIS X 0208
plane is read through the 932 map; CNS 11643 planes 1 and 2 come from
glibc's EUC-TW charmap (package locales).

Resource layouts (numbers little-endian):
  coded row   tokens of a 16-bit word W, Last starting at 0xFFFF:
              W = 0 or W >= 4   the unit W
              W = 1, count C    Last repeated C + 2 times
              W = 2, count C    C + 2 units Last + 1, Last + 2, ...
              W = 3, deltas     signed bytes added to Last, each a unit, up to
                                a byte 0x80 or the end of the row
  lead-byte   128 words for the bytes 0x80-0xFF alone (0 lead byte, 1 not a
              character, else the unit); per lead byte 0x80-0xFF a signed
              16-bit size and, when above 0, the first trail byte and the
              coded row of that many bytes; the check value
  94 x 94     32-bit length N, N bytes of one coded row of 8836 units, the
              check value
  check value the CRC-32 register over all bytes before it, started at
              0xFFFFFFFF and not inverted
"""
import gzip
import re
import struct
import zlib

CHARMAP_EUC_TW = "/usr/share/i18n/charmaps/EUC-TW.gz"

NOT_A_CHARACTER = 1
LEAD = 0
SQUARE_CELLS = 94 * 94


def codec_cells(name):
    """Every two-byte sequence (lead 0x81-0xFF, trail 0x40-0xFF) that the codec decodes to one character."""
    cells = {}
    for lead in range(0x81, 0x100):
        for trail in range(0x40, 0x100):
            try:
                text = bytes([lead, trail]).decode(name)
            except UnicodeDecodeError:
                continue
            if len(text) == 1:
                cells[(lead, trail)] = ord(text)
    return cells


def number_cells(cells, wanted, first, count):
    """Gives consecutive private-use units, from first, to the wanted cells in cell order."""
    wanted = sorted(wanted)
    assert len(wanted) == count, (hex(first), len(wanted), count)
    for i, cell in enumerate(wanted):
        assert cell not in cells, cell
        cells[cell] = first + i


def cell_range(leads, trails):
    return [(lead, trail) for lead in leads for trail in trails]


BIG5_TRAILS = [t for t in range(0x40, 0x7F)] + [t for t in range(0xA1, 0xFF)]
GBK_TRAILS = [t for t in range(0x40, 0xFF) if t != 0x7F]


def map_932():
    cells = codec_cells("cp932")
    assert len(cells) == 9604 and cells[(0xF0, 0x40)] == 0xE000 and cells[(0xF9, 0xFC)] == 0xE757
    singles = {}
    for b in range(0x80, 0x100):
        if b in (0x80, 0xA0) or b >= 0xFD:
            singles[b] = NOT_A_CHARACTER
        elif 0xA1 <= b <= 0xDF:
            singles[b] = 0xFF61 + b - 0xA1
        else:
            singles[b] = LEAD
    return singles, cells


def map_936():
    cells = codec_cells("gbk")
    assert len(cells) == 21791
    number_cells(cells, cell_range(range(0xAA, 0xB0), range(0xA1, 0xFF)), 0xE000, 564)
    number_cells(cells, cell_range(range(0xF8, 0xFF), range(0xA1, 0xFF)), 0xE234, 658)
    number_cells(cells, cell_range(range(0xA1, 0xA8), [t for t in range(0x40, 0xA1) if t != 0x7F]), 0xE4C6, 672)
    rest = [c for c in cell_range([0xA2] + list(range(0xA4, 0xAA)) + [0xD7, 0xFE], GBK_TRAILS) if c not in cells]
    number_cells(cells, rest, 0xE766, 255)
    singles = {b: LEAD for b in range(0x81, 0xFF)}
    singles[0x80] = 0x20AC
    singles[0xFF] = NOT_A_CHARACTER
    return singles, cells


def map_950():
    cells = codec_cells("cp950")
    eten = [c for c in cells if c >= (0xC6, 0xA1) and c <= (0xC7, 0xFC)]
    assert len(eten) == 249
    for c in eten:
        del cells[c]
    assert len(cells) == 13503
    number_cells(cells, cell_range(range(0x81, 0x8E), BIG5_TRAILS), 0xEEB8, 2041)
    number_cells(cells, cell_range(range(0x8E, 0xA1), BIG5_TRAILS), 0xE311, 2983)
    number_cells(cells, [c for c in cell_range(range(0xC6, 0xC9), BIG5_TRAILS) if c >= (0xC6, 0xA1)], 0xF6B1, 408)
    number_cells(cells, cell_range(range(0xFA, 0xFF), BIG5_TRAILS), 0xE000, 785)
    assert not any((0xA3, t) in cells for t in range(0xC0, 0xFF) if t != 0xE1)
    singles = {b: LEAD for b in range(0x81, 0xFF)}
    singles[0x80] = singles[0xFF] = NOT_A_CHARACTER
    return singles, cells


def map_949():
    cells = codec_cells("cp949")
    assert len(cells) == 17048
    number_cells(cells, cell_range((0xC9, 0xFE), range(0xA1, 0xFF)), 0xE000, 188)
    singles = {b: LEAD for b in range(0x81, 0xFF)}
    singles[0x80] = singles[0xFF] = NOT_A_CHARACTER
    return singles, cells


def jis_to_shift_jis(row, col):
    lead = ((row + 1) >> 1) + (0x70 if row <= 0x5E else 0xB0)
    if row & 1:
        trail = col + (0x1F if col < 0x60 else 0x20)
    else:
        trail = col + 0x7E
    return lead, trail


def map_jis(cells_932):
    units = []
    for row in range(0x21, 0x7F):
        for col in range(0x21, 0x7F):
            if row == 0x2A:
                if col <= 0x5F:
                    u = 0xFF61 + col - 0x21
                else:
                    u = {0x7D: 0xF8F1, 0x7E: 0xF8F2}.get(col, 0x30FB)
            else:
                u = cells_932.get(jis_to_shift_jis(row, col), 0x30FB)
            units.append(u)
    assert units[(0x21 - 0x21) * 94 + 0x41 - 0x21] == 0xFF5E and units[0x5D - 0x21] == 0xFF0D
    return units


def read_euc_tw_plane(path, plane_number):
    """The cells of one CNS 11643 plane: plane 1 as two bytes, plane 2 after the single shift 8E A2."""
    prefix = "" if plane_number == 1 else r"/x8e/xa2"
    plane = {}
    with gzip.open(path, "rt", encoding="ascii") as f:
        for line in f:
            m = re.match(r"<U([0-9A-F]{4})>\s+" + prefix + r"/x([a-f0-9]{2})/x([a-f0-9]{2})\s", line)
            if m:
                cell = (int(m.group(2), 16) - 0x80, int(m.group(3), 16) - 0x80)
                assert cell not in plane, cell
                plane[cell] = int(m.group(1), 16)
    return plane


def map_cns(charmap_path):
    charmap = read_euc_tw_plane(charmap_path, 1)
    cells = {}
    for (row, col), u in charmap.items():
        code = row << 8 | col
        if row <= 0x29 or 0x4421 <= code <= 0x7D4B:
            cells[(row, col)] = u
    assert sum(1 for c in cells if c >= (0x44, 0x21)) == 5401
    private = [c for c in cell_range(range(0x2A, 0x44), range(0x21, 0x7F)) if c >= (0x42, 0x42) or c < (0x42, 0x21)]
    number_cells(cells, private, 0xE468, 2411)
    for i, u in enumerate((0xFFE2, 0xFFE4, 0x2019, 0x201D, 0x3231, 0x2116, 0x2121)):
        cells[(0x42, 0x62 + i)] = u
    return [cells.get((row, col), 0) for row in range(0x21, 0x7F) for col in range(0x21, 0x7F)]


def map_cns_plane2(charmap_path):
    cells = read_euc_tw_plane(charmap_path, 2)
    assert len(cells) == 7650
    return [cells.get((row, col), 0) for row in range(0x21, 0x7F) for col in range(0x21, 0x7F)]


def encode_row(units):
    """The shortest coded row for the units (dynamic programming over the token kinds)."""
    n = len(units)
    best = [0] * (n + 1)
    choice = [None] * (n + 1)
    for i in range(n - 1, -1, -1):
        u = units[i]
        cost, pick = 1 << 60, None
        if u == 0 or u >= 4:
            cost, pick = 2 + best[i + 1], ("unit", 1)
        if i > 0:  # every command continues from the unit before
            last = units[i - 1]
            k = 0
            while i + k < n and k < 257 and units[i + k] == last:
                k += 1
            for m in range(2, k + 1):
                if 3 + best[i + m] < cost:
                    cost, pick = 3 + best[i + m], ("repeat", m)
            k = 0
            while i + k < n and k < 257 and units[i + k] == (last + k + 1) & 0xFFFF:
                k += 1
            for m in range(2, k + 1):
                if 3 + best[i + m] < cost:
                    cost, pick = 3 + best[i + m], ("run", m)
            prev, k = last, 0
            while i + k < n and k < 512:
                d = ((units[i + k] - prev + 0x8000) & 0xFFFF) - 0x8000
                if not -127 <= d <= 127:
                    break
                prev = units[i + k]
                k += 1
                c = 2 + k + (1 if i + k < n else 0) + best[i + k]
                if c < cost:
                    cost, pick = c, ("deltas", k)
        assert pick, (i, u)
        best[i], choice[i] = cost, pick
    out = bytearray()
    i = 0
    while i < n:
        kind, k = choice[i]
        if kind == "unit":
            out += struct.pack("<H", units[i])
        elif kind == "repeat":
            out += struct.pack("<HB", 1, k - 2)
        elif kind == "run":
            out += struct.pack("<HB", 2, k - 2)
        else:
            out += struct.pack("<H", 3)
            for j in range(i, i + k):
                out.append((units[j] - units[j - 1]) & 0xFF)
            if i + k < n:
                out.append(0x80)
        i += k
    assert len(out) == best[0] and decode_row(out) == units
    return bytes(out)


def decode_row(data):
    units, last, i = [], 0xFFFF, 0
    while i + 1 < len(data):
        w = data[i] | data[i + 1] << 8
        i += 2
        if w == 1 or w == 2:
            c = data[i]
            i += 1
            for k in range(c + 2):
                last = last if w == 1 else (last + 1) & 0xFFFF
                units.append(last)
        elif w == 3:
            while i < len(data) and data[i] != 0x80:
                d = data[i] - 256 if data[i] >= 0x80 else data[i]
                last = (last + d) & 0xFFFF
                units.append(last)
                i += 1
            i += 1
        else:
            last = w
            units.append(w)
    return units


def check_value(data):
    # zlib's CRC-32 is the complement of the register that was started at
    # 0xFFFFFFFF and not inverted at the end.
    return struct.pack("<I", zlib.crc32(data) ^ 0xFFFFFFFF)


def lead_byte_resource(singles, cells):
    data = bytearray()
    for b in range(0x80, 0x100):
        data += struct.pack("<H", singles[b])
    for lead in range(0x80, 0x100):
        trails = [t for (l, t) in cells if l == lead]
        if not trails:
            data += struct.pack("<h", 0)
            continue
        assert singles[lead] == LEAD, hex(lead)
        first, last = min(trails), max(trails)
        row = bytes([first]) + encode_row([cells.get((lead, t), 0) for t in range(first, last + 1)])
        data += struct.pack("<h", len(row)) + row
    return bytes(data) + check_value(data)


def square_resource(units):
    assert len(units) == SQUARE_CELLS
    row = encode_row(units)
    data = struct.pack("<I", len(row)) + row
    return data + check_value(data)


def resources(charmap_path=CHARMAP_EUC_TW):
    """The seven resources by name, and the number of characters each holds."""
    maps = {"SHIFTJIS": map_932(), "GBK": map_936(), "BIG5": map_950(), "KOREAN": map_949()}
    out, counts = {}, {}
    for name, (singles, cells) in maps.items():
        out[name] = lead_byte_resource(singles, cells)
        counts[name] = len(cells)
    jis = map_jis(maps["SHIFTJIS"][1])
    out["JISX"] = square_resource(jis)
    out["CNS"] = square_resource(map_cns(charmap_path))
    out["CNS2"] = square_resource(map_cns_plane2(charmap_path))
    counts["JISX"] = counts["CNS"] = counts["CNS2"] = SQUARE_CELLS
    assert [counts[n] for n in ("SHIFTJIS", "GBK", "BIG5", "KOREAN", "JISX", "CNS", "CNS2")] == \
        [9604, 23940, 19720, 17236, 8836, 8836, 8836]
    return out, counts
