// Exports of VUnicode: property tests, case mapping, case-changing string
// routines and comparisons of UTF-16 text.
#include "textlib/charset_registry.h"
#include "textlib/conversions.h"
#include "textlib/frame.h"
#include "textlib/unicode_data.h"

#include <cstring>
#include <string>

using namespace vexlan;

namespace {

// A damaged table answers "no property" rather than letting an error out.
bool has(uint32_t cp, uint64_t mask)
{
    return guarded(false, [&] { return UnicodeHasProperty(cp, mask); });
}

int32_t lengthOf(const char16_t* s)
{
    int32_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

template <class Map>
int32_t compareBuffers(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2, Map map)
{
    len1 = std::max(len1, 0);
    len2 = std::max(len2, 0);
    const int32_t n = std::min(len1, len2);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = map(s1[i]);
        const int32_t b = map(s2[i]);
        if (a != b)
            return a - b;
    }
    return len1 - len2;
}

int32_t compareText(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2)
{
    return compareBuffers(s1, s2, len1, len2, [](char16_t c) { return UpperFast(c); });
}

int32_t compareStr(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2)
{
    return compareBuffers(s1, s2, len1, len2, [](char16_t c) { return c; });
}

constexpr uint32_t kNormIgnoreCase = 0x1;

// The system's ANSI code page as a charset id (UTF-8 when the locale is UTF-8).
uint8_t ansiCharset()
{
    const int32_t cp = GetANSICodePage(0x800);
    if (cp == 65001)
        return 65;
    return WindowsCodePageToCharset(cp);
}

// Converts to the ANSI charset when every unit becomes exactly one byte with
// no substitute; false otherwise.
bool toAnsi(const char16_t* s, int32_t len, uint8_t charset, std::string& out)
{
    out.clear();
    for (int32_t i = 0; i < len; ++i) {
        const char16_t u = s[i];
        if (u == 0)
            return false; // the ANSI comparison stops at a zero byte
        if (charset == 65 || charset == 0) {
            if (u >= 0x80)
                return false;
            out += static_cast<char>(u);
            continue;
        }
        const uint8_t b = WideCharToChar(u, charset);
        if (b == 0)
            return false;
        out += static_cast<char>(b);
    }
    return true;
}

// The platform's ANSI string comparison: the locale's collation, ignoring
// case by lower-casing within the ANSI charset first.
int ansiCompare(std::string a, std::string b, uint8_t charset, bool ignoreCase)
{
    if (ignoreCase) {
        for (std::string* s : {&a, &b})
            for (char& c : *s) {
                const auto byte = static_cast<uint8_t>(c);
                const uint8_t lower = charset >= 1 && charset <= 64 ? LowerChar(byte, charset)
                                                                    : static_cast<uint8_t>(std::tolower(byte));
                if (lower)
                    c = static_cast<char>(lower);
            }
    }
    return std::strcoll(a.c_str(), b.c_str());
}

} // namespace

VEXLAN_API bool UnicodeIsAlpha(uint32_t cp)
{
    return has(cp, 0x7C000ULL);
}

VEXLAN_API bool UnicodeIsDigit(uint32_t cp)
{
    return has(cp, 0x8ULL);
}

VEXLAN_API bool UnicodeIsAlphaNum(uint32_t cp)
{
    return has(cp, 0x7C008ULL);
}

VEXLAN_API bool UnicodeIsControl(uint32_t cp)
{
    return has(cp, 0x600ULL);
}

VEXLAN_API bool UnicodeIsSpace(uint32_t cp)
{
    return has(cp, 0x2040ULL);
}

VEXLAN_API bool UnicodeIsWhiteSpace(uint32_t cp)
{
    return has(cp, 0x3000002040ULL);
}

VEXLAN_API bool UnicodeIsBlank(uint32_t cp)
{
    return has(cp, 0x40ULL);
}

VEXLAN_API bool UnicodeIsPunctuation(uint32_t cp)
{
    return has(cp, 0x1800000F00000ULL);
}

VEXLAN_API bool UnicodeIsGraph(uint32_t cp)
{
    return has(cp, 0x180000FFFC03FULL);
}

VEXLAN_API bool UnicodeIsPrintable(uint32_t cp)
{
    return has(cp, 0x180000FFFC07FULL);
}

VEXLAN_API bool UnicodeIsUpper(uint32_t cp)
{
    return has(cp, 0x4000ULL);
}

VEXLAN_API bool UnicodeIsLower(uint32_t cp)
{
    return has(cp, 0x8000ULL);
}

VEXLAN_API bool UnicodeIsTitle(uint32_t cp)
{
    return has(cp, 0x10000ULL);
}

VEXLAN_API bool UnicodeIsHexDigit(uint32_t cp)
{
    return has(cp, 0x40000000000ULL);
}

VEXLAN_API bool UnicodeIsIsoControl(uint32_t cp)
{
    return has(cp, 0x200ULL);
}

VEXLAN_API bool UnicodeIsFormatControl(uint32_t cp)
{
    return has(cp, 0x400ULL);
}

VEXLAN_API bool UnicodeIsSymbol(uint32_t cp)
{
    return has(cp, 0xF000000ULL);
}

VEXLAN_API bool UnicodeIsNumber(uint32_t cp)
{
    return has(cp, 0x38ULL);
}

VEXLAN_API bool UnicodeIsNonSpacing(uint32_t cp)
{
    return has(cp, 0x1ULL);
}

VEXLAN_API bool UnicodeIsNonSpacingMark(uint32_t cp)
{
    return has(cp, 0x1ULL);
}

VEXLAN_API bool UnicodeIsSpacingMark(uint32_t cp)
{
    return has(cp, 0x2ULL);
}

VEXLAN_API bool UnicodeIsEnclosing(uint32_t cp)
{
    return has(cp, 0x4ULL);
}

VEXLAN_API bool UnicodeIsMark(uint32_t cp)
{
    return has(cp, 0x7ULL);
}

VEXLAN_API bool UnicodeIsOpenPunctuation(uint32_t cp)
{
    return has(cp, 0x200000ULL);
}

VEXLAN_API bool UnicodeIsClosePunctuation(uint32_t cp)
{
    return has(cp, 0x400000ULL);
}

VEXLAN_API bool UnicodeIsInitialPunctuation(uint32_t cp)
{
    return has(cp, 0x800000000000ULL);
}

VEXLAN_API bool UnicodeIsFinalPunctuation(uint32_t cp)
{
    return has(cp, 0x1000000000000ULL);
}

VEXLAN_API bool UnicodeIsConnectionPunctuation(uint32_t cp)
{
    return has(cp, 0x80000ULL);
}

VEXLAN_API bool UnicodeIsDash(uint32_t cp)
{
    return has(cp, 0x100000ULL);
}

VEXLAN_API bool UnicodeIsMath(uint32_t cp)
{
    return has(cp, 0x1000000ULL);
}

VEXLAN_API bool UnicodeIsCurrency(uint32_t cp)
{
    return has(cp, 0x2000000ULL);
}

VEXLAN_API bool UnicodeIsModifierSymbol(uint32_t cp)
{
    return has(cp, 0x4000000ULL);
}

VEXLAN_API bool UnicodeIsModifier(uint32_t cp)
{
    return has(cp, 0x20000ULL);
}

VEXLAN_API bool UnicodeIsLetterNumber(uint32_t cp)
{
    return has(cp, 0x10ULL);
}

VEXLAN_API bool UnicodeIsComposite(uint32_t cp)
{
    return has(cp, 0x8000000000ULL);
}

VEXLAN_API bool UnicodeIsQuotationMark(uint32_t cp)
{
    return has(cp, 0x80000000000ULL);
}

VEXLAN_API bool UnicodeIsSymmetric(uint32_t cp)
{
    return has(cp, 0x20000000000ULL);
}

VEXLAN_API bool UnicodeIsMirroring(uint32_t cp)
{
    return has(cp, 0x100000000000ULL);
}

VEXLAN_API bool UnicodeIsNonBreaking(uint32_t cp)
{
    return has(cp, 0x10000000000ULL);
}

VEXLAN_API bool UnicodeIsRTL(uint32_t cp)
{
    return has(cp, 0x20000000ULL);
}

VEXLAN_API bool UnicodeIsLTR(uint32_t cp)
{
    return has(cp, 0x10000000ULL);
}

VEXLAN_API bool UnicodeIsStrong(uint32_t cp)
{
    return has(cp, 0x30000000ULL);
}

VEXLAN_API bool UnicodeIsWeak(uint32_t cp)
{
    return has(cp, 0x7C0000000ULL);
}

VEXLAN_API bool UnicodeIsNeutral(uint32_t cp)
{
    return has(cp, 0x7800000000ULL);
}

VEXLAN_API bool UnicodeIsSeparator(uint32_t cp)
{
    return has(cp, 0x1800000000ULL);
}

VEXLAN_API bool UnicodeIsPrivate(uint32_t cp)
{
    return has(cp, 0x1000ULL);
}

VEXLAN_API bool UnicodeIsSurrogate(uint32_t cp)
{
    return has(cp, 0x800ULL);
}

VEXLAN_API bool UnicodeIsLineSeparator(uint32_t cp)
{
    return has(cp, 0x80ULL);
}

VEXLAN_API bool UnicodeIsParagraphSeparator(uint32_t cp)
{
    return has(cp, 0x100ULL);
}

VEXLAN_API bool UnicodeIsIdentifierStart(uint32_t cp)
{
    return has(cp, 0x5C010ULL);
}

VEXLAN_API bool UnicodeIsIdentifierPart(uint32_t cp)
{
    return has(cp, 0xDC41BULL);
}

VEXLAN_API bool UnicodeIsDefined(uint32_t cp)
{
    return has(cp, 0x400000000000ULL);
}

VEXLAN_API bool UnicodeIsUndefined(uint32_t cp)
{
    return guarded(false, [&] { return !UnicodeHasProperty(cp, propertyBit(kPropDefined)); });
}

VEXLAN_API bool UnicodeIsHan(uint32_t cp)
{
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF);
}

VEXLAN_API bool UnicodeIsHangul(uint32_t cp)
{
    return cp >= 0xAC00 && cp <= 0xD7FF;
}

VEXLAN_API uint32_t UnicodeToUpper(uint32_t cp)
{
    return guarded(cp, [&] { return UnicodeUpper(cp); });
}

VEXLAN_API uint32_t UnicodeToLower(uint32_t cp)
{
    return guarded(cp, [&] { return UnicodeLower(cp); });
}

VEXLAN_API uint32_t UnicodeToTitle(uint32_t cp)
{
    return guarded(cp, [&] { return UnicodeTitle(cp); });
}

VEXLAN_API char16_t* StrUpperW(char16_t* s)
{
    guardedVoid([&] {
        for (char16_t* p = s; p && *p; ++p)
            *p = static_cast<char16_t>(UnicodeUpper(*p));
    });
    return s;
}

VEXLAN_API char16_t* StrLowerW(char16_t* s)
{
    guardedVoid([&] {
        for (char16_t* p = s; p && *p; ++p)
            *p = static_cast<char16_t>(UnicodeLower(*p));
    });
    return s;
}

VEXLAN_API char16_t* StrTitleW(char16_t* s)
{
    guardedVoid([&] {
        for (char16_t* p = s; p && *p; ++p)
            *p = static_cast<char16_t>(UnicodeTitle(*p));
    });
    return s;
}

VEXLAN_API char16_t UnicodeToUpperFast(char16_t unit)
{
    return guarded(unit, [&] { return UpperFast(unit); });
}

VEXLAN_API char16_t UnicodeToLowerFast(char16_t unit)
{
    return guarded(unit, [&] { return LowerFast(unit); });
}

VEXLAN_API void WideUpperBuf(char16_t* buf, int32_t count)
{
    guardedVoid([&] {
        for (int32_t i = 0; i < count; ++i)
            buf[i] = UpperFast(buf[i]);
    });
}

VEXLAN_API void WideLowerBuf(char16_t* buf, int32_t count)
{
    guardedVoid([&] {
        for (int32_t i = 0; i < count; ++i)
            buf[i] = LowerFast(buf[i]);
    });
}

VEXLAN_API int32_t CompareTextBufWide(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2)
{
    return guarded(0, [&] { return compareText(s1, s2, len1, len2); });
}

VEXLAN_API int32_t CompareTextWide(const char16_t* s1, const char16_t* s2)
{
    return CompareTextBufWide(s1, s2, lengthOf(s1), lengthOf(s2));
}

VEXLAN_API int32_t CompareStrBufWide(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2)
{
    return compareStr(s1, s2, len1, len2);
}

VEXLAN_API int32_t CompareStrWide(const char16_t* s1, const char16_t* s2)
{
    return CompareStrBufWide(s1, s2, lengthOf(s1), lengthOf(s2));
}

VEXLAN_API int32_t Emulate_CompareStringW(uint32_t /*locale*/, uint32_t flags, const char16_t* s1, int32_t len1,
                                          const char16_t* s2, int32_t len2)
{
    return guarded(0, [&] {
        // A negative length means a zero-terminated string, as on the original platform.
        if (len1 < 0)
            len1 = lengthOf(s1);
        if (len2 < 0)
            len2 = lengthOf(s2);
        if (!s1)
            len1 = 0;
        if (!s2)
            len2 = 0;
        const bool ignoreCase = flags & kNormIgnoreCase;
        const uint8_t charset = ansiCharset();
        std::string a, b;
        int c;
        if (toAnsi(s1, len1, charset, a) && toAnsi(s2, len2, charset, b))
            c = ansiCompare(a, b, charset, ignoreCase);
        else
            c = ignoreCase ? compareText(s1, s2, len1, len2) : compareStr(s1, s2, len1, len2);
        return c < 0 ? 1 : (c == 0 ? 2 : 3);
    });
}

VEXLAN_API int32_t Emulate_lstrcmpiW(const char16_t* s1, const char16_t* s2)
{
    if (s1 == s2)
        return 0;
    if (!s1)
        return -1;
    if (!s2)
        return 1;
    while (*s1 && *s1 == *s2) {
        ++s1;
        ++s2;
    }
    if (!*s1 && !*s2)
        return 0;
    if (!*s1)
        return -1;
    if (!*s2)
        return 1;
    return Emulate_CompareStringW(0x400, kNormIgnoreCase, s1, lengthOf(s1), s2, lengthOf(s2)) - 2;
}
