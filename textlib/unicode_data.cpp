// VUnicode: character properties and case mapping over the library's own
// "TYPE" and "CASE" resources, loaded on first use.
#include "textlib/unicode_data.h"

#include "textlib/frame.h"
#include "textlib/streams.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace vexlan {

namespace {
#include "textlib/generated/unicode_tables.inc"

// The resource lookup of the library: the two tables of type "VUNICODE".
struct Resource {
    const unsigned char* data;
    size_t size;
};

Resource findResource(const char* type, const char* name)
{
    if (std::strcmp(type, "VUNICODE") == 0) {
        if (std::strcmp(name, "TYPE") == 0)
            return {kUnicodeTypeResource, sizeof kUnicodeTypeResource};
        if (std::strcmp(name, "CASE") == 0)
            return {kUnicodeCaseResource, sizeof kUnicodeCaseResource};
    }
    throw EVUnicode(std::string("Resource ") + type + "/" + name + " not found");
}

[[noreturn]] void damaged(const char* what)
{
    throw EVUnicode(std::string("Unicode data resource is damaged: ") + what);
}

// Reads 16- and 32-bit numbers in the byte order that the resource's mark gives.
class ResourceReader {
public:
    ResourceReader(const unsigned char* data, size_t size) : stream_(data, static_cast<int64_t>(size)) {}

    void readMark()
    {
        const uint16_t mark = stream_.ReadWord();
        if (mark == 0xFEFF)
            swap_ = false;
        else if (mark == 0xFFFE)
            swap_ = true;
        else
            damaged("byte-order mark");
    }
    uint16_t word()
    {
        const uint16_t v = stream_.ReadWord();
        return swap_ ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
    }
    uint32_t integer()
    {
        const uint32_t v = stream_.ReadInteger();
        return swap_ ? __builtin_bswap32(v) : v;
    }
    int64_t remaining() const { return stream_.GetSize() - stream_.GetPosition(); }

private:
    TVReadOnlyMemStream stream_;
    bool swap_ = false;
};

constexpr int kMaxProperties = 64;

struct Tables {
    UnicodeTypeTable type;
    UnicodeCaseTable cases;
};

// VUnicode's tables and caches: built once, kept until unload.
struct UnicodeState {
    std::once_flag tablesOnce;
    std::atomic<const Tables*> tables{nullptr};
    std::once_flag cachesOnce;
    std::atomic<std::atomic<uint16_t>*> upperCache{nullptr};
    std::atomic<std::atomic<uint16_t>*> lowerCache{nullptr};
    ~UnicodeState()
    {
        delete tables.load();
        delete[] upperCache.load();
        delete[] lowerCache.load();
        noteTableFreed(VexlanTableUnicode);
    }
};
UnicodeState g_unicode;

const Tables& tables()
{
    std::call_once(g_unicode.tablesOnce, [] {
        auto t = std::make_unique<Tables>();
        const Resource type = findResource("VUNICODE", "TYPE");
        ParseTypeResource(type.data, type.size, t->type);
        const Resource cases = findResource("VUNICODE", "CASE");
        ParseCaseResource(cases.data, cases.size, t->cases);
        g_unicode.tables.store(t.release(), std::memory_order_release);
        noteTableBuilt(VexlanTableUnicode);
    });
    return *g_unicode.tables.load(std::memory_order_acquire);
}

bool inProperty(const UnicodeTypeTable& t, int p, uint32_t cp)
{
    const uint16_t start = t.offsets[p];
    if (start == 0xFFFF)
        return false;
    uint32_t end = t.offsets[t.propertyCount];
    for (int q = p + 1; q < t.propertyCount; ++q) {
        if (t.offsets[q] != 0xFFFF) {
            end = t.offsets[q];
            break;
        }
    }
    int64_t low = start;
    int64_t high = static_cast<int64_t>(end) - 2;
    while (low <= high) {
        const int64_t mid = ((low + high) / 2) & ~int64_t(1);
        if (cp > t.ranges[mid + 1])
            low = mid + 2;
        else if (cp < t.ranges[mid])
            high = mid - 2;
        else
            return true;
    }
    return false;
}

// Binary search of one case section (triple indices [low, high)) by its first field.
uint32_t lookupCaseMap(uint32_t cp, uint32_t low, uint32_t high, int field)
{
    const auto& v = tables().cases.triples;
    int64_t lo = low;
    int64_t hi = static_cast<int64_t>(high) - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t key = v[mid * 3];
        if (cp > key)
            lo = mid + 1;
        else if (cp < key)
            hi = mid - 1;
        else
            return v[mid * 3 + field];
    }
    return cp;
}

enum Section { UpperSection, LowerSection, TitleSection };

uint32_t lookupSection(uint32_t cp, Section s, int field)
{
    const UnicodeCaseTable& c = tables().cases;
    switch (s) {
    case UpperSection: return lookupCaseMap(cp, 0, c.upperCount, field);
    case LowerSection: return lookupCaseMap(cp, c.upperCount, c.upperCount + c.lowerCount, field);
    case TitleSection:
    default: return lookupCaseMap(cp, c.upperCount + c.lowerCount, c.upperCount + c.lowerCount + c.titleCount, field);
    }
}

bool isUpper(uint32_t cp) { return UnicodeHasProperty(cp, propertyBit(kPropUpper)); }
bool isLower(uint32_t cp) { return UnicodeHasProperty(cp, propertyBit(kPropLower)); }
bool isTitle(uint32_t cp) { return UnicodeHasProperty(cp, propertyBit(kPropTitle)); }

// The two fast caches: 65536 units each, 0 meaning "not yet computed".
void makeCaches()
{
    std::call_once(g_unicode.cachesOnce, [] {
        auto upper = std::make_unique<std::atomic<uint16_t>[]>(0x10000);
        auto lower = std::make_unique<std::atomic<uint16_t>[]>(0x10000);
        for (size_t i = 0; i < 0x10000; ++i) {
            upper[i].store(0, std::memory_order_relaxed);
            lower[i].store(0, std::memory_order_relaxed);
        }
        g_unicode.upperCache.store(upper.release(), std::memory_order_release);
        g_unicode.lowerCache.store(lower.release(), std::memory_order_release);
    });
}

template <uint32_t (*Map)(uint32_t)>
char16_t cached(std::atomic<std::atomic<uint16_t>*>& which, char16_t unit)
{
    makeCaches();
    std::atomic<uint16_t>* cache = which.load(std::memory_order_acquire);
    uint16_t v = cache[unit].load(std::memory_order_relaxed);
    if (v == 0 && unit != 0) {
        v = static_cast<uint16_t>(Map(unit));
        cache[unit].store(v, std::memory_order_relaxed);
    }
    return static_cast<char16_t>(unit == 0 ? 0 : v);
}

} // namespace

void ParseTypeResource(const unsigned char* data, size_t size, UnicodeTypeTable& out)
{
    try {
        ResourceReader r(data, size);
        r.readMark();
        const int count = r.word();
        if (count < 1 || count > kMaxProperties)
            damaged("property count");
        const uint32_t bodySize = r.integer();
        if (bodySize != r.remaining())
            damaged("size");
        const int entries = (count + 1) % 2 ? count + 2 : count + 1;
        out.propertyCount = count;
        out.offsets.resize(static_cast<size_t>(count) + 1);
        for (int i = 0; i < entries; ++i) {
            const uint16_t v = r.word();
            if (i <= count)
                out.offsets[i] = v;
        }
        const uint32_t total = out.offsets[count];
        if (total % 2 || static_cast<int64_t>(total) * 4 != r.remaining())
            damaged("range count");
        uint32_t previous = 0;
        for (int i = 0; i < count; ++i) {
            const uint16_t o = out.offsets[i];
            if (o == 0xFFFF)
                continue;
            if (o % 2 || o < previous || o > total)
                damaged("offsets");
            previous = o;
        }
        out.ranges.resize(total);
        for (uint32_t i = 0; i < total; ++i)
            out.ranges[i] = r.integer();
        for (uint32_t i = 0; i < total; i += 2)
            if (out.ranges[i] > out.ranges[i + 1])
                damaged("range");
    } catch (const EVStream&) {
        damaged("too short");
    }
}

void ParseCaseResource(const unsigned char* data, size_t size, UnicodeCaseTable& out)
{
    try {
        ResourceReader r(data, size);
        r.readMark();
        const uint32_t total = r.word();
        out.upperCount = r.word();
        out.lowerCount = r.word();
        if (out.upperCount + out.lowerCount > total)
            damaged("counts");
        out.titleCount = total - out.upperCount - out.lowerCount;
        if (static_cast<int64_t>(total) * 12 != r.remaining())
            damaged("size");
        out.triples.resize(static_cast<size_t>(total) * 3);
        for (auto& v : out.triples)
            v = r.integer();
        // Each section is sorted by its first field: the lookups search it.
        const uint32_t bounds[] = {0, out.upperCount, out.upperCount + out.lowerCount, total};
        for (int s = 0; s < 3; ++s)
            for (uint32_t i = bounds[s] + 1; i < bounds[s + 1]; ++i)
                if (out.triples[(i - 1) * 3] >= out.triples[i * 3])
                    damaged("order");
    } catch (const EVStream&) {
        damaged("too short");
    }
}

bool UnicodeHasProperty(uint32_t cp, uint64_t mask)
{
    const UnicodeTypeTable& t = tables().type;
    for (int p = 0; p < t.propertyCount && p < kMaxProperties; ++p)
        if ((mask & propertyBit(p)) && inProperty(t, p, cp))
            return true;
    return false;
}

uint32_t UnicodeUpper(uint32_t cp)
{
    if (cp < 0x61 || (cp >= 0x7B && cp <= 0x80) || (cp >= 0x410 && cp <= 0x42F))
        return cp;
    if (cp <= 0x7A || (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) || (cp >= 0x430 && cp <= 0x44F))
        return cp - 0x20;
    if (isUpper(cp))
        return cp;
    if (isLower(cp))
        return lookupSection(cp, LowerSection, 1);
    return lookupSection(cp, TitleSection, 1);
}

uint32_t UnicodeLower(uint32_t cp)
{
    if (cp < 0x41 || (cp >= 0x5B && cp <= 0x80) || (cp >= 0x430 && cp <= 0x44F))
        return cp;
    if (cp <= 0x5A || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x410 && cp <= 0x42F))
        return cp + 0x20;
    if (isLower(cp))
        return cp;
    if (isUpper(cp))
        return lookupSection(cp, UpperSection, 1);
    return lookupSection(cp, TitleSection, 2);
}

uint32_t UnicodeTitle(uint32_t cp)
{
    if (isTitle(cp))
        return cp;
    if (isUpper(cp))
        return lookupSection(cp, UpperSection, 2);
    return lookupSection(cp, LowerSection, 2);
}

char16_t UpperFast(char16_t unit)
{
    return cached<UnicodeUpper>(g_unicode.upperCache, unit);
}

char16_t LowerFast(char16_t unit)
{
    return cached<UnicodeLower>(g_unicode.lowerCache, unit);
}

} // namespace vexlan
