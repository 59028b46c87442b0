// Unicode character properties and case mapping through the exports.
#include "vexlan_library.h"

#include <string>

namespace {

#define BIND(name) auto name = VEXLAN_BIND(vexlan(), name)

TEST(TextlibUnicode, CaseMappingExamples)
{
    BIND(UnicodeToUpper);
    BIND(UnicodeToLower);
    BIND(UnicodeToTitle);
    struct Case {
        const char* name;
        uint32_t (*map)(uint32_t);
        uint32_t in, out;
    };
    const Case cases[] = {
        {"upper e acute (fast range)", UnicodeToUpper, 0x00E9, 0x00C9},
        {"upper y diaeresis", UnicodeToUpper, 0x00FF, 0x0178},
        {"upper dz caron", UnicodeToUpper, 0x01C6, 0x01C4},
        {"upper title dz", UnicodeToUpper, 0x01C5, 0x01C4},
        {"title dz", UnicodeToTitle, 0x01C6, 0x01C5},
        {"title of upper DZ", UnicodeToTitle, 0x01C4, 0x01C5},
        {"title of title", UnicodeToTitle, 0x01C5, 0x01C5},
        {"lower title dz", UnicodeToLower, 0x01C5, 0x01C6},
        {"division sign unchanged", UnicodeToUpper, 0x00F7, 0x00F7},
        {"multiplication sign unchanged", UnicodeToLower, 0x00D7, 0x00D7},
        {"upper Cyrillic (fast)", UnicodeToUpper, 0x0430, 0x0410},
        {"lower Cyrillic io (table)", UnicodeToLower, 0x0401, 0x0451},
        {"upper Greek final sigma", UnicodeToUpper, 0x03C2, 0x03A3},
        {"upper lunate sigma", UnicodeToUpper, 0x03F2, 0x03A3},
        {"upper micro sign", UnicodeToUpper, 0x00B5, 0x039C},
        {"upper of an upper", UnicodeToUpper, 0x0178, 0x0178},
        {"lower of dotted I", UnicodeToLower, 0x0130, 0x0069},
        {"upper of dotless i", UnicodeToUpper, 0x0131, 0x0049},
        {"fullwidth a", UnicodeToUpper, 0xFF41, 0xFF21},
        {"no case", UnicodeToUpper, 0x4E00, 0x4E00},
        {"beyond the data", UnicodeToLower, 0x10400, 0x10400},
        {"ASCII", UnicodeToLower, 'Q', 'q'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.map(c.in), c.out) << c.name;
}

TEST(TextlibUnicode, PropertyExamples)
{
    BIND(UnicodeIsSpace);
    BIND(UnicodeIsWhiteSpace);
    BIND(UnicodeIsMirroring);
    BIND(UnicodeIsDefined);
    BIND(UnicodeIsUndefined);
    BIND(UnicodeIsSurrogate);
    BIND(UnicodeIsAlpha);
    BIND(UnicodeIsDigit);
    BIND(UnicodeIsHexDigit);
    BIND(UnicodeIsRTL);
    BIND(UnicodeIsHan);
    BIND(UnicodeIsHangul);
    BIND(UnicodeIsPrivate);
    BIND(UnicodeIsTitle);
    BIND(UnicodeIsComposite);
    BIND(UnicodeIsNonBreaking);
    BIND(UnicodeIsQuotationMark);
    BIND(UnicodeIsSymmetric);
    BIND(UnicodeIsPunctuation);
    BIND(UnicodeIsControl);
    EXPECT_FALSE(UnicodeIsSpace(0x0009));
    EXPECT_TRUE(UnicodeIsWhiteSpace(0x0009));
    EXPECT_TRUE(UnicodeIsSpace(0x0020));
    EXPECT_TRUE(UnicodeIsSpace(0x3000));
    for (uint32_t cp : {0x0220u, 0x03F4u, 0x10400u, 0x20000u, 0xFFFFu, 0xFDD0u}) {
        EXPECT_FALSE(UnicodeIsDefined(cp)) << std::hex << cp;
        EXPECT_TRUE(UnicodeIsUndefined(cp)) << std::hex << cp;
    }
    for (uint32_t cp : {0x01F6u, 0x3400u, 0xFB1Du, 0x0041u, 0xD800u, 0xE000u})
        EXPECT_TRUE(UnicodeIsDefined(cp)) << std::hex << cp;
    EXPECT_TRUE(UnicodeIsSurrogate(0x10000));
    EXPECT_TRUE(UnicodeIsSurrogate(0x10FFFF));
    EXPECT_FALSE(UnicodeIsSurrogate(0xD800)); // the units themselves are not in it
    EXPECT_TRUE(UnicodeIsPrivate(0xE000));
    EXPECT_TRUE(UnicodeIsAlpha(0x00E9));
    EXPECT_FALSE(UnicodeIsAlpha(0x0030));
    EXPECT_TRUE(UnicodeIsDigit(0x0660));
    EXPECT_TRUE(UnicodeIsHexDigit(0xFF21));
    EXPECT_FALSE(UnicodeIsHexDigit('g'));
    EXPECT_TRUE(UnicodeIsRTL(0x05D0));
    EXPECT_TRUE(UnicodeIsRTL(0x0627)); // Arabic letters count as right-to-left
    EXPECT_TRUE(UnicodeIsTitle(0x01C5));
    EXPECT_TRUE(UnicodeIsComposite(0x00E9));
    EXPECT_TRUE(UnicodeIsNonBreaking(0x00A0));
    EXPECT_TRUE(UnicodeIsQuotationMark(0x201C));
    EXPECT_TRUE(UnicodeIsSymmetric('('));
    EXPECT_TRUE(UnicodeIsPunctuation(0x00AB)); // initial punctuation
    EXPECT_TRUE(UnicodeIsControl(0x200E));     // format controls count
    EXPECT_TRUE(UnicodeIsHan(0x4E00));
    EXPECT_FALSE(UnicodeIsHan(0x3400));
    EXPECT_TRUE(UnicodeIsHangul(0xD7FF));
    for (uint32_t cp = 0; cp < 0x10000; ++cp)
        ASSERT_FALSE(UnicodeIsMirroring(cp)) << cp;
}

TEST(TextlibUnicode, StringsCachesAndComparisons)
{
    BIND(StrUpperW);
    BIND(StrLowerW);
    BIND(StrTitleW);
    BIND(UnicodeToUpperFast);
    BIND(UnicodeToLowerFast);
    BIND(WideUpperBuf);
    BIND(WideLowerBuf);
    BIND(CompareTextBufWide);
    BIND(CompareTextWide);
    BIND(CompareStrBufWide);
    BIND(CompareStrWide);
    BIND(Emulate_lstrcmpiW);
    BIND(Emulate_CompareStringW);
    char16_t s[] = u"Straße \u01C6 \u0451";
    EXPECT_EQ(StrUpperW(s), s);
    EXPECT_EQ(std::u16string(s), u"STRAßE \u01C4 \u0401");
    StrLowerW(s);
    EXPECT_EQ(std::u16string(s), u"straße \u01C6 \u0451");
    StrTitleW(s);
    EXPECT_EQ(std::u16string(s), u"STRAßE \u01C5 \u0401");
    for (int round = 0; round < 2; ++round) { // computed, then from the cache
        EXPECT_EQ(UnicodeToUpperFast(u'\u00FF'), u'\u0178');
        EXPECT_EQ(UnicodeToLowerFast(u'\u0178'), u'\u00FF');
        EXPECT_EQ(UnicodeToUpperFast(0), 0);
    }
    char16_t buf[] = u"ab\u00E9";
    WideUpperBuf(buf, 2);
    EXPECT_EQ(std::u16string(buf), u"AB\u00E9");
    WideLowerBuf(buf, 3);
    EXPECT_EQ(std::u16string(buf), u"ab\u00E9");

    EXPECT_LT(CompareTextBufWide(u"abc", u"ABD", 3, 3), 0);
    EXPECT_EQ(CompareTextBufWide(u"ab", u"abc", 2, 3), -1);
    EXPECT_EQ(CompareTextWide(u"\u00E9t\u00E9", u"\u00C9T\u00C9"), 0);
    EXPECT_GT(CompareStrWide(u"a", u"B"), 0);
    EXPECT_EQ(CompareStrBufWide(u"abX", u"abY", 2, 2), 0);
    EXPECT_EQ(CompareStrWide(u"", u""), 0);

    EXPECT_EQ(Emulate_lstrcmpiW(u"Hello", u"hello"), 0);
    EXPECT_LT(Emulate_lstrcmpiW(u"a", u"b"), 0);
    EXPECT_GT(Emulate_lstrcmpiW(u"b", u"A"), 0);
    EXPECT_EQ(Emulate_lstrcmpiW(u"ab", u"abc"), -1);
    EXPECT_EQ(Emulate_lstrcmpiW(u"abc", u"ab"), 1);
    EXPECT_EQ(Emulate_lstrcmpiW(nullptr, u"a"), -1);
    EXPECT_EQ(Emulate_lstrcmpiW(u"a", nullptr), 1);
    EXPECT_EQ(Emulate_lstrcmpiW(u"\u0416\u0443\u043A", u"\u0436\u0423\u041A"), 0); // the wide path
    EXPECT_EQ(Emulate_CompareStringW(0x400, 1, u"ABC", 3, u"abc", 3), 2);
    EXPECT_EQ(Emulate_CompareStringW(0x400, 0, u"abc", 3, u"abd", 3), 1);
    EXPECT_EQ(Emulate_CompareStringW(0x400, 0, u"abd", -1, u"abc", -1), 3);
    EXPECT_EQ(Emulate_CompareStringW(0x400, 1, u"\u00E9", 1, u"\u00C9", 1), 2);
}

} // namespace
