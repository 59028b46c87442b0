// UTF-8 to UTF-16 and back in one inlined loop each. With SSE2, the x86-64
// baseline, runs of ASCII go 16 bytes (8 units) at a time, and 16 bytes of
// well-formed UTF-8 are decoded together; other machines take the same
// loops without it. The results are those of the plain loops
// (Utf8ToWidePlain, WideToUtf8Plain) byte for byte, invalid input included.
#include "textlib/conversions.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VEXLAN_UTF8_SSE2 1
#endif

namespace vexlan {

namespace {

// The whole of DecodeUTF8Char for a lead byte of 0x80 or above, where the
// common sequences take no call.
inline char16_t decodeLead(const uint8_t*& p, const uint8_t* end)
{
    const uint8_t lead = *p;
    const int64_t left = end - p;
    if ((lead & 0xE0) == 0xC0 && left >= 2) {
        const char16_t w = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
        p += 2;
        return w;
    }
    if ((lead & 0xF0) == 0xE0 && left >= 3) {
        const char16_t w = static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        p += 3;
        return w;
    }
    char16_t w;
    DecodeUTF8Char(p, end, w);
    return w;
}

inline void putUnit(uint8_t*& o, char16_t w)
{
    std::memcpy(o, &w, 2);
    o += 2;
}

// Any character with at least three bytes of input left, without a branch
// on its kind: by the top four bits of its lead, ASCII (0-7), a lead of two
// (C, D) or three bytes (E), or a byte that starts no such character (8-B,
// F), which gives 0 and takes two bytes as DecodeUTF8Char does.
inline void decodeAny(const uint8_t*& p, uint8_t*& o)
{
    constexpr uint32_t kKinds = 0xE5FF0000u;  // two bits per top nibble: 0 ASCII, 1 two, 2 three, 3 none
    const unsigned b0 = p[0];
    const unsigned b1 = p[1] & 0x3Fu;
    const unsigned b2 = p[2] & 0x3Fu;
    const unsigned kind = (kKinds >> (2 * (b0 >> 4))) & 3u;
    const unsigned two = ((b0 & 0x1Fu) << 6) | b1;
    const unsigned three = ((b0 & 0x0Fu) << 12) | (b1 << 6) | b2;
    const unsigned w = kind == 0 ? b0 : kind == 1 ? two : kind == 2 ? three : 0u;
    putUnit(o, static_cast<char16_t>(w));
    p += (0x2321u >> (4 * kind)) & 0xFu;
}

#if VEXLAN_UTF8_SSE2
// The characters starting in the 16 bytes at p when each of them is ASCII or
// a lead of two or three bytes followed by just that many continuation
// bytes: where they start is known from the masks of the window, so no
// character waits for the length of the one before. False (and nothing
// done) for anything else, which goes the slower way.
inline bool wellFormedWindow(const uint8_t*& p, uint8_t*& o)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const auto mask = [&](auto test) {
        return static_cast<uint32_t>(_mm_movemask_epi8(test(a))) | static_cast<uint32_t>(_mm_movemask_epi8(test(b))) << 16;
    };
    // Signed bytes: 80-BF are below -64, E0 and above over -33, F0 and above over -17.
    const uint32_t high = mask([](__m128i v) { return v; });
    const uint32_t cont = mask([](__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(-64)); });
    const uint32_t fromE0 = high & mask([](__m128i v) { return _mm_cmpgt_epi8(v, _mm_set1_epi8(-33)); });
    const uint32_t fromF0 = high & mask([](__m128i v) { return _mm_cmpgt_epi8(v, _mm_set1_epi8(-17)); });
    const uint32_t lead3 = fromE0 & ~fromF0 & 0xFFFFu;
    const uint32_t lead2 = high & ~cont & ~fromE0 & 0xFFFFu;
    const uint32_t expected = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
    if ((fromF0 & 0xFFFFu) != 0 || (cont & 0xFFFFu) != (expected & 0xFFFFu) || (expected & ~cont) != 0)
        return false;
    // The unit each byte would give as the start of a character, for all
    // 16 at once; the real starts take theirs.
    alignas(16) char16_t unit[16];
    const __m128i zero = _mm_setzero_si128();
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    for (int half = 0; half < 2; ++half) {
        const auto widen = [&](__m128i v) { return half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
        const __m128i b0 = widen(a);
        const __m128i b1 = _mm_and_si128(widen(next), low6);
        const __m128i b2 = _mm_and_si128(widen(after), low6);
        const __m128i ascii = _mm_cmplt_epi16(b0, _mm_set1_epi16(0x80));
        const __m128i three = _mm_cmpgt_epi16(b0, _mm_set1_epi16(0xDF));
        const __m128i two = _mm_andnot_si128(_mm_or_si128(ascii, three), _mm_set1_epi16(-1));
        const __m128i v2 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, _mm_set1_epi16(0x1F)), 6), b1);
        const __m128i v3 = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(b0, 12), _mm_slli_epi16(b1, 6)), b2);
        const __m128i v = _mm_or_si128(_mm_and_si128(ascii, b0),
                                       _mm_or_si128(_mm_and_si128(two, v2), _mm_and_si128(three, v3)));
        _mm_store_si128(reinterpret_cast<__m128i*>(unit + 8 * half), v);
    }
    for (uint32_t starts = ~cont & 0xFFFFu; starts; starts &= starts - 1)
        putUnit(o, unit[__builtin_ctz(starts)]);
    p += 16 + __builtin_popcount((expected >> 16) & 3u);
    return true;
}
#endif

template <bool kVector>
int64_t utf8ToWide(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize)
{
    const uint8_t* p = src;
    const uint8_t* const end = src + srcLen;
    uint8_t* o = dst;
    uint8_t* const oEnd = dst + (dstSize & ~int64_t(1));
#if VEXLAN_UTF8_SSE2
    if constexpr (kVector) {
        // A window of 16 bytes: all ASCII in one step, else its characters one
        // by one. The characters that start in the window end at most two bytes
        // after it, and give at most 32 bytes; 32 bytes of input are looked at.
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 32 && oEnd - o >= 32) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const int high = _mm_movemask_epi8(bytes);
            if (high == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(bytes, zero));
                p += 16;
                o += 32;
                continue;
            }
            if (wellFormedWindow(p, o))
                continue;
            const uint8_t* const stop = p + 16;
            if ((high & 0xFF) == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
                p += 8;
                o += 16;
            }
            do
                decodeAny(p, o);
            while (p < stop);
        }
    }
#endif
    while (end - p >= 3 && o < oEnd)
        decodeAny(p, o);
    while (p < end && o < oEnd) {
        const uint8_t lead = *p;
        if (lead < 0x80) {
            putUnit(o, lead);
            ++p;
        } else {
            putUnit(o, decodeLead(p, end));
        }
    }
    return o - dst;
}

template <bool kVector>
int64_t wideToUtf8(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize)
{
    const int64_t units = srcBytes / 2;
    int64_t i = 0;
    int64_t pos = 0;
    while (i < units && pos < dstSize) {
#if VEXLAN_UTF8_SSE2
        if constexpr (kVector) {
            const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
            const __m128i zero = _mm_setzero_si128();
            while (units - i >= 8 && dstSize - pos >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
                const int ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, notAscii), zero));
                if (ascii != 0xFFFF)
                    break;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + pos), _mm_packus_epi16(v, v));
                i += 8;
                pos += 8;
            }
            if (i >= units || pos >= dstSize)
                break;
        }
#endif
        const char16_t u = UnitAt(src, i++);
        if (u < 0x80) {
            dst[pos++] = static_cast<uint8_t>(u);
            continue;
        }
        if (u < 0x800 && dstSize - pos >= 2) {
            dst[pos] = static_cast<uint8_t>(0xC0 | (u >> 6));
            dst[pos + 1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            pos += 2;
            continue;
        }
        if (u >= 0x800 && dstSize - pos >= 3) {
            dst[pos] = static_cast<uint8_t>(0xE0 | (u >> 12));
            dst[pos + 1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
            dst[pos + 2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            pos += 3;
            continue;
        }
        // The buffer ends inside the sequence: what fits of it, then stop.
        pos += EncodeUTF8Char(u, dst + pos, dst + dstSize);
        break;
    }
    return pos;
}

} // namespace

#if VEXLAN_UTF8_SSE2
constexpr bool kHaveVector = true;
#else
constexpr bool kHaveVector = false;
#endif

int64_t Utf8ToWideFast(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize)
{
    return utf8ToWide<kHaveVector>(src, srcLen, dst, dstSize);
}

int64_t WideToUtf8Fast(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize)
{
    return wideToUtf8<kHaveVector>(src, srcBytes, dst, dstSize);
}

int64_t Utf8ToWideUnvectored(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize)
{
    return utf8ToWide<false>(src, srcLen, dst, dstSize);
}

int64_t WideToUtf8Unvectored(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize)
{
    return wideToUtf8<false>(src, srcBytes, dst, dstSize);
}

} // namespace vexlan
