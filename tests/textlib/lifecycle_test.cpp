// Loading, first use and unloading: tables are built on first use only,
// once, also when many threads ask at the same time, and go with the library.
// Each test loads the library itself, so none may find it loaded already.
#include "vexlan_library.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TextlibLifecycle, LoadingAndUnloadingBuildsNothing)
{
    ASSERT_FALSE(VexlanLibrary::isLoaded());
    {
        VexlanLibrary lib;
        ASSERT_TRUE(lib.loaded()) << dlerror();
        auto built = VEXLAN_BIND(lib, VexlanTestBuiltTables);
        EXPECT_EQ(built(), 0u);
        // Exports that need no table leave it so.
        EXPECT_EQ(VEXLAN_BIND(lib, GetVersion)(), 31216);
        EXPECT_EQ(VEXLAN_BIND(lib, GetMaxBufLength)(4, 65), 12);
        EXPECT_EQ(VEXLAN_BIND(lib, CharsetToMIB)(27), 64799);
        EXPECT_EQ(VEXLAN_BIND(lib, GetCharsetFlags)(5, 0xFFFFFFFF), 0x20111u);
        EXPECT_EQ(VEXLAN_BIND(lib, CharToWideChar)(0xC1, 44), u'A'); // a constant table
        char16_t wide[4];
        EXPECT_EQ(VEXLAN_BIND(lib, BufToWide)("\xE9", 1, wide, 8, 19), 2);
        EXPECT_EQ(VEXLAN_BIND(lib, UnicodeIsHan)(0x4E00), true); // needs no table
        EXPECT_EQ(built(), 0u);
    }
    // The library really goes away (nothing pins it), taking its tables along.
    EXPECT_FALSE(VexlanLibrary::isLoaded());
}

TEST(TextlibLifecycle, FirstLookupBuildsTheAliasDictionaryUntilUnload)
{
    ASSERT_FALSE(VexlanLibrary::isLoaded());
    {
        VexlanLibrary lib;
        auto built = VEXLAN_BIND(lib, VexlanTestBuiltTables);
        EXPECT_EQ(VEXLAN_BIND(lib, GetCharsetByNameBuf)("koi8-r"), 15);
        EXPECT_EQ(built(), uint32_t(VexlanTableAliasDictionary));
    }
    EXPECT_FALSE(VexlanLibrary::isLoaded());
    VexlanLibrary again;
    EXPECT_EQ(VEXLAN_BIND(again, VexlanTestBuiltTables)(), 0u);
}

TEST(TextlibLifecycle, EachTableComesWithItsFirstUse)
{
    ASSERT_FALSE(VexlanLibrary::isLoaded());
    VexlanLibrary lib;
    auto built = VEXLAN_BIND(lib, VexlanTestBuiltTables);
    EXPECT_EQ(VEXLAN_BIND(lib, UnicodeToUpper)(0x01C6), 0x01C4u);
    EXPECT_EQ(built(), uint32_t(VexlanTableUnicode));
    EXPECT_NE(VEXLAN_BIND(lib, GetASCIITransMap)(15, 18), nullptr);
    EXPECT_EQ(built(), uint32_t(VexlanTableUnicode | VexlanTableTranslationMaps));
    EXPECT_EQ(VEXLAN_BIND(lib, CharToWideChar)(0x9F, 56), 0x20AC); // a derived EBCDIC table
    const uint32_t before = VexlanTableUnicode | VexlanTableTranslationMaps | VexlanTableEbcdic;
    EXPECT_EQ(built(), before);
    // Decoding CJK text reads its map; only encoding builds a reverse table.
    char16_t wide[4];
    EXPECT_EQ(VEXLAN_BIND(lib, BufToWide)("\x82\xA0", 2, wide, 8, 69), 2);
    EXPECT_EQ(built(), before | VexlanTableCjkMaps);
    char bytes[4];
    EXPECT_EQ(VEXLAN_BIND(lib, WideToBuf)(u"\u3042", 2, bytes, 4, 78, '?'), 2);
    EXPECT_EQ(built(), before | VexlanTableCjkMaps | VexlanTableCjkReverse);
}

// Many threads make the first lookups at once; every answer must be right.
// Also clean under ThreadSanitizer.
TEST(TextlibLifecycle, ConcurrentFirstLookups)
{
    ASSERT_FALSE(VexlanLibrary::isLoaded());
    VexlanLibrary lib;
    auto byName = VEXLAN_BIND(lib, GetCharsetByNameBuf);
    auto byCodePage = VEXLAN_BIND(lib, WindowsCodePageToCharset);
    auto nameOf = VEXLAN_BIND(lib, GetCharsetNameBuf);
    auto fontToCharset = VEXLAN_BIND(lib, FontCharsetToCharset);
    auto convert = VEXLAN_BIND(lib, ConvertBufs);
    auto toUpper = VEXLAN_BIND(lib, UnicodeToUpper);
    auto upperFast = VEXLAN_BIND(lib, UnicodeToUpperFast);
    auto ebcdicMap = VEXLAN_BIND(lib, GetEBCDICToASCIITransMap);
    auto toWide = VEXLAN_BIND(lib, BufToWide);
    auto fromWide = VEXLAN_BIND(lib, WideToBuf);
    ASSERT_TRUE(byName && byCodePage && nameOf && fontToCharset && convert && toUpper && upperFast && ebcdicMap
                && toWide && fromWide);

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < 200; ++round) {
                char name[65];
                const bool ok = nameOf(67, name, 64);
                if (!ok || std::string(name) != "UTF-16BE")
                    failures.fetch_add(1);
                if (byName((t + round) % 2 ? "windows-1251" : "WINDOWS-1251") != 18)
                    failures.fetch_add(1);
                if (byCodePage(936) != 70 || byCodePage(65001) != 0)
                    failures.fetch_add(1);
                if (fontToCharset(204) != 18)
                    failures.fetch_add(1);
                // Translation maps, derived EBCDIC tables, Unicode tables and caches.
                char out[2] = {};
                const uint8_t from = static_cast<uint8_t>(15 + (round % 2) * 3); // KOI8-R or Windows-1251
                const uint8_t to = from == 15 ? 18 : 15;
                if (convert(from == 15 ? "\xC1" : "\xE0", 1, out, 1, from, to, '?') != 1
                    || out[0] != (from == 15 ? '\xE0' : '\xC1'))
                    failures.fetch_add(1);
                if (convert("\x9F", 1, out, 1, static_cast<uint8_t>(56 + round % 9), 19, '?') != 1)
                    failures.fetch_add(1);
                if (toUpper(0x01C6) != 0x01C4 || upperFast(static_cast<char16_t>(0x00FF)) != 0x0178)
                    failures.fetch_add(1);
                const uint8_t* map = ebcdicMap(static_cast<uint8_t>(44 + t), static_cast<uint8_t>(1 + round % 43));
                if (!map || map[0] != ' ')
                    failures.fetch_add(1);
                // CJK maps and reverse tables: U+4E00 in each double-byte and EUC charset.
                static const char* const kOne[] = {"\x88\xEA", "\xD2\xBB", "\xA4\x40", "\xEC\xE9", "", "", "",
                                                   "\xC4\xA1", "", "\xB0\xEC"};
                const int cjk = 69 + (t + round) % 10;
                if (*kOne[cjk - 69]) {
                    char16_t w[2] = {};
                    char b[3] = {};
                    if (toWide(kOne[cjk - 69], 2, w, 4, static_cast<uint8_t>(cjk)) != 2 || w[0] != 0x4E00
                        || fromWide(u"\u4E00", 2, b, 2, static_cast<uint8_t>(cjk), '?') != 2
                        || std::string(b, 2) != kOne[cjk - 69])
                        failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
