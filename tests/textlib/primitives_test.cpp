// Wide-string and buffer routines through the exports.
#include "vexlan_library.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

#define BIND(name) auto name = VEXLAN_BIND(vexlan(), name)

std::u16string u(const char16_t* s)
{
    return s;
}

TEST(TextlibWideString, LengthEndAndCopies)
{
    BIND(StrLenW);
    BIND(StrEndW);
    BIND(StrCopyW);
    BIND(StrECopyW);
    BIND(StrLCopyW);
    BIND(StrMoveW);
    const char16_t* s = u"h\u00e9llo\u4e2d";
    EXPECT_EQ(StrLenW(s), 6);
    EXPECT_EQ(StrLenW(u""), 0);
    EXPECT_EQ(StrEndW(s), s + 6);

    char16_t buf[16];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(StrCopyW(buf, s), buf);
    EXPECT_EQ(u(buf), u(s));
    EXPECT_EQ(StrECopyW(buf, u"ab"), buf + 2);
    EXPECT_EQ(buf[2], 0);

    struct LCase {
        const char16_t* source;
        int maxLen;
        const char16_t* want;
    };
    const LCase lcases[] = {{u"abcdef", 3, u"abc"}, {u"ab", 5, u"ab"}, {u"abc", 0, u""}, {u"abc", -2, u""}};
    for (const auto& c : lcases) {
        SCOPED_TRACE(c.maxLen);
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(StrLCopyW(buf, c.source, c.maxLen), buf);
        EXPECT_EQ(u(buf), u(c.want));
    }

    // Overlapping moves in both directions.
    char16_t area[] = u"0123456789";
    StrMoveW(area + 2, area, 5);
    EXPECT_EQ(u(area), u(u"0101234789"));
    char16_t area2[] = u"0123456789";
    StrMoveW(area2, area2 + 3, 4);
    EXPECT_EQ(u(area2), u(u"3456456789"));
    EXPECT_EQ(StrMoveW(area2, area2 + 3, 0), area2);
}

TEST(TextlibWideString, WideningCopies)
{
    BIND(StrPCopyW);
    BIND(StrPLCopyW);
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'#');
    StrPCopyW(buf, "a\xE9\xFF");
    EXPECT_EQ(u(buf), u(u"a\u00e9\u00ff"));
    std::fill(std::begin(buf), std::end(buf), u'#');
    StrPCopyW(buf, "");
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], u'#');

    std::fill(std::begin(buf), std::end(buf), u'#');
    StrPLCopyW(buf, "x\0y", 3);
    EXPECT_EQ(buf[0], u'x');
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(buf[2], u'y');
    EXPECT_EQ(buf[3], u'#'); // no zero unit written
    std::fill(std::begin(buf), std::end(buf), u'#');
    StrPLCopyW(buf, "abc", 0);
    EXPECT_EQ(buf[0], u'#');
}

TEST(TextlibWideString, Concatenation)
{
    BIND(StrCatW);
    BIND(StrLCatW);
    char16_t buf[16] = u"ab";
    EXPECT_EQ(StrCatW(buf, u"cd"), buf);
    EXPECT_EQ(u(buf), u(u"abcd"));
    struct Case {
        const char16_t* dest;
        const char16_t* source;
        int maxLen;
        const char16_t* want;
    };
    const Case cases[] = {
        {u"ab", u"cdef", 4, u"abcd"},
        {u"ab", u"cd", 10, u"abcd"},
        {u"abcd", u"xy", 4, u"abcd"},
        {u"abcde", u"xy", 3, u"abcde"},
        {u"", u"xyz", 2, u"xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLen);
        std::fill(std::begin(buf), std::end(buf), u'#');
        std::memcpy(buf, c.dest, (std::char_traits<char16_t>::length(c.dest) + 1) * 2);
        StrLCatW(buf, c.source, c.maxLen);
        EXPECT_EQ(u(buf), u(c.want));
    }
}

int sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(TextlibWideString, Comparisons)
{
    BIND(StrCompW);
    BIND(StrICompW);
    BIND(StrLCompW);
    BIND(StrLICompW);
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int exact, folded;
    };
    const Case cases[] = {
        {u"abc", u"abc", 0, 0},
        {u"abc", u"ABC", 1, 0},
        {u"ab", u"abc", -1, -1},
        {u"abc", u"ab", 1, 1},
        {u"", u"", 0, 0},
        {u"\u00e9", u"\u00c9", 1, 1}, // only a-z fold
        {u"[", u"a", -1, 1},          // '[' (0x5B) lies between the folded 'A' and 'a'
        {u"\uffff", u"a", 1, 1},      // units compare unsigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exact) + "/" + std::to_string(c.folded));
        EXPECT_EQ(sign(StrCompW(c.a, c.b)), c.exact);
        EXPECT_EQ(sign(StrICompW(c.a, c.b)), c.folded);
        EXPECT_EQ(sign(StrLCompW(c.a, c.b, 100)), c.exact);
        EXPECT_EQ(sign(StrLICompW(c.a, c.b, 100)), c.folded);
    }
    EXPECT_EQ(StrCompW(u"b", u"a"), 1);
    EXPECT_EQ(StrCompW(u"\uffff", u"\u0001"), 0xFFFE);
    EXPECT_EQ(StrLCompW(u"abcX", u"abcY", 3), 0);
    EXPECT_NE(StrLCompW(u"abcX", u"abcY", 4), 0);
    EXPECT_EQ(StrLCompW(u"x", u"y", 0), 0);
    EXPECT_EQ(StrLICompW(u"ABCx", u"abcy", 3), 0);
}

TEST(TextlibWideString, Scans)
{
    BIND(StrScanW);
    BIND(StrRScanW);
    BIND(StrLScanW);
    BIND(StrEndW);
    BIND(StrNScanW);
    BIND(StrRNScanW);
    BIND(StrPosW);
    const char16_t* s = u"abcabc";
    EXPECT_EQ(StrScanW(s, u'b'), s + 1);
    EXPECT_EQ(StrScanW(s, u'z'), nullptr);
    EXPECT_EQ(StrScanW(s, 0), StrEndW(s));
    EXPECT_EQ(StrRScanW(s, u'b'), s + 4);
    EXPECT_EQ(StrRScanW(s, 0), s + 6);
    EXPECT_EQ(StrRScanW(s, u'z'), nullptr);

    const char16_t withZero[] = {u'a', 0, u'b', u'c', 0};
    EXPECT_EQ(StrLScanW(withZero, u'b', 5), withZero + 2); // zero units do not stop it
    EXPECT_EQ(StrLScanW(withZero, u'b', 2), nullptr);
    EXPECT_EQ(StrLScanW(withZero, u'a', 0), nullptr);
    EXPECT_EQ(StrLScanW(withZero, u'a', -1), nullptr);
    EXPECT_EQ(StrLScanW(nullptr, u'a', 5), nullptr);

    EXPECT_EQ(StrNScanW(u"hello, world", u" ,"), 5);
    EXPECT_EQ(StrNScanW(u"hello", u"xyz"), 5);
    EXPECT_EQ(StrNScanW(u"hello", u""), 5);
    EXPECT_EQ(StrNScanW(nullptr, u"a"), -1);
    EXPECT_EQ(StrNScanW(u"a", nullptr), -1);

    // Backwards from a point inside the string to a stop unit.
    const char16_t* path = u"dir/sub/file";
    EXPECT_EQ(StrRNScanW(path + 11, u"/"), 4);
    EXPECT_EQ(StrRNScanW(path + 3, u"/"), 0);
    EXPECT_EQ(StrRNScanW(nullptr, u"/"), -1);
    EXPECT_EQ(StrRNScanW(path, nullptr), -1);

    EXPECT_EQ(StrPosW(s, u"ca"), s + 2);
    EXPECT_EQ(StrPosW(s, u"abc"), s);
    EXPECT_EQ(StrPosW(s, u"bc"), s + 1);
    EXPECT_EQ(StrPosW(s, u"abcabc"), s);
    EXPECT_EQ(StrPosW(s, u"abcabca"), nullptr);
    EXPECT_EQ(StrPosW(s, u""), nullptr);
    EXPECT_EQ(StrPosW(s, u"x"), nullptr);
    EXPECT_EQ(StrPosW(nullptr, u"a"), nullptr);
    EXPECT_EQ(StrPosW(s, nullptr), nullptr);
}

TEST(TextlibWideString, SwapByteOrder)
{
    BIND(StrSwapByteOrder);
    char16_t s[] = {0x1234, 0x00FF, 0, 0xABCD};
    EXPECT_EQ(StrSwapByteOrder(s), s);
    EXPECT_EQ(s[0], 0x3412);
    EXPECT_EQ(s[1], 0xFF00);
    EXPECT_EQ(s[3], 0xABCD); // after the zero unit: untouched
}

TEST(TextlibBuffers, EqualityAndExchange)
{
    BIND(MemEqual);
    BIND(MemExchange);
    EXPECT_TRUE(MemEqual("abc", "abd", 2));
    EXPECT_FALSE(MemEqual("abc", "abd", 3));
    EXPECT_TRUE(MemEqual("a", "b", 0));
    EXPECT_FALSE(MemEqual("a", "a", -1));
    char a[] = "12345";
    char b[] = "abcde";
    MemExchange(a, b, 3);
    EXPECT_STREQ(a, "abc45");
    EXPECT_STREQ(b, "123de");
    MemExchange(a, b, -1);
    EXPECT_STREQ(a, "abc45");
}

TEST(TextlibBuffers, FindPatterns)
{
    BIND(FindInBuf);
    BIND(FindWordsInBuf);
    const char buf[] = "xxabyyab";
    EXPECT_EQ(FindInBuf("ab", 2, buf, 8), 2);
    EXPECT_EQ(FindInBuf("yab", 3, buf, 8), 5);
    EXPECT_EQ(FindInBuf("ab", 2, buf + 4, 4), 2); // at the very end: BufLen - 2
    EXPECT_EQ(FindInBuf("abc", 3, buf, 8), -1);
    EXPECT_EQ(FindInBuf("xxabyyabz", 9, buf, 8), -1);
    EXPECT_EQ(FindInBuf("ab", 0, buf, 8), -1);
    EXPECT_EQ(FindInBuf("ab", -1, buf, 8), -1);
    const uint16_t words[] = {1, 2, 3, 1, 2, 4};
    const uint16_t pat[] = {2, 4};
    EXPECT_EQ(FindWordsInBuf(pat, 2, words, 6), 4);
    EXPECT_EQ(FindWordsInBuf(pat, 1, words, 6), 1);
    EXPECT_EQ(FindWordsInBuf(pat, 2, words, 5), -1);
}

TEST(TextlibBuffers, Fills)
{
    BIND(FillPattern);
    BIND(FillValue16);
    BIND(FillValue32);
    BIND(FillValue64);
    BIND(FillValue80);
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    FillPattern(buf, 7, "abc", 3);
    EXPECT_EQ(std::string(buf, 8), "abcabca#");
    FillPattern(buf, 3, "xy", 0);
    EXPECT_EQ(buf[0], 'a');

    uint16_t w[4] = {};
    FillValue16(w, 0xBEEF, 3);
    EXPECT_EQ(w[2], 0xBEEF);
    EXPECT_EQ(w[3], 0);
    uint32_t d[3] = {};
    FillValue32(d, 0xDEADBEEF, 2);
    EXPECT_EQ(d[1], 0xDEADBEEFu);
    EXPECT_EQ(d[2], 0u);
    double q[3] = {};
    const double pi = 3.25;
    FillValue64(q, &pi, 2);
    EXPECT_EQ(q[1], 3.25);
    EXPECT_EQ(q[2], 0.0);
    unsigned char ext[31];
    std::memset(ext, 0, sizeof ext);
    const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    FillValue80(ext, ten, 3);
    EXPECT_EQ(std::memcmp(ext + 20, ten, 10), 0);
    EXPECT_EQ(ext[30], 0);
}

TEST(TextlibBuffers, CountsAndIndexesOfIntegers)
{
    BIND(CountEqualToValue8);
    BIND(CountEqualToValue16);
    BIND(CountEqualToValue32);
    BIND(IndexOfValue8);
    BIND(IndexOfValue16);
    BIND(IndexOfValue32);
    BIND(LastIndexOfValue8);
    BIND(LastIndexOfValue16);
    BIND(LastIndexOfValue32);
    BIND(CountEqualToPattern);
    BIND(IndexOfPattern);
    BIND(LastIndexOfPattern);
    const uint8_t b[] = {5, 1, 5, 2, 5};
    EXPECT_EQ(CountEqualToValue8(b, 5, 5), 3);
    EXPECT_EQ(IndexOfValue8(b, 5, 5), 0);
    EXPECT_EQ(LastIndexOfValue8(b, 5, 5), 4);
    EXPECT_EQ(LastIndexOfValue8(b, 5, 4), 2);
    EXPECT_EQ(IndexOfValue8(b, 9, 5), -1);
    const uint16_t w[] = {7, 0x107, 7};
    EXPECT_EQ(CountEqualToValue16(w, 7, 3), 2);
    EXPECT_EQ(IndexOfValue16(w, 0x107, 3), 1);
    EXPECT_EQ(LastIndexOfValue16(w, 7, 3), 2);
    const uint32_t d[] = {1, 0x10000, 1, 0x10000};
    EXPECT_EQ(CountEqualToValue32(d, 0x10000, 4), 2);
    EXPECT_EQ(IndexOfValue32(d, 0x10000, 4), 1);
    EXPECT_EQ(LastIndexOfValue32(d, 1, 4), 2);
    // Counts of 0 or less find nothing.
    for (int n : {0, -1}) {
        EXPECT_EQ(CountEqualToValue8(b, 5, n), 0);
        EXPECT_EQ(IndexOfValue8(b, 5, n), -1);
        EXPECT_EQ(LastIndexOfValue16(w, 7, n), -1);
        EXPECT_EQ(IndexOfValue32(d, 1, n), -1);
    }
    // Elements of three bytes, unaligned.
    const char triples[] = "abcxyzabcabd";
    EXPECT_EQ(CountEqualToPattern(triples, 4, "abc", 3), 2);
    EXPECT_EQ(IndexOfPattern(triples, 4, "xyz", 3), 1);
    EXPECT_EQ(LastIndexOfPattern(triples, 4, "abc", 3), 2);
    EXPECT_EQ(IndexOfPattern(triples, 4, "bcx", 3), -1); // only whole elements
    EXPECT_EQ(IndexOfPattern(triples, 4, "abc", 0), -1);
    EXPECT_EQ(CountEqualToPattern(triples, 0, "abc", 3), 0);
}

TEST(TextlibBuffers, FloatingPointElementsCompareAsNumbers)
{
    BIND(CountEqualToValue64);
    BIND(IndexOfValue64);
    BIND(LastIndexOfValue64);
    BIND(CountEqualToValue80);
    BIND(IndexOfValue80);
    BIND(LastIndexOfValue80);
    const double d[] = {0.0, -0.0, 1.0};
    const double zero = 0.0;
    const double one = 1.0;
    EXPECT_EQ(CountEqualToValue64(d, &zero, 3), 2);
    EXPECT_EQ(IndexOfValue64(d, &one, 3), 2);
    EXPECT_EQ(LastIndexOfValue64(d, &zero, 3), 1);
    EXPECT_EQ(IndexOfValue64(d, &one, 0), -1);
    // An unordered comparison counts as equal.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(CountEqualToValue64(d, &nan, 3), 3);

    // 80-bit values are packed 10 bytes apart.
    unsigned char ext[30] = {};
    const long double values[] = {2.5L, -0.0L, 2.5L};
    for (int i = 0; i < 3; ++i)
        std::memcpy(ext + 10 * i, &values[i], 10);
    unsigned char key[10];
    const long double two5 = 2.5L;
    std::memcpy(key, &two5, 10);
    EXPECT_EQ(CountEqualToValue80(ext, key, 3), 2);
    EXPECT_EQ(LastIndexOfValue80(ext, key, 3), 2);
    const long double posZero = 0.0L;
    std::memcpy(key, &posZero, 10);
    EXPECT_EQ(IndexOfValue80(ext, key, 3), 1);
    EXPECT_EQ(CountEqualToValue80(ext, key, -3), 0);
}

TEST(TextlibBuffers, HighCharsReplacementsAndSwaps)
{
    BIND(FirstHighChar);
    BIND(ReplaceValue8);
    BIND(ReplaceValue16);
    BIND(SwapWordsInBuf);
    const char text[] = "plain\x80more\xFF";
    EXPECT_EQ(FirstHighChar(text, 11), text + 5);
    EXPECT_EQ(FirstHighChar(text, 5), nullptr);
    EXPECT_EQ(FirstHighChar(text, 0), nullptr);

    char buf[] = "a-b-c";
    EXPECT_EQ(ReplaceValue8(buf, '-', '+', 5), 2);
    EXPECT_STREQ(buf, "a+b+c");
    EXPECT_EQ(ReplaceValue8(buf, '+', '-', 2), 1);
    EXPECT_STREQ(buf, "a-b+c");
    EXPECT_EQ(ReplaceValue8(buf, '+', '-', -1), 0);
    uint16_t w[] = {1, 2, 1, 1};
    EXPECT_EQ(ReplaceValue16(w, 1, 9, 3), 2);
    EXPECT_EQ(w[2], 9);
    EXPECT_EQ(w[3], 1);

    unsigned char five[] = {1, 2, 3, 4, 5};
    SwapWordsInBuf(five, 5);
    const unsigned char want[] = {2, 1, 4, 3, 5};
    EXPECT_EQ(std::memcmp(five, want, 5), 0);
    SwapWordsInBuf(nullptr, 4); // nothing happens
    SwapWordsInBuf(five, 0);
    EXPECT_EQ(std::memcmp(five, want, 5), 0);
}

} // namespace
