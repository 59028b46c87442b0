// Conversions between charsets and UTF-16: the single-byte and EBCDIC
// routines, translation maps, ConvertBufs on each of its paths, UTF-8, UTF-7
// and line breaks, with their argument checks and output bounds.
#include "conversion_helpers.h"

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Declares a local with the export's own name, bound with VEXLAN_BIND(vexlan(), name), so the test
// can call it directly.
#define BIND(name) auto name = VEXLAN_BIND(vexlan(), name)

TEST(TextlibSingleByte, CharacterRoutines)
{
    BIND(CharToWideChar);
    BIND(WideCharToChar);
    BIND(GetUnicodeMap);
    // For charset 44, units below 0x40 pass through WideCharToChar unchanged. CharToWideChar uses
    // the whole table, so byte 0x25 gives U+000A, while BufToWide keeps 0x25 as U+0025.
    EXPECT_EQ(WideCharToChar(0x20AC, 56), 0x9F);
    EXPECT_EQ(WideCharToChar(0x0020, 44), 0x20); // units below 0x40 pass unchanged
    EXPECT_EQ(CharToWideChar(0x40, 44), 0x0020);
    EXPECT_EQ(CharToWideChar(0x25, 44), 0x000A); // the full table, unlike the buffers
    EXPECT_EQ(toWide("\x25", 44), u"\u0025");
    EXPECT_EQ(WideCharToChar(0x0041, 44), 0xC1);
    // A unit with no byte in the charset gives 0.
    EXPECT_EQ(WideCharToChar(0x4E00, 44), 0);

    EXPECT_EQ(CharToWideChar(0xE9, 1), 0x00E9);
    EXPECT_EQ(WideCharToChar(0x00FF, 1), 0xFF);
    // Charset 1 maps bytes straight to U+0000..U+00FF, so U+0100 has no byte and gives 0.
    EXPECT_EQ(WideCharToChar(0x0100, 1), 0);
    EXPECT_EQ(CharToWideChar(0xC1, 15), 0x0430);
    EXPECT_EQ(WideCharToChar(0x0430, 18), 0xE0);
    EXPECT_EQ(WideCharToChar(0x0430, 19), 0);
    EXPECT_EQ(WideCharToChar(0x0041, 19), 0x41);
    EXPECT_EQ(CharToWideChar(0x80, 66), 0x0080);
    EXPECT_EQ(CharToWideChar(0x41, 67), 0x0041);
    // Byte 0x80 gives 0x0080 for charset 66 but 0x8000 for charset 67: the byte lands in the other
    // half of the unit.
    EXPECT_EQ(CharToWideChar(0x80, 67), 0x8000);
    // For each of these charsets, CharToWideChar passes ASCII and returns 0 for byte 0x80 (except
    // 66), and WideCharToChar returns 0 even for 'A'.
    for (int other : {0, 65, 68, 70, 79, 255}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(CharToWideChar(0x41, static_cast<uint8_t>(other)), 0x41);
        EXPECT_EQ(CharToWideChar(0x80, static_cast<uint8_t>(other)), other == 66 ? 0x80 : 0);
        EXPECT_EQ(WideCharToChar(0x41, static_cast<uint8_t>(other)), 0);
    }
    // The private-use cells of a charset encode back; 853's duplicates take the first byte.
    EXPECT_EQ(WideCharToChar(0xF7F5, 3), 0xA5);
    EXPECT_EQ(CharToWideChar(0xEE, 31), 0x00EE);
    // Bytes 0x8C and 0xEE both decode to U+00EE; encoding returns 0x8C, and likewise 0x96 rather
    // than 0xFB for U+00FB.
    EXPECT_EQ(CharToWideChar(0x8C, 31), 0x00EE);
    EXPECT_EQ(WideCharToChar(0x00EE, 31), 0x8C);
    EXPECT_EQ(CharToWideChar(0xFB, 31), 0x00FB);
    EXPECT_EQ(WideCharToChar(0x00FB, 31), 0x96);

    ASSERT_NE(GetUnicodeMap(2), nullptr);
    // The map covers only bytes 0x80..0xFF and is indexed by byte - 0x80.
    EXPECT_EQ(GetUnicodeMap(2)[0xA1 - 0x80], 0x0104);
    // The same pointer comes back on each call.
    EXPECT_EQ(GetUnicodeMap(43), GetUnicodeMap(43));
    for (int none : {0, 1, 44, 65, 78})
        EXPECT_EQ(GetUnicodeMap(static_cast<uint8_t>(none)), nullptr) << none;
}

TEST(TextlibSingleByte, DerivedEbcdicTables)
{
    BIND(CharToWideChar);
    struct Cell {
        int charset, byte, unit;
    };
    // Each cell is one byte of one charset and the unit CharToWideChar must return for it; the
    // charsets differ from one another in cells such as 0x9F, 0x5A and 0x44.
    const Cell cells[] = {
        {49, 0x49, 0x00A6}, {49, 0x7B, 0x00D1}, {49, 0x9F, 0x00A4}, {61, 0x9F, 0x20AC}, {61, 0xBD, 0x007E},
        {50, 0x5B, 0x00A3}, {62, 0x9F, 0x20AC}, {52, 0x4F, 0x0021}, {64, 0x9F, 0x20AC}, {64, 0xBB, 0x007C},
        {55, 0x15, 0x000A}, {55, 0x25, 0x0085}, {55, 0xBA, 0x00DD}, {56, 0x9F, 0x20AC}, {56, 0x5B, 0x0024},
        {57, 0x9F, 0x20AC}, {57, 0xBC, 0x00AF}, {58, 0x5A, 0x20AC}, {58, 0x9F, 0x005D}, {59, 0x5A, 0x20AC},
        {60, 0x9F, 0x20AC}, {60, 0x44, 0x007B}, {63, 0x9F, 0x20AC}, {63, 0x44, 0x0040},
    };
    for (const Cell& c : cells)
        EXPECT_EQ(CharToWideChar(static_cast<uint8_t>(c.byte), static_cast<uint8_t>(c.charset)), c.unit)
            << c.charset << " byte " << std::hex << c.byte;
}

TEST(TextlibSingleByte, CaseOfCharacters)
{
    BIND(LowerChar);
    BIND(UpperChar);
    // UpperChar and LowerChar return 0 when the charset has no counterpart, as for 0xFF in charset
    // 1; a byte without case, like '1', comes back unchanged.
    EXPECT_EQ(UpperChar('a', 19), 'A');
    EXPECT_EQ(LowerChar(0xC9, 19), 0xE9);
    EXPECT_EQ(UpperChar(0xE0, 18), 0xC0); // Cyrillic а
    EXPECT_EQ(UpperChar(0xC1, 15), 0xE1); // KOI8-R а to А
    EXPECT_EQ(UpperChar(0xFF, 19), 0x9F); // ÿ to Ÿ, which Windows-1252 has
    EXPECT_EQ(UpperChar(0xFF, 1), 0);     // ... and ISO-8859-1 lacks
    EXPECT_EQ(UpperChar(0x81, 44), 0xC1); // EBCDIC a to A
    EXPECT_EQ(UpperChar('1', 19), '1');
}

TEST(TextlibSingleByte, TranslationMaps)
{
    BIND(GetASCIITransMap);
    BIND(GetEBCDICToASCIITransMap);
    BIND(ConvertBuf);
    BIND(ConvertBufUsingMap);
    BIND(ConvertChar);
    // The map from 29 to 19 is indexed by byte - 0x80. A value of 0 means no fallback, and
    // ConvertBuf then writes the default character.
    const uint8_t* dos = GetASCIITransMap(29, 19);
    ASSERT_NE(dos, nullptr);
    EXPECT_EQ(dos[0xC4 - 0x80], '-');
    EXPECT_EQ(dos[0xB3 - 0x80], '|');
    EXPECT_EQ(dos[0xC5 - 0x80], '+');
    EXPECT_EQ(dos[0xCD - 0x80], '=');
    EXPECT_EQ(dos[0x82 - 0x80], 0xE9); // é
    EXPECT_EQ(dos[0xB0 - 0x80], 0);    // a shade has no fallback
    // Pointer equality shows the map is built once and cached.
    EXPECT_EQ(GetASCIITransMap(29, 19), dos); // cached

    // The same charset twice, or any pair that includes 0, 44 or 65, has no 8-bit map.
    EXPECT_EQ(GetASCIITransMap(19, 19), nullptr);
    for (auto [from, to] : {std::pair{0, 19}, {19, 0}, {44, 19}, {19, 44}, {65, 19}, {19, 65}})
        EXPECT_EQ(GetASCIITransMap(static_cast<uint8_t>(from), static_cast<uint8_t>(to)), nullptr) << from << to;
    char buf[] = "caf\xE9";
    // Without a map, ConvertBuf returns false and leaves the buffer as it was; with one, it
    // converts in place.
    EXPECT_FALSE(ConvertBuf(buf, 4, 19, 19, '?'));
    EXPECT_STREQ(buf, "caf\xE9");
    EXPECT_TRUE(ConvertBuf(buf, 4, 19, 29, '?'));
    EXPECT_STREQ(buf, "caf\x82");
    char cyr[] = "x\xE0\xA4";
    // 0xE0 has no counterpart in 19 and becomes '?'; 0xA4 is kept.
    EXPECT_TRUE(ConvertBuf(cyr, 3, 18, 19, '?')); // Cyrillic а and ¤ into Western
    EXPECT_STREQ(cyr, "x?\xA4");
    EXPECT_FALSE(ConvertBufUsingMap(cyr, 3, nullptr, '?'));

    // The EBCDIC maps are indexed by byte - 0x40, and each target charset gets its own map.
    const uint8_t* e1 = GetEBCDICToASCIITransMap(44, 19);
    const uint8_t* e2 = GetEBCDICToASCIITransMap(44, 29);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    EXPECT_NE(e1, e2);
    EXPECT_EQ(e1[0xC1 - 0x40], 'A');
    EXPECT_EQ(e1[0x40 - 0x40], ' ');
    EXPECT_EQ(e1[0x9F - 0x40], 0xA4);
    EXPECT_EQ(GetEBCDICToASCIITransMap(44, 19), e1);
    // A derived EBCDIC charset: its table is built first, inside the map's build.
    const uint8_t* derived = GetEBCDICToASCIITransMap(61, 19);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived[0x9F - 0x40], 0x80); // the euro sign of Windows-1252
    EXPECT_EQ(GetEBCDICToASCIITransMap(19, 44), nullptr);
    EXPECT_EQ(GetEBCDICToASCIITransMap(44, 65), nullptr);

    // ConvertChar leaves bytes below 0x40 unchanged, converts in either direction, and returns 0
    // when no map exists.
    EXPECT_EQ(ConvertChar(0x20, 44, 19), 0x20); // below 0x40 unchanged
    EXPECT_EQ(ConvertChar(0xC1, 44, 19), 'A');
    EXPECT_EQ(ConvertChar('A', 19, 44), 0xC1);
    EXPECT_EQ(ConvertChar(0xE9, 19, 19), 0xE9);
    EXPECT_EQ(ConvertChar(0xC1, 15, 18), 0xE0);
    EXPECT_EQ(ConvertChar('z', 15, 18), 'z');
    EXPECT_EQ(ConvertChar(0xE9, 19, 65), 0); // no map
}

TEST(TextlibConvertBufs, EachPath)
{
    struct Case {
        const char* name;
        std::string in;
        int from, to, dstSize;
        std::string want;
    };
    // A dstSize of -1 lets convert() choose three times the input length. When a conversion hits
    // the capacity, it keeps whatever bytes fit: "\xE9\xE9" to UTF-8 needs 4 bytes, and with room
    // 3 the second sequence keeps only its C3. A UTF-7 run cut at 4 bytes has no closing '-'.
    const Case cases[] = {
        {"same charset copies", "\xC1\xC2", 15, 15, -1, "\xC1\xC2"},
        {"same charset cut at the capacity", "abcdef", 0, 0, 3, "abc"},
        {"8-bit pair through the map", "\xC1\xC2", 15, 18, -1, "\xE0\xE1"},
        {"missing character becomes the default", "a\xC1\x9A", 15, 19, -1, "a?\xA0"},
        {"8-bit pair cut at the capacity", "\xC1\xC2\xC3", 15, 18, 2, "\xE0\xE1"},
        {"8-bit to UTF-8", "caf\xE9", 19, 65, -1, "caf\xC3\xA9"},
        {"8-bit to UTF-8, sequence cut by the end stays", "\xE9\xE9", 19, 65, 3, "\xC3\xA9\xC3"},
        {"UTF-8 euro to Windows-1252", "\xE2\x82\xAC", 65, 19, -1, "\x80"},
        {"UTF-8 character outside Windows-1252", "a\xE4\xB8\x80z", 65, 19, -1, "a?z"},
        {"UTF-8 cut sequence gives a zero byte", "a\xE2\x82", 65, 19, -1, std::string("a\0", 2)},
        {"UTF-8 to ISO-8859-1", "\xC3\xBF\xC4\x80", 65, 1, -1, "\xFF?"},
        {"EBCDIC to 8-bit, line ends stay", "\xC1\x0D\x0A\x81", 44, 19, -1, "A\r\na"},
        {"8-bit to EBCDIC", "A\r\n\xA4", 19, 44, -1, "\xC1\r\n\x9F"},
        {"UTF-8 to UTF-7", "\xE2\x98\xBA.", 65, 68, -1, "+Jjo-."},
        {"UTF-7 run cut at the capacity", "\xE2\x98\xBA.", 65, 68, 4, "+Jjo"},
        {"UTF-7 to 8-bit", "Hi +AOk-", 68, 19, -1, "Hi \xE9"},
        {"KOI8-R to UTF-7 via the general path", "\xC1", 15, 68, 16, "+BDA-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.in, static_cast<uint8_t>(c.from), static_cast<uint8_t>(c.to), c.dstSize), c.want);
    }
}

TEST(TextlibConvertBufs, RefusedArgumentsWriteNothing)
{
    BIND(ConvertBufs);
    BIND(BufToWide);
    BIND(WideToBuf);
    BIND(WideToUTF7);
    char out[8];
    const char16_t wide[] = u"ab";
    // True only when all eight bytes of `out` are still '#'.
    auto untouched = [&] { return std::string(out, 8) == std::string(8, '#'); };
    struct Case {
        const char* name;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"ConvertBufs null source", [&] { return ConvertBufs(nullptr, 2, out, 8, 19, 18, '?'); }},
        {"ConvertBufs null output", [&] { return ConvertBufs("ab", 2, nullptr, 8, 19, 18, '?'); }},
        {"ConvertBufs negative length", [&] { return ConvertBufs("ab", -1, out, 8, 19, 18, '?'); }},
        {"ConvertBufs negative size", [&] { return ConvertBufs("ab", 2, out, -1, 19, 18, '?'); }},
        {"ConvertBufs from UTF-16", [&] { return ConvertBufs("ab", 2, out, 8, 66, 19, '?'); }},
        {"ConvertBufs to UTF-16", [&] { return ConvertBufs("ab", 2, out, 8, 19, 67, '?'); }},
        {"ConvertBufs from unknown", [&] { return ConvertBufs("ab", 2, out, 8, 0, 19, '?'); }},
        {"ConvertBufs to unknown", [&] { return ConvertBufs("ab", 2, out, 8, 44, 99, '?'); }},
        {"ConvertBufs 8-bit to unknown", [&] { return ConvertBufs("ab", 2, out, 8, 19, 0, '?'); }},
        {"BufToWide null output", [&] { return BufToWide("ab", 2, nullptr, 8, 19); }},
        {"BufToWide negative size", [&] { return BufToWide("ab", 2, out, -2, 19); }},
        {"BufToWide charset 0", [&] { return BufToWide("ab", 2, out, 8, 0); }},
        {"BufToWide UTF-16LE", [&] { return BufToWide("ab", 2, out, 8, 66); }},
        {"BufToWide UTF-16BE", [&] { return BufToWide("ab", 2, out, 8, 67); }},
        {"BufToWide above 78", [&] { return BufToWide("ab", 2, out, 8, 79); }},
        {"WideToBuf null output", [&] { return WideToBuf(wide, 4, nullptr, 8, 19, '?'); }},
        {"WideToBuf negative size", [&] { return WideToBuf(wide, 4, out, -1, 19, '?'); }},
        {"WideToBuf negative source", [&] { return WideToBuf(wide, -4, out, 8, 19, '?'); }},
        {"WideToBuf charset 0", [&] { return WideToBuf(wide, 4, out, 8, 0, '?'); }},
        {"WideToBuf UTF-16", [&] { return WideToBuf(wide, 4, out, 8, 66, '?'); }},
        {"WideToUTF7 null output", [&] { return WideToUTF7(wide, 4, nullptr, 8, true); }},
        {"WideToUTF7 negative size", [&] { return WideToUTF7(wide, 4, out, -1, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is refilled before every call, so a write by one case cannot be hidden by the
        // one before it.
        std::memset(out, '#', sizeof out);
        // Every refusal returns -1, not 0 as the coding exports do.
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(untouched());
    }
}

TEST(TextlibUtf8, DecodingAndEncoding)
{
    BIND(UTF8ToWideChar);
    EXPECT_EQ(toWide("\xC3\xA9", 65), u"\u00E9");
    // An overlong form is decoded anyway; a cut sequence gives one zero unit, and a four-byte form
    // gives two zero units, since each step takes two of its bytes.
    EXPECT_EQ(toWide("\xC0\xA9", 65), u"\u0029"); // overlong, written anyway
    EXPECT_EQ(toWide("\xE2\x82", 65), std::u16string(1, u'\0'));
    EXPECT_EQ(toWide("a\xE2\x82\xAC", 65), u"a\u20AC");
    EXPECT_EQ(toWide("\xED\xA0\x80", 65), u"\xD800"); // a surrogate by itself
    EXPECT_EQ(toWide("\xF0\x9F\x98\x80", 65), std::u16string(2, u'\0')); // no four-byte forms
    struct Step {
        const char* name;
        std::string in;
        bool valid;
        char16_t unit;
        int advance;
    };
    // UTF8ToWideChar stores a unit, advances the pointer and reports validity separately. For "bad
    // second byte", (0xC3 & 0x1F) << 6 | (0x41 & 0x3F) = 0xC1: the second byte is still consumed
    // and used. "\xC0\xA9" gives 0x29 the same way.
    const Step steps[] = {
        {"ASCII", "A", true, u'A', 1},
        {"two bytes", "\xC3\xA9", true, 0xE9, 2},
        {"overlong", "\xC0\xA9", false, 0x29, 2},
        {"three bytes", "\xE2\x82\xAC", true, 0x20AC, 3},
        {"overlong three", "\xE0\x80\xAF", false, 0x2F, 3},
        {"U+FFFE", "\xEF\xBF\xBE", false, 0xFFFE, 3},
        {"four bytes", "\xF0\x9F\x98\x80", false, 0, 2},
        {"lone continuation", "\x80\x80", false, 0, 2},
        {"lead at the end", "\xC3", false, 0, 1},
        {"bad second byte", "\xC3\x41", false, 0xC1, 2},
        {"third byte missing", "\xE2\x82", false, 0, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const auto* p = reinterpret_cast<const uint8_t*>(s.in.data());
        const uint8_t* start = p;
        // The sentinel 0x1234 is overwritten in every step, even the invalid ones, which store 0.
        char16_t w = 0x1234;
        EXPECT_EQ(UTF8ToWideChar(&p, start + s.in.size(), &w), s.valid);
        EXPECT_EQ(w, s.unit);
        EXPECT_EQ(p - start, s.advance);
    }

    // With a capacity of 2, the euro sign's three-byte sequence is cut and the two bytes that fit
    // are kept.
    EXPECT_EQ(fromWide(u"\u20AC", 65, 2), "\xE2\x82");
    EXPECT_EQ(fromWide(u"a\u00E9\u4E00", 65), "a\xC3\xA9\xE4\xB8\x80");
    // A lone low surrogate is encoded as a three-byte sequence of its own.
    EXPECT_EQ(fromWide(u"\xDC00", 65), "\xED\xB0\x80");
    EXPECT_EQ(fromWide(u"abc", 65, 2), "ab");
}

TEST(TextlibUtf16Buffers, OutputNeverPassesItsSize)
{
    int n = 0;
    // An odd capacity of 5 holds two whole units; no half unit is written, and the result is 4.
    EXPECT_EQ(toWide("abcdef", 19, 5, &n), u"ab");
    EXPECT_EQ(n, 4);
    // A capacity of 1 holds no unit at all, so the result is 0.
    EXPECT_EQ(toWide("abc", 65, 1, &n), u"");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(toWide("+AGEAYgBj-", 68, 4, &n), u"ab");
    EXPECT_EQ(fromWide(u"abcdef", 44, 3), "\x81\x82\x83");
    // '_' replaces U+4E00, which has no byte in charset 19.
    EXPECT_EQ(fromWide(u"a\u4E00b", 19, 8, '_'), "a_b");
}

TEST(TextlibUtf7, Decoding)
{
    struct Case {
        const char* name;
        std::string in;
        std::u16string want;
    };
    // A '-' that closes a run is consumed, while any other byte ends the run and is kept. "+AOkA-"
    // has 24 bits: 16 make U+00E9 and the 8 left over are dropped. A high byte outside a run
    // passes through as its own unit.
    const Case cases[] = {
        {"smiley", "Hi Mom -+Jjo--!", u"Hi Mom -\u263A-!"},
        {"escaped plus", "1 +- 1", u"1 + 1"},
        {"last plus dropped", "a+", u"a"},
        {"run ended by another byte", "+AOk.", u"\u00E9."},
        {"run open at the end", "+AOk", u"\u00E9"},
        {"odd byte dropped", "+AOkA-x", u"\u00E9x"},
        {"high bytes pass", "\xE9", u"\u00E9"},
        {"empty run", "+!", u"!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toWide(c.in, 68), c.want);
    }
}

TEST(TextlibUtf7, Encoding)
{
    BIND(WideToUTF7);
    auto utf7 = [&](const std::u16string& in, bool strict, int size = 64) {
        std::string out(size + 4, '#');
        // The length is passed in bytes, two per unit; the four '#' after the capacity must
        // survive.
        const int n = WideToUTF7(in.data(), static_cast<int>(in.size() * 2), out.data(), size, strict);
        EXPECT_EQ(out.substr(size), "####");
        return out.substr(0, n);
    };
    // In strict mode, blanks and '!' are escaped as well. Both modes escape CR, LF, '~' and '\\',
    // and both write '+' as "+-". A run cut by the capacity stays open, as "+Jj" with room 3
    // shows.
    EXPECT_EQ(utf7(u"A\u2262\u0391.", true), "A+ImIDkQ-.");
    EXPECT_EQ(utf7(u" ", true), "+ACA-");
    EXPECT_EQ(utf7(u" ", false), " ");
    EXPECT_EQ(utf7(u"a+b", true), "a+-b");
    EXPECT_EQ(utf7(u"\r\n", false), "+AA0ACg-");
    EXPECT_EQ(utf7(u"~\\", false), "+AH4AXA-");
    EXPECT_EQ(utf7(u"Hi Mom -\u263A-!", true), "Hi+ACA-Mom+ACA--+Jjo--+ACE-");
    EXPECT_EQ(utf7(u"\u263A", true, 3), "+Jj");
    EXPECT_EQ(utf7(u"+", true, 1), "+"); // no room for "+-": the run opens
    EXPECT_EQ(fromWide(u"\u00E9t\u00E9", 68), "+AOk-t+AOk-");
}

TEST(TextlibLineBreaks, EveryLineEndBecomesCrLf)
{
    BIND(AdjustLineBreaksBufWide);
    auto adjust = [&](const std::u16string& in, int size, std::u16string* out) {
        // The buffer has room for the capacity's units plus guards, all '#', so the unit after a
        // cut result can be checked.
        std::vector<char16_t> buf(size / 2 + 4, u'#');
        const int n = AdjustLineBreaksBufWide(in.data(), static_cast<int>(in.size() * 2), buf.data(), size);
        *out = std::u16string(buf.data(), buf.size());
        return n;
    };
    std::u16string out;
    const std::u16string in = u"a\nb\rc\r\n";
    // Lengths and results are in bytes. The seven input units gain one unit for the lone LF and
    // one for the lone CR: 9 units, 18 bytes.
    EXPECT_EQ(adjust(in, 64, &out), static_cast<int>(in.size() * 2 + 4));
    EXPECT_EQ(out.substr(0, 9), u"a\r\nb\r\nc\r\n");
    // Too small: the result is still the computed size; a cut CR LF keeps its CR.
    EXPECT_EQ(adjust(in, 8, &out), 8);
    EXPECT_EQ(out.substr(0, 5), u"a\r\nb#");
    // With capacity 6, "a\nb" gives "a\r\n" and a result of 6.
    EXPECT_EQ(adjust(u"a\nb", 6, &out), 6);
    EXPECT_EQ(out.substr(0, 4), u"a\r\n#");
    // A lone CR at the end also becomes CR LF.
    EXPECT_EQ(adjust(u"ab\r", 64, &out), 8);
    EXPECT_EQ(out.substr(0, 4), u"ab\r\n");
    // Nothing lone: a plain copy.
    EXPECT_EQ(adjust(u"a\r\nb", 6, &out), 6);
    EXPECT_EQ(out.substr(0, 4), u"a\r\n#");
    // A null source is refused with -1.
    EXPECT_EQ(AdjustLineBreaksBufWide(nullptr, 2, &out[0], 4), -1);
}

// Random bytes and units through every charset and pair: the result never
// exceeds the capacity and nothing is written past it (run under ASan too).
TEST(TextlibConversions, RandomInputsNeverPassTheCapacity)
{
    BIND(BufToWide);
    BIND(WideToBuf);
    BIND(ConvertBufs);
    BIND(WideToUTF7);
    // A fixed seed keeps the 3000 rounds the same on every run.
    std::mt19937 rng(314);
    constexpr int kGuard = 16;
    for (int round = 0; round < 3000; ++round) {
        // Charsets are drawn from 0 to 79, so unknown ones are included. Their -1 refusals still
        // pass the EXPECT_LE checks.
        const auto from = static_cast<uint8_t>(rng() % 80);
        const auto to = static_cast<uint8_t>(rng() % 80);
        std::string in(rng() % 40, '\0');
        for (char& c : in)
            c = static_cast<char>(rng() % 3 == 0 ? "+-A\r\n\xC3\xE2\x82\x1B$B(~{\x0E\x0F"[rng() % 16] : rng());
        // Capacities run from 0 to 47, so both tiny and roomy buffers occur.
        const int size = static_cast<int>(rng() % 48);
        std::vector<char> out(size + kGuard, '#');
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to) + " size " + std::to_string(size));

        int n = ConvertBufs(in.data(), static_cast<int>(in.size()), out.data(), size, from, to, '?');
        EXPECT_LE(n, size);
        EXPECT_EQ(std::string(out.data() + size, kGuard), std::string(kGuard, '#'));

        n = BufToWide(in.data(), static_cast<int>(in.size()), out.data(), size, from);
        EXPECT_LE(n, size);
        // In C++, -1 % 2 is -1, so a refusal passes this check; any other result must be even.
        EXPECT_EQ(n % 2, n < 0 ? -1 : 0);
        EXPECT_EQ(std::string(out.data() + size, kGuard), std::string(kGuard, '#'));

        // The same random bytes are reused as UTF-16 input, so the byte length may be odd.
        n = WideToBuf(in.data(), static_cast<int>(in.size()), out.data(), size, to, '?');
        EXPECT_LE(n, size);
        EXPECT_EQ(std::string(out.data() + size, kGuard), std::string(kGuard, '#'));

        n = WideToUTF7(in.data(), static_cast<int>(in.size()), out.data(), size, rng() % 2);
        EXPECT_LE(n, size);
        // WideToUTF7 is given valid pointers and a non-negative size here, so it must never
        // refuse.
        EXPECT_GE(n, 0);
        EXPECT_EQ(std::string(out.data() + size, kGuard), std::string(kGuard, '#'));
    }
}

} // namespace
