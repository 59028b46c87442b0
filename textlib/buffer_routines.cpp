// Searches, fills, counts and replacements over raw buffers of 8-, 16-, 32-,
// 64- and 80-bit elements. Buffers may be unaligned, so elements are read
// with memcpy. A count of 0 or less finds nothing and changes nothing.
#include "textlib/frame.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

const unsigned char* bytes(const void* p)
{
    return static_cast<const unsigned char*>(p);
}

template <class T>
T load(const void* base, int64_t index)
{
    T v;
    std::memcpy(&v, bytes(base) + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return v;
}

// Floating-point equality as the x87 compare reports it: an unordered pair
// (a NaN on either side) counts as equal, and 0 equals -0.
template <class F>
bool floatEqual(F a, F b)
{
    return a == b || std::isunordered(a, b);
}

double loadDouble(const void* p, int64_t index)
{
    return load<double>(p, index);
}

// An x87 extended value is 10 bytes; elements of an 80-bit buffer are packed.
long double loadExtended(const void* p, int64_t index)
{
    static_assert(sizeof(long double) >= 10, "needs the x87 extended format");
    long double v = 0;
    std::memcpy(&v, bytes(p) + index * 10, 10);
    return v;
}

// One element matcher per element kind; First/Last/Count are built on it.
template <class Match>
int32_t indexOf(int32_t count, Match match)
{
    for (int32_t i = 0; i < count; ++i)
        if (match(i))
            return i;
    return -1;
}

template <class Match>
int32_t lastIndexOf(int32_t count, Match match)
{
    for (int32_t i = count - 1; i >= 0; --i)
        if (match(i))
            return i;
    return -1;
}

template <class Match>
int32_t countOf(int32_t count, Match match)
{
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (match(i))
            ++n;
    return n;
}

template <class T>
auto valueMatch(const void* buf, T value)
{
    return [buf, value](int32_t i) { return load<T>(buf, i) == value; };
}

auto doubleMatch(const void* buf, const void* pValue)
{
    const double value = loadDouble(pValue, 0);
    return [buf, value](int32_t i) { return floatEqual(loadDouble(buf, i), value); };
}

auto extendedMatch(const void* buf, const void* pValue)
{
    const long double value = loadExtended(pValue, 0);
    return [buf, value](int32_t i) { return floatEqual(loadExtended(buf, i), value); };
}

auto patternMatch(const void* buf, const void* pattern, int32_t size)
{
    return [buf, pattern, size](int32_t i) {
        return std::memcmp(bytes(buf) + static_cast<int64_t>(i) * size, pattern, static_cast<size_t>(size)) == 0;
    };
}

template <class T>
int32_t findRun(const T* pattern, int32_t patLen, const T* buf, int32_t bufLen)
{
    if (patLen <= 0 || patLen > bufLen)
        return -1;
    for (int32_t i = 0; i + patLen <= bufLen; ++i)
        if (std::memcmp(buf + i, pattern, static_cast<size_t>(patLen) * sizeof(T)) == 0)
            return i;
    return -1;
}

template <size_t Size>
void fillCopies(void* dest, const void* value, int32_t count)
{
    unsigned char* d = static_cast<unsigned char*>(dest);
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(d + static_cast<int64_t>(i) * Size, value, Size);
}

} // namespace

VEXLAN_API bool MemEqual(const void* p1, const void* p2, int32_t count)
{
    if (count < 0)
        return false;
    return count == 0 || std::memcmp(p1, p2, static_cast<size_t>(count)) == 0;
}

VEXLAN_API void MemExchange(void* p1, void* p2, int32_t count)
{
    unsigned char* a = static_cast<unsigned char*>(p1);
    unsigned char* b = static_cast<unsigned char*>(p2);
    for (int32_t i = 0; i < count; ++i)
        std::swap(a[i], b[i]);
}

VEXLAN_API int32_t FindInBuf(const void* pattern, int32_t patLen, const void* buf, int32_t bufLen)
{
    return findRun(bytes(pattern), patLen, bytes(buf), bufLen);
}

VEXLAN_API int32_t FindWordsInBuf(const uint16_t* pattern, int32_t patLen, const uint16_t* buf, int32_t bufLen)
{
    return findRun(pattern, patLen, buf, bufLen);
}

VEXLAN_API void FillPattern(void* dest, int32_t count, const void* pattern, int32_t patLen)
{
    if (patLen <= 0)
        return;
    unsigned char* d = static_cast<unsigned char*>(dest);
    for (int32_t i = 0; i < count; ++i)
        d[i] = bytes(pattern)[i % patLen];
}

VEXLAN_API void FillValue16(void* dest, uint16_t value, int32_t count)
{
    fillCopies<2>(dest, &value, count);
}

VEXLAN_API void FillValue32(void* dest, uint32_t value, int32_t count)
{
    fillCopies<4>(dest, &value, count);
}

VEXLAN_API void FillValue64(void* dest, const void* pValue, int32_t count)
{
    fillCopies<8>(dest, pValue, count);
}

VEXLAN_API void FillValue80(void* dest, const void* pValue, int32_t count)
{
    fillCopies<10>(dest, pValue, count);
}

VEXLAN_API int32_t CountEqualToPattern(const void* buf, int32_t count, const void* pattern, int32_t size)
{
    return size <= 0 ? 0 : countOf(count, patternMatch(buf, pattern, size));
}

VEXLAN_API int32_t CountEqualToValue8(const void* buf, uint8_t value, int32_t count)
{
    return countOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t CountEqualToValue16(const void* buf, uint16_t value, int32_t count)
{
    return countOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t CountEqualToValue32(const void* buf, uint32_t value, int32_t count)
{
    return countOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t CountEqualToValue64(const void* buf, const void* pValue, int32_t count)
{
    return count <= 0 ? 0 : countOf(count, doubleMatch(buf, pValue));
}

VEXLAN_API int32_t CountEqualToValue80(const void* buf, const void* pValue, int32_t count)
{
    return count <= 0 ? 0 : countOf(count, extendedMatch(buf, pValue));
}

VEXLAN_API int32_t IndexOfPattern(const void* buf, int32_t count, const void* pattern, int32_t size)
{
    return size <= 0 ? -1 : indexOf(count, patternMatch(buf, pattern, size));
}

VEXLAN_API int32_t IndexOfValue8(const void* buf, uint8_t value, int32_t count)
{
    return indexOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t IndexOfValue16(const void* buf, uint16_t value, int32_t count)
{
    return indexOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t IndexOfValue32(const void* buf, uint32_t value, int32_t count)
{
    return indexOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t IndexOfValue64(const void* buf, const void* pValue, int32_t count)
{
    return count <= 0 ? -1 : indexOf(count, doubleMatch(buf, pValue));
}

VEXLAN_API int32_t IndexOfValue80(const void* buf, const void* pValue, int32_t count)
{
    return count <= 0 ? -1 : indexOf(count, extendedMatch(buf, pValue));
}

VEXLAN_API int32_t LastIndexOfPattern(const void* buf, int32_t count, const void* pattern, int32_t size)
{
    return size <= 0 ? -1 : lastIndexOf(count, patternMatch(buf, pattern, size));
}

VEXLAN_API int32_t LastIndexOfValue8(const void* buf, uint8_t value, int32_t count)
{
    return lastIndexOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t LastIndexOfValue16(const void* buf, uint16_t value, int32_t count)
{
    return lastIndexOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t LastIndexOfValue32(const void* buf, uint32_t value, int32_t count)
{
    return lastIndexOf(count, valueMatch(buf, value));
}

VEXLAN_API int32_t LastIndexOfValue64(const void* buf, const void* pValue, int32_t count)
{
    return count <= 0 ? -1 : lastIndexOf(count, doubleMatch(buf, pValue));
}

VEXLAN_API int32_t LastIndexOfValue80(const void* buf, const void* pValue, int32_t count)
{
    return count <= 0 ? -1 : lastIndexOf(count, extendedMatch(buf, pValue));
}

VEXLAN_API const char* FirstHighChar(const char* buf, int32_t len)
{
    for (int32_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(buf[i]) >= 0x80)
            return buf + i;
    return nullptr;
}

VEXLAN_API int32_t ReplaceValue8(void* buf, uint8_t oldValue, uint8_t newValue, int32_t len)
{
    unsigned char* p = static_cast<unsigned char*>(buf);
    int32_t n = 0;
    for (int32_t i = 0; i < len; ++i)
        if (p[i] == oldValue) {
            p[i] = newValue;
            ++n;
        }
    return n;
}

VEXLAN_API int32_t ReplaceValue16(void* buf, uint16_t oldValue, uint16_t newValue, int32_t count)
{
    unsigned char* p = static_cast<unsigned char*>(buf);
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (load<uint16_t>(buf, i) == oldValue) {
            std::memcpy(p + static_cast<int64_t>(i) * 2, &newValue, 2);
            ++n;
        }
    }
    return n;
}

VEXLAN_API void SwapWordsInBuf(void* buf, int32_t len)
{
    if (!buf)
        return;
    unsigned char* p = static_cast<unsigned char*>(buf);
    for (int32_t i = 0; i + 1 < len; i += 2)
        std::swap(p[i], p[i + 1]);
}
