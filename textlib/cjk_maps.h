// DBCSMaps: the seven CJK map resources (code pages 932, 936, 950 and 949, the
// JIS X 0208 plane and CNS 11643 planes 1 and 2), loaded on first use under
// the library lock, and the reverse tables for encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace vexlan {

// A missing or damaged map resource of the library itself.
class EDBCSMap : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum CjkMapId : int {
    kMapShiftJis,
    kMapGbk,
    kMapBig5,
    kMapKorean,
    kMapJisX0208,
    kMapCns,
    kMapCnsPlane2,
    kCjkMapCount
};

// Single-byte entries of a lead-byte map: 0 marks a lead byte, 1 a byte that
// is not a character (it decodes to its own value), anything else the unit.
constexpr char16_t kLeadByte = 0;
constexpr char16_t kNotACharacter = 1;

struct LeadByteMap {
    char16_t singles[128];    // bytes 0x80-0xFF alone
    char16_t cells[128][256]; // [lead - 0x80][trail]; 0 outside the lead's row
};

constexpr int kSquareCells = 94 * 94;

struct SquareMap {
    char16_t cells[kSquareCells]; // (first - 0x21) * 94 + (second - 0x21)
};

// For each unit, the code that encodes it: (first byte << 8) | second byte,
// 0 when it has none. A single byte of a lead-byte map has second byte 0.
struct ReverseMap {
    uint16_t codes[0x10000];
};

inline char16_t LookupDBCSChar(const LeadByteMap& map, uint8_t lead, uint8_t trail)
{
    const char16_t single = map.singles[lead - 0x80];
    if (single == kLeadByte)
        return map.cells[lead - 0x80][trail];
    return single == kNotACharacter ? lead : single;
}

// The maps and reverse tables, built on first use and kept until unload.
// A damaged resource throws EDBCSMap.
const LeadByteMap& GetLeadByteMap(CjkMapId id); // kMapShiftJis .. kMapKorean
const SquareMap& GetSquareMap(CjkMapId id);     // kMapJisX0208, kMapCns, kMapCnsPlane2
const ReverseMap& GetReverseDBCSMap(CjkMapId id);

// The loader, exposed for its tests: finds a resource by name ("SHIFTJIS",
// "GBK", "BIG5", "KOREAN", "JISX", "CNS", "CNS2") and reads the two layouts.
struct MapResource {
    const uint8_t* data;
    size_t size;
};
MapResource FindMapResource(const char* name);
std::unique_ptr<LeadByteMap> LoadLeadByteMap(const uint8_t* data, size_t size);
std::unique_ptr<SquareMap> LoadSquareMap(const uint8_t* data, size_t size);

} // namespace vexlan
