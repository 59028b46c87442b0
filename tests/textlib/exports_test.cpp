// The export surface: the fixed ordinal table, every name reachable by
// dlsym, the version and the buffer sizing.
#include "vexlan_library.h"

#include <climits>
#include <string>
#include <vector>

namespace {

struct Family {
    int first;
    std::vector<std::string> names;
};

std::vector<std::string> words(const char* text)
{
    std::vector<std::string> out;
    std::string w;
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!w.empty())
                out.push_back(w);
            w.clear();
            if (*p == 0)
                return out;
        } else {
            w += *p;
        }
    }
}

// The published ordinals, family by family.
std::vector<Family> families()
{
    std::vector<std::string> unicode = words("UnicodeToUpper UnicodeToLower UnicodeToTitle");
    for (const auto& is : words("Alpha Digit AlphaNum Control Space WhiteSpace Blank Punctuation Graph Printable "
                                "Upper Lower Title HexDigit IsoControl FormatControl Symbol Number NonSpacing "
                                "NonSpacingMark SpacingMark Enclosing Mark OpenPunctuation ClosePunctuation "
                                "InitialPunctuation FinalPunctuation ConnectionPunctuation Dash Math Currency "
                                "ModifierSymbol Modifier LetterNumber Composite QuotationMark Symmetric Mirroring "
                                "NonBreaking RTL LTR Strong Weak Neutral Separator Private Surrogate LineSeparator "
                                "ParagraphSeparator IdentifierStart IdentifierPart Defined Undefined Han Hangul"))
        unicode.push_back("UnicodeIs" + is);
    for (const auto& n : words("StrUpperW StrLowerW StrTitleW UnicodeToUpperFast UnicodeToLowerFast WideUpperBuf "
                               "WideLowerBuf CompareTextBufWide CompareTextWide CompareStrBufWide CompareStrWide "
                               "Emulate_lstrcmpiW Emulate_CompareStringW"))
        unicode.push_back(n);
    return {
        {1, words("GetVersion GetCharsetNameBuf GetCharsetDescriptionBuf GetMaxBufLength")},
        {10, words("GetCharsetCount GetCharset GetCharsetFlags GetMIBFlags MIBToCharset CharsetToMIB CharsetToDOS "
                   "CharsetToISO CharsetToWindows GetLocaleNumber GetANSICodePage GetOEMCodePage GetCharsetByNameBuf "
                   "CharsetToWindowsCodePage WindowsCodePageToCharset FontCharsetToCharset CharsetToFontCharset "
                   "LangIdToWindowsCodePage")},
        {28, words("CharToWideChar UTF8ToWideChar BufToWide WideCharToChar WideToBuf WideToUTF7 GetASCIITransMap "
                   "GetEBCDICToASCIITransMap ConvertChar ConvertBuf ConvertBufUsingMap ConvertBufs GetUnicodeMap "
                   "AdjustLineBreaksBufWide")},
        {42, words("EncodeBase64Buf DecodeBase64Buf DecodeQuotedPrintableBuf RFC2047ToWideBuf")},
        {46, words("LowerChar UpperChar IsEnglishVowel IsEnglishConsonant")},
        {50, words("EncodeCharsToQuotedPrintableBuf EncodeQuotedPrintableBuf")},
        {81, words("TextIsPossiblyRussian DetermineRussianCharset DetermineRussianCharsetEx DetermineWesternCharset "
                   "DetermineCharset DetermineCharsetEx")},
        {101, words("StrLenW StrEndW StrMoveW StrCopyW StrECopyW StrLCopyW StrPCopyW StrPLCopyW StrCatW StrLCatW "
                    "StrCompW StrICompW StrLCompW StrLICompW StrNScanW StrRNScanW StrScanW StrLScanW StrRScanW "
                    "StrPosW StrSwapByteOrder")},
        {201, unicode},
        {301, words("MemEqual MemExchange FindInBuf FindWordsInBuf FillPattern FillValue16 FillValue32 FillValue64 "
                    "FillValue80 CountEqualToPattern CountEqualToValue8 CountEqualToValue16 CountEqualToValue32 "
                    "CountEqualToValue64 CountEqualToValue80 IndexOfPattern IndexOfValue8 IndexOfValue16 "
                    "IndexOfValue32 IndexOfValue64 IndexOfValue80 LastIndexOfPattern LastIndexOfValue8 "
                    "LastIndexOfValue16 LastIndexOfValue32 LastIndexOfValue64 LastIndexOfValue80 FirstHighChar "
                    "ReplaceValue8 ReplaceValue16 SwapWordsInBuf")},
    };
}

TEST(TextlibExports, OrdinalTableIsThePublishedOne)
{
    auto table = VEXLAN_BIND(vexlan(), VexlanExportTable);
    ASSERT_NE(table, nullptr);
    int32_t count = -1;
    const VexlanExportEntry* rows = table(&count);
    std::vector<std::pair<int, std::string>> expected;
    for (const Family& f : families())
        for (size_t i = 0; i < f.names.size(); ++i)
            expected.emplace_back(f.first + static_cast<int>(i), f.names[i]);
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(count, 175);
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(rows[i].ordinal, expected[i].first);
        EXPECT_STREQ(rows[i].name, expected[i].second.c_str());
    }
    EXPECT_EQ(table(nullptr), rows);
}

TEST(TextlibExports, EveryNameResolves)
{
    for (const Family& f : families())
        for (const auto& name : f.names)
            EXPECT_NE(vexlan().symbol(name.c_str()), nullptr) << name;
}

TEST(TextlibExports, InternalNamesAreHidden)
{
    for (const char* name : {"UpdateCRC32", "CharsetByName", "_ZN6vexlan13UpdateCRC32EjPKvm", "nlsLock"})
        EXPECT_EQ(vexlan().symbol(name), nullptr) << name;
}

TEST(TextlibExports, Version)
{
    EXPECT_EQ(VEXLAN_BIND(vexlan(), GetVersion)(), 31216);
}

TEST(TextlibExports, MaxBufLength)
{
    auto maxBuf = VEXLAN_BIND(vexlan(), GetMaxBufLength);
    ASSERT_NE(maxBuf, nullptr);
    struct Case {
        int charset;
        int factor;
        int extra;
    };
    const Case cases[] = {
        {65, 3, 0}, {66, 2, 0}, {67, 2, 0}, {68, 5, 0}, {69, 2, 0}, {70, 2, 0}, {71, 2, 0}, {72, 2, 0},
        {73, 8, 0}, {74, 6, 2}, {75, 6, 0}, {76, 2, 0}, {77, 3, 4}, {78, 2, 0},
        {0, 1, 0}, {1, 1, 0}, {19, 1, 0}, {44, 1, 0}, {64, 1, 0}, {79, 1, 0}, {255, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        const auto id = static_cast<uint8_t>(c.charset);
        EXPECT_EQ(maxBuf(0, id), 0);
        EXPECT_EQ(maxBuf(1, id), c.factor + c.extra);
        EXPECT_EQ(maxBuf(10, id), 10 * c.factor + c.extra);
        EXPECT_EQ(maxBuf(-1, id), -1);
        // Sizes beyond the result type saturate instead of wrapping.
        EXPECT_EQ(maxBuf(INT_MAX, id), INT_MAX);
        EXPECT_GT(maxBuf(INT_MAX / 8, id), 0);
    }
    // ISO-2022-CN: GB 2312 and CNS characters in turn each write a new
    // designation (6 bytes a character), more than 3 x count + 8.
    EXPECT_EQ(maxBuf(10, 74), 62);
    EXPECT_EQ(maxBuf(10, 77), 34);
}

} // namespace
