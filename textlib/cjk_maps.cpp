// DBCSMaps: the CJK map resources, their loader and the reverse tables.
#include "textlib/cjk_maps.h"

#include "textlib/crc32.h"
#include "textlib/frame.h"
#include "textlib/mime_codings.h"
#include "textlib/streams.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace vexlan {

namespace {

// The resources are kept in the source as base64 text; the compiler turns
// them back into their bytes, so the library carries the bytes themselves.
template <size_t N, size_t M>
constexpr std::array<uint8_t, N> fromBase64(const char (&text)[M])
{
    std::array<uint8_t, N> out{};
    uint32_t bits = 0;
    int count = 0;
    size_t n = 0;
    for (size_t i = 0; i + 1 < M && text[i] != '='; ++i) {
        const int v = Base64Value(static_cast<uint8_t>(text[i]));
        if (v < 0)
            throw "not base64";
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out[n++] = static_cast<uint8_t>(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    if (n != N)
        throw "size differs";
    return out;
}

#include "textlib/generated/cjk_maps.inc"

constexpr auto kShiftJis = fromBase64<kCjkMapShiftJisSize>(kCjkMapShiftJisBase64);
constexpr auto kGbk = fromBase64<kCjkMapGbkSize>(kCjkMapGbkBase64);
constexpr auto kBig5 = fromBase64<kCjkMapBig5Size>(kCjkMapBig5Base64);
constexpr auto kKorean = fromBase64<kCjkMapKoreanSize>(kCjkMapKoreanBase64);
constexpr auto kJisX0208 = fromBase64<kCjkMapJisX0208Size>(kCjkMapJisX0208Base64);
constexpr auto kCns = fromBase64<kCjkMapCnsSize>(kCjkMapCnsBase64);
constexpr auto kCns2 = fromBase64<kCjkMapCns2Size>(kCjkMapCns2Base64);

struct NamedResource {
    const char* name;
    const uint8_t* data;
    size_t size;
};

// In the order of CjkMapId.
const NamedResource kResources[kCjkMapCount] = {
    {"SHIFTJIS", kShiftJis.data(), kShiftJis.size()}, {"GBK", kGbk.data(), kGbk.size()},
    {"BIG5", kBig5.data(), kBig5.size()},             {"KOREAN", kKorean.data(), kKorean.size()},
    {"JISX", kJisX0208.data(), kJisX0208.size()},     {"CNS", kCns.data(), kCns.size()},
    {"CNS2", kCns2.data(), kCns2.size()},
};

constexpr char16_t kPlaceholder = 0x30FB; // the JIS X 0208 cells without a character

[[noreturn]] void corrupted()
{
    throw EDBCSMap("CJK map is corrupted");
}

// The check value closes the resource: the CRC-32 register over every byte
// before it, started at 0xFFFFFFFF and not inverted. It is checked before
// anything is read, so that any damage reports as a CRC error.
void checkValue(const uint8_t* data, size_t size)
{
    if (size < 4)
        throw EDBCSMap("Can't load DBCS map: CRC error");
    uint32_t stored;
    std::memcpy(&stored, data + size - 4, 4);
    if (UpdateCRC32(0xFFFFFFFFu, data, size - 4) != stored)
        throw EDBCSMap("Can't load DBCS map: CRC error");
}

// Decodes one coded row into out, which must end up holding at most max units.
void decodeCodedRow(const uint8_t* row, size_t len, std::vector<char16_t>& out, size_t max)
{
    out.clear();
    if (len < 2)
        return;
    uint16_t last = 0xFFFF;
    size_t i = 0;
    auto emit = [&](uint16_t u) {
        if (out.size() >= max)
            corrupted();
        out.push_back(u);
        last = u;
    };
    bool first = true;
    while (i + 1 < len) {
        const uint16_t w = static_cast<uint16_t>(row[i] | (row[i + 1] << 8));
        i += 2;
        if (first && w == 0xFFFF)
            corrupted();
        first = false;
        if (w >= 1 && w <= 3 && i >= len)
            corrupted(); // a command word is always followed by a byte
        if (w == 1 || w == 2) {
            const int count = row[i++] + 2;
            for (int k = 0; k < count; ++k)
                emit(w == 1 ? last : static_cast<uint16_t>(last + 1));
        } else if (w == 3) {
            while (i < len && row[i] != 0x80)
                emit(static_cast<uint16_t>(last + static_cast<int8_t>(row[i++])));
            ++i; // the closing 0x80
        } else {
            emit(w);
        }
    }
}

// Reads through the library's stream classes; a read past the end means a
// damaged resource.
template <class F>
void readResource(const uint8_t* data, size_t size, F&& body)
{
    checkValue(data, size);
    TVReadOnlyMemStream stream(data, static_cast<int64_t>(size - 4));
    try {
        body(stream);
    } catch (const EVStream&) {
        corrupted();
    }
    if (stream.GetPosition() != stream.GetSize())
        corrupted();
}

struct DbcsState {
    std::atomic<const LeadByteMap*> leadMaps[4] = {};
    std::atomic<const SquareMap*> squareMaps[kCjkMapCount - kMapJisX0208] = {};
    std::atomic<const ReverseMap*> reverse[kCjkMapCount] = {};
    // FreeDBCSMaps: everything goes with the library.
    ~DbcsState()
    {
        for (auto& m : leadMaps)
            delete m.load();
        for (auto& m : squareMaps)
            delete m.load();
        for (auto& r : reverse)
            delete r.load();
        noteTableFreed(VexlanTableCjkMaps | VexlanTableCjkReverse);
    }
};
DbcsState g_dbcs;

// Builds a table once under the library lock; afterwards it is read without it.
template <class T, class Build>
const T& once(std::atomic<const T*>& slot, uint32_t bit, Build&& build)
{
    if (const T* t = slot.load(std::memory_order_acquire))
        return *t;
    std::lock_guard<std::recursive_mutex> lock(nlsLock());
    if (const T* t = slot.load(std::memory_order_relaxed))
        return *t;
    std::unique_ptr<T> made = build();
    slot.store(made.get(), std::memory_order_release);
    noteTableBuilt(bit);
    return *made.release();
}

} // namespace

MapResource FindMapResource(const char* name)
{
    for (const NamedResource& r : kResources)
        if (std::strcmp(r.name, name) == 0)
            return {r.data, r.size};
    throw EDBCSMap("Can't load DBCS map: resource not found");
}

std::unique_ptr<LeadByteMap> LoadLeadByteMap(const uint8_t* data, size_t size)
{
    auto map = std::make_unique<LeadByteMap>();
    std::memset(map.get(), 0, sizeof(LeadByteMap));
    readResource(data, size, [&](TVStream& in) {
        for (char16_t& single : map->singles)
            single = in.ReadWord();
        std::vector<uint8_t> row;
        std::vector<char16_t> units;
        for (int lead = 0; lead < 128; ++lead) {
            const int16_t rowSize = static_cast<int16_t>(in.ReadWord());
            if (rowSize <= 0)
                continue;
            row.resize(static_cast<size_t>(rowSize));
            in.ReadBuffer(row.data(), rowSize);
            const uint8_t firstTrail = row[0];
            decodeCodedRow(row.data() + 1, row.size() - 1, units, 256 - firstTrail);
            std::copy(units.begin(), units.end(), map->cells[lead] + firstTrail);
        }
    });
    return map;
}

std::unique_ptr<SquareMap> LoadSquareMap(const uint8_t* data, size_t size)
{
    auto map = std::make_unique<SquareMap>();
    readResource(data, size, [&](TVStream& in) {
        const uint32_t length = in.ReadInteger();
        if (length > static_cast<uint64_t>(in.GetSize() - in.GetPosition()))
            corrupted();
        std::vector<uint8_t> row(length);
        in.ReadBuffer(row.data(), static_cast<int32_t>(length));
        std::vector<char16_t> units;
        decodeCodedRow(row.data(), row.size(), units, kSquareCells);
        if (units.size() != kSquareCells)
            corrupted();
        std::copy(units.begin(), units.end(), map->cells);
    });
    return map;
}

const LeadByteMap& GetLeadByteMap(CjkMapId id)
{
    return once(g_dbcs.leadMaps[id], VexlanTableCjkMaps, [id] {
        const MapResource r = FindMapResource(kResources[id].name);
        return LoadLeadByteMap(r.data, r.size);
    });
}

const SquareMap& GetSquareMap(CjkMapId id)
{
    return once(g_dbcs.squareMaps[id - kMapJisX0208], VexlanTableCjkMaps, [id] {
        const MapResource r = FindMapResource(kResources[id].name);
        return LoadSquareMap(r.data, r.size);
    });
}

// Every unit above 0x7F gives its code; when a unit occurs more than once,
// the last one in byte order wins. The JIS X 0208 placeholder of empty cells
// is no code: U+30FB keeps its own cell 0x2126.
const ReverseMap& GetReverseDBCSMap(CjkMapId id)
{
    return once(g_dbcs.reverse[id], VexlanTableCjkReverse, [id] {
        auto rev = std::make_unique<ReverseMap>();
        std::memset(rev.get(), 0, sizeof(ReverseMap));
        if (id <= kMapKorean) {
            const LeadByteMap& map = GetLeadByteMap(id);
            for (int b = 0x80; b < 0x100; ++b) {
                const char16_t single = map.singles[b - 0x80];
                if (single > 0x7F)
                    rev->codes[single] = static_cast<uint16_t>(b << 8);
                if (single != kLeadByte)
                    continue;
                for (int trail = 0; trail < 256; ++trail) {
                    const char16_t u = map.cells[b - 0x80][trail];
                    if (u > 0x7F)
                        rev->codes[u] = static_cast<uint16_t>(b << 8 | trail);
                }
            }
        } else {
            const SquareMap& map = GetSquareMap(id);
            for (int i = 0; i < kSquareCells; ++i) {
                const char16_t u = map.cells[i];
                if (u <= 0x7F || (id == kMapJisX0208 && u == kPlaceholder && rev->codes[u]))
                    continue;
                rev->codes[u] = static_cast<uint16_t>((0x21 + i / 94) << 8 | (0x21 + i % 94));
            }
        }
        return rev;
    });
}

} // namespace vexlan
