// The East Asian charsets against converters nobody here wrote: ICU and
// glibc's iconv. Every cell of the double-byte and EUC tables is decoded by
// both sides and compared wherever the oracle has a character; where the
// library keeps its own value, the cell is written here with that value.
// Encoding follows the decoded table: each character takes the last cell
// that holds it. The ISO-2022 families round-trip texts through the oracles.
#include "conversion_helpers.h"

#include "text_oracles.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kShiftJis = 69, kGbk = 70, kBig5 = 71, kKorean = 72, kIso2022Jp = 73, kIso2022Cn = 74, kHz = 75,
                  kEucTw = 76, kIso2022Kr = 77, kEucJp = 78;

std::unique_ptr<TextOracle> makeOracle(bool icu, const char* name)
{
    if (icu)
        return std::make_unique<IcuText>(name);
    return std::make_unique<IconvText>(name);
}

std::string pair(int first, int second)
{
    return {static_cast<char>(first), static_cast<char>(second)};
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A cell where the library keeps its own value (the code as written, high bytes).
struct OwnCell {
    uint16_t code;
    char16_t unit;
};

// A range of cells (inclusive, high bytes) that the test does not compare.
struct CellRange {
    uint16_t first, last;
};

struct TableCase {
    const char* name;
    uint8_t charset;
    bool icu;
    const char* oracle;
    std::vector<OwnCell> own;
    std::vector<CellRange> unasserted;
};

bool isEuc(uint8_t charset)
{
    return charset == kEucJp || charset == kEucTw;
}

// The single bytes 0x80-0xFF as cell codes 0x00XX, and every pair of a
// lead byte (one that decodes to nothing alone) and a trail byte.
std::vector<uint16_t> cellsOf(uint8_t charset)
{
    std::vector<uint16_t> cells;
    for (int b = 0x80; b < 0x100; ++b)
        cells.push_back(static_cast<uint16_t>(b));
    const int trailLo = isEuc(charset) ? 0xA1 : 0x40;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        if (!toWide(std::string(1, static_cast<char>(lead)), charset).empty())
            continue;
        for (int trail = trailLo; trail <= 0xFE; ++trail)
            cells.push_back(static_cast<uint16_t>(lead << 8 | trail));
    }
    return cells;
}

std::string bytesOf(uint16_t cell)
{
    return cell < 0x100 ? std::string(1, static_cast<char>(cell)) : pair(cell >> 8, cell & 0xFF);
}

TEST(TextlibCjkOracles, EveryCellOfTheTables)
{
    // The cells where the library differs from an oracle, with the library's value.
    const std::vector<OwnCell> notACharacter932 = {{0x80, 0x0080}, {0xA0, 0x00A0}, {0xFD, 0x00FD}, {0xFE, 0x00FE},
                                                   {0xFF, 0x00FF}};
    const std::vector<OwnCell> notACharacter = {{0x80, 0x0080}, {0xFF, 0x00FF}};
    std::vector<OwnCell> controlPictures; // CNS 4221-4241 hold nothing
    for (int c = 0xC2A1; c <= 0xC2C1; ++c)
        controlPictures.push_back({static_cast<uint16_t>(c), 0});
    // The JIS X 0208 cells as code page 932 has them.
    const std::vector<OwnCell> jisAs932 = {{0xA1C1, 0xFF5E}, {0xA1C2, 0x2225}, {0xA1DD, 0xFF0D},
                                           {0xA1F1, 0xFFE0}, {0xA1F2, 0xFFE1}, {0xA2CC, 0xFFE2}};
    // Where the sources of plane 1 disagree the charmap decides; not asserted:
    // nine symbol cells, the eight symbol cells the charmap leaves empty and
    // the radical rows 0x27-0x29.
    const std::vector<CellRange> cnsDisputed = {
        {0xA1A6, 0xA1A6}, {0xA1B9, 0xA1BD}, {0xA1EA, 0xA1EB}, {0xA2A4, 0xA2A4}, {0xA2A6, 0xA2A6},
        {0xA2C2, 0xA2C3}, {0xA2D3, 0xA2D4}, {0xA2DD, 0xA2DD}, {0xA4BE, 0xA4BE}, {0xA4C0, 0xA4C0},
        {0xA7A1, 0xA9FE}};

    const TableCase cases[] = {
        // Debian's ICU has no windows-932-2000; windows-932 is its code page 932.
        {"Shift_JIS, ICU", kShiftJis, true, "windows-932", notACharacter932, {}},
        {"Shift_JIS, iconv", kShiftJis, false, "CP932", notACharacter932, {}},
        {"GBK, ICU", kGbk, true, "windows-936-2000", {{0xFF, 0x00FF}}, {}},
        {"GBK, iconv", kGbk, false, "CP936", {{0xFF, 0x00FF}}, {}},
        {"Big5, ICU", kBig5, true, "windows-950-2000", notACharacter, {}},
        {"Big5, iconv", kBig5, false, "BIG5", notACharacter, {}},
        {"Korean, ICU", kKorean, true, "windows-949-2000", notACharacter, {}},
        {"Korean, iconv", kKorean, false, "CP949", notACharacter, {}},
        {"EUC-JP, ICU", kEucJp, true, "euc-jp-2007", {}, {}},
        {"EUC-JP, iconv EUC-JP", kEucJp, false, "EUC-JP", jisAs932, {}},
        // Rows 0x75-0x7E are its user area; here they follow code page 932
        // (checked against it below).
        {"EUC-JP, iconv EUC-JP-MS", kEucJp, false, "EUC-JP-MS", {}, {{0xF5A1, 0xFEFE}}},
        {"EUC-TW, ICU", kEucTw, true, "ibm-964", controlPictures, cnsDisputed},
        {"EUC-TW, iconv", kEucTw, false, "EUC-TW", controlPictures, {}},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto oracle = makeOracle(c.icu, c.oracle);
        ASSERT_TRUE(oracle->ok()) << c.oracle;
        std::map<uint16_t, char16_t> own;
        for (const OwnCell& o : c.own)
            own[o.code] = o.unit;
        int compared = 0;
        for (uint16_t cell : cellsOf(c.charset)) {
            bool skip = false;
            for (const CellRange& r : c.unasserted)
                skip = skip || (cell >= r.first && cell <= r.last);
            const std::u16string ours = toWide(bytesOf(cell), c.charset);
            if (skip || (cell < 0x100 && ours.empty()))
                continue; // a lead byte alone decodes to nothing here
            const auto it = own.find(cell);
            if (it != own.end()) {
                EXPECT_EQ(ours, std::u16string(1, it->second)) << hex(bytesOf(cell));
                continue;
            }
            const auto theirs = oracle->decode(bytesOf(cell));
            if (theirs && theirs->size() == 1) {
                EXPECT_EQ(ours, *theirs) << hex(bytesOf(cell));
                ++compared;
            }
        }
        EXPECT_GT(compared, 5000);
    }
}

// Every JIS X 0208 cell holds what code page 932 gives its Shift_JIS form
// (decoded by the oracles); row 0x2A and the other empty cells as designed.
TEST(TextlibCjkOracles, JisX0208IsReadThroughCodePage932)
{
    IcuText icu("windows-932");
    IconvText glibc("CP932");
    ASSERT_TRUE(icu.ok() && glibc.ok());
    for (int row = 0x21; row <= 0x7E; ++row) {
        for (int col = 0x21; col <= 0x7E; ++col) {
            const int lead = ((row + 1) >> 1) + (row <= 0x5E ? 0x70 : 0xB0);
            const int trail = col + ((row & 1) ? (col < 0x60 ? 0x1F : 0x20) : 0x7E);
            const std::u16string ours = toWide(pair(row | 0x80, col | 0x80), kEucJp);
            SCOPED_TRACE(hex(pair(row, col)));
            char16_t want = 0x30FB;
            if (row == 0x2A && col <= 0x5F)
                want = static_cast<char16_t>(0xFF61 + col - 0x21);
            else if (row == 0x2A && col >= 0x7D)
                want = col == 0x7D ? 0xF8F1 : 0xF8F2;
            else if (auto t = icu.decode(pair(lead, trail)); t && t->size() == 1)
                want = (*t)[0];
            EXPECT_EQ(ours, std::u16string(1, want));
            if (auto g = glibc.decode(pair(lead, trail)); g && g->size() == 1 && row != 0x2A) {
                EXPECT_EQ(ours, *g);
            }
        }
    }
}

// Each character encodes to the last cell (in byte order) that decodes to
// it, and to what the oracle writes where it has only that one cell.
TEST(TextlibCjkOracles, EncodingTakesTheLastCell)
{
    struct Case {
        const char* name;
        uint8_t charset;
        bool icu;
        const char* oracle;
    };
    const Case cases[] = {
        {"Shift_JIS", kShiftJis, true, "windows-932"}, {"GBK", kGbk, true, "windows-936-2000"},
        {"Big5", kBig5, true, "windows-950-2000"},     {"Korean", kKorean, true, "windows-949-2000"},
        {"EUC-JP", kEucJp, true, "euc-jp-2007"},       {"EUC-TW", kEucTw, true, "ibm-964"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto oracle = makeOracle(c.icu, c.oracle);
        ASSERT_TRUE(oracle->ok());
        std::map<char16_t, std::vector<uint16_t>> cellsOfUnit;
        for (uint16_t cell : cellsOf(c.charset)) {
            const std::u16string u = toWide(bytesOf(cell), c.charset);
            if (u.size() != 1 || u[0] < 0x80)
                continue;
            if (cell < 0x100 && u[0] == cell)
                continue; // a byte that is no character has no code
            if (c.charset == kEucJp && u[0] == 0x30FB && cell != 0xA1A6)
                continue; // the empty cells of JIS X 0208
            cellsOfUnit[u[0]].push_back(cell);
        }
        int agreed = 0;
        for (int unit = 0x80; unit <= 0xFFFF; ++unit) {
            if (unit >= 0xD800 && unit <= 0xDFFF)
                continue;
            const std::u16string text(1, static_cast<char16_t>(unit));
            const std::string ours = fromWide(text, c.charset, 8, '?');
            const auto it = cellsOfUnit.find(static_cast<char16_t>(unit));
            if (it == cellsOfUnit.end()) {
                EXPECT_EQ(ours, "?") << std::hex << unit;
                continue;
            }
            EXPECT_EQ(ours, bytesOf(it->second.back())) << std::hex << unit;
            const auto theirs = oracle->encode(text);
            if (it->second.size() == 1 && theirs && !theirs->empty()) {
                // Where both have this one cell, they agree; the oracle may
                // also write characters the library lacks (other planes).
                if (oracle->decode(ours) == text) {
                    EXPECT_EQ(ours, *theirs) << std::hex << unit;
                    ++agreed;
                }
            }
        }
        EXPECT_GT(agreed, 5000);
    }
}

// Random lines of characters that every side maps alike (kanji, kana,
// hangul, hanzi, ASCII) go through the oracles' ISO-2022 and HZ both ways.
TEST(TextlibCjkOracles, StatefulEncodingsRoundTripThroughTheOracles)
{
    struct Case {
        const char* name;
        uint8_t charset;
        bool icu;
        const char* oracle;
        uint8_t cellsOf;             // an EUC-form charset that gives the characters
        std::vector<int> rows;       // rows (high bytes) of the characters
        const char* avoid = "";      // ASCII the oracle reads otherwise
        bool oracleReadsOurs = true;
    };
    auto rows = [](std::initializer_list<std::pair<int, int>> ranges) {
        std::vector<int> out;
        for (auto [lo, hi] : ranges)
            for (int r = lo; r <= hi; ++r)
                out.push_back(r);
        return out;
    };
    const auto kana = rows({{0xA4, 0xA5}, {0xB0, 0xCF}}); // kana and the first kanji rows
    const auto hangul = rows({{0xB0, 0xC8}, {0xCA, 0xFD}});  // hangul and hanja
    const auto hanzi = rows({{0xB0, 0xF7}});
    const auto cnsHanzi = rows({{0xC4, 0xFC}});
    const Case cases[] = {
        {"ISO-2022-JP, ICU", kIso2022Jp, true, "ISO_2022,locale=ja,version=0", kEucJp, kana},
        {"ISO-2022-JP, iconv", kIso2022Jp, false, "ISO-2022-JP", kEucJp, kana},
        // ICU reads a backslash as the won sign in ISO-2022-KR.
        {"ISO-2022-KR, ICU", kIso2022Kr, true, "ISO_2022,locale=ko,version=0", kKorean, hangul, "\\"},
        {"ISO-2022-KR, iconv", kIso2022Kr, false, "ISO-2022-KR", kKorean, hangul},
        {"ISO-2022-CN GB 2312, ICU", kIso2022Cn, true, "ISO_2022,locale=zh,version=0", kGbk, hanzi},
        {"ISO-2022-CN GB 2312, iconv", kIso2022Cn, false, "ISO-2022-CN", kGbk, hanzi},
        {"ISO-2022-CN CNS, ICU", kIso2022Cn, true, "ISO_2022,locale=zh,version=0", kEucTw, cnsHanzi},
        // glibc takes a new designation into use only at the next SO, so it
        // cannot read a switch between GB 2312 and CNS inside one shifted run.
        {"ISO-2022-CN CNS, iconv", kIso2022Cn, false, "ISO-2022-CN", kEucTw, cnsHanzi, "", false},
        // ICU writes a tilde met in GB mode as "~~" there, where pairs are GB cells.
        {"HZ, ICU", kHz, true, "HZ", kGbk, hanzi, "~"},
    };
    std::mt19937 rng(73);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto oracle = makeOracle(c.icu, c.oracle);
        ASSERT_TRUE(oracle->ok());
        for (int round = 0; round < 100; ++round) {
            std::u16string text;
            while (text.size() < 60) {
                if (rng() % 4 == 0) {
                    const char ascii = static_cast<char>(0x20 + rng() % 0x5F);
                    if (!std::strchr(c.avoid, ascii))
                        text += static_cast<char16_t>(ascii);
                    if (rng() % 8 == 0)
                        text += u"\r\n";
                    continue;
                }
                const std::u16string u = toWide(pair(c.rows[rng() % c.rows.size()], 0xA1 + rng() % 94), c.cellsOf);
                if (u.size() == 1 && u[0] >= 0x80 && !(u[0] >= 0xE000 && u[0] <= 0xF8FF)) // private use is ours
                    text += u;
            }
            if (c.oracleReadsOurs) {
                const std::string ours = fromWide(text, c.charset, static_cast<int>(text.size()) * 8 + 8);
                const auto read = oracle->decode(ours);
                ASSERT_TRUE(read.has_value()) << hex(ours);
                EXPECT_EQ(*read, text);
            }
            const auto theirs = oracle->encode(text);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(toWide(*theirs, c.charset), text) << hex(*theirs);
        }
    }
}

// Random lines that hold characters of CNS 11643 plane 2, which an oracle
// can only write after the single shift ESC N, beside ASCII, GB 2312 and
// plane 1 characters: the oracle writes them as ISO-2022-CN, the library
// reads them back. (The library writes no plane 2 character.)
TEST(TextlibCjkOracles, Iso2022CnPlane2ThroughTheOracles)
{
    IconvText eucTw("EUC-TW");
    ASSERT_TRUE(eucTw.ok());
    // The plane's characters as glibc's EUC-TW reads them (8E A2, then the cell).
    std::vector<char16_t> plane2;
    for (int row = 0xA1; row <= 0xFE; ++row)
        for (int col = 0xA1; col <= 0xFE; ++col)
            if (const auto u = eucTw.decode("\x8E\xA2" + pair(row, col)); u && u->size() == 1)
                plane2.push_back((*u)[0]);
    ASSERT_EQ(plane2.size(), 7650u);

    struct Case {
        const char* name;
        bool icu;
        const char* oracle;
    };
    const Case cases[] = {
        {"iconv", false, "ISO-2022-CN"},
        {"ICU", true, "ISO_2022,locale=zh,version=0"},
    };
    std::mt19937 rng(2022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto oracle = makeOracle(c.icu, c.oracle);
        ASSERT_TRUE(oracle->ok());
        int shifted = 0;
        for (int round = 0; round < 300; ++round) {
            // glibc takes the pairs after one ESC N for plane 2 until the next
            // SI, as if the single shift locked, and writes a character that
            // it finds in plane 2 only that way: ASCII follows every hanzi.
            std::u16string text;
            while (text.size() < 40) {
                std::u16string u;
                switch (rng() % 4) {
                case 0:
                    break;
                case 1:
                    u = toWide(pair(0xB0 + rng() % 0x48, 0xA1 + rng() % 94), kGbk);
                    break;
                case 2:
                    u = toWide(pair(0xC4 + rng() % 0x39, 0xA1 + rng() % 94), kEucTw);
                    break;
                default:
                    u = plane2[rng() % plane2.size()];
                }
                // Hanzi of GB 2312, CNS plane 1 or plane 2; private use is ours.
                if (u.size() == 1 && u[0] >= 0x80 && !(u[0] >= 0xE000 && u[0] <= 0xF8FF))
                    text += u;
                text += static_cast<char16_t>(0x20 + rng() % 0x5F);
            }
            const auto theirs = oracle->encode(text);
            ASSERT_TRUE(theirs.has_value()) << hex(std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
            shifted += theirs->find("\x1BN") != std::string::npos;
            EXPECT_EQ(toWide(*theirs, kIso2022Cn), text) << hex(*theirs);
        }
        EXPECT_GT(shifted, 250) << "lines with a plane 2 character";
    }
}

} // namespace
