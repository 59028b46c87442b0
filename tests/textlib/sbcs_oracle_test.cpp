// Every single-byte and EBCDIC charset against conversions nobody here
// wrote: glibc's iconv and ICU, both directions, every byte and every mapped
// character. Where the library's tables deliberately differ from the
// published ones, the expected value is written here as an explicit cell.
#include "vexlan_library.h"

#include "text_oracles.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

#define BIND(name) auto name = VEXLAN_BIND(vexlan(), name)

struct Oracle {
    virtual ~Oracle() = default;
    virtual std::string name() const = 0;
    // The unit of one byte, none when the oracle leaves it unmapped.
    virtual std::optional<char16_t> decode(uint8_t b) = 0;
    // The byte of one unit, none when unmapped or when it takes more than a byte.
    virtual std::optional<uint8_t> encode(char16_t u) = 0;
};

// One byte and one unit through an oracle's text conversion.
template <class Text>
class ByteOracle : public Oracle {
public:
    explicit ByteOracle(const char* charset) : text_(charset) {}
    bool ok() const { return text_.ok(); }
    std::string name() const override { return text_.name(); }
    std::optional<char16_t> decode(uint8_t b) override
    {
        const auto units = text_.decode(std::string(1, static_cast<char>(b)));
        if (!units || units->size() != 1)
            return std::nullopt;
        return (*units)[0];
    }
    std::optional<uint8_t> encode(char16_t u) override
    {
        const auto bytes = text_.encode(std::u16string(1, u));
        if (!bytes || bytes->size() != 1)
            return std::nullopt;
        return static_cast<uint8_t>((*bytes)[0]);
    }

private:
    Text text_;
};
using IconvOracle = ByteOracle<IconvText>;
#if TEXTLIB_HAVE_ICU
using IcuOracle = ByteOracle<IcuText>;
#endif

struct CharsetCase {
    int id;
    const char* iconvName; // null: glibc has no usable table
    const char* icuName;   // null: ICU has none
};

const CharsetCase kCharsets[] = {
    {1, "ISO-8859-1", "ISO-8859-1"},     {2, "ISO-8859-2", "ISO-8859-2"},
    {3, "ISO-8859-3", "ISO-8859-3"},     {4, "ISO-8859-4", "ISO-8859-4"},
    {5, "ISO-8859-5", "ISO-8859-5"},     {6, "ISO-8859-6", "ISO-8859-6"},
    {7, "ISO-8859-7", "ISO-8859-7"},     {8, "ISO-8859-8", "ISO-8859-8"},
    {9, "ISO-8859-9", "ISO-8859-9"},     {10, "ISO-8859-10", "ISO-8859-10"},
    {11, "ISO-8859-13", "ISO-8859-13"},  {12, "ISO-8859-14", "ISO-8859-14"},
    {13, "ISO-8859-15", "ISO-8859-15"},  {14, "ISO-8859-16", nullptr},
    {15, "KOI8-R", "KOI8-R"},            {16, "KOI8-U", "KOI8-U"},
    {17, "CP1250", "windows-1250"},      {18, "CP1251", "windows-1251"},
    {19, "CP1252", "windows-1252"},      {20, "CP1253", "windows-1253"},
    {21, "CP1254", "windows-1254"},      {22, "CP1255", "windows-1255"},
    {23, "CP1256", "windows-1256"},      {24, "CP1257", "windows-1257"},
    {25, "CP1258", "windows-1258"},      {26, "CP437", "ibm-437"},
    {27, "CP737", "ibm-737"},            {28, "CP775", "ibm-775"},
    {29, "CP850", "ibm-850"},            {30, "CP852", "ibm-852"},
    {31, nullptr, nullptr},              {32, "CP860", "ibm-860"},
    {33, "CP862", "ibm-862"},            {34, "CP863", "ibm-863"},
    {35, "CP864", "ibm-864"},            {36, "CP865", "ibm-865"},
    {37, "CP866", "ibm-866"},            {38, "CP1125", "ibm-1125"},
    {39, "MACINTOSH", "macintosh"},      {40, "MAC-CENTRALEUROPE", "x-mac-centraleurroman"},
    {41, "MAC-CYRILLIC", "x-mac-cyrillic"}, {42, nullptr, "x-mac-greek"},
    {43, nullptr, "x-mac-turkish"},      {44, "IBM037", "ibm-37"},
    {45, "IBM273", "ibm-273"},           {46, "IBM277", "ibm-277"},
    {47, "IBM278", "ibm-278"},           {48, "IBM280", "ibm-280"},
    {49, "IBM284", "ibm-284"},           {50, "IBM285", "ibm-285"},
    {51, "IBM297", "ibm-297"},           {52, "IBM500", "ibm-500"},
    {53, "IBM880", nullptr},             {54, "IBM1026", "ibm-1026"},
    {55, "IBM1047", "ibm-1047"},         {56, "IBM1140", "ibm-1140"},
    {57, "IBM1141", "ibm-1141"},        {58, "IBM1142", "ibm-1142"},
    {59, "IBM1143", "ibm-1143"},        {60, "IBM1144", "ibm-1144"},
    {61, "IBM1145", "ibm-1145"},        {62, "IBM1146", "ibm-1146"},
    {63, "IBM1147", "ibm-1147"},        {64, "IBM1148", "ibm-1148"},
};

using Cells = std::map<uint8_t, char16_t>;

void run(Cells& cells, uint8_t first, uint8_t last, char16_t unit)
{
    for (int b = first; b <= last; ++b)
        cells[static_cast<uint8_t>(b)] = unit++;
}

Cells ownValues(std::initializer_list<uint8_t> bytes)
{
    Cells c;
    for (uint8_t b : bytes)
        c[b] = b;
    return c;
}

// The library's own values where it departs from the published tables:
// private-use units for bytes the standards leave undefined, older editions
// and corrections.
std::map<int, Cells> explicitCells()
{
    std::map<int, Cells> m;
    {
        Cells& c = m[3];
        const uint8_t undefined[] = {0xA5, 0xAE, 0xBE, 0xC3, 0xD0, 0xE3, 0xF0};
        for (int i = 0; i < 7; ++i)
            c[undefined[i]] = static_cast<char16_t>(0xF7F5 + i);
    }
    {
        Cells& c = m[6];
        const uint8_t undefined[] = {0xA1, 0xA2, 0xA3, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAE, 0xAF,
                                     0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBC,
                                     0xBD, 0xBE, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xF3, 0xF4, 0xF5, 0xF6,
                                     0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
        static_assert(sizeof undefined == 45);
        for (int i = 0; i < 45; ++i)
            c[undefined[i]] = static_cast<char16_t>(0xF7C8 + i);
    }
    m[7] = {{0xA1, 0x02BD}, {0xA2, 0x02BC}, {0xA4, 0xF7C2}, {0xA5, 0xF7C3},
            {0xAA, 0xF7C4}, {0xAE, 0xF7C5}, {0xD2, 0xF7C6}, {0xFF, 0xF7C7}};
    {
        Cells& c = m[8];
        c[0xAF] = 0x203E;
        std::vector<uint8_t> undefined = {0xA1};
        for (int b = 0xBF; b <= 0xDE; ++b)
            undefined.push_back(static_cast<uint8_t>(b));
        for (uint8_t b : {0xFB, 0xFC, 0xFD, 0xFE, 0xFF})
            undefined.push_back(b);
        EXPECT_EQ(undefined.size(), 38u);
        for (size_t i = 0; i < undefined.size(); ++i)
            c[undefined[i]] = static_cast<char16_t>(0xF79C + i);
    }
    m[10] = {{0xA7, 0x013B}, {0xA8, 0x0143}, {0xA9, 0x0156}, {0xAE, 0x0138}, {0xB0, 0x0111},
             {0xB7, 0x013C}, {0xB8, 0x0144}, {0xB9, 0x0157}, {0xBD, 0x00A7}, {0xBE, 0x00DF},
             {0xD0, 0x0110}, {0xDF, 0x016A}, {0xFF, 0x016B}};
    m[16] = {{0xAE, 0x045E}, {0xBE, 0x040E}};
    // Windows: a byte the code page leaves undefined decodes to its own value.
    m[17] = ownValues({0x81, 0x83, 0x88, 0x90, 0x98});
    m[18] = ownValues({0x98});
    m[19] = ownValues({0x81, 0x8D, 0x8F, 0x90, 0x9D});
    m[20] = ownValues({0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xAA,
                       0xD2, 0xFF});
    m[21] = ownValues({0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E});
    m[22] = ownValues({0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xCA, 0xD9, 0xDA,
                       0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xFB, 0xFC, 0xFF});
    m[24] = ownValues({0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F});
    m[24][0xA1] = 0xF8FC;
    m[24][0xA5] = 0xF8FD;
    m[25] = ownValues({0x81, 0x8A, 0x8D, 0x8E, 0x8F, 0x90, 0x9A, 0x9D, 0x9E});
    m[35] = ownValues({0x9B, 0x9C, 0x9F});
    run(m[35], 0xA6, 0xA7, 0xF8BE);
    m[35][0xFF] = 0xF8C0;
    m[39] = {{0xBD, 0x2126}};
    m[43] = {{0xBD, 0x2126}};
    m[41] = {{0xA2, 0x00A2}, {0xB6, 0x2202}, {0xFF, 0x00A4}};
    m[42] = {{0x9C, 0x00AD}, {0xAF, 0x0387}, {0xFF, 0xF8A0}};
    m[45] = {{0xBC, 0x00AF}};
    m[57] = {{0xBC, 0x00AF}}; // 1141 is 273 with the euro sign
    return m;
}

// Cells where an oracle follows another edition than the tables the library
// follows (the Microsoft PC tables, Apple's current Roman table, IBM's EBCDIC
// tables as published), by oracle: the library's value is checked instead.
const std::map<std::string, Cells>& oracleQuirks()
{
    static const Cells micro = {{0xE6, 0x00B5}}; // IBM's own DOS tables have U+03BC
    static const std::map<std::string, Cells> quirks = {
        {"ICU ibm-437", micro},
        {"ICU ibm-860", micro},
        {"ICU ibm-862", micro},
        {"ICU ibm-863", micro},
        {"ICU ibm-865", micro},
        {"ICU ibm-852", {{0xAA, 0x00AC}}},
        {"ICU ibm-864", {{0xD7, 0xFEC1}, {0xD8, 0xFEC5}, {0xF1, 0x0651}}},
        {"ICU ibm-1125", {{0xFA, 0x00B7}, {0xFB, 0x221A}}},
        {"ICU ibm-1026", {{0x9A, 0x00AA}}}, // ICU has the later Turkish lira sign
        {"iconv MACINTOSH", {{0xC6, 0x2206}, {0xF0, 0xF8FF}}},
        {"iconv IBM278", {{0x71, 0x005C}, {0xE0, 0x00C9}}},
        {"iconv IBM285", {{0xA1, 0x00AF}}},
        {"iconv IBM1026", {{0x9D, 0x00B8}, {0xBC, 0x00AF}}},
        // glibc's 880 leaves cells undefined or differs where the library keeps
        // 037's values or its own Cyrillic cells.
        {"iconv IBM880", {{0x41, 0x00A0}, {0x45, 0x0454}, {0x55, 0x045E}, {0x64, 0x0404}, {0x6A, 0x007C},
                          {0x73, 0x00AD}, {0x74, 0x040E}, {0x79, 0x0060}, {0xA1, 0x007E}, {0xC0, 0x007B},
                          {0xD0, 0x007D}}},
    };
    return quirks;
}

TEST(TextlibSbcsOracle, IcuIsInstalled)
{
#if !TEXTLIB_HAVE_ICU
    FAIL() << "ICU (libicu-dev) was not found when this test was built";
#endif
}

TEST(TextlibSbcsOracle, EveryByteAndCharacterAgreesWithIconvAndIcu)
{
    BIND(BufToWide);
    BIND(WideToBuf);
    BIND(CharToWideChar);
    const auto explicitByCharset = explicitCells();
    for (const CharsetCase& cs : kCharsets) {
        SCOPED_TRACE("charset " + std::to_string(cs.id));
        const auto id = static_cast<uint8_t>(cs.id);
        const bool ebcdic = cs.id >= 44;
        const int firstByte = ebcdic ? 0x40 : 0x80;
        const Cells none;
        const auto found = explicitByCharset.find(cs.id);
        const Cells& fixed = found == explicitByCharset.end() ? none : found->second;

        // Ours, byte by byte through the buffer converter.
        std::vector<char16_t> ours(256);
        for (int b = 0; b < 256; ++b) {
            const uint8_t in = static_cast<uint8_t>(b);
            char16_t u = 0xFFFF;
            ASSERT_EQ(BufToWide(&in, 1, &u, 2, id), 2);
            ours[b] = u;
            if (b < firstByte) {
                EXPECT_EQ(u, b) << "byte " << b << " passes unchanged";
            }
            if (!ebcdic) {
                EXPECT_EQ(CharToWideChar(in, id), u) << b;
            }
        }
        for (const auto& [b, u] : fixed)
            EXPECT_EQ(ours[b], u) << "explicit cell " << int(b);

        std::vector<std::unique_ptr<Oracle>> oracles;
        if (cs.iconvName) {
            auto o = std::make_unique<IconvOracle>(cs.iconvName);
            EXPECT_TRUE(o->ok()) << cs.iconvName;
            if (o->ok())
                oracles.push_back(std::move(o));
        }
#if TEXTLIB_HAVE_ICU
        if (cs.icuName) {
            auto o = std::make_unique<IcuOracle>(cs.icuName);
            EXPECT_TRUE(o->ok()) << cs.icuName;
            if (o->ok())
                oracles.push_back(std::move(o));
        }
#endif
        for (auto& oracle : oracles) {
            SCOPED_TRACE(oracle->name());
            const auto q = oracleQuirks().find(oracle->name());
            const Cells& quirks = q == oracleQuirks().end() ? none : q->second;
            int agreed = 0;
            for (int b = firstByte; b < 256; ++b) {
                const auto byte = static_cast<uint8_t>(b);
                if (fixed.count(byte))
                    continue;
                if (const auto qc = quirks.find(byte); qc != quirks.end()) {
                    EXPECT_EQ(ours[b], qc->second) << "library cell " << std::hex << b;
                    continue;
                }
                const auto theirs = oracle->decode(byte);
                EXPECT_TRUE(theirs.has_value()) << "oracle leaves byte " << std::hex << b << " undefined";
                if (!theirs)
                    continue;
                EXPECT_EQ(ours[b], *theirs) << "decode byte " << std::hex << b;
                agreed += ours[b] == *theirs;

                // Encoding: the oracle's character comes back as the first byte holding it,
                // except that in EBCDIC buffers units below 0x40 pass unchanged.
                uint8_t back = 0;
                ASSERT_EQ(WideToBuf(&*theirs, 2, &back, 1, id, '?'), 1);
                if (ebcdic && *theirs < 0x40) {
                    EXPECT_EQ(back, *theirs);
                    continue;
                }
                int first = b;
                for (int k = firstByte; k < b; ++k)
                    if (ours[k] == *theirs) {
                        first = k;
                        break;
                    }
                EXPECT_EQ(back, first) << "encode U+" << std::hex << int(*theirs);
                const auto theirByte = oracle->encode(*theirs);
                if (first == b && theirByte) {
                    EXPECT_EQ(back, *theirByte) << "oracle encodes U+" << std::hex << int(*theirs);
                }
            }
            EXPECT_GT(agreed, 0);
        }
        // The library's own cells encode back to their byte too.
        for (const auto& [b, u] : fixed) {
            uint8_t back = 0;
            ASSERT_EQ(WideToBuf(&u, 2, &back, 1, id, '?'), 1);
            EXPECT_EQ(back, b) << "encode explicit U+" << std::hex << int(u);
        }
    }
}

} // namespace
