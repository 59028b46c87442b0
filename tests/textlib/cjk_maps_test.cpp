// The loader of the CJK map resources (a unit inside the library): the
// coded rows, the two layouts, and the errors a damaged resource raises when
// it is first read.
#include "textlib/cjk_maps.h"
#include "textlib/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace vexlan;

namespace {

using Bytes = std::vector<uint8_t>;

void word(Bytes& b, uint16_t w)
{
    b.push_back(static_cast<uint8_t>(w));
    b.push_back(static_cast<uint8_t>(w >> 8));
}

// Closes a resource with its check value: the CRC-32 register, not inverted.
Bytes withCheckValue(Bytes b)
{
    const uint32_t crc = UpdateCRC32(0xFFFFFFFFu, b.data(), b.size());
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return b;
}

// A lead-byte map whose singles are all lead bytes except 0x80 (not a
// character) and 0xA1 (U+FF61), with the given rows (lead 0x80 + index).
Bytes leadByteResource(const std::vector<Bytes>& rows)
{
    Bytes b;
    for (int i = 0; i < 128; ++i)
        word(b, i == 0 ? kNotACharacter : (i == 0x21 ? 0xFF61 : kLeadByte));
    for (int i = 0; i < 128; ++i) {
        const Bytes row = i < static_cast<int>(rows.size()) ? rows[i] : Bytes{};
        word(b, static_cast<uint16_t>(row.size()));
        b.insert(b.end(), row.begin(), row.end());
    }
    return withCheckValue(b);
}

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EDBCSMap& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(TextlibCjkMaps, CodedRows)
{
    // Lead 0x81 from trail 0x40: a unit, a run, a repeat, deltas closed by
    // 0x80, a zero unit and deltas running to the end of the row.
    const Bytes row81 = {0x40, 0x00, 0x4E, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x01, 0xFE,
                         0x80, 0x00, 0x00, 0x03, 0x00, 0x05, 0xFF};
    const Bytes row82 = {0x41, 0x30}; // one byte of row: nothing
    const Bytes row83 = {0xFE, 0x42, 0x30, 0x01, 0x00, 0x00}; // from trail FE: two would run past FF
    const Bytes row84 = {0xFD, 0x42, 0x30, 0x01, 0x00, 0x00}; // from trail FD: three cells, to FF
    const Bytes resource = leadByteResource({{}, row81, row82, {}, row84});
    const auto map = LoadLeadByteMap(resource.data(), resource.size());
    const char16_t want81[] = {0x4E00, 0x4E01, 0x4E02, 0x4E02, 0x4E02, 0x4E03, 0x4E01, 0x0000, 0x0005, 0x0004};
    for (size_t i = 0; i < std::size(want81); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map->cells[1][0x40 + i], want81[i]);
    }
    EXPECT_EQ(map->cells[1][0x3F], 0);
    EXPECT_EQ(map->cells[1][0x40 + std::size(want81)], 0);
    for (int t = 0; t < 256; ++t)
        EXPECT_EQ(map->cells[2][t], 0) << t;
    EXPECT_EQ(map->cells[4][0xFD], 0x3042);
    EXPECT_EQ(map->cells[4][0xFF], 0x3042);
    EXPECT_EQ(LookupDBCSChar(*map, 0x80, 0x41), 0x0080);
    EXPECT_EQ(LookupDBCSChar(*map, 0xA1, 0x41), 0xFF61);
    EXPECT_EQ(LookupDBCSChar(*map, 0x81, 0x41), 0x4E01);

    const Bytes overflowing = leadByteResource({{}, {}, {}, row83});
    EXPECT_EQ(errorOf([&] { LoadLeadByteMap(overflowing.data(), overflowing.size()); }), "CJK map is corrupted");
}

TEST(TextlibCjkMaps, StructuralDamageWithAValidCheckValue)
{
    auto square = [](const Bytes& row) {
        Bytes b;
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(row.size() >> (8 * i)));
        b.insert(b.end(), row.begin(), row.end());
        return withCheckValue(b);
    };
    // 1 + 34 x 257 + (last + 2) units; a last count of 95 fills the 8836 cells.
    auto rows = [](uint8_t last) {
        Bytes b = {0x00, 0x30};
        for (int i = 0; i < 34; ++i)
            b.insert(b.end(), {0x01, 0x00, 0xFF});
        b.insert(b.end(), {0x01, 0x00, last});
        return b;
    };
    const Bytes full = rows(95);
    const Bytes good = square(full);
    const auto map = LoadSquareMap(good.data(), good.size());
    EXPECT_EQ(map->cells[0], 0x3000);
    EXPECT_EQ(map->cells[kSquareCells - 1], 0x3000);

    const Bytes shortRow = rows(94);
    const Bytes longRow = rows(96);
    Bytes pastEnd = square(full);
    pastEnd.resize(pastEnd.size() - 4);
    pastEnd[1] = 0x40;
    pastEnd = withCheckValue(pastEnd);
    struct Case {
        const char* name;
        Bytes resource;
        bool square;
    };
    const Case cases[] = {
        {"one unit short", square(shortRow), true},
        {"one unit more", square(longRow), true},
        {"length past the end", pastEnd, true},
        {"first word FFFF", square({0xFF, 0xFF, 0x01, 0x00, 0xFF}), true},
        {"command word without its byte", square({0x00, 0x30, 0x01, 0x00}), true},
        {"lead-byte map cut in its singles", withCheckValue(Bytes(100, 0)), false},
        {"lead-byte map with bytes after the rows", [] {
             Bytes b = leadByteResource({});
             b.resize(b.size() - 4);
             b.push_back(0);
             return withCheckValue(b);
         }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] {
                      if (c.square)
                          LoadSquareMap(c.resource.data(), c.resource.size());
                      else
                          LoadLeadByteMap(c.resource.data(), c.resource.size());
                  }),
                  "CJK map is corrupted");
    }
}

// Each shipped resource loads; one changed byte anywhere, the check value
// included, is a CRC error when the map is first read.
TEST(TextlibCjkMaps, ShippedResourcesAndOneChangedByte)
{
    const char* names[] = {"SHIFTJIS", "GBK", "BIG5", "KOREAN", "JISX", "CNS", "CNS2"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const MapResource r = FindMapResource(name);
        const bool square = std::strcmp(name, "JISX") == 0 || std::strncmp(name, "CNS", 3) == 0;
        auto load = [&](const Bytes& b) {
            if (square)
                LoadSquareMap(b.data(), b.size());
            else
                LoadLeadByteMap(b.data(), b.size());
        };
        const Bytes copy(r.data, r.data + r.size);
        EXPECT_EQ(errorOf([&] { load(copy); }), "(no error)");
        for (size_t at : {size_t(0), size_t(3), size_t(300), r.size / 2, r.size - 5, r.size - 1}) {
            SCOPED_TRACE(at);
            Bytes damaged = copy;
            damaged[at] ^= 0x10;
            EXPECT_EQ(errorOf([&] { load(damaged); }), "Can't load DBCS map: CRC error");
        }
    }
    EXPECT_EQ(errorOf([] { FindMapResource("EUCJP"); }), "Can't load DBCS map: resource not found");
}

} // namespace
