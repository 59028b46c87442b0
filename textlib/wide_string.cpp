// Zero-terminated UTF-16 string routines. Counts are in 16-bit units; a
// difference is that of the first differing units taken as unsigned values.
#include "textlib/frame.h"

#include <cstring>

namespace {

char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

// Compares up to and including s2's zero unit, at most maxLen units.
template <bool Fold>
int32_t compare(const char16_t* s1, const char16_t* s2, int64_t maxLen)
{
    for (int64_t i = 0; i < maxLen; ++i) {
        char16_t a = s1[i];
        char16_t b = s2[i];
        if (Fold) {
            a = foldAscii(a);
            b = foldAscii(b);
        }
        if (a != b)
            return static_cast<int32_t>(a) - static_cast<int32_t>(b);
        if (b == 0)
            return 0;
    }
    return 0;
}

bool contains(const char16_t* chars, char16_t c)
{
    for (; *chars; ++chars)
        if (*chars == c)
            return true;
    return false;
}

} // namespace

VEXLAN_API int32_t StrLenW(const char16_t* s)
{
    const char16_t* p = s;
    while (*p)
        ++p;
    return static_cast<int32_t>(p - s);
}

VEXLAN_API char16_t* StrEndW(const char16_t* s)
{
    while (*s)
        ++s;
    return const_cast<char16_t*>(s);
}

VEXLAN_API char16_t* StrMoveW(char16_t* dest, const char16_t* source, int32_t count)
{
    if (count > 0)
        std::memmove(dest, source, static_cast<size_t>(count) * sizeof(char16_t));
    return dest;
}

VEXLAN_API char16_t* StrCopyW(char16_t* dest, const char16_t* source)
{
    StrECopyW(dest, source);
    return dest;
}

VEXLAN_API char16_t* StrECopyW(char16_t* dest, const char16_t* source)
{
    while ((*dest = *source) != 0) {
        ++dest;
        ++source;
    }
    return dest;
}

VEXLAN_API char16_t* StrLCopyW(char16_t* dest, const char16_t* source, int32_t maxLen)
{
    char16_t* d = dest;
    for (int32_t i = 0; i < maxLen && *source; ++i)
        *d++ = *source++;
    *d = 0;
    return dest;
}

VEXLAN_API char16_t* StrPCopyW(char16_t* dest, const char* source)
{
    char16_t* d = dest;
    for (; *source; ++source)
        *d++ = static_cast<unsigned char>(*source);
    *d = 0;
    return dest;
}

VEXLAN_API char16_t* StrPLCopyW(char16_t* dest, const char* source, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        dest[i] = static_cast<unsigned char>(source[i]);
    return dest;
}

VEXLAN_API char16_t* StrCatW(char16_t* dest, const char16_t* source)
{
    StrCopyW(StrEndW(dest), source);
    return dest;
}

VEXLAN_API char16_t* StrLCatW(char16_t* dest, const char16_t* source, int32_t maxLen)
{
    const int32_t len = StrLenW(dest);
    if (len < maxLen)
        StrLCopyW(dest + len, source, maxLen - len);
    return dest;
}

VEXLAN_API int32_t StrCompW(const char16_t* s1, const char16_t* s2)
{
    return compare<false>(s1, s2, INT64_MAX);
}

VEXLAN_API int32_t StrICompW(const char16_t* s1, const char16_t* s2)
{
    return compare<true>(s1, s2, INT64_MAX);
}

VEXLAN_API int32_t StrLCompW(const char16_t* s1, const char16_t* s2, int32_t maxLen)
{
    return compare<false>(s1, s2, maxLen);
}

VEXLAN_API int32_t StrLICompW(const char16_t* s1, const char16_t* s2, int32_t maxLen)
{
    return compare<true>(s1, s2, maxLen);
}

VEXLAN_API int32_t StrNScanW(const char16_t* s, const char16_t* chars)
{
    if (!s || !chars)
        return -1;
    int32_t n = 0;
    while (s[n] && !contains(chars, s[n]))
        ++n;
    return n;
}

VEXLAN_API int32_t StrRNScanW(const char16_t* s, const char16_t* chars)
{
    if (!s || !chars)
        return -1;
    // Walks towards lower addresses: the caller points s into a string whose
    // beginning holds a stop unit.
    int32_t n = 0;
    while (*s && !contains(chars, *s)) {
        --s;
        ++n;
    }
    return n;
}

VEXLAN_API char16_t* StrScanW(const char16_t* s, char16_t ch)
{
    for (;; ++s) {
        if (*s == ch)
            return const_cast<char16_t*>(s);
        if (*s == 0)
            return nullptr;
    }
}

VEXLAN_API char16_t* StrLScanW(const char16_t* s, char16_t ch, int32_t maxLen)
{
    if (!s)
        return nullptr;
    for (int32_t i = 0; i < maxLen; ++i)
        if (s[i] == ch)
            return const_cast<char16_t*>(s + i);
    return nullptr;
}

VEXLAN_API char16_t* StrRScanW(const char16_t* s, char16_t ch)
{
    const char16_t* found = nullptr;
    for (;; ++s) {
        if (*s == ch)
            found = s;
        if (*s == 0)
            return const_cast<char16_t*>(found);
    }
}

VEXLAN_API char16_t* StrPosW(const char16_t* s, const char16_t* sub)
{
    if (!s || !sub || !*sub)
        return nullptr;
    const int32_t subLen = StrLenW(sub);
    const int32_t len = StrLenW(s);
    for (int32_t i = 0; i + subLen <= len; ++i)
        if (std::memcmp(s + i, sub, static_cast<size_t>(subLen) * sizeof(char16_t)) == 0)
            return const_cast<char16_t*>(s + i);
    return nullptr;
}

VEXLAN_API char16_t* StrSwapByteOrder(char16_t* s)
{
    for (char16_t* p = s; *p; ++p)
        *p = static_cast<char16_t>((*p >> 8) | (*p << 8));
    return s;
}
