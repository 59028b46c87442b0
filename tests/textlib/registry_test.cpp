// The charset registry against its published table (data/charsets.tsv,
// data/aliases.tsv: the table's own text, kept as test data).
#include "vexlan_library.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CharsetRow {
    int id;
    std::string name, description;
    int mib, codePage, dos, iso, windows, fontCharset;
};

struct AliasRow {
    int id;
    std::string alias;
};

std::vector<std::vector<std::string>> readTsv(const std::string& file)
{
    std::ifstream in(std::string(TEXTLIB_TEST_DATA) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

const std::vector<CharsetRow>& charsets()
{
    static const std::vector<CharsetRow> rows = [] {
        std::vector<CharsetRow> out;
        for (const auto& c : readTsv("charsets.tsv"))
            out.push_back({std::stoi(c.at(0)), c.at(1), c.at(2), std::stoi(c.at(3)), std::stoi(c.at(4)),
                           std::stoi(c.at(5)), std::stoi(c.at(6)), std::stoi(c.at(7)), std::stoi(c.at(8))});
        return out;
    }();
    return rows;
}

const std::vector<AliasRow>& aliases()
{
    static const std::vector<AliasRow> rows = [] {
        std::vector<AliasRow> out;
        for (const auto& c : readTsv("aliases.tsv"))
            out.push_back({std::stoi(c.at(0)), c.at(1)});
        return out;
    }();
    return rows;
}

std::string cased(std::string s, int (*f)(int))
{
    for (char& c : s)
        c = static_cast<char>(f(static_cast<unsigned char>(c)));
    return s;
}

// Resets the locale answers after a test that set them.
struct LocaleReset {
    ~LocaleReset() { VEXLAN_BIND(vexlan(), VexlanTestSetLocaleCodePages)(0, 0); }
};

#define BIND(name) auto name = VEXLAN_BIND(vexlan(), name)

TEST(TextlibRegistry, TestDataIsComplete)
{
    ASSERT_EQ(charsets().size(), 78u);
    ASSERT_EQ(aliases().size(), 355u);
    for (size_t i = 0; i < charsets().size(); ++i)
        EXPECT_EQ(charsets()[i].id, static_cast<int>(i) + 1);
}

TEST(TextlibRegistry, EveryColumnOfEveryCharset)
{
    BIND(GetCharsetNameBuf);
    BIND(GetCharsetDescriptionBuf);
    BIND(CharsetToMIB);
    BIND(MIBToCharset);
    BIND(CharsetToWindowsCodePage);
    BIND(CharsetToDOS);
    BIND(CharsetToISO);
    BIND(CharsetToWindows);
    BIND(CharsetToFontCharset);
    BIND(GetCharset);
    BIND(GetCharsetCount);
    EXPECT_EQ(GetCharsetCount(), 78);
    for (const CharsetRow& r : charsets()) {
        SCOPED_TRACE(r.id);
        const auto id = static_cast<uint8_t>(r.id);
        char buf[65] = {};
        EXPECT_TRUE(GetCharsetNameBuf(id, buf, 64));
        EXPECT_EQ(std::string(buf), r.name);
        EXPECT_TRUE(GetCharsetDescriptionBuf(id, buf, 64));
        EXPECT_EQ(std::string(buf), r.description);
        EXPECT_EQ(CharsetToMIB(id), r.mib);
        EXPECT_EQ(MIBToCharset(r.mib), r.id);
        EXPECT_EQ(CharsetToWindowsCodePage(id), r.codePage);
        EXPECT_EQ(CharsetToDOS(id), r.id >= 65 ? 0 : r.dos);
        EXPECT_EQ(CharsetToISO(id), r.id >= 65 ? 0 : r.iso);
        EXPECT_EQ(CharsetToWindows(id), r.id >= 65 ? 0 : r.windows);
        EXPECT_EQ(CharsetToFontCharset(id), r.fontCharset);
        EXPECT_EQ(GetCharset(r.id - 1), r.id);
    }
}

TEST(TextlibRegistry, FamilyFlags)
{
    BIND(GetCharsetFlags);
    BIND(GetMIBFlags);
    BIND(CharsetToMIB);
    auto in = [](int id, int lo, int hi) { return id >= lo && id <= hi; };
    for (int id = 0; id <= 255; ++id) {
        SCOPED_TRACE(id);
        uint32_t want = 0;
        if (in(id, 1, 43)) want |= 0x1;
        if (in(id, 44, 64)) want |= 0x2;
        if (in(id, 1, 64)) want |= 0x10;
        if (in(id, 65, 68)) want |= 0x20;
        if (in(id, 66, 67)) want |= 0x40;
        if (in(id, 1, 14)) want |= 0x100;
        if (in(id, 17, 25)) want |= 0x200;
        if (in(id, 26, 38)) want |= 0x400;
        if (in(id, 39, 43)) want |= 0x800;
        if (id == 5 || id == 15 || id == 16 || id == 18 || id == 37 || id == 38 || id == 41) want |= 0x20000;
        EXPECT_EQ(GetCharsetFlags(static_cast<uint8_t>(id), 0xFFFFFFFF), want);
        EXPECT_EQ(GetCharsetFlags(static_cast<uint8_t>(id), 0x111), want & 0x111);
        if (id >= 1 && id <= 78) {
            EXPECT_EQ(GetMIBFlags(CharsetToMIB(static_cast<uint8_t>(id)), 0xFFFFFFFF), want);
        }
    }
    EXPECT_EQ(GetCharsetFlags(66, 0x60), 0x60u);
    EXPECT_EQ(GetCharsetFlags(5, 0x20001), 0x20001u);
    EXPECT_EQ(GetCharsetFlags(0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(GetMIBFlags(0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(GetMIBFlags(999999, 0xFFFFFFFF), 0u);
}

TEST(TextlibRegistry, EveryAliasInAnyCase)
{
    BIND(GetCharsetByNameBuf);
    for (const AliasRow& a : aliases()) {
        SCOPED_TRACE(a.alias);
        EXPECT_EQ(GetCharsetByNameBuf(a.alias.c_str()), a.id);
        EXPECT_EQ(GetCharsetByNameBuf(cased(a.alias, ::tolower).c_str()), a.id);
        EXPECT_EQ(GetCharsetByNameBuf(cased(a.alias, ::toupper).c_str()), a.id);
    }
}

TEST(TextlibRegistry, NamesThatAreNoAlias)
{
    BIND(GetCharsetByNameBuf);
    const char* unknown[] = {"", "x-foo", "UTF8", "utf-8 ", " utf-8", "ISO-8859-11", "latin", "windows-1259",
                             "65001", "28600", "ISO-8859-1\xE9", "cp1252", "UTF-32"};
    for (const char* name : unknown)
        EXPECT_EQ(GetCharsetByNameBuf(name), 0) << name;
    EXPECT_EQ(GetCharsetByNameBuf(nullptr), 0);
    // A name is read up to its zero but never past 64 bytes.
    std::string longName(200, 'a');
    EXPECT_EQ(GetCharsetByNameBuf(longName.c_str()), 0);
    std::string padded = "UTF-8" + std::string(60, '\0');
    EXPECT_EQ(GetCharsetByNameBuf(padded.c_str()), 65);
}

TEST(TextlibRegistry, LookupsOfThePublishedExamples)
{
    BIND(GetCharsetByNameBuf);
    BIND(WindowsCodePageToCharset);
    BIND(MIBToCharset);
    BIND(CharsetToMIB);
    BIND(CharsetToWindows);
    BIND(CharsetToISO);
    EXPECT_EQ(GetCharsetByNameBuf("iso-8859-1"), 1);
    EXPECT_EQ(GetCharsetByNameBuf("LATIN1"), 1);
    EXPECT_EQ(GetCharsetByNameBuf("US-ASCII"), 1);
    for (const char* utf8 : {"UTF-8", "utf-8", "Utf-8", "uTF-8"})
        EXPECT_EQ(GetCharsetByNameBuf(utf8), 65) << utf8;
    EXPECT_EQ(WindowsCodePageToCharset(1252), 19);
    EXPECT_EQ(WindowsCodePageToCharset(936), 70);
    EXPECT_EQ(WindowsCodePageToCharset(28600), 0);
    EXPECT_EQ(WindowsCodePageToCharset(65001), 0);
    EXPECT_EQ(WindowsCodePageToCharset(-1), 0);
    EXPECT_EQ(WindowsCodePageToCharset(0), 0);
    EXPECT_EQ(CharsetToMIB(27), 64799);
    EXPECT_EQ(MIBToCharset(64799), 27);
    EXPECT_EQ(MIBToCharset(0), 0);
    EXPECT_EQ(MIBToCharset(3), 0);
    EXPECT_EQ(CharsetToWindows(35), 0);
    EXPECT_EQ(CharsetToISO(23), 6);
}

TEST(TextlibRegistry, CodePagesOfTheTableMapBackThroughTheAliases)
{
    BIND(WindowsCodePageToCharset);
    for (const CharsetRow& r : charsets()) {
        SCOPED_TRACE(r.id);
        // IBM880's code page 20880 is no alias (only "880" is), so it maps to nothing.
        if (r.codePage > 0) {
            EXPECT_EQ(WindowsCodePageToCharset(r.codePage), r.codePage == 20880 ? 0 : r.id);
        }
    }
    for (int cp : {28600, 28601, 28603, 28604, 28606, 65000, 65001, 1200, 1201, 20127, 932 + 1})
        EXPECT_EQ(WindowsCodePageToCharset(cp), 0) << cp;
}

TEST(TextlibRegistry, NameAndDescriptionBuffers)
{
    BIND(GetCharsetNameBuf);
    BIND(GetCharsetDescriptionBuf);
    char buf[80];
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_TRUE(GetCharsetNameBuf(19, buf, 64));
    EXPECT_STREQ(buf, "Windows-1252");
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_FALSE(GetCharsetNameBuf(19, buf, 12));
    EXPECT_STREQ(buf, "Windows-1252");
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_FALSE(GetCharsetNameBuf(19, buf, 4));
    EXPECT_STREQ(buf, "Wind");
    EXPECT_EQ(buf[5], '#');
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_FALSE(GetCharsetNameBuf(19, buf, 0));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');
    for (int id : {0, 79, 128, 255}) {
        std::fill(std::begin(buf), std::end(buf), '#');
        EXPECT_FALSE(GetCharsetNameBuf(static_cast<uint8_t>(id), buf, 64)) << id;
        EXPECT_EQ(buf[0], '#') << id;
    }
    // Bad buffers write nothing.
    EXPECT_FALSE(GetCharsetNameBuf(19, nullptr, 64));
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_FALSE(GetCharsetNameBuf(19, buf, -1));
    EXPECT_EQ(buf[0], '#');

    // Descriptions take the id modulo 128.
    EXPECT_TRUE(GetCharsetDescriptionBuf(129, buf, 64));
    EXPECT_STREQ(buf, "Western");
    EXPECT_TRUE(GetCharsetDescriptionBuf(128 + 66, buf, 64));
    EXPECT_STREQ(buf, "16-bit Unicode Transfer Format Little Endian");
    for (int id : {0, 79, 127, 128, 128 + 79}) {
        std::fill(std::begin(buf), std::end(buf), '#');
        EXPECT_FALSE(GetCharsetDescriptionBuf(static_cast<uint8_t>(id), buf, 64)) << id;
        EXPECT_EQ(buf[0], '#') << id;
    }
}

TEST(TextlibRegistry, OutOfRangeIds)
{
    BIND(CharsetToMIB);
    BIND(CharsetToWindowsCodePage);
    BIND(CharsetToDOS);
    BIND(CharsetToISO);
    BIND(CharsetToWindows);
    BIND(CharsetToFontCharset);
    BIND(GetCharset);
    for (int id : {0, 79, 200, 255}) {
        SCOPED_TRACE(id);
        const auto c = static_cast<uint8_t>(id);
        EXPECT_EQ(CharsetToMIB(c), 0);
        EXPECT_EQ(CharsetToWindowsCodePage(c), -1);
        EXPECT_EQ(CharsetToDOS(c), 0);
        EXPECT_EQ(CharsetToISO(c), 0);
        EXPECT_EQ(CharsetToWindows(c), 0);
        EXPECT_EQ(CharsetToFontCharset(c), -1);
    }
    for (int index : {-1, 78, 1000})
        EXPECT_EQ(GetCharset(index), 0) << index;
}

TEST(TextlibRegistry, FontCharsets)
{
    BIND(FontCharsetToCharset);
    BIND(VexlanTestSetLocaleCodePages);
    LocaleReset reset;
    const int pairs[][2] = {{0, 19},   {128, 69}, {129, 72}, {134, 70}, {136, 71}, {161, 20}, {162, 21},
                            {163, 25}, {177, 22}, {178, 23}, {186, 24}, {204, 18}, {238, 17}, {2, 19},
                            {130, 19}, {255, 19}, {-1, 19},  {256, 19}};
    for (const auto& p : pairs)
        EXPECT_EQ(FontCharsetToCharset(p[0]), p[1]) << p[0];
    // The default font charset follows the locale's ANSI code page.
    VexlanTestSetLocaleCodePages(1251, 0);
    EXPECT_EQ(FontCharsetToCharset(1), 18);
    VexlanTestSetLocaleCodePages(65001, 0);
    EXPECT_EQ(FontCharsetToCharset(1), 19);
    VexlanTestSetLocaleCodePages(932, 0);
    EXPECT_EQ(FontCharsetToCharset(1), 69);
}

TEST(TextlibRegistry, LocaleNumbers)
{
    BIND(GetLocaleNumber);
    BIND(GetANSICodePage);
    BIND(GetOEMCodePage);
    BIND(VexlanTestSetLocaleCodePages);
    LocaleReset reset;
    // This test program runs in the C locale unless the environment says otherwise.
    const int platformAnsi = GetANSICodePage(0x800);
    EXPECT_GT(platformAnsi, 0);
    EXPECT_EQ(GetOEMCodePage(0x800), 437);
    EXPECT_EQ(GetLocaleNumber(0x400, 0x1004), platformAnsi);
    EXPECT_EQ(GetLocaleNumber(0x400, 0x80000000u | 0x1004), platformAnsi);
    EXPECT_EQ(GetLocaleNumber(0x400, 0xB), 437);
    for (uint32_t unknown : {0u, 0x2u, 0x1001u, 0xFFFFu})
        EXPECT_EQ(GetLocaleNumber(0x400, unknown), -1) << unknown;

    VexlanTestSetLocaleCodePages(1252, 850);
    EXPECT_EQ(GetANSICodePage(0x400), 1252);
    EXPECT_EQ(GetOEMCodePage(0x400), 850);
    VexlanTestSetLocaleCodePages(0, 0);
    EXPECT_EQ(GetANSICodePage(0x400), platformAnsi);
}

TEST(TextlibRegistry, AnsiCodePageFollowsTheLocaleCharset)
{
    BIND(GetANSICodePage);
    const char* old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    if (setlocale(LC_CTYPE, "C.UTF-8")) {
        EXPECT_EQ(GetANSICodePage(0x800), 65001);
    }
    ASSERT_NE(setlocale(LC_CTYPE, "C"), nullptr);
    // The C locale's ASCII names none of the charsets: the Western page.
    EXPECT_EQ(GetANSICodePage(0x800), 1252);
    setlocale(LC_CTYPE, saved.c_str());
}

TEST(TextlibRegistry, LanguageCodePages)
{
    BIND(LangIdToWindowsCodePage);
    struct Case {
        int codePage;
        std::vector<int> languages;
    };
    const Case cases[] = {
        {1256, {1}},
        {1251, {2, 25, 34, 35}},
        {1250, {5, 14, 21, 24, 26, 27, 36}},
        {1253, {8}},
        {1255, {13}},
        {1254, {31}},
        {1257, {38, 39}},
        {1258, {42}},
        {1252, {0, 3, 4, 7, 9, 12, 16, 0x40, 0xFF}},
    };
    for (const Case& c : cases)
        for (int lang : c.languages) {
            EXPECT_EQ(LangIdToWindowsCodePage(lang), c.codePage) << lang;
            // Only the primary language in the low byte counts.
            EXPECT_EQ(LangIdToWindowsCodePage(lang | 0x0400), c.codePage) << lang;
        }
}

} // namespace
