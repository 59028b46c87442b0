// Single-byte and EBCDIC charsets: character tables, one-character
// conversions, cached translation maps and line-break normalisation.
#include "textlib/conversions.h"
#include "textlib/frame.h"
#include "textlib/unicode_data.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace vexlan {

namespace {
#include "textlib/generated/sbcs_tables.inc"

constexpr bool isEightBit(uint8_t id) { return id >= 1 && id <= 43; }
constexpr bool isEbcdic(uint8_t id) { return id >= 44 && id <= 64; }

struct Cell {
    uint8_t byte;
    char16_t unit;
};

// How each derived EBCDIC table comes from a constant one.
struct DerivedEbcdic {
    uint8_t id;
    uint8_t base;
    const Cell* cells;
    int cellCount;
    int euroAt; // byte that takes U+20AC, or -1
};

constexpr Cell k284[] = {{0x49, 0x00A6}, {0x4A, 0x005B}, {0x5A, 0x005D}, {0x69, 0x0023}, {0x6A, 0x00F1},
                         {0x7B, 0x00D1}, {0xA1, 0x00A8}, {0xB0, 0x00A2}, {0xBA, 0x005E}, {0xBB, 0x0021},
                         {0xBD, 0x007E}};
constexpr Cell k285[] = {{0x4A, 0x0024}, {0x5B, 0x00A3}, {0xA1, 0x00AF}, {0xB0, 0x00A2},
                         {0xB1, 0x005B}, {0xBA, 0x005E}, {0xBC, 0x007E}};
constexpr Cell k500[] = {{0x4A, 0x005B}, {0x4F, 0x0021}, {0x5A, 0x005D}, {0x5F, 0x005E},
                         {0xB0, 0x00A2}, {0xBA, 0x00AC}, {0xBB, 0x007C}};
constexpr Cell k1047[] = {{0x15, 0x000A}, {0x25, 0x0085}, {0x5F, 0x005E}, {0xAD, 0x005B},
                          {0xB0, 0x00AC}, {0xBA, 0x00DD}, {0xBB, 0x00A8}, {0xBD, 0x005D}};

constexpr DerivedEbcdic kDerived[] = {
    {49, 44, k284, 11, -1},  {61, 44, k284, 11, 0x9F}, {50, 44, k285, 7, -1},    {62, 44, k285, 7, 0x9F},
    {52, 44, k500, 7, -1},   {64, 44, k500, 7, 0x9F},  {55, 44, k1047, 8, -1},   {56, 44, nullptr, 0, 0x9F},
    {57, 45, nullptr, 0, 0x9F}, {60, 48, nullptr, 0, 0x9F}, {63, 51, nullptr, 0, 0x9F},
    {58, 46, nullptr, 0, 0x5A}, {59, 47, nullptr, 0, 0x5A},
};

const char16_t* constantEbcdic(uint8_t id)
{
    for (const auto& c : kEbcdicConstants)
        if (c.id == id)
            return c.units;
    return nullptr;
}

// The caches of the conversion unit, built under the library lock and kept
// until unload: derived EBCDIC tables, translation maps and EBCDIC maps.
struct ConversionCaches {
    std::atomic<const char16_t*> derived[65] = {};
    std::atomic<const uint8_t*> transMaps[44][44] = {};
    std::atomic<const uint8_t*> ebcdicMaps[65][44] = {};
    ~ConversionCaches()
    {
        for (auto& d : derived)
            delete[] d.load();
        for (auto& row : transMaps)
            for (auto& m : row)
                delete[] m.load();
        for (auto& row : ebcdicMaps)
            for (auto& m : row)
                delete[] m.load();
        noteTableFreed(VexlanTableTranslationMaps | VexlanTableEbcdic);
    }
};
ConversionCaches g_caches;

// Returns the cached entry, building it under the library lock on first use.
template <class T, class Build>
const T* cachedTable(std::atomic<const T*>& slot, uint32_t tableBit, Build build)
{
    if (const T* t = slot.load(std::memory_order_acquire))
        return t;
    std::lock_guard<std::recursive_mutex> lock(nlsLock());
    if (const T* t = slot.load(std::memory_order_relaxed))
        return t;
    const T* t = build();
    slot.store(t, std::memory_order_release);
    noteTableBuilt(tableBit);
    return t;
}

char16_t boxDrawingFallback(char16_t u)
{
    switch (u) {
    case 0x2500: return '-';
    case 0x2502: case 0x2551: return '|';
    case 0x2550: return '=';
    case 0x250C: case 0x2510: case 0x2514: case 0x2518: case 0x251C:
    case 0x2524: case 0x252C: case 0x2534: case 0x253C: return '+';
    default: return (u >= 0x2552 && u <= 0x256C) ? '+' : 0;
    }
}

} // namespace

const char16_t* UpperHalf(uint8_t charset)
{
    return (charset >= 2 && charset <= 43) ? kUpperHalves[charset] : nullptr;
}

// GetEBCDICMap
const char16_t* EbcdicTable(uint8_t charset)
{
    if (!isEbcdic(charset))
        return nullptr;
    if (const char16_t* t = constantEbcdic(charset))
        return t;
    for (const DerivedEbcdic& d : kDerived) {
        if (d.id != charset)
            continue;
        return cachedTable(g_caches.derived[charset], VexlanTableEbcdic, [&] {
            auto t = std::make_unique<char16_t[]>(256);
            std::memcpy(t.get(), constantEbcdic(d.base), 256 * sizeof(char16_t));
            for (int i = 0; i < d.cellCount; ++i)
                t[d.cells[i].byte] = d.cells[i].unit;
            if (d.euroAt >= 0)
                t[d.euroAt] = 0x20AC;
            return const_cast<const char16_t*>(t.release());
        });
    }
    return nullptr;
}

char16_t DecodeSingleByte(uint8_t b, uint8_t charset)
{
    if (charset == 1)
        return b;
    if (isEightBit(charset))
        return b < 0x80 ? b : kUpperHalves[charset][b - 0x80];
    return b < 0x40 ? b : EbcdicTable(charset)[b];
}

bool EncodeSingleByte(char16_t u, uint8_t charset, uint8_t* out)
{
    if (charset == 1) {
        *out = static_cast<uint8_t>(u);
        return u <= 0xFF;
    }
    if (isEightBit(charset)) {
        if (u < 0x80) {
            *out = static_cast<uint8_t>(u);
            return true;
        }
        const char16_t* half = kUpperHalves[charset];
        for (int i = 0; i < 128; ++i)
            if (half[i] == u) {
                *out = static_cast<uint8_t>(0x80 + i);
                return true;
            }
        return false;
    }
    if (u < 0x40) {
        *out = static_cast<uint8_t>(u);
        return true;
    }
    const char16_t* table = EbcdicTable(charset);
    for (int b = 0x40; b < 0x100; ++b)
        if (table[b] == u) {
            *out = static_cast<uint8_t>(b);
            return true;
        }
    return false;
}

} // namespace vexlan

using namespace vexlan;

VEXLAN_API char16_t CharToWideChar(uint8_t ch, uint8_t charset)
{
    return guarded<char16_t>(0, [&]() -> char16_t {
        if (isEbcdic(charset))
            return EbcdicTable(charset)[ch];
        if (ch < 0x80 || charset == 1 || charset == 66)
            return ch;
        if (isEightBit(charset))
            return kUpperHalves[charset][ch - 0x80];
        if (charset == 67)
            return static_cast<char16_t>(ch << 8);
        return 0;
    });
}

VEXLAN_API uint8_t WideCharToChar(char16_t w, uint8_t charset)
{
    return guarded<uint8_t>(0, [&]() -> uint8_t {
        if (charset == 1)
            return w < 256 ? static_cast<uint8_t>(w) : 0;
        if (charset < 2 || charset > 64)
            return 0;
        uint8_t b = 0;
        return EncodeSingleByte(w, charset, &b) ? b : 0;
    });
}

VEXLAN_API const char16_t* GetUnicodeMap(uint8_t charset)
{
    return UpperHalf(charset);
}

VEXLAN_API uint8_t LowerChar(uint8_t ch, uint8_t charset)
{
    return guarded<uint8_t>(0, [&] {
        return WideCharToChar(static_cast<char16_t>(UnicodeLower(CharToWideChar(ch, charset))), charset);
    });
}

VEXLAN_API uint8_t UpperChar(uint8_t ch, uint8_t charset)
{
    return guarded<uint8_t>(0, [&] {
        return WideCharToChar(static_cast<char16_t>(UnicodeUpper(CharToWideChar(ch, charset))), charset);
    });
}

VEXLAN_API const uint8_t* GetASCIITransMap(uint8_t from, uint8_t to)
{
    if (!isEightBit(from) || !isEightBit(to) || from == to)
        return nullptr;
    return guarded<const uint8_t*>(nullptr, [&] {
        return cachedTable(g_caches.transMaps[from][to], VexlanTableTranslationMaps, [&] {
            auto map = std::make_unique<uint8_t[]>(128);
            for (int b = 0x80; b < 0x100; ++b) {
                const char16_t u = CharToWideChar(static_cast<uint8_t>(b), from);
                uint8_t t = WideCharToChar(u, to);
                if (t == 0)
                    t = static_cast<uint8_t>(boxDrawingFallback(u));
                map[b - 0x80] = t;
            }
            return const_cast<const uint8_t*>(map.release());
        });
    });
}

VEXLAN_API const uint8_t* GetEBCDICToASCIITransMap(uint8_t ebcdic, uint8_t to)
{
    if (!isEbcdic(ebcdic) || !isEightBit(to))
        return nullptr;
    return guarded<const uint8_t*>(nullptr, [&] {
        return cachedTable(g_caches.ebcdicMaps[ebcdic][to], VexlanTableEbcdic, [&] {
            auto map = std::make_unique<uint8_t[]>(192);
            for (int b = 0x40; b < 0x100; ++b)
                map[b - 0x40] = WideCharToChar(CharToWideChar(static_cast<uint8_t>(b), ebcdic), to);
            return const_cast<const uint8_t*>(map.release());
        });
    });
}

VEXLAN_API uint8_t ConvertChar(uint8_t ch, uint8_t from, uint8_t to)
{
    if (ch < 0x40 || from == to)
        return ch;
    if (isEbcdic(from) || isEbcdic(to))
        return WideCharToChar(CharToWideChar(ch, from), to);
    if (ch < 0x80)
        return ch;
    const uint8_t* map = GetASCIITransMap(from, to);
    return map ? map[ch - 0x80] : 0;
}

VEXLAN_API bool ConvertBufUsingMap(void* buf, int32_t len, const uint8_t* map, char replacement)
{
    if (!map || (!buf && len > 0))
        return false;
    auto* p = static_cast<uint8_t*>(buf);
    for (int32_t i = 0; i < len; ++i) {
        if (p[i] >= 0x80) {
            const uint8_t t = map[p[i] - 0x80];
            p[i] = t ? t : static_cast<uint8_t>(replacement);
        }
    }
    return true;
}

VEXLAN_API bool ConvertBuf(void* buf, int32_t len, uint8_t from, uint8_t to, char replacement)
{
    return ConvertBufUsingMap(buf, len, GetASCIITransMap(from, to), replacement);
}

VEXLAN_API int32_t AdjustLineBreaksBufWide(const void* src, int32_t srcBytes, void* dst, int32_t dstSize)
{
    if (!src || !dst || srcBytes < 0 || dstSize < 0)
        return -1;
    const int64_t units = srcBytes / 2;
    auto unitAt = [src](int64_t i) {
        char16_t u;
        std::memcpy(&u, static_cast<const uint8_t*>(src) + 2 * i, 2);
        return u;
    };
    int64_t lone = 0;
    for (int64_t i = 0; i < units; ++i) {
        const char16_t u = unitAt(i);
        if (u == u'\n')
            ++lone;
        else if (u == u'\r') {
            if (i + 1 < units && unitAt(i + 1) == u'\n')
                ++i;
            else
                ++lone;
        }
    }
    const int64_t size = std::min<int64_t>(dstSize, srcBytes + 2 * lone);
    auto* out = static_cast<uint8_t*>(dst);
    if (lone == 0) {
        std::memcpy(out, src, static_cast<size_t>(std::min(dstSize, srcBytes)));
        return static_cast<int32_t>(size);
    }
    int64_t pos = 0;
    auto put = [&](char16_t u) {
        if (pos + 2 > dstSize)
            return false;
        std::memcpy(out + pos, &u, 2);
        pos += 2;
        return true;
    };
    for (int64_t i = 0; i < units; ++i) {
        const char16_t u = unitAt(i);
        if (u == u'\n' || u == u'\r') {
            if (u == u'\r' && i + 1 < units && unitAt(i + 1) == u'\n')
                ++i;
            if (!put(u'\r') || !put(u'\n'))
                break;
        } else if (!put(u)) {
            break;
        }
    }
    return static_cast<int32_t>(size);
}
