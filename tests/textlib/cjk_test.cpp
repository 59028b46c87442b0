// The East Asian charsets (ids 69-78): decoding and encoding of each family
// with its designed values (the private-use cells, the not-a-character
// bytes, the ISO-2022 and HZ states), the output bounds, round trips of
// random text and ConvertBufs between the families.
#include "conversion_helpers.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each use declares a local named after the function, initialised by VEXLAN_BIND from vexlan();
// the test then calls that function by its plain name, as GetMaxBufLength and RFC2047ToWideBuf are
// called below.
#define BIND(name) auto name = VEXLAN_BIND(vexlan(), name)

// These ids go straight into toWide, fromWide, convert and GetMaxBufLength, so they must keep the
// library's numbering; the ConvertBufs cases also pass other charsets as bare ids.
constexpr uint8_t kShiftJis = 69, kGbk = 70, kBig5 = 71, kKorean = 72, kIso2022Jp = 73, kIso2022Cn = 74, kHz = 75,
                  kEucTw = 76, kIso2022Kr = 77, kEucJp = 78;

// One decoding check: the bytes in the given charset must decode to exactly want, including any
// U+0000 that a bad or empty cell produces.
struct DecodeCase {
    const char* name;
    uint8_t charset;
    std::string in;
    std::u16string want;
};

// Each case names the rule it pins down. For example, "\x81\x0A" "b" in Shift_JIS gives U+0000
// then 'b', so a bad trail is consumed with its lead rather than read again. "a\x81" gives just
// "a", so a lead byte cut off by the end is dropped.
TEST(TextlibCjk, Decoding)
{
    // Built with the count constructor because a u"\0" literal converted to std::u16string stops
    // at the first null and would give an empty string.
    const std::u16string nul(1, u'\0');
    // The HZ cases show that a tilde not followed by '{', '}' or '~' is kept together with the
    // next byte. The cases for 8E in EUC-JP and EUC-TW show that single shifts are read as plain
    // bytes (U+008E), so the pair after one decodes as an ordinary cell.
    const DecodeCase cases[] = {
        {"Shift_JIS pair", kShiftJis, "\x82\xA0", u"\u3042"},
        {"Shift_JIS half-width single and the byte after it", kShiftJis, "\xA1\x41", u"\uFF61A"},
        {"Shift_JIS lead byte at the end dropped", kShiftJis, "a\x81", u"a"},
        {"Shift_JIS bad trail takes both bytes", kShiftJis, "\x81\x0A" "b", nul + u"b"},
        {"Shift_JIS bytes that are no character", kShiftJis, "\x80\xA0\xFD\xFE\xFF", u"\u0080\u00A0\u00FD\u00FE\u00FF"},
        {"Shift_JIS user area first", kShiftJis, "\xF0\x40", u"\uE000"},
        {"Shift_JIS user area last", kShiftJis, "\xF9\xFC", u"\uE757"},
        {"Shift_JIS empty lead", kShiftJis, "\x85\x40", nul},
        {"Shift_JIS trail 7F", kShiftJis, "\x81\x7F", nul},
        {"GBK pair", kGbk, "\xB0\xA1", u"\u554A"},
        {"GBK euro", kGbk, "\x80", u"\u20AC"},
        {"GBK FF", kGbk, "\xFF", u"\u00FF"},
        {"GBK middle dot and dash", kGbk, "\xA1\xA4\xA1\xAA", u"\u00B7\u2014"},
        {"GBK user rows AA-AF", kGbk, "\xAA\xA1\xAF\xFE", u"\uE000\uE233"},
        {"GBK user rows F8-FE", kGbk, "\xF8\xA1\xFE\xFE", u"\uE234\uE4C5"},
        {"GBK user cells of A1-A7", kGbk, "\xA1\x40\xA7\xA0", u"\uE4C6\uE765"},
        {"GBK other empty cells", kGbk, "\xA2\xAB\xFE\xA0", u"\uE766\uE864"},
        {"Big5 pair", kBig5, "\xA4\x40", u"\u4E00"},
        {"Big5 euro and the empty cells around it", kBig5, "\xA3\xE1\xA3\xC0\xA3\xFE", u"\u20AC" + nul + nul},
        {"Big5 leads 81-8D", kBig5, "\x81\x40\x8D\xFE", u"\uEEB8\uF6B0"},
        {"Big5 leads 8E-A0", kBig5, "\x8E\x40\xA0\xFE", u"\uE311\uEEB7"},
        {"Big5 C6A1-C8FE without the ETEN cells", kBig5, "\xC6\xA1\xC7\xFC\xC8\xFE", u"\uF6B1\uF7A9\uF848"},
        {"Big5 leads FA-FE", kBig5, "\xFA\x40\xFE\xFE", u"\uE000\uE310"},
        {"Big5 80 and FF", kBig5, "\x80\xFF", u"\u0080\u00FF"},
        {"Korean pair", kKorean, "\xB0\xA1", u"\uAC00"},
        {"Korean rows C9 and FE", kKorean, "\xC9\xA1\xFE\xFE", u"\uE000\uE0BB"},
        {"Korean 80 and FF", kKorean, "\x80\xFF", u"\u0080\u00FF"},
        {"EUC-JP pair", kEucJp, "\xA4\xA2", u"\u3042"},
        {"EUC-JP wave dash as code page 932 has it", kEucJp, "\xA1\xC1\xA1\xDD", u"\uFF5E\uFF0D"},
        {"EUC-JP row 0x2A", kEucJp, "\xAA\xA1\xAA\xDF\xAA\xFD\xAA\xFE", u"\uFF61\uFF9F\uF8F1\uF8F2"},
        {"EUC-JP empty cells", kEucJp, "\xA9\xA1\xAA\xE0\xFE\xFE", u"\u30FB\u30FB\u30FB"},
        {"EUC-JP NEC row 13", kEucJp, "\xAD\xA1", u"\u2460"},
        {"EUC-JP single shifts are bytes", kEucJp, "\x8E\xA4\xA2", u"\u008E\u3042"},
        {"EUC-JP bad second byte takes both", kEucJp, "\xA4\x41" "c", nul + u"c"},
        {"EUC-JP first byte FF", kEucJp, "\xFF\xA1", nul},
        {"EUC-JP first byte at the end dropped", kEucJp, "x\xA4", u"x"},
        {"EUC-TW pair", kEucTw, "\xC4\xA1", u"\u4E00"},
        {"EUC-TW control pictures hold nothing", kEucTw, "\xC2\xA1\xC2\xC1", nul + nul},
        {"EUC-TW private rows", kEucTw, "\xAA\xA1\xC1\xFE\xC2\xC2\xC3\xFE", u"\uE468\uED37\uED38\uEDD2"},
        {"EUC-TW cells 4262-4268", kEucTw, "\xC2\xE2\xC2\xE8\xC2\xE9", u"\uFFE2\u2121\uED5F"},
        {"EUC-TW row 0x7E", kEucTw, "\xFE\xA1", nul},
        {"EUC-TW single shift 2 is a byte", kEucTw, "\x8E\xA2\xA1\xA1", u"\u008E\u32A3"},
        {"ISO-2022-JP", kIso2022Jp, "\x1B$B$\"\x1B(B", u"\u3042"},
        {"ISO-2022-JP ESC $ @", kIso2022Jp, "\x1B$@$\"", u"\u3042"},
        {"ISO-2022-JP ESC $ ( D read with the JIS X 0208 table", kIso2022Jp, "\x1B$(D$\"", u"\u3042"},
        {"ISO-2022-JP JIS-Roman", kIso2022Jp, "\x1B(J\\~a\x1B(B\\~", u"\u00A5\u203Ea\\~"},
        {"ISO-2022-JP ESC ( I written as its bytes", kIso2022Jp, "\x1B$B$\"\x1B(I1", u"\u3042\x1B(I1"},
        {"ISO-2022-JP escape cut by the end", kIso2022Jp, "a\x1B$", u"a\x1B$"},
        {"ISO-2022-JP bad pairs", kIso2022Jp, "\x1B$B$\r\n!", nul + nul},
        {"ISO-2022-JP odd byte at the end", kIso2022Jp, "\x1B$B$\"$", u"\u3042"},
        {"ISO-2022-JP eight-bit bytes", kIso2022Jp, "\xE9", nul},
        {"ISO-2022-CN GB 2312", kIso2022Cn, "\x1B$)A\x0E\x30\x21\x0F" "a", u"\u554Aa"},
        {"ISO-2022-CN GB cells A1A4 and A1AA", kIso2022Cn, "\x1B$)A\x0E!$!*", u"\u00B7\u2014"},
        {"ISO-2022-CN CNS plane 1", kIso2022Cn, "\x1B$)G\x0E\x44\x21\x0F", u"\u4E00"},
        {"ISO-2022-CN SS2 pair from CNS plane 2", kIso2022Cn, "\x1B$*H\x1BN\x44\x21" "a", u"\u6B48a"},
        {"ISO-2022-CN SS2 inside a plane 1 run", kIso2022Cn, "\x1B$)G\x1B$*H\x0E\x44\x21\x1BN!!\x44\x21\x0F",
         u"\u4E00\u4E42\u4E00"},
        {"ISO-2022-CN SS2 to an empty plane 2 cell", kIso2022Cn, "\x1B$*H\x1BN\x7E\x7E", nul},
        {"ISO-2022-CN SS2 without plane 2", kIso2022Cn, "\x1BN\x44\x21", nul},
        {"ISO-2022-CN SS3", kIso2022Cn, "\x1B$*H\x1BO\x44\x21", nul},
        {"ISO-2022-CN shift-out without a set", kIso2022Cn, "\x0E\x30\x21", nul},
        {"ISO-2022-CN unknown escape", kIso2022Cn, "\x1B$)E", u"\x1B$)E"},
        {"ISO-2022-CN eight-bit bytes", kIso2022Cn, "\xE9", nul},
        {"ISO-2022-KR", kIso2022Kr, "\x1B$)C\x0E\x30\x21\x0F" "a", u"\uAC00a"},
        {"ISO-2022-KR shift-out alone", kIso2022Kr, "\x0E\x30\x21", u"\uAC00"},
        {"ISO-2022-KR bad pair", kIso2022Kr, "\x0E\x30\x0A", nul},
        {"ISO-2022-KR unknown escape", kIso2022Kr, "\x1B(B", u"\x1B(B"},
        {"HZ", kHz, "~{0!~}a", u"\u554Aa"},
        {"HZ tilde", kHz, "~~", u"~"},
        {"HZ keeps ~ and a line end", kHz, "a~\nb", u"a~\nb"},
        {"HZ ~ before another byte", kHz, "~x", u"~x"},
        {"HZ ~ at the end dropped", kHz, "a~", u"a"},
        {"HZ ~} outside GB mode", kHz, "~}a", u"a"},
        {"HZ bad pair", kHz, "~{0\n~}", nul},
        {"HZ half a pair at the end", kHz, "~{0!0", u"\u554A"},
    };
    // SCOPED_TRACE adds the case name to any failure, because a plain loop over the table reports
    // no index.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toWide(c.in, c.charset), c.want);
    }
}

// dstSize is the output buffer size in bytes given to fromWide. Most cases use 64, which is ample;
// the small values in the last group check where output stops when the buffer runs out.
struct EncodeCase {
    const char* name;
    uint8_t charset;
    std::u16string in;
    std::string want;
    int dstSize;
};

TEST(TextlibCjk, Encoding)
{
    // The truncation cases follow from their sizes. ISO-2022-JP writes ESC $ B only when it and at
    // least one pair byte fit: size 3 gives nothing and size 4 gives the escape plus one byte. The
    // closing ESC ( B is written only when all three of its bytes fit: it needs 8, so sizes 6 and
    // 7 stop after the pair. ISO-2022-CN writes its 4-byte designation and SO at size 5 with no
    // pair byte after them.
    const EncodeCase cases[] = {
        {"Shift_JIS", kShiftJis, u"a\u3042b", "a\x82\xA0" "b", 64},
        {"Shift_JIS half-width single", kShiftJis, u"\uFF61", "\xA1", 64},
        {"Shift_JIS no best fit", kShiftJis, u"\u00E9\u4E02", "??", 64},
        {"Shift_JIS no-character byte has no code", kShiftJis, u"\u0080\u00A0", "??", 64},
        {"Shift_JIS last cell wins: not sign", kShiftJis, u"\uFFE2", "\xFA\x54", 64},
        {"Shift_JIS last cell wins: approximately equal", kShiftJis, u"\u2252", "\x87\x90", 64},
        {"Shift_JIS last cell wins: roman numeral one", kShiftJis, u"\u2160", "\xFA\x4A", 64},
        {"Shift_JIS user area", kShiftJis, u"\uE000", "\xF0\x40", 64},
        {"GBK euro is the single byte", kGbk, u"\u20AC", "\x80", 64},
        {"GBK", kGbk, u"\u554A\u00B7", "\xB0\xA1\xA1\xA4", 64},
        {"Big5 last cell wins: box drawing", kBig5, u"\u2550\u256D", "\xF9\xF9\xF9\xFA", 64},
        {"Big5", kBig5, u"\u4E00", "\xA4\x40", 64},
        {"Korean", kKorean, u"\uAC00\uE000", "\xB0\xA1\xC9\xA1", 64},
        {"EUC-JP", kEucJp, u"\u3042", "\xA4\xA2", 64},
        {"EUC-JP the middle dot keeps its own cell", kEucJp, u"\u30FB", "\xA1\xA6", 64},
        {"EUC-JP half-width katakana in row 0x2A", kEucJp, u"\uFF61", "\xAA\xA1", 64},
        {"EUC-JP missing character", kEucJp, u"\u00E9", "?", 64},
        {"EUC-TW", kEucTw, u"\u4E00", "\xC4\xA1", 64},
        {"EUC-TW last cell wins", kEucTw, u"\u2019", "\xC2\xE4", 64},
        {"ISO-2022-JP", kIso2022Jp, u"\u3042", "\x1B$B$\"\x1B(B", 64},
        {"ISO-2022-JP mixed", kIso2022Jp, u"a\u3042\u3044b", "a\x1B$B$\"$$\x1B(Bb", 64},
        {"ISO-2022-JP yen has no JIS-Roman form", kIso2022Jp, u"\u00A5", "?", 64},
        {"ISO-2022-JP row 0x2A", kIso2022Jp, u"\uFF61", "\x1B$B*!\x1B(B", 64},
        {"ISO-2022-CN GB 2312", kIso2022Cn, u"\u554A", "\x1B$)A\x0E\x30\x21\x0F", 64},
        {"ISO-2022-CN GB, CNS, GB", kIso2022Cn, u"\u554A\u570B\u554Aa",
         "\x1B$)A\x0E\x30\x21\x1B$)GYO\x1B$)A\x30\x21\x0F" "a", 64},
        {"ISO-2022-CN euro", kIso2022Cn, u"\u20AC", "?", 64},
        {"ISO-2022-CN designates again on each line", kIso2022Cn, u"\u554A\r\n\u554A",
         "\x1B$)A\x0E\x30\x21\x0F\r\n\x1B$)A\x0E\x30\x21\x0F", 64},
        {"ISO-2022-KR designates once", kIso2022Kr, u"\uAC00\r\n\uAC00",
         "\x1B$)C\x0E\x30\x21\x0F\r\n\x0E\x30\x21\x0F", 64},
        {"ISO-2022-KR", kIso2022Kr, u"a\uAC00b\uAC01", "a\x1B$)C\x0E\x30\x21\x0F" "b\x0E\x30\x22\x0F", 64},
        {"HZ", kHz, u"a\u554Ab", "a~{0!~}b", 64},
        {"HZ euro has only a GBK code", kHz, u"\u20AC", "?", 64},
        {"HZ tilde doubled", kHz, u"~", "~~", 64},
        // Output cut by the end of the buffer.
        {"Shift_JIS pair keeps its first byte", kShiftJis, u"\u3042", "\x82", 1},
        {"EUC-JP pair keeps its first byte", kEucJp, u"a\u3042", "a\xA4", 2},
        {"ISO-2022-JP escape needs four bytes", kIso2022Jp, u"\u3042", "", 3},
        {"ISO-2022-JP escape and one byte", kIso2022Jp, u"\u3042", "\x1B$B$", 4},
        {"ISO-2022-JP no room to close", kIso2022Jp, u"\u3042", "\x1B$B$\"", 6},
        {"ISO-2022-JP return needs three bytes", kIso2022Jp, u"\u3042a", "\x1B$B$\"", 7},
        {"ISO-2022-JP return and no room for the byte", kIso2022Jp, u"\u3042a", "\x1B$B$\"\x1B(B", 8},
        {"ISO-2022-CN designation needs five bytes", kIso2022Cn, u"\u554A", "", 4},
        {"ISO-2022-CN designation and shift-out", kIso2022Cn, u"\u554A", "\x1B$)A\x0E", 5},
        {"ISO-2022-CN no room for SI", kIso2022Cn, u"\u554A", "\x1B$)A\x0E\x30\x21", 7},
        {"HZ ~{ needs three bytes", kHz, u"\u554A", "", 2},
        {"HZ ~{ and one byte", kHz, u"\u554A", "~{0", 3},
        {"HZ ~~ needs two bytes", kHz, u"a~", "a", 2},
    };
    // fromWide returns only the bytes it wrote, so a case that expects a cut-off result compares
    // against that shorter string.
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromWide(c.in, c.charset, c.dstSize), c.want);
    }
}

// The size passed to toWide counts bytes of UTF-16 output at two per unit. Sizes 5, 4, 6 and 1
// therefore hold 2, 2, 3 and 0 units, and an odd byte left at the end stays unused.
TEST(TextlibCjk, DecodingStopsWhenTheOutputIsFull)
{
    // Two Shift_JIS pairs are four input bytes and four output bytes, so n is 4.
    int n = 0;
    EXPECT_EQ(toWide("\x82\xA0\x82\xA2\x82\xA4", kShiftJis, 5, &n), u"\u3042\u3044");
    EXPECT_EQ(n, 4);
    EXPECT_EQ(toWide("\x1B(I12", kIso2022Jp, 4, &n), u"\x1B(");
    EXPECT_EQ(toWide("~x~y", kHz, 6, &n), u"~x~");
    // A single EUC-JP character needs two bytes of output, so a 1-byte buffer yields nothing and n
    // is 0.
    EXPECT_EQ(toWide("\xA4\xA2", kEucJp, 1, &n), u"");
    EXPECT_EQ(n, 0);
}

// Characters of each charset (decoded from random cells of its own), mixed
// with ASCII, encode into GetMaxBufLength bytes and decode back unchanged.
TEST(TextlibCjk, RandomTextRoundTripsWithinTheMaximumLength)
{
    BIND(GetMaxBufLength);
    // Random cells are drawn from the lead range leadLo..leadHi and the trail range
    // trailLo..trailHi, both inclusive, and decoded with the cellsOf charset.
    struct Family {
        uint8_t charset;
        uint8_t cellsOf;             // the charset whose cells give the characters
        int leadLo, leadHi, trailLo, trailHi;
        bool skipSingles = false; // Shift_JIS: A0-DF are no lead bytes
    };
    // The stateful families take their characters from an EUC-form table. ISO-2022-CN appears
    // twice, once with CNS characters from EUC-TW and once with GB characters from GBK rows A1-F7;
    // HZ also uses those GBK rows.
    const Family families[] = {
        {kShiftJis, kShiftJis, 0x81, 0xFC, 0x40, 0xFC, true}, {kGbk, kGbk, 0x81, 0xFE, 0x40, 0xFE},
        {kBig5, kBig5, 0x81, 0xFE, 0x40, 0xFE},         {kKorean, kKorean, 0x81, 0xFE, 0x41, 0xFE},
        {kEucJp, kEucJp, 0xA1, 0xFE, 0xA1, 0xFE},       {kEucTw, kEucTw, 0xA1, 0xFE, 0xA1, 0xFE},
        {kIso2022Jp, kEucJp, 0xA1, 0xFE, 0xA1, 0xFE},   {kIso2022Cn, kEucTw, 0xA1, 0xFE, 0xA1, 0xFE},
        {kIso2022Cn, kGbk, 0xA1, 0xF7, 0xA1, 0xFE},     {kHz, kGbk, 0xA1, 0xF7, 0xA1, 0xFE},
        {kIso2022Kr, kKorean, 0xA1, 0xFD, 0xA1, 0xFE},
    };
    // A fixed seed makes every run draw the same texts, so any failure can be reproduced.
    std::mt19937 rng(2022);
    for (const Family& f : families) {
        SCOPED_TRACE(std::to_string(f.charset) + " with the characters of " + std::to_string(f.cellsOf));
        for (int round = 0; round < 200; ++round) {
            std::u16string text;
            while (text.size() < 40) {
                // About a third of the characters are ASCII, and a quarter of those are CR, LF,
                // '~' or '\'. These exercise the line ends, the HZ tilde and the backslash
                // alongside the East Asian characters.
                if (rng() % 3 == 0) {
                    text += static_cast<char16_t>(rng() % 4 == 0 ? "\r\n~\\"[rng() % 4] : 0x20 + rng() % 0x5F);
                    continue;
                }
                // The modulo keeps lead inside the family's range, both ends included.
                const int lead = f.leadLo + static_cast<int>(rng() % (f.leadHi - f.leadLo + 1));
                if (f.skipSingles && lead >= 0xA0 && lead <= 0xDF)
                    continue;
                const std::string cell{static_cast<char>(lead),
                                       static_cast<char>(f.trailLo + rng() % (f.trailHi - f.trailLo + 1))};
                const std::u16string u = toWide(cell, f.cellsOf);
                // Only cells that decode to one non-ASCII unit are kept. Empty cells (U+0000),
                // cells that decode to two units and ASCII are dropped, so every kept character
                // has a code to encode back to.
                if (u.size() == 1 && u[0] >= 0x80)
                    text += u;
            }
            // The round trip only passes when the bound is large enough: fromWide stops at size
            // bytes, and any cut-off output would then fail to decode back to text.
            const int size = GetMaxBufLength(static_cast<int>(text.size()), f.charset);
            const std::string bytes = fromWide(text, f.charset, size);
            EXPECT_EQ(toWide(bytes, f.charset), text);
        }
    }
}

// GB 2312 and CNS characters in turn: every one writes a new designation.
TEST(TextlibCjk, Iso2022CnWorstCaseFitsTheMaximumLength)
{
    // The worst case for this charset is a switch of set before every character.
    BIND(GetMaxBufLength);
    std::u16string text;
    // Ten characters that alternate between GB 2312 and CNS plane 1.
    for (int i = 0; i < 5; ++i)
        text += u"\u554A\u570B";
    // From the encoding case "GB, CNS, GB": the first character takes designation, SO and pair
    // (4+1+2 = 7 bytes), each of the other nine takes a designation and a pair (6 bytes each, 54),
    // and a final SI adds 1. The total is 62, so the bound must be exactly 62 for the next check
    // to pass.
    const int size = GetMaxBufLength(static_cast<int>(text.size()), kIso2022Cn);
    const std::string bytes = fromWide(text, kIso2022Cn, size);
    EXPECT_EQ(static_cast<int>(bytes.size()), size);
    EXPECT_EQ(toWide(bytes, kIso2022Cn), text);
}

// A Subject in each family, as mail carries it: an encoded word.
TEST(TextlibCjk, EncodedWordsDecode)
{
    // RFC2047ToWideBuf takes the word with its length and an output buffer with its size in bytes.
    // Its result counts bytes, so n / 2 gives the number of UTF-16 units.
    BIND(RFC2047ToWideBuf);
    struct Case {
        const char* word;
        std::u16string want;
    };
    const Case cases[] = {
        {"=?ISO-2022-JP?B?GyRCN29MPiROJUYlOSVIGyhC?=", u"\u4EF6\u540D\u306E\u30C6\u30B9\u30C8"},
        {"=?Shift_JIS?B?jI+WvA==?=", u"\u4EF6\u540D"},
        {"=?EUC-JP?B?t+/Mvg==?=", u"\u4EF6\u540D"},
        {"=?GB2312?B?1vfM4g==?=", u"\u4E3B\u9898"},
        {"=?HZ-GB-2312?B?fntWd0xifn0=?=", u"\u4E3B\u9898"},
        {"=?Big5?B?pUTDRA==?=", u"\u4E3B\u984C"},
        {"=?EUC-KR?B?waa48Q==?=", u"\uC81C\uBAA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        char16_t out[32];
        const int n = RFC2047ToWideBuf(c.word, static_cast<int>(std::strlen(c.word)), out, sizeof out, nullptr);
        // A negative result means the word was not decoded, so the case stops before out is read.
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::u16string(out, n / 2), c.want);
    }
}

// convert runs a whole buffer from one charset id to another, with 64 bytes of room for the
// output.
TEST(TextlibCjk, ConvertBufsBetweenFamilies)
{
    struct Case {
        const char* name;
        std::string in;
        uint8_t from, to;
        std::string want;
    };
    // When the target has no code for a character, convert writes '?': U+AC00 read from Korean has
    // no GB 2312 code, so the HZ output is "?". When both charsets are the same, the bytes are
    // copied unchanged, including a trailing 0x81 that toWide would drop.
    const Case cases[] = {
        {"Shift_JIS to EUC-JP", "\x82\xA0", kShiftJis, kEucJp, "\xA4\xA2"},
        {"EUC-JP to ISO-2022-JP", "a\xA4\xA2", kEucJp, kIso2022Jp, "a\x1B$B$\"\x1B(B"},
        {"UTF-8 to Shift_JIS", "\xE3\x81\x82", 65, kShiftJis, "\x82\xA0"},
        {"GBK to UTF-8", "\xB0\xA1", kGbk, 65, "\xE5\x95\x8A"},
        {"Windows-1251 to GBK", "\xE0", 18, kGbk, "\xA7\xD1"},
        {"Big5 to ISO-2022-JP", "\xA4\x40", kBig5, kIso2022Jp, "\x1B$B0l\x1B(B"},
        {"Korean to HZ, no such character", "\xB0\xA1", kKorean, kHz, "?"},
        {"HZ to GBK", "~{0!~}", kHz, kGbk, "\xB0\xA1"},
        {"ISO-2022-KR to Korean", "\x1B$)C\x0E\x30\x21\x0F", kIso2022Kr, kKorean, "\xB0\xA1"},
        {"EUC-TW to Big5", "\xC4\xA1", kEucTw, kBig5, "\xA4\x40"},
        {"GBK to Windows-1252", "\x80", kGbk, 19, "\x80"},
        {"same charset copies", "\x82\xA0\x81", kShiftJis, kShiftJis, "\x82\xA0\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each result is compared as raw bytes, so any escape or shift byte that convert adds must
        // match exactly.
        EXPECT_EQ(convert(c.in, c.from, c.to, 64), c.want);
    }
}

} // namespace
